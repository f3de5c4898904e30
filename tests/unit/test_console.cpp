// Console USART2 with the retarget layer and printf: set-up pins, the time
// each character takes on the line, CR LF translation, output without
// truncation, interrupts during output, and the receive ring.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "em_cmu.h"
#include "em_gpio.h"
#include "retargetserial.h"
#include "rtcdriver.h"
#include "sim_chip.h"
#include "sim_kernel.h"
#include "sim_libc.h"

namespace {

using velkor::sim::Kernel;
using velkor::sim::Nanos;

struct Sent {
  uint8_t byte;
  Nanos at;
};
std::vector<Sent> sent;
void listen(void *, uint8_t byte, Nanos at) { sent.push_back(Sent{byte, at}); }

std::string sentText() {
  std::string text;
  for (const Sent &s : sent) text.push_back(static_cast<char>(s.byte));
  return text;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    velkor::sim::addConsoleListener(listen, nullptr);
  }
  void start(CMU_HFRCOBand_TypeDef band = cmuHFRCOBand_28MHz) {
    CMU_HFRCOBandSet(band);
    RETARGET_SerialInit();
    RETARGET_SerialCrLf(1);
  }
  Kernel &k = Kernel::instance();
};

TEST_F(Console, SetUpDrivesTheConsolePinsAndEnablesTheReceiveInterrupt) {
  start();
  EXPECT_TRUE(velkor::sim::clockEnabled(cmuClock_USART2));
  EXPECT_EQ(velkor::sim::pinMode(gpioPortB, 3), gpioModePushPull);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortB, 3));  // TX idles high
  EXPECT_EQ(velkor::sim::pinMode(gpioPortB, 4), gpioModeInput);
  EXPECT_EQ(velkor::sim::pinMode(gpioPortA, 12), gpioModePushPull);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortA, 12));
  EXPECT_TRUE(NVIC_GetEnableIRQ(USART2_RX_IRQn));
}

TEST_F(Console, FormFeedIsOneCharacterOfTenBitTimes) {
  start();
  EXPECT_EQ(velkor_sim_printf("\f"), 1);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].byte, 0x0C);
  // 28 MHz: divider 61/4, 10 bits of 16 samples = 2440 cycles = 87142.857 ns.
  EXPECT_EQ(sent[0].at, 87142);
  EXPECT_EQ(k.now(), 87142);
}

// Character time from the HFPER clock at set-up: divider q / 4 with
// q = round(4 f / (16 * 115200)), so 10 * 16 * q / 4 = 40 q cycles.
struct CharacterTime {
  CMU_HFRCOBand_TypeDef band;
  Nanos hundredCharacters;
};

void PrintTo(const CharacterTime &c, std::ostream *os) { *os << "band " << c.band; }

class CharacterTimes : public Console, public ::testing::WithParamInterface<CharacterTime> {};

TEST_P(CharacterTimes, FollowTheBaudDividerOfTheClock) {
  start(GetParam().band);
  const std::string hundred(100, 'x');
  velkor_sim_printf("%s", hundred.c_str());
  ASSERT_EQ(sent.size(), 100U);
  EXPECT_EQ(k.now(), GetParam().hundredCharacters);
  EXPECT_EQ(sent.back().at, k.now());
}

INSTANTIATE_TEST_SUITE_P(Bands, CharacterTimes,
                         ::testing::Values(
                             // q = 61: 100 * 2440 / 28e6 s
                             CharacterTime{cmuHFRCOBand_28MHz, 8'714'285},
                             // q = 30: 100 * 1200 / 14e6 s
                             CharacterTime{cmuHFRCOBand_14MHz, 8'571'428},
                             // q = 46: 100 * 1840 / 21e6 s
                             CharacterTime{cmuHFRCOBand_21MHz, 8'761'904}),
                         [](const ::testing::TestParamInfo<CharacterTime> &param) {
                           return "band" + std::to_string(static_cast<int>(param.param.band));
                         });

TEST_F(Console, LineFeedAndCarriageReturnAreBothSentAsCrLf) {
  start();
  EXPECT_EQ(velkor_sim_printf("a\nb\rc%d\n", 7), 7);
  EXPECT_EQ(sentText(), "a\r\nb\r\nc7\r\n");
  RETARGET_SerialCrLf(0);
  sent.clear();
  velkor_sim_printf("d\ne\r");
  EXPECT_EQ(sentText(), "d\ne\r");
}

TEST_F(Console, LongOutputIsNotTruncated) {
  start();
  const std::string line(1000, 'z');
  EXPECT_EQ(velkor_sim_printf("<%s>", line.c_str()), 1002);
  EXPECT_EQ(sentText(), "<" + line + ">");
}

