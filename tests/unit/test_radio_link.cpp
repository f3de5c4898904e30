// The radio link (src/radio) on the simulated Si4460: packet layout on the
// air, the three polled events, start-up and the configuration retry.
#include <algorithm>
#include <cstring>

#include "ezradio_api_lib.h"
#include "ezradio_hal.h"
#include "radio_test_support.h"

namespace {

using namespace radio_test;

radioPkt_data dataRecord() {
  radioPkt_data d{};
  d.dest_id = 2;
  d.length = 13;
  d.src_id = 1;
  d.type = NODE_DATA;
  d.payload.node_data.sensor_data.rhData = 0x01020304;
  d.payload.node_data.sensor_data.tempData = -2;
  d.payload.node_data.dc = 25;
  return d;
}
radioPkt_data syncRecord() {
  radioPkt_data d{};
  d.dest_id = 2;
  d.length = 8;
  d.src_id = 1;
  d.type = SYNC_DATA;
  d.payload.cur_time = 0x5A000000;
  return d;
}

class RadioLink : public NodeRadio {
 protected:
  void bringUp() {
    EZRADIO_Init();
    EZRADIO_ResetTRxFifo();
    // The chip-ready interrupt after each POWER_UP has raised the flag; the
    // protocol loops find nothing behind it. Start each case from a clear one.
    radioIrqReceived = false;
  }
  // Waits for the transceiver's interrupt as the protocol loops do.
  void waitForIrq(Nanos limit = 20 * kNanosPerMilli) {
    const Nanos until = k.now() + limit;
    while (!radioIrqReceived && k.now() < until) run(50 * kNanosPerMicro);
    ASSERT_TRUE(radioIrqReceived) << "no transceiver interrupt";
    radioIrqReceived = false;
  }
};

struct LayoutCase {
  const char *name;
  radioPkt_data (*record)();
  std::vector<uint8_t> onAir;
};

class OnAirLayout : public RadioLink, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(OnAirLayout, PacketGoesOnTheAirByteForByte) {
  bringUp();
  radioPkt_data record = GetParam().record();
  ASSERT_TRUE(EZRADIO_StartTx(0, &record));
  waitForIrq();
  EXPECT_TRUE(EZRADIO_CheckTransmitted());
  ASSERT_EQ(onAir.size(), 1u);
  EXPECT_EQ(onAir[0].bytes, GetParam().onAir);
  // The frame carries the CRC-16 of its bytes and ends with them.
  const uint16_t crc = velkor::world::crc16Ccitt(onAir[0].bytes.data(), onAir[0].bytes.size());
  EXPECT_EQ(onAir[0].crc, (std::vector<uint8_t>{uint8_t(crc >> 8), uint8_t(crc)}));
  ASSERT_EQ(peer.receptions.size(), 1u);
  EXPECT_TRUE(peer.receptions[0].crcOk);
  // After the packet the transceiver listens again, as START_TX asked.
  EXPECT_EQ(node.deviceState(), EZRADIO_STATE_RX);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, OnAirLayout,
    ::testing::Values(
        LayoutCase{"Data", &dataRecord,
                   {0x02, 0x0D, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x19}},
        LayoutCase{"Sync", &syncRecord,
                   {0x02, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x5A}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(RadioLink, StartTxWhileTransmittingIsRefusedWithoutTouchingTheTransceiver) {
  bringUp();
  radioPkt_data record = dataRecord();
  ASSERT_TRUE(EZRADIO_StartTx(0, &record));
  run(300 * kNanosPerMicro);  // past the synthesizer's tuning: the part is in TX
  ASSERT_EQ(node.deviceState(), EZRADIO_STATE_TX);
  const size_t commandsBefore = log.commands.size();
  const size_t fifoWritesBefore = log.count(EZRADIO_CMD_ID_WRITE_TX_FIFO);
  radioPkt_data second = syncRecord();
  EXPECT_FALSE(EZRADIO_StartTx(0, &second));
  ASSERT_EQ(log.commands.size(), commandsBefore + 1);
  EXPECT_EQ(log.commands.back()[0], EZRADIO_CMD_ID_REQUEST_DEVICE_STATE);
  EXPECT_EQ(log.count(EZRADIO_CMD_ID_WRITE_TX_FIFO), fifoWritesBefore);
  EXPECT_EQ(log.count(EZRADIO_CMD_ID_START_TX), 1u);
  // The first packet is not disturbed.
  waitForIrq();
  EXPECT_TRUE(EZRADIO_CheckTransmitted());
  ASSERT_EQ(onAir.size(), 1u);
  EXPECT_EQ(onAir[0].bytes.size(), 13u);
}

TEST_F(RadioLink, ChecksCostNoSpiTrafficWhileNirqIsHigh) {
  bringUp();
  ASSERT_EQ(ezradio_hal_NirqLevel(), 1);
  const velkor::sim::SpiLinkStats before = velkor::sim::spiStats();
  radioPkt_data rx{};
  rx.length = 13;
  EXPECT_FALSE(EZRADIO_CheckTransmitted());
  EXPECT_FALSE(EZRADIO_CheckReceived(&rx));
  EXPECT_FALSE(EZRADIO_CheckCRCError());
  EXPECT_EQ(velkor::sim::spiStats().bytes, before.bytes);
  EXPECT_EQ(velkor::sim::spiStats().frames, before.frames);
}

TEST_F(RadioLink, CheckReceivedLeavesPacketSentForCheckTransmitted) {
  bringUp();
  radioPkt_data record = dataRecord();
  ASSERT_TRUE(EZRADIO_StartTx(0, &record));
  waitForIrq();
  radioPkt_data rx{};
  rx.length = 13;
  const size_t fifoInfoBefore = log.count(EZRADIO_CMD_ID_FIFO_INFO);
  EXPECT_FALSE(EZRADIO_CheckReceived(&rx));
  EXPECT_EQ(log.count(EZRADIO_CMD_ID_FIFO_INFO), fifoInfoBefore + 1) << "receive FIFO emptied";
  EXPECT_EQ(log.commands.back(), (std::vector<uint8_t>{EZRADIO_CMD_ID_FIFO_INFO, 0x02}));
  EXPECT_TRUE(EZRADIO_CheckTransmitted());
  EXPECT_FALSE(EZRADIO_CheckTransmitted()) << "the event is consumed once";
}

TEST_F(RadioLink, ReceivedDataIsDecodedIntoTheCallersRecord) {
  bringUp();
  EZRADIO_StartRx(0, 13);
  run(kNanosPerMilli);
  sendFromPeer({0x01, 0x0D, 0x05, 0x00, 0x10, 0x27, 0x00, 0x00, 0x9C, 0xFF, 0xFF, 0xFF, 0x2A});
  waitForIrq();
  radioPkt_data rx{};
  rx.length = 13;
  rx.dest_id = 0x77;
  EXPECT_FALSE(EZRADIO_CheckTransmitted());
  ASSERT_TRUE(EZRADIO_CheckReceived(&rx));
  EXPECT_EQ(rx.src_id, 5);
  EXPECT_EQ(rx.type, NODE_DATA);
  EXPECT_EQ(rx.payload.node_data.sensor_data.rhData, 10000u);
  EXPECT_EQ(rx.payload.node_data.sensor_data.tempData, -100);
  EXPECT_EQ(rx.payload.node_data.dc, 42);
  EXPECT_EQ(rx.dest_id, 0x77) << "dest_id is not copied from the packet";
  EXPECT_EQ(rx.length, 13) << "length is not copied from the packet";
  EXPECT_FALSE(EZRADIO_CheckCRCError());
  EXPECT_EQ(node.deviceState(), EZRADIO_STATE_RX) << "still listening";
}

TEST_F(RadioLink, ReceivedSyncCarriesTheNetworkTime) {
  bringUp();
  EZRADIO_StartRx(0, 8);
  run(kNanosPerMilli);
  sendFromPeer({0x01, 0x08, 0x02, 0x01, 0x80, 0xC0, 0xA4, 0x54});
  waitForIrq();
  radioPkt_data rx{};
  rx.length = 8;
  ASSERT_TRUE(EZRADIO_CheckReceived(&rx));
  EXPECT_EQ(rx.type, SYNC_DATA);
  EXPECT_EQ(rx.payload.cur_time, 0x54A4C080);
}

TEST_F(RadioLink, UnknownTypeUpdatesHeaderAndKeepsThePayload) {
  bringUp();
  EZRADIO_StartRx(0, 13);
  run(kNanosPerMilli);
  sendFromPeer({0x01, 0x0D, 0x09, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  waitForIrq();
  radioPkt_data rx{};
  rx.length = 13;
  rx.dest_id = 0x33;
  rx.payload.node_data.sensor_data.rhData = 0xDEADBEEF;
  rx.payload.node_data.sensor_data.tempData = 12345;
  rx.payload.node_data.dc = 77;
  ASSERT_TRUE(EZRADIO_CheckReceived(&rx));
  EXPECT_EQ(rx.src_id, 9);
  EXPECT_EQ(static_cast<uint8_t>(rx.type), 7);
  EXPECT_EQ(rx.payload.node_data.sensor_data.rhData, 0xDEADBEEFu);
  EXPECT_EQ(rx.payload.node_data.sensor_data.tempData, 12345);
  EXPECT_EQ(rx.payload.node_data.dc, 77);
  EXPECT_EQ(rx.dest_id, 0x33);
  EXPECT_EQ(rx.length, 13);
}

TEST_F(RadioLink, CrcErrorEmptiesTheFifoAndListensAgain) {
  bringUp();
  EZRADIO_StartRx(0, 13);
  run(kNanosPerMilli);
  sendFromPeer({0x01, 0x0D, 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}, /*badCrc=*/true);
  waitForIrq();
  radioPkt_data rx{};
  rx.length = 13;
  EXPECT_FALSE(EZRADIO_CheckTransmitted());
  EXPECT_FALSE(EZRADIO_CheckReceived(&rx));
  // CheckReceived found no packet and emptied the FIFO itself; the CRC
  // error is still pending for its own check.
  EXPECT_TRUE(EZRADIO_CheckCRCError());
  EXPECT_EQ(node.rxFifoCount(), 0u);
  EXPECT_EQ(log.commands.back(), (std::vector<uint8_t>{EZRADIO_CMD_ID_CHANGE_STATE, 8}));
  run(kNanosPerMilli);
  EXPECT_EQ(node.deviceState(), EZRADIO_STATE_RX);
}

TEST_F(RadioLink, InitSeedsThePacketBufferWithTheCustomPayload) {
  bringUp();
  for (size_t i = 0; i < RADIO_PACKET_BUFFER_SIZE; ++i) {
    const uint8_t expected = i == 0 ? 0x1C : (i < 12 ? 0xC5 : 0x00);
    EXPECT_EQ(radioPkt[i], expected) << "byte " << i;
  }
}

TEST_F(RadioLink, InitSetsUpPinsMirrorAndClearsEveryPendingFlag) {
  bringUp();
  EXPECT_EQ(velkor::sim::pinMode(gpioPortE, 8), gpioModePushPull);
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortE, 8)) << "SDN low: running";
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortE, 9)) << "nSEL idles high";
  EXPECT_EQ(velkor::sim::pinMode(gpioPortE, 13), gpioModeInputPull);
  EXPECT_EQ(PRS->ROUTE, 3u);
  EXPECT_EQ(GPIO->INSENSE & 2u, 2u);
  // PA15 and PE14 show on PA0 and PA1.
  velkor::sim::driveExternalPin(gpioPortA, 15, true);
  velkor::sim::driveExternalPin(gpioPortE, 14, false);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortA, 0));
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortA, 1));
  velkor::sim::driveExternalPin(gpioPortE, 14, true);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortA, 1));
  EXPECT_TRUE(node.poweredUp());
  EXPECT_EQ(node.phPending() | node.modemPending() | node.chipPending(), 0);
  EXPECT_EQ(node.property(0x30, 0x09), NODE_ID) << "table downloaded";
  EXPECT_EQ(log.commands.back(), (std::vector<uint8_t>{EZRADIO_CMD_ID_FIFO_INFO, 0x03}));
}

