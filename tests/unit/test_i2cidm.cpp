// The interrupt-driven I2C master: port set-up (clocks, pins, bus recovery,
// routing, rate, interrupt line), usage faults, the EM1 wait, and the
// wake-up guard with what it leaves behind when it runs out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core_cm3.h"
#include "em_cmu.h"
#include "em_device.h"
#include "em_gpio.h"
#include "em_i2c.h"
#include "i2c_test_support.h"
#include "i2cidm.h"
#include "rtcdriver.h"
#include "si7013.h"
#include "si7013_model.h"
#include "sim_chip.h"
#include "sim_i2c.h"
#include "sim_kernel.h"
#include "sim_trace.h"
#include "velkor_trace.h"

namespace {

using velkor::sim::EnergyMode;
using velkor::sim::Kernel;
using velkor::sim::Nanos;
using velkor::world::ConstantEnvironment;
using velkor::world::Si7013Model;

constexpr uint8_t kSensorAddress = 0x80;

// ------------------------------------------------------------- set-up --

struct SclChange {
  bool level;
  uint32_t routeThen;
};
std::vector<SclChange> sclChanges;

void recordScl(void *, GPIO_Port_TypeDef port, unsigned pin, bool level, Nanos) {
  if (port == gpioPortD && pin == 7) sclChanges.push_back(SclChange{level, I2C0->ROUTE});
}

uint64_t enabledLines() {
  uint64_t lines = 0;
  for (int irq = 0; irq < VELKOR_IRQ_LINES; ++irq) {
    if (Kernel::instance().irqEnabled(irq)) lines |= uint64_t{1} << irq;
  }
  return lines;
}

TEST(I2cidmInit, RecoversTheBusThenRoutesThePinsAndEnablesOnlyItsInterrupt) {
  velkor::test::runCoreAt28MHz();
  sclChanges.clear();
  velkor::sim::addPinListener(&recordScl, nullptr);
  const uint64_t linesBefore = enabledLines();
  I2CSPM_Init_TypeDef init = velkor::test::nodeSensorBus();

  I2CIDM_Init(&init);

  // Nine set/clear pulses: with the latch at 1 after the mode set, each
  // pulse is one fall (its clear) and, but for the first, one rise (its
  // set); all of them before the pins go to the port.
  unsigned falls = 0;
  unsigned rises = 0;
  bool seenFall = false;
  for (const SclChange &c : sclChanges) {
    EXPECT_EQ(c.routeThen, 0U) << "SCL moved after routing";
    if (!c.level) {
      ++falls;
      seenFall = true;
    } else if (seenFall) {
      ++rises;
    }
  }
  EXPECT_EQ(falls, 9U);
  EXPECT_EQ(rises, 8U);
  EXPECT_EQ(GPIO_PinOutGet(gpioPortD, 7), 0U);  // left with the latch cleared
  EXPECT_EQ(GPIO_PinOutGet(gpioPortD, 6), 1U);
  EXPECT_EQ(velkor::sim::pinMode(gpioPortD, 7), gpioModeWiredAndPullUp);
  EXPECT_EQ(velkor::sim::pinMode(gpioPortD, 6), gpioModeWiredAndPullUp);

  EXPECT_EQ(I2C0->ROUTE, 0x103U);
  EXPECT_TRUE(velkor::sim::clockEnabled(cmuClock_HFPER));
  EXPECT_TRUE(velkor::sim::clockEnabled(cmuClock_I2C0));
  EXPECT_FALSE(velkor::sim::clockEnabled(cmuClock_I2C1));
  EXPECT_EQ(I2C_BusFreqGet(I2C0), 89743U);  // at most 92 kHz from 28 MHz
  EXPECT_NE(I2C0->CTRL & I2C_CTRL_EN, 0U);
  EXPECT_EQ(I2C0->IEN, 0U);
  EXPECT_EQ(enabledLines() ^ linesBefore, uint64_t{1} << I2C0_IRQn);
  EXPECT_FALSE(Kernel::instance().irqPending(I2C0_IRQn));
}

TEST(I2cidmInit, PreparesI2C1WithItsOwnClockAndLine) {
  velkor::test::runCoreAt28MHz();
  const uint64_t linesBefore = enabledLines();
  I2CSPM_Init_TypeDef init = velkor::test::nodeSensorBus();
  init.port = I2C1;
  init.portLocation = 0;
  I2CIDM_Init(&init);
  EXPECT_TRUE(velkor::sim::clockEnabled(cmuClock_I2C1));
  EXPECT_FALSE(velkor::sim::clockEnabled(cmuClock_I2C0));
  EXPECT_EQ(I2C1->ROUTE, 0x003U);
  EXPECT_EQ(I2C0->ROUTE, 0U);
  EXPECT_EQ(enabledLines() ^ linesBefore, uint64_t{1} << I2C1_IRQn);
}

TEST(I2cidmInit, AnythingButAnI2cPortIsLeftAlone) {
  velkor::test::runCoreAt28MHz();
  const uint64_t linesBefore = enabledLines();
  I2C_TypeDef notAPort{};
  I2CSPM_Init_TypeDef init = velkor::test::nodeSensorBus();
  init.port = &notAPort;
  I2CIDM_Init(&init);
  EXPECT_EQ(notAPort.ROUTE, 0U);
  EXPECT_EQ(enabledLines(), linesBefore);
  EXPECT_EQ(velkor::sim::pinMode(gpioPortD, 7), gpioModeDisabled);
  uint8_t out = 0xE5;
  uint8_t in[2] = {};
  I2C_TransferSeq_TypeDef seq{};
  seq.addr = kSensorAddress;
  seq.flags = I2C_FLAG_WRITE_READ;
  seq.buf[0] = {&out, 1};
  seq.buf[1] = {in, 2};
  EXPECT_EQ(I2CIDM_Transfer(&notAPort, &seq), i2cTransferUsageFault);
}

// ------------------------------------------------------ the transfer ---

unsigned em1Entries = 0;
void countEm1(void *, Nanos, EnergyMode mode) {
  if (mode == EnergyMode::EM1) ++em1Entries;
}

class I2cidm : public ::testing::Test {
 protected:
  void SetUp() override {
    velkor::test::runCoreAt28MHz();
    ASSERT_TRUE(sensor.attach(I2C0));
    I2CSPM_Init_TypeDef init = velkor::test::nodeSensorBus();
    I2CIDM_Init(&init);
    em1Entries = 0;
    Kernel::instance().addModeListener(&countEm1, nullptr);
    // As in the node's main cycle: every RTC timer is taken (the protocol's
    // three and the clock), so the transfer's guard finds none free.
    for (RTCDRV_TimerID_t &id : timers) ASSERT_EQ(RTCDRV_AllocateTimer(&id), ECODE_EMDRV_RTCDRV_OK);
  }