std::vector<Nanos> callbackTimes;
void onTimer(RTCDRV_TimerID_t, void *) { callbackTimes.push_back(Kernel::instance().now()); }

TEST_F(Console, InterruptsAreTakenBetweenCharacters) {
  start();
  callbackTimes.clear();
  RTCDRV_Init();
  RTCDRV_TimerID_t id = 0;
  RTCDRV_AllocateTimer(&id);
  // 1 ms: expiry at tick 5, 1220703 ns, during character 15 of 40.
  RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1, onTimer, nullptr);
  velkor_sim_printf("%s", std::string(40, '-').c_str());
  ASSERT_EQ(callbackTimes.size(), 1U);
  EXPECT_EQ(callbackTimes[0], 5LL * 1953125 / 8);
  EXPECT_EQ(k.now(), 40LL * 2440 * 1000 / 28);
}

// Listeners of runs get the bytes of a quiet stretch together; every
// listener has each byte before a handler runs, with the shortcuts on or
// off (then each byte goes out on its own).
struct Delivery {
  bool shortcuts;
  bool runListener;
};

void PrintTo(const Delivery &d, std::ostream *os) {
  *os << (d.shortcuts ? "shortcuts" : "exact") << (d.runListener ? ", runs" : ", bytes");
}

std::vector<Sent> runSent;
size_t runCalls = 0;
void listenRuns(void *, const uint8_t *bytes, const Nanos *ends, size_t count) {
  ++runCalls;
  for (size_t i = 0; i < count; ++i) runSent.push_back(Sent{bytes[i], ends[i]});
}
std::vector<size_t> seenByHandler;
void countSent(RTCDRV_TimerID_t, void *) {
  seenByHandler.push_back(sent.size());
  seenByHandler.push_back(runSent.size());
}

class Deliveries : public Console, public ::testing::WithParamInterface<Delivery> {};

TEST_P(Deliveries, EveryListenerHasEachByteBeforeAHandlerRuns) {
  k.setShortcuts(GetParam().shortcuts);
  if (GetParam().runListener) velkor::sim::addConsoleRunListener(listenRuns, nullptr);
  start();
  RTCDRV_Init();
  RTCDRV_TimerID_t id = 0;
  RTCDRV_AllocateTimer(&id);
  // Expiry at 1220703 ns: 14 characters (87142.857 ns each) have ended.
  RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1, countSent, nullptr);
  velkor_sim_printf("%s\n", std::string(39, '-').c_str());
  ASSERT_EQ(sent.size(), 41U);  // CR LF at the end
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].at, static_cast<Nanos>((i + 1) * 2440 * 1000 / 28)) << i;
  }
  EXPECT_EQ(sent.back().at, k.now());
  ASSERT_EQ(seenByHandler.size(), 2U);
  EXPECT_EQ(seenByHandler[0], 14U);
  if (GetParam().runListener) {
    ASSERT_EQ(runSent.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(runSent[i].byte, sent[i].byte) << i;
      EXPECT_EQ(runSent[i].at, sent[i].at) << i;
    }
    EXPECT_EQ(seenByHandler[1], 14U);
    // Quiet stretches come as runs; the exact path hands over byte by byte.
    EXPECT_EQ(runCalls, GetParam().shortcuts ? 2U : 41U);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Deliveries,
                         ::testing::Values(Delivery{true, false}, Delivery{true, true},
                                           Delivery{false, false}, Delivery{false, true}),
                         [](const ::testing::TestParamInfo<Delivery> &param) {
                           return std::string(param.param.shortcuts ? "Shortcuts" : "Exact") +
                                  (param.param.runListener ? "Runs" : "Bytes");
                         });

// The console formats the common conversions itself; every form, common or
// handed to the C library, sends what snprintf writes.
#define EXPECT_PRINTS_AS_SNPRINTF(...)                                   \
  do {                                                                   \
    sent.clear();                                                        \
    char expected[600];                                                  \
    const int n = std::snprintf(expected, sizeof expected, __VA_ARGS__); \
    EXPECT_EQ(velkor_sim_printf(__VA_ARGS__), n) << #__VA_ARGS__;        \
    EXPECT_EQ(sentText(), std::string(expected, static_cast<size_t>(n)))  \
        << #__VA_ARGS__;                                                 \
  } while (0)