TEST_F(RadioLink, ShutdownResetsTheTransceiverAndRestartConfiguresItAgain) {
  bringUp();
  EZRADIO_Shutdown();
  EXPECT_FALSE(node.poweredUp());
  EXPECT_EQ(node.property(0x30, 0x09), 0) << "nothing kept across the reset";
  EZRADIO_Restart();
  EXPECT_TRUE(node.poweredUp());
  EXPECT_EQ(node.property(0x30, 0x09), NODE_ID);
  EXPECT_EQ(node.counters().powerUps, 2u);
}

TEST_F(RadioLink, FailedConfigurationPrintsOnceAndRetriesFromPowerUp) {
  node.rejectPowerUps(3);
  bringUp();
  size_t lines = 0;
  for (size_t at = consoleText.find("ERROR"); at != std::string::npos;
       at = consoleText.find("ERROR", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u);
  EXPECT_EQ(consoleText,
            "ERROR: Radio configuration failed!\r\n"
            "ERROR: Radio configuration failed!\r\n"
            "ERROR: Radio configuration failed!\r\n");
  EXPECT_EQ(node.counters().powerUps, 4u);
  // Every attempt starts at record 1: the command after each error is
  // POWER_UP with the table's bytes.
  size_t powerUps = 0;
  for (const auto &c : log.commands) {
    if (c[0] != EZRADIO_CMD_ID_POWER_UP) continue;
    ++powerUps;
    EXPECT_EQ(c, (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x01, 0x8C, 0xBA, 0x80}));
  }
  EXPECT_EQ(powerUps, 4u);
  EXPECT_EQ(node.property(0x30, 0x09), NODE_ID) << "the fourth attempt got through";
}