  RTCDRV_TimerID_t timers[EMDRV_RTCDRV_NUM_TIMERS] = {};
  ConstantEnvironment climate{50.0, 20.0};
  Si7013Model sensor{climate};
};

struct UsageCase {
  const char *name;
  uint16_t flags;
  uint16_t len0;
  uint16_t len1;
};

std::ostream &operator<<(std::ostream &os, const UsageCase &c) { return os << c.name; }

class I2cidmUsageFault : public I2cidm, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(I2cidmUsageFault, ReturnsAtOnceWithoutSleeping) {
  const UsageCase &c = GetParam();
  uint8_t out[2] = {0xFC, 0xC9};
  uint8_t in[8] = {};
  I2C_TransferSeq_TypeDef seq{};
  seq.addr = kSensorAddress;
  seq.flags = c.flags;
  seq.buf[0] = {out, c.len0};
  seq.buf[1] = {in, c.len1};
  const Nanos before = Kernel::instance().now();
  EXPECT_EQ(I2CIDM_Transfer(I2C0, &seq), i2cTransferUsageFault);
  EXPECT_EQ(em1Entries, 0U);
  EXPECT_EQ(Kernel::instance().now(), before);
  EXPECT_EQ(velkor::sim::i2cBusTranscript(I2C0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, I2cidmUsageFault,
    ::testing::Values(UsageCase{"ReadIntoAnEmptyBuffer", I2C_FLAG_READ, 0, 8},
                      UsageCase{"WriteReadIntoAnEmptyBuffer", I2C_FLAG_WRITE_READ, 2, 0},
                      UsageCase{"UnknownFlags", 0x0040, 2, 8}),
    [](const ::testing::TestParamInfo<UsageCase> &p) { return std::string(p.param.name); });

TEST_F(I2cidm, UsageFaultForAPortThatIsNoI2cPort) {
  uint8_t out = 0xE5;
  uint8_t in[2] = {};
  I2C_TransferSeq_TypeDef seq{};
  seq.addr = kSensorAddress;
  seq.flags = I2C_FLAG_WRITE_READ;
  seq.buf[0] = {&out, 1};
  seq.buf[1] = {in, 2};
  EXPECT_EQ(I2CIDM_Transfer(nullptr, &seq), i2cTransferUsageFault);
  EXPECT_EQ(em1Entries, 0U);
}

TEST_F(I2cidm, SleepsInEm1OncePerBusStep) {
  uint8_t id = 0;
  ASSERT_TRUE(Si7013_Detect(I2C0, kSensorAddress, &id));
  // Address, two command bytes, read address, eight bytes, STOP: thirteen
  // interrupts, each the end of one sleep.
  EXPECT_EQ(Kernel::instance().deliveredCount(I2C0_IRQn), 13U);
  EXPECT_EQ(em1Entries, 13U);
  EXPECT_EQ(Kernel::instance().residency(EnergyMode::EM0), 0);
}

// --------------------------------------------------------- the guard ---

// A periodic interrupt of the test, to wake the core while the sensor holds
// the bus: cheap in virtual time, one wake-up each.
unsigned ticksTaken = 0;
bool ticking = false;
constexpr Nanos kTickPeriod = 10 * velkor::sim::kNanosPerMicro;

void tick(void *) {
  if (!ticking) return;
  Kernel &k = Kernel::instance();
  k.setPendingIrq(TIMER1_IRQn);
  k.schedule(k.now() + kTickPeriod, velkor::sim::Domain::External, &tick, nullptr);
}

void startTicking() {
  ticking = true;
  Kernel &k = Kernel::instance();
  NVIC_EnableIRQ(TIMER1_IRQn);
  k.schedule(k.now() + kTickPeriod, velkor::sim::Domain::External, &tick, nullptr);
}

}  // namespace

extern "C" void TIMER1_IRQHandler(void);
extern "C" void TIMER1_IRQHandler(void) { ++ticksTaken; }

namespace {

enum class Hold { Forever, TenSeconds };

std::ostream &operator<<(std::ostream &os, Hold h) {
  return os << (h == Hold::Forever ? "Forever" : "TenSeconds");
}

class I2cidmGuard : public I2cidm, public ::testing::WithParamInterface<Hold> {
 protected:
  void holdTheBus() {
    if (GetParam() == Hold::Forever) {
      sensor.setFault(Si7013Model::Fault::HoldBusForever);
    } else {
      sensor.setConversionTimes(10 * velkor::sim::kNanosPerSecond, 0);
    }
  }
  void releaseTheBus() {
    sensor.clearFault();
    sensor.setConversionTimes(Si7013Model::kHumidityConversion,
                              Si7013Model::kTemperatureConversion);
  }

