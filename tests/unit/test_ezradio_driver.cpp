// The EZRadio driver of the simulated chip against the Si4460 model: reset
// timing, CTS polling and its time-out, interrupt status masks, and the walk
// of configuration tables.
#include <cstring>
#include <ostream>

#include "ezradio_api_lib.h"
#include "ezradio_comm.h"
#include "ezradio_hal.h"
#include "radio_test_support.h"
#include "sim_gpio.h"

namespace {

using namespace radio_test;

void noCallback(uint8_t) {}

class EzradioDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
    RTCDRV_Init();
    GPIOINT_Init();
    part.attachToChip();
    log.attach(part);
    ezradio_hal_GpioInit(noCallback);
    ezradio_hal_SpiInit();
  }
  // Reset and wait out the power-on reset, as the link's power-up does.
  void powerUp() {
    ezradio_reset();
    k.spend(Si4460Model::kPowerOnResetTime);
  }
  Kernel &k = Kernel::instance();
  Si4460Model part{"part"};
  CommandLog log;
};

TEST_F(EzradioDriver, ResetHoldsSdnHighForTenMicrosecondsThenWaits) {
  const Nanos start = k.now();
  ezradio_reset();
  EXPECT_EQ(k.now() - start, 110 * kNanosPerMicro);
  const auto history = velkor::sim::pinHistory(gpioPortE, 8);
  ASSERT_GE(history.size(), 2u);
  const auto &high = history[history.size() - 2];
  const auto &low = history[history.size() - 1];
  EXPECT_TRUE(high.level);
  EXPECT_FALSE(low.level);
  EXPECT_EQ(low.at - high.at, 10 * kNanosPerMicro);
  EXPECT_FALSE(velkor::sim::clockEnabled(cmuClock_TIMER0)) << "USTIMER stopped inside";
}

TEST_F(EzradioDriver, ResetForgetsTheCtsSeenBefore) {
  powerUp();
  ASSERT_EQ(ezradio_configuration_init(Radio_Configuration_Data_Array), EZRADIO_CONFIG_SUCCESS);
  ezradio_request_device_state();  // ends with CTS seen
  ezradio_reset();
  const Nanos resetEnd = k.now();
  const size_t commands = log.commands.size();
  // The next command polls first and waits out the power-on reset; sent
  // at once it would be lost in the reset.
  ezradio_request_device_state();
  ASSERT_EQ(log.commands.size(), commands + 1);
  EXPECT_EQ(log.commands.back()[0], EZRADIO_CMD_ID_REQUEST_DEVICE_STATE);
  EXPECT_GE(k.now(), resetEnd + Si4460Model::kPowerOnResetTime - 110 * kNanosPerMicro);
}

TEST_F(EzradioDriver, CtsNeverGivenEndsTheCommandWithAZeroReply) {
  powerUp();
  ASSERT_EQ(ezradio_configuration_init(Radio_Configuration_Data_Array), EZRADIO_CONFIG_SUCCESS);
  part.withholdCts(true);
  // READ_CMD_BUFF and the CTS byte, each with the driver's gap, and the
  // driver's time per frame.
  const Nanos byte = 8 * kNanosPerMicro + velkor::sim::kSpiDriverNanosPerByte;
  const Nanos poll = 2 * byte + velkor::sim::kSpiDriverNanosPerPoll;
  struct Step {
    const char *what;
    Nanos frameTime;  // the command frame, when it goes out
    size_t commandsSent;
  };
  // First command: CTS was seen after the last reply, so it goes out and
  // its reply never comes. Second: polled first, never sent.
  const Step steps[] = {{"after a seen CTS", 4 * byte + velkor::sim::kSpiDriverNanosPerFrame, 1},
                        {"polled first", 0, 0}};
  for (const Step &step : steps) {
    std::memset(ezradioReply.RAW, 0xAA, sizeof(ezradioReply.RAW));
    const uint32_t timeouts = ezradio_comm_CtsTimeoutCount();
    const size_t commands = log.commands.size();
    const Nanos start = k.now();
    ezradio_get_int_status(0, 0, 0);
    EXPECT_EQ(k.now() - start, step.frameTime + EZRADIO_CTS_POLL_LIMIT * poll) << step.what;
    EXPECT_EQ(ezradio_comm_CtsTimeoutCount(), timeouts + 1) << step.what;
    EXPECT_EQ(log.commands.size(), commands + step.commandsSent) << step.what;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(ezradioReply.RAW[i], 0) << step.what << " byte " << i;
  }
  EXPECT_EQ(ezradio_configuration_init(Radio_Configuration_Data_Array), EZRADIO_CONFIG_CTS_TIMEOUT);
  part.withholdCts(false);
  ezradio_request_device_state();
  EXPECT_EQ(ezradioReply.REQUEST_DEVICE_STATE.CURR_STATE, EZRADIO_STATE_READY);
}