// Scripted faults over time: a refusal window, no clear-to-send for a while,
// and each ends when its time is up.
TEST_F(RadioLink, ScriptedFaultsFailTheConfigurationOnlyWhileTheyLast) {
  struct Case {
    const char *name;
    Si4460Model::FaultKind kind;
    Nanos lasts;
  };
  for (const Case &c : {Case{"ConfigRefused", Si4460Model::FaultKind::ConfigRefused,
                             100 * kNanosPerMilli},
                        Case{"NoCts", Si4460Model::FaultKind::NoCts, 300 * kNanosPerMilli}}) {
    if (!node.poweredUp()) bringUp();
    consoleText.clear();
    const Nanos from = k.now();
    node.addFault(c.kind, from, from + c.lasts);
    EZRADIO_Restart();
    // Retried until the fault is over, then configured.
    EXPECT_GE(k.now(), from + c.lasts) << c.name;
    EXPECT_TRUE(node.poweredUp()) << c.name;
    EXPECT_EQ(node.property(0x30, 0x09), NODE_ID) << c.name;
    const size_t failures = std::count(consoleText.begin(), consoleText.end(), '\n');
    EXPECT_GE(failures, 1U) << c.name;
    EXPECT_EQ(consoleText.size(), failures * std::strlen("ERROR: Radio configuration failed!\r\n"))
        << c.name << ": " << consoleText;
    // A restart after the fault configures at the first attempt.
    consoleText.clear();
    EZRADIO_Restart();
    EXPECT_EQ(consoleText, "") << c.name;
  }
}