  // A humidity command whose sequence and buffers live on the heap, like
  // memory the caller reuses once the call has returned.
  struct HeapTransfer {
    std::unique_ptr<uint8_t[]> command{new uint8_t[1]{0xE5}};
    std::unique_ptr<uint8_t[]> reply{new uint8_t[2]{0, 0}};
    std::unique_ptr<I2C_TransferSeq_TypeDef> seq{new I2C_TransferSeq_TypeDef{}};
    HeapTransfer() {
      seq->addr = kSensorAddress;
      seq->flags = I2C_FLAG_WRITE_READ;
      seq->buf[0] = {command.get(), 1};
      seq->buf[1] = {reply.get(), 2};
    }
  };

  static void expectNothingLeftOfTheTransfer() {
    EXPECT_EQ(velkor::sim::i2cActiveSequence(I2C0), nullptr);
    EXPECT_FALSE(velkor::sim::i2cBusBusy(I2C0));
    EXPECT_EQ(I2C0->IEN, 0U);
    EXPECT_FALSE(Kernel::instance().irqPending(I2C0_IRQn));
  }
};

TEST_P(I2cidmGuard, CountsWakeUpsAndGivesUpAfter300000) {
  holdTheBus();
  startTicking();
  HeapTransfer transfer;
  const Nanos start = Kernel::instance().now();

  EXPECT_EQ(I2CIDM_Transfer(I2C0, transfer.seq.get()), i2cTransferInProgress);

  EXPECT_EQ(em1Entries, I2CIDM_TRANSFER_WAKEUP_LIMIT);
  // Three of the wake-ups were bus steps (address, command, read address);
  // the rest were the ticks, 10 us apart: about 3 s of holding.
  EXPECT_EQ(Kernel::instance().deliveredCount(I2C0_IRQn), 3U);
  EXPECT_NEAR(static_cast<double>(Kernel::instance().now() - start),
              static_cast<double>(I2CIDM_TRANSFER_WAKEUP_LIMIT - 3) * kTickPeriod,
              static_cast<double>(kTickPeriod));
  expectNothingLeftOfTheTransfer();
  EXPECT_EQ(velkor::sim::i2cBusTranscript(I2C0), "S 80 A E5 A Sr 81 A hold abort");
}

TEST_P(I2cidmGuard, NeverTouchesTheCallersMemoryAfterGivingUp) {
  holdTheBus();
  startTicking();
  HeapTransfer transfer;
  ASSERT_EQ(I2CIDM_Transfer(I2C0, transfer.seq.get()), i2cTransferInProgress);
  ticking = false;

  // The caller reuses its memory: the sequence is scribbled over and the
  // reply buffer freed (a sanitizer build reports any later access).
  std::memset(transfer.seq.get(), 0xA5, sizeof(I2C_TransferSeq_TypeDef));
  transfer.reply.reset();
  transfer.command.reset();
  // Long past the end of the ten-second hold.
  Kernel::instance().spend(20 * velkor::sim::kNanosPerSecond);
  expectNothingLeftOfTheTransfer();

  // The bus works again once the sensor lets go of it.
  releaseTheBus();
  uint32_t rh = 0;
  int32_t t = 0;
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), 0);
  EXPECT_NEAR(rh, 50000, 32);
  EXPECT_NEAR(t, 20000, 12);
}

TEST_P(I2cidmGuard, LeavesTheBufferAsItWasWhenTheHoldEndsLater) {
  holdTheBus();
  startTicking();
  HeapTransfer transfer;
  ASSERT_EQ(I2CIDM_Transfer(I2C0, transfer.seq.get()), i2cTransferInProgress);
  ticking = false;
  transfer.reply[0] = 0x3C;
  transfer.reply[1] = 0xC3;
  Kernel::instance().spend(20 * velkor::sim::kNanosPerSecond);
  EXPECT_EQ(transfer.reply[0], 0x3C);
  EXPECT_EQ(transfer.reply[1], 0xC3);
}

TEST_P(I2cidmGuard, MeasurementReportsTheFailureAndZeroesHumidity) {
  holdTheBus();
  startTicking();
  uint32_t rh = 777;
  int32_t t = 888;
  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), -1);
  EXPECT_EQ(rh, 0U);
  EXPECT_EQ(t, 888);
  expectNothingLeftOfTheTransfer();
}