TEST_F(EzradioDriver, IntStatusMasksClearOnlyTheirZeroBitsAndReplyShowsFlagsBefore) {
  powerUp();
  const uint8_t powerUpOnly[] = {7, 0x02, 0x01, 0x00, 0x01, 0x8C, 0xBA, 0x80, 0};
  // The walk itself reads and clears the chip-ready flag after POWER_UP.
  ASSERT_EQ(ezradio_configuration_init(powerUpOnly), EZRADIO_CONFIG_SUCCESS);
  EXPECT_EQ(log.count(EZRADIO_CMD_ID_GET_INT_STATUS), 1u);
  // Raise CMD_ERROR and a state change, then clear only CMD_ERROR.
  ezradio_change_state(9);  // no such state
  ezradio_change_state(EZRADIO_STATE_SLEEP);
  ASSERT_EQ(part.chipPending() & 0x18, 0x18);
  ezradio_get_int_status(0xFF, 0xFF, static_cast<uint8_t>(~EZRADIO_CHIP_PEND_CMD_ERROR));
  EXPECT_EQ(ezradioReply.GET_INT_STATUS.CHIP_PEND & 0x18, 0x18) << "as before the clearing";
  EXPECT_EQ(part.chipPending() & 0x18, EZRADIO_CHIP_PEND_STATE_CHANGE);
  ezradio_get_int_status(0xFF, 0xFF, 0xFF);
  EXPECT_EQ(ezradioReply.GET_INT_STATUS.CHIP_PEND & 0x18, EZRADIO_CHIP_PEND_STATE_CHANGE);
  // The SPI access woke the part from SLEEP.
  ezradio_request_device_state();
  EXPECT_EQ(ezradioReply.REQUEST_DEVICE_STATE.CURR_STATE, EZRADIO_STATE_SPI_ACTIVE);
}

struct WalkCase {
  const char *name;
  std::vector<uint8_t> table;
  EZRADIO_ConfigRet_t result;
  std::vector<uint8_t> sentCommands;  // first byte of each command the part executed
};

class TableWalk : public EzradioDriver, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(TableWalk, SendsTheRecordsUpToTheEndAndReportsTheResult) {
  powerUp();
  const WalkCase &c = GetParam();
  EXPECT_EQ(ezradio_configuration_init(c.table.data()), c.result);
  std::vector<uint8_t> sent;
  for (const auto &command : log.commands) sent.push_back(command[0]);
  EXPECT_EQ(sent, c.sentCommands);
}