TEST_F(Console, FormattingMatchesTheCLibrary) {
  start();
  RETARGET_SerialCrLf(0);
  // The node's own forms.
  EXPECT_PRINTS_AS_SNPRINTF("%02d:%02d:%02d - ", 7, 5, 59);
  EXPECT_PRINTS_AS_SNPRINTF("SYNC TX to: %02d\n", 123);
  EXPECT_PRINTS_AS_SNPRINTF("-> (%05d, %05d)\n", 4095, -273);
  EXPECT_PRINTS_AS_SNPRINTF("%s", "NO ENERGY FOR TX - DATA AGGREGATED\n");
  // Edges of the common forms.
  EXPECT_PRINTS_AS_SNPRINTF("%d %i %u", INT32_MIN, INT32_MAX, UINT32_MAX);
  EXPECT_PRINTS_AS_SNPRINTF("[%5d|%-5d|%05d|%-6d|%0d|%1d]", -42, -42, -42, -42, 0, 12345);
  EXPECT_PRINTS_AS_SNPRINTF("%x %X %08x %lx %llX", 0xBEEFU, 0xBEEFU, 0x1FU, 0xFFFFFFFFFFUL,
                            0xFEDCBA9876543210ULL);
  EXPECT_PRINTS_AS_SNPRINTF("%ld %lld %llu", -1234567890123L, -9223372036854775807LL - 1, 18446744073709551615ULL);
  EXPECT_PRINTS_AS_SNPRINTF("%hd %hu %hhd %hhu", static_cast<short>(-1234),
                            static_cast<unsigned short>(65000), static_cast<signed char>(-100),
                            static_cast<unsigned char>(200));
  EXPECT_PRINTS_AS_SNPRINTF("%c%c|%3c|%-3c|100%%", 'o', 'k', 'x', 'y');
  EXPECT_PRINTS_AS_SNPRINTF("[%8s|%-8s|%s]", "ab", "cd", "");
  // Forms the console leaves to the C library.
  EXPECT_PRINTS_AS_SNPRINTF("%.3f %+d % d %#x %.2s %5.1e", 3.14159, 5, 7, 255U, "abc", 12345.0);
  EXPECT_PRINTS_AS_SNPRINTF("%*d|%-*d", 6, 42, 4, 7);
  // Longer than the console's buffer, both ways.
  const std::string wide(300, 'w');
  EXPECT_PRINTS_AS_SNPRINTF("%s", wide.c_str());
  EXPECT_PRINTS_AS_SNPRINTF("%300d", 1);
}

TEST_F(Console, WriteCharSendsOneCharacter) {
  start();
  EXPECT_EQ(RETARGET_WriteChar('\n'), '\n');
  EXPECT_EQ(sentText(), "\r\n");
}

TEST_F(Console, ReceiveBufferHoldsThreeFramesUntilTheHandlerRuns) {
  start();
  EXPECT_EQ(RETARGET_ReadChar(), -1);
  for (int i = 0; i < 10; ++i) velkor::sim::consoleReceive(static_cast<uint8_t>('0' + i));
  EXPECT_EQ(k.deliveredCount(USART2_RX_IRQn), 0U);  // taken at the next safe point
  k.safePoint();
  // The USART's receive buffer held three frames when the handler ran.
  EXPECT_EQ(RETARGET_ReadChar(), '0');
  EXPECT_EQ(RETARGET_ReadChar(), '1');
  EXPECT_EQ(RETARGET_ReadChar(), '2');
  EXPECT_EQ(RETARGET_ReadChar(), -1);
  EXPECT_EQ(velkor::sim::consoleReceiveLost(), 7U);
}

TEST_F(Console, RingKeepsEightCharactersWhenNothingReadsIt) {
  start();
  for (int i = 0; i < 10; ++i) {
    velkor::sim::consoleReceive(static_cast<uint8_t>('a' + i));
    k.safePoint();
  }
  std::string read;
  for (int c = RETARGET_ReadChar(); c != -1; c = RETARGET_ReadChar()) read.push_back(static_cast<char>(c));
  EXPECT_EQ(read, "abcdefgh");
  EXPECT_EQ(velkor::sim::consoleReceiveLost(), 2U);
}

TEST_F(Console, OutputBeforeSetUpIsDiagnosedAndSendsNothing) {
  k.setStrictDiagnostics(false);
  velkor_sim_printf("early\n");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(k.now(), 0);
  ASSERT_EQ(k.diagnostics().size(), 1U);
  EXPECT_EQ(k.diagnostics()[0], "console output before RETARGET_SerialInit");
}

TEST_F(Console, OutputWithTheUsartClockOffIsDiagnosed) {
  start();
  k.setStrictDiagnostics(false);
  CMU_ClockEnable(cmuClock_USART2, false);
  velkor_sim_printf("x");
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(k.diagnostics().size(), 1U);
  EXPECT_EQ(k.diagnostics()[0], "USART2 used with its clock off: console output");
}

}  // namespace