INSTANTIATE_TEST_SUITE_P(Holds, I2cidmGuard, ::testing::Values(Hold::Forever, Hold::TenSeconds),
                         [](const ::testing::TestParamInfo<Hold> &p) {
                           return p.param == Hold::Forever ? std::string("Forever")
                                                           : std::string("TenSeconds");
                         });

// ------------------------------------------------- the time guard ----

// The guards that gave up, as the firmware reports them.
std::vector<int> abandonedBy;

void watchAbandonedTransfers() {
  abandonedBy.clear();
  velkor::sim::TraceObserver observer;
  observer.i2cTransferAbandoned = [](void *, Nanos, int guard) { abandonedBy.push_back(guard); };
  velkor::sim::addTraceObserver(observer);
}

class I2cidmTimeGuard : public I2cidmGuard {
 protected:
  void SetUp() override {
    I2cidmGuard::SetUp();
    ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
    watchAbandonedTransfers();
  }
};

TEST_P(I2cidmTimeGuard, GivesUpAtTheFirstWakeUpAfterOneSecondOfRtcTime) {
  holdTheBus();
  startTicking();  // a wake-up every 10 us: far fewer than 300000 in 1 s
  HeapTransfer transfer;
  const Nanos start = Kernel::instance().now();

  EXPECT_EQ(I2CIDM_Transfer(I2C0, transfer.seq.get()), i2cTransferInProgress);

  const Nanos took = Kernel::instance().now() - start;
  EXPECT_GE(took, velkor::sim::kNanosPerSecond);
  EXPECT_LE(took, velkor::sim::kNanosPerSecond + 2 * kTickPeriod);
  EXPECT_LT(em1Entries, I2CIDM_TRANSFER_WAKEUP_LIMIT / 2);
  EXPECT_EQ(abandonedBy, std::vector<int>{velkorI2cGuardTime});
  expectNothingLeftOfTheTransfer();
  EXPECT_EQ(velkor::sim::i2cBusTranscript(I2C0), "S 80 A E5 A Sr 81 A hold abort");
}