TEST_F(RadioLink, AStuckInterruptLineFollowsTheFaultAndThenThePendingFlags) {
  bringUp();
  const Nanos ms = kNanosPerMilli;
  const Nanos from = k.now() + ms;
  node.addFault(Si4460Model::FaultKind::NirqStuckLow, from, from + ms);
  node.addFault(Si4460Model::FaultKind::NirqStuckHigh, from + 2 * ms, from + 10 * ms);
  ASSERT_TRUE(node.nirqLevel());  // nothing pending
  run(from + ms / 2 - k.now());
  EXPECT_FALSE(node.nirqLevel());
  EXPECT_TRUE(radioIrqReceived) << "the falling edge interrupts";
  run(from + 3 * ms / 2 - k.now());
  EXPECT_TRUE(node.nirqLevel()) << "released at the fault's end";
  // A packet sent (about 2 ms on the air) while the line is held high
  // leaves its flag pending; the line falls when the fault ends.
  run(from + 2 * ms + ms / 4 - k.now());
  radioPkt_data d = dataRecord();
  ASSERT_TRUE(EZRADIO_StartTx(0, &d));
  run(from + 8 * ms - k.now());
  EXPECT_TRUE(node.nirqLevel());
  EXPECT_NE(node.phPending() & EZRADIO_PH_PEND_PACKET_SENT, 0);
  radioIrqReceived = false;
  run(from + 10 * ms + ms / 4 - k.now());
  EXPECT_FALSE(node.nirqLevel());
  EXPECT_TRUE(radioIrqReceived);
  EXPECT_TRUE(EZRADIO_CheckTransmitted());
}