std::vector<uint8_t> setProperties(uint8_t count) {
  std::vector<uint8_t> r = {static_cast<uint8_t>(4 + count), 0x11, 0x21, count, 0x00};
  for (uint8_t i = 0; i < count; ++i) r.push_back(i);
  return r;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<uint8_t> kPowerUp = {7, 0x02, 0x01, 0x00, 0x01, 0x8C, 0xBA, 0x80};
const std::vector<uint8_t> kEnd = {0};

INSTANTIATE_TEST_SUITE_P(
    Tables, TableWalk,
    ::testing::Values(
        WalkCase{"EmptyTableSendsNothing", {0}, EZRADIO_CONFIG_SUCCESS, {}},
        WalkCase{"SixteenByteRecordIsAccepted",
                 concat({kPowerUp, setProperties(12), kEnd}),
                 EZRADIO_CONFIG_SUCCESS,
                 {0x02, 0x20, 0x11}},
        WalkCase{"SeventeenByteRecordIsRefusedBeforeAnyOfItIsSent",
                 concat({kPowerUp, setProperties(13), setProperties(1), kEnd}),
                 EZRADIO_CONFIG_COMMAND_ERROR,
                 {0x02, 0x20}},
        WalkCase{"WalkStopsAtTheFirstZeroLength",
                 concat({kPowerUp, kEnd, setProperties(1), kEnd}),
                 EZRADIO_CONFIG_SUCCESS,
                 {0x02, 0x20}},
        // A command error shows once its interrupt is enabled (INT_CTL chip
        // group with CMD_ERROR): the walk stops at the unknown command.
        WalkCase{"CommandErrorStopsTheWalk",
                 concat({kPowerUp,
                         {5, 0x11, 0x01, 0x01, 0x03, 0x08},
                         {2, 0x99, 0x00},
                         setProperties(1),
                         kEnd}),
                 EZRADIO_CONFIG_COMMAND_ERROR,
                 {0x02, 0x20, 0x11, 0x99, 0x20}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(EzradioDriver, WholeTableIsSentRecordByRecord) {
  powerUp();
  ASSERT_EQ(ezradio_configuration_init(Radio_Configuration_Data_Array), EZRADIO_CONFIG_SUCCESS);
  EXPECT_EQ(log.count(EZRADIO_CMD_ID_POWER_UP), 1u);
  EXPECT_EQ(log.count(EZRADIO_CMD_ID_GPIO_PIN_CFG), 1u);
  EXPECT_EQ(log.count(EZRADIO_CMD_ID_SET_PROPERTY), 223u);
  EXPECT_EQ(log.commands.front()[0], EZRADIO_CMD_ID_POWER_UP);
  // The commands as sent are the table's records, in order.
  const uint8_t *record = Radio_Configuration_Data_Array;
  size_t at = 0;
  while (*record != 0) {
    const uint8_t n = *record;
    while (at < log.commands.size() && log.commands[at][0] == EZRADIO_CMD_ID_GET_INT_STATUS) ++at;
    ASSERT_LT(at, log.commands.size());
    EXPECT_EQ(log.commands[at], std::vector<uint8_t>(record + 1, record + 1 + n));
    record += 1 + n;
    ++at;
  }
  EXPECT_EQ(part.counters().commandErrors, 0u);
}

TEST_F(EzradioDriver, CommandsBeforePowerUpAreRejectedByThePart) {
  powerUp();
  const uint8_t table[] = {5, 0x11, 0x00, 0x01, 0x00, 0x00, 0};
  // nIRQ stays high before POWER_UP, so the walk cannot see the error; the
  // part has flagged it all the same.
  EXPECT_EQ(ezradio_configuration_init(table), EZRADIO_CONFIG_SUCCESS);
  EXPECT_EQ(part.counters().commandErrors, 1u);
  EXPECT_FALSE(part.poweredUp());
}

TEST_F(EzradioDriver, FifoInfoEmptiesTheChosenFifos) {
  powerUp();
  ASSERT_EQ(ezradio_configuration_init(Radio_Configuration_Data_Array), EZRADIO_CONFIG_SUCCESS);
  uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ezradio_write_tx_fifo(10, bytes);
  ezradio_fifo_info(0);
  EXPECT_EQ(ezradioReply.FIFO_INFO.TX_FIFO_SPACE, 54);
  ezradio_fifo_info(2);
  EXPECT_EQ(part.txFifoCount(), 10u) << "bit 1 is the receive FIFO only";
  ezradio_fifo_info(1);
  EXPECT_EQ(ezradioReply.FIFO_INFO.TX_FIFO_SPACE, 64);
}

// The wait for CTS after POWER_UP, polled frame by frame (the exact path)
// or with the polls that nothing observes taken as a block: either way the
// same polls, frames and bytes, the nSEL edges at the same times, events
// at their times, and the same end.
struct CtsWaitCase {
  const char *name;
  bool shortcuts;
  bool nselListener;  // something watches nSEL: every edge must be seen
  bool eventInside;   // an event falls in the middle of a poll
};
void PrintTo(const CtsWaitCase &c, std::ostream *os) { *os << c.name; }

std::vector<velkor::sim::PinChange> nselEdges;
void onNsel(void *, GPIO_Port_TypeDef, unsigned, bool level, Nanos at) {
  nselEdges.push_back(velkor::sim::PinChange{at, level});
}
Nanos eventRanAt = -1;
void onEvent(void *) { eventRanAt = Kernel::instance().now(); }

class CtsWait : public EzradioDriver, public ::testing::WithParamInterface<CtsWaitCase> {};

TEST_P(CtsWait, PollsAreAccountedAsFrameByFrame) {
  const CtsWaitCase &c = GetParam();
  k.setShortcuts(c.shortcuts);
  constexpr unsigned kNselPin = 9;
  if (c.nselListener) velkor::sim::addPinListener(gpioPortE, kNselPin, onNsel, nullptr);
  powerUp();
  const uint8_t powerUpCommand[] = {0x02, 0x01, 0x00, 0x01, 0x8C, 0xBA, 0x80};
  ASSERT_EQ(ezradio_comm_SendCmd(sizeof(powerUpCommand), powerUpCommand), 0xFF);
  const Nanos sent = k.now();  // CTS stays low for 5 ms from here
  const Nanos eventAt = sent + 2501 * kNanosPerMicro;
  if (c.eventInside) k.schedule(eventAt, velkor::sim::Domain::External, onEvent, nullptr);
  const auto link0 = velkor::sim::spiStats();
  const uint64_t notReady0 = part.counters().ctsNotReady;
  const uint64_t edges0 = velkor::sim::pinChangeCount(gpioPortE, kNselPin);
  nselEdges.clear();

  EXPECT_EQ(ezradio_comm_PollCTS(), 0xFF);

  // Poll j reads CTS one byte after its start, sent + j * poll + byte: low
  // while that is before the 5 ms are over.
  const Nanos byte = 8 * kNanosPerMicro + velkor::sim::kSpiDriverNanosPerByte;
  const Nanos poll = 2 * byte + velkor::sim::kSpiDriverNanosPerPoll;
  const uint64_t kBusyPolls = static_cast<uint64_t>((5 * kNanosPerMilli - byte - 1) / poll) + 1;
  const uint64_t kPolls = kBusyPolls + 1;
  EXPECT_EQ(k.now(), sent + static_cast<Nanos>(kPolls) * poll);
  EXPECT_EQ(part.counters().ctsNotReady - notReady0, kBusyPolls);
  EXPECT_EQ(velkor::sim::spiStats().frames - link0.frames, kPolls);
  EXPECT_EQ(velkor::sim::spiStats().bytes - link0.bytes, 2 * kPolls);
  EXPECT_EQ(part.lastDownload().spiFrames, 1 + kPolls) << "POWER_UP and the polls";
  EXPECT_EQ(part.lastDownload().spiBytes, sizeof(powerUpCommand) + 2 * kPolls);
  EXPECT_EQ(part.lastDownload().finished, k.now());
  EXPECT_EQ(velkor::sim::pinChangeCount(gpioPortE, kNselPin) - edges0, 2 * kPolls);
  // Each poll: nSEL falls at its start and rises at its end.
  auto expectedEdge = [&](uint64_t edge) {
    const uint64_t j = edge / 2;
    const bool rise = edge % 2 == 1;
    return velkor::sim::PinChange{sent + static_cast<Nanos>(j + (rise ? 1 : 0)) * poll, rise};
  };
  const auto history = velkor::sim::pinHistory(gpioPortE, kNselPin);
  ASSERT_EQ(history.size(), velkor::sim::kPinHistoryDepth);
  const uint64_t firstKept = 2 * kPolls - velkor::sim::kPinHistoryDepth;
  for (size_t i = 0; i < history.size(); ++i) {
    EXPECT_EQ(history[i].at, expectedEdge(firstKept + i).at) << "kept edge " << i;
    EXPECT_EQ(history[i].level, expectedEdge(firstKept + i).level) << "kept edge " << i;
  }
  if (c.nselListener) {
    ASSERT_EQ(nselEdges.size(), 2 * kPolls);
    for (size_t i = 0; i < nselEdges.size(); ++i) {
      EXPECT_EQ(nselEdges[i].at, expectedEdge(i).at) << "edge " << i;
      EXPECT_EQ(nselEdges[i].level, expectedEdge(i).level) << "edge " << i;
    }
  }
  if (c.eventInside) {
    EXPECT_EQ(eventRanAt, eventAt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CtsWait,
    ::testing::Values(CtsWaitCase{"exact", false, false, false},
                      CtsWaitCase{"shortcuts", true, false, false},
                      CtsWaitCase{"shortcuts_nsel_watched", true, true, false},
                      CtsWaitCase{"shortcuts_event_inside", true, false, true},
                      CtsWaitCase{"exact_event_inside", false, false, true}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