TEST_P(I2cidmTimeGuard, TheWakeUpGuardStillEndsAWaitWokenMoreOftenThanItAllows) {
  holdTheBus();
  // A wake-up every 2 us: 300000 of them take 0.6 s, inside the time bound.
  ticking = true;
  NVIC_EnableIRQ(TIMER1_IRQn);
  struct FastTick {
    static void run(void *) {
      if (!ticking) return;
      Kernel &k = Kernel::instance();
      k.setPendingIrq(TIMER1_IRQn);
      k.schedule(k.now() + 2 * velkor::sim::kNanosPerMicro, velkor::sim::Domain::External,
                 &FastTick::run, nullptr);
    }
  };
  Kernel::instance().schedule(Kernel::instance().now() + 2 * velkor::sim::kNanosPerMicro,
                              velkor::sim::Domain::External, &FastTick::run, nullptr);
  HeapTransfer transfer;

  EXPECT_EQ(I2CIDM_Transfer(I2C0, transfer.seq.get()), i2cTransferInProgress);

  EXPECT_EQ(em1Entries, I2CIDM_TRANSFER_WAKEUP_LIMIT);
  EXPECT_EQ(abandonedBy, std::vector<int>{velkorI2cGuardWakeUps});
  expectNothingLeftOfTheTransfer();
}

INSTANTIATE_TEST_SUITE_P(Holds, I2cidmTimeGuard,
                         ::testing::Values(Hold::Forever, Hold::TenSeconds),
                         [](const ::testing::TestParamInfo<Hold> &p) {
                           return p.param == Hold::Forever ? std::string("Forever")
                                                           : std::string("TenSeconds");
                         });

// The node's one-second clock tick as the only wake-up: the wait ends at
// the first tick at or after one second of waiting.
struct ClockTickCase {
  const char *name;
  Nanos transferStartsAfterTick;  // into the clock's second
  Nanos expectedWait;
};

class I2cidmClockTick : public I2cidm, public ::testing::WithParamInterface<ClockTickCase> {};

void noteSecond(RTCDRV_TimerID_t, void *) {}