TEST_F(RadioLink, ConfigurationThatNeverSucceedsNeverReturns) {
  // The run ends at its end time from inside the retry loop; the end hook
  // reports how many attempts it saw.
  node.rejectPowerUps(~0U);
  k.setEndTime(k.now() + 2 * velkor::sim::kNanosPerSecond);
  k.addEndHook(
      [](void *context, velkor::sim::RunEnd) {
        auto *part = static_cast<Si4460Model *>(context);
        size_t lines = 0;
        for (size_t at = consoleText.find("ERROR: Radio configuration failed!\r\n");
             at != std::string::npos; at = consoleText.find("ERROR", at + 1)) {
          ++lines;
        }
        const uint64_t powerUps = part->counters().powerUps;
        std::fprintf(stderr, "attempts %s: %zu lines\n",
                     (lines + 1 == powerUps || lines == powerUps) && lines > 10 ? "counted"
                                                                             : "mismatch",
                     lines);
      },
      &node);
  EXPECT_EXIT(
      {
        EZRADIO_Init();
        std::fprintf(stderr, "returned\n");
        std::exit(9);
      },
      ::testing::ExitedWithCode(0), "attempts counted");
}

TEST_F(RadioLink, CallerLengthAboveTheFifoIsClamped) {
  bringUp();
  EZRADIO_StartRx(0, 13);
  run(kNanosPerMilli);
  sendFromPeer({0x01, 0x0D, 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  waitForIrq();
  radioPkt_data rx{};
  rx.length = 200;
  ASSERT_TRUE(EZRADIO_CheckReceived(&rx));
  EXPECT_EQ(rx.src_id, 5);
  EXPECT_EQ(rx.length, 200);
  // The read asked for the FIFO's 64 bytes at most (13 were there; the
  // transceiver flags the underflow).
  const auto reads = std::count_if(log.commands.begin(), log.commands.end(), [](const auto &c) {
    return c[0] == EZRADIO_CMD_ID_READ_RX_FIFO;
  });
  ASSERT_EQ(reads, 1);
  for (const auto &c : log.commands) {
    if (c[0] == EZRADIO_CMD_ID_READ_RX_FIFO) {
      EXPECT_EQ(c[1], 64);
    }
  }
  // Transmit with an oversized record: at most the buffer goes out.
  radioPkt_data big = dataRecord();
  big.length = 255;
  EXPECT_TRUE(EZRADIO_StartTx(0, &big));
  run(10 * kNanosPerMilli);
  EXPECT_TRUE(EZRADIO_CheckTransmitted());
  ASSERT_EQ(onAir.size(), 2u);
  EXPECT_EQ(onAir[1].bytes.size(), 64u);
  EXPECT_EQ(node.txFifoCount(), 0u);
}

TEST_F(RadioLink, DownloadOfTheTableIsCountedPerRestart) {
  bringUp();
  const velkor::sim::SpiLinkStats before = velkor::sim::spiStats();
  const Nanos start = k.now();
  EZRADIO_Restart();
  const Nanos restartTime = k.now() - start;
  const velkor::sim::SpiLinkStats after = velkor::sim::spiStats();
  const Si4460Model::Download &d = node.lastDownload();
  // 225 records, the interrupt read after POWER_UP (chip ready on nIRQ) and
  // the final clearing of all flags.
  EXPECT_EQ(d.commands, 227u);
  EXPECT_GT(d.spiBytes, 1432u);
  EXPECT_LE(d.spiBytes, after.bytes - before.bytes);
  RecordProperty("download_commands", static_cast<int>(d.commands));
  RecordProperty("download_spi_bytes", static_cast<int>(d.spiBytes));
  RecordProperty("download_spi_frames", static_cast<int>(d.spiFrames));
  RecordProperty("download_us", static_cast<int>((d.finished - d.started) / 1000));
  RecordProperty("restart_us", static_cast<int>(restartTime / 1000));
  std::printf("download: %u commands, %llu SPI bytes in %llu frames, %.3f ms; restart %.3f ms\n",
              d.commands, static_cast<unsigned long long>(d.spiBytes),
              static_cast<unsigned long long>(d.spiFrames), (d.finished - d.started) / 1e6,
              restartTime / 1e6);
  // Reset (10 + 100 us), the 18 ms wait, POWER_UP's 5 ms, the bytes.
  EXPECT_GT(restartTime, 23 * kNanosPerMilli);
  EXPECT_LT(restartTime, 50 * kNanosPerMilli);
}

}  // namespace