TEST_P(I2cidmClockTick, EndsTheHeldTransferAtTheFirstTickPastTheBound) {
  const ClockTickCase &c = GetParam();
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  watchAbandonedTransfers();
  const RTCDRV_TimerID_t clock = timers[3];
  ASSERT_EQ(RTCDRV_StartTimer(clock, rtcdrvTimerTypePeriodic, 1000, &noteSecond, nullptr),
            ECODE_EMDRV_RTCDRV_OK);
  Kernel::instance().spend(c.transferStartsAfterTick);
  sensor.setFault(Si7013Model::Fault::HoldBusForever);
  uint32_t rh = 777;
  int32_t t = 888;
  const Nanos start = Kernel::instance().now();

  EXPECT_EQ(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t), -1);

  // The failure outputs, as after the wake-up guard.
  EXPECT_EQ(rh, 0U);
  EXPECT_EQ(t, 888);
  EXPECT_NEAR(static_cast<double>(Kernel::instance().now() - start),
              static_cast<double>(c.expectedWait), 1e6);
  EXPECT_EQ(abandonedBy, std::vector<int>{velkorI2cGuardTime});
  EXPECT_EQ(velkor::sim::i2cActiveSequence(I2C0), nullptr);
  EXPECT_EQ(I2C0->IEN, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, I2cidmClockTick,
    ::testing::Values(
        // The tick comes one second (and one RTC tick) after the transfer
        // began: past the bound at once.
        ClockTickCase{"AtTheTick", 0, velkor::sim::kNanosPerSecond},
        // The first tick comes half a second in, short of the bound; the
        // second ends the wait.
        ClockTickCase{"HalfASecondIn", velkor::sim::kNanosPerSecond / 2,
                      3 * velkor::sim::kNanosPerSecond / 2}),
    [](const ::testing::TestParamInfo<ClockTickCase> &p) { return std::string(p.param.name); });

// The sensor check at power-up: the clock does not run yet and every RTC
// timer is free. A sensor holding SCL from the start stops the bus's
// interrupts, and nothing else would wake the core: the transfer's own
// one-shot timer wakes it at the bound, the wait gives up (the time guard)
// and the timer is free again afterwards.
TEST_F(I2cidm, AtPowerUpTheGuardsOwnTimerEndsAHoldAfterOneSecond) {
  for (const RTCDRV_TimerID_t id : timers) ASSERT_EQ(RTCDRV_FreeTimer(id), ECODE_EMDRV_RTCDRV_OK);
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  watchAbandonedTransfers();
  sensor.setFault(Si7013Model::Fault::HoldBusForever);
  const Nanos start = Kernel::instance().now();

  EXPECT_FALSE(Si7013_Detect(I2C0, kSensorAddress, nullptr));

  // 1000 ms are 4096 ticks; the one-shot expires one tick after them.
  const Nanos took = Kernel::instance().now() - start;
  EXPECT_GE(took, velkor::sim::kNanosPerSecond);
  EXPECT_LE(took, velkor::sim::kNanosPerSecond + 2 * 244'141);
  EXPECT_EQ(abandonedBy, std::vector<int>{velkorI2cGuardTime});
  EXPECT_EQ(velkor::sim::i2cActiveSequence(I2C0), nullptr);
  for (RTCDRV_TimerID_t i = 0; i < EMDRV_RTCDRV_NUM_TIMERS; ++i) {
    RTCDRV_TimerID_t id = 99;
    ASSERT_EQ(RTCDRV_AllocateTimer(&id), ECODE_EMDRV_RTCDRV_OK);
    EXPECT_EQ(id, i) << "the guard's timer was not freed";
  }
}

TEST_F(I2cidm, WithNothingElseToWakeItAHeldBusSleepsTheCoreForEver) {
  // Without the RTC and with no timer free, the guard counts wake-ups
  // only: with the sensor holding SCL and no other interrupt source,
  // nothing ever wakes the core, and the simulation ends the run as stuck.
  sensor.setFault(Si7013Model::Fault::HoldBusForever);
  uint32_t rh = 0;
  int32_t t = 0;
  EXPECT_EXIT(Si7013_MeasureRHAndTemp(I2C0, kSensorAddress, &rh, &t),
              ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::Stuck)),
              "no event is left");
}

}  // namespace
