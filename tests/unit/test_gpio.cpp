// GPIO of the simulated chip: pin levels per mode, outside drive and pulls,
// level history and listeners, external interrupt lines through the
// dispatcher, and the PRS mirror of PA15/PE14 onto PA0/PA1.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core_cm3.h"
#include "em_cmu.h"
#include "em_device.h"
#include "em_gpio.h"
#include "em_prs.h"
#include "gpiointerrupt.h"
#include "sim_chip.h"
#include "sim_gpio.h"
#include "sim_internal.h"
#include "sim_kernel.h"

namespace {

using velkor::sim::Kernel;
using velkor::sim::Nanos;

constexpr uint32_t kPinFlags = 0xFFFFU;

class Gpio : public ::testing::Test {
 protected:
  void SetUp() override { CMU_ClockEnable(cmuClock_GPIO, true); }
  Kernel &k = Kernel::instance();
};

// Level on the pin and DIN for each mode, latch and outside drive.
struct LevelCase {
  GPIO_Mode_TypeDef mode;
  unsigned latch;
  int outside;  // -1: not driven, else the level driven
  bool level;
  bool input;
};

std::string caseName(const LevelCase &c) {
  return "mode" + std::to_string(static_cast<unsigned>(c.mode)) + "_latch" +
         std::to_string(c.latch) + (c.outside < 0 ? std::string("_undriven")
                                                  : "_driven" + std::to_string(c.outside));
}
void PrintTo(const LevelCase &c, std::ostream *os) { *os << caseName(c); }

class PinLevels : public Gpio, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(PinLevels, FollowModeLatchAndOutsideDrive) {
  const LevelCase c = GetParam();
  if (c.outside >= 0) velkor::sim::driveExternalPin(gpioPortD, 9, c.outside != 0);
  GPIO_PinModeSet(gpioPortD, 9, c.mode, c.latch);
  EXPECT_EQ(velkor::sim::pinLevel(gpioPortD, 9), c.level);
  EXPECT_EQ(velkor::sim::pinInput(gpioPortD, 9), c.input);
  EXPECT_EQ(GPIO_PinInGet(gpioPortD, 9), c.input ? 1U : 0U);
  EXPECT_EQ(GPIO_PinOutGet(gpioPortD, 9), c.latch);
  EXPECT_EQ(velkor::sim::pinMode(gpioPortD, 9), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PinLevels,
    ::testing::Values(
        LevelCase{gpioModeDisabled, 0, 1, true, false},  // input buffer off
        LevelCase{gpioModeDisabled, 1, -1, true, false},  // pull-up
        LevelCase{gpioModeInput, 0, -1, false, false},     // floating
        LevelCase{gpioModeInput, 0, 1, true, true},
        LevelCase{gpioModeInputPull, 1, -1, true, true},   // pull-up
        LevelCase{gpioModeInputPull, 0, -1, false, false},  // pull-down
        LevelCase{gpioModeInputPull, 1, 0, false, false},  // drive beats the pull
        LevelCase{gpioModePushPull, 1, 0, true, true},     // output beats outside
        LevelCase{gpioModePushPull, 0, -1, false, false},
        LevelCase{gpioModeWiredAnd, 1, 0, false, false},   // open drain released
        LevelCase{gpioModeWiredAnd, 0, 1, false, false},   // pulling low
        LevelCase{gpioModeWiredAndPullUp, 1, -1, true, true},
        LevelCase{gpioModeWiredOr, 1, 0, true, true}),
    [](const ::testing::TestParamInfo<LevelCase> &param) { return caseName(param.param); });

void expectChanges(GPIO_Port_TypeDef port, unsigned pin, const std::vector<velkor::sim::PinChange> &expected) {
  const auto history = velkor::sim::pinHistory(port, pin);
  ASSERT_EQ(history.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(history[i].at, expected[i].at) << i;
    EXPECT_EQ(history[i].level, expected[i].level) << i;
  }
}

struct Heard {
  GPIO_Port_TypeDef port;
  unsigned pin;
  bool level;
  Nanos at;
};
std::vector<Heard> heard;
void listen(void *, GPIO_Port_TypeDef port, unsigned pin, bool level, Nanos at) {
  heard.push_back(Heard{port, pin, level, at});
}

TEST_F(Gpio, LevelChangesAreKeptInTheHistoryAndReportedToListeners) {
  heard.clear();
  velkor::sim::addPinListener(listen, nullptr);
  GPIO_PinModeSet(gpioPortF, 7, gpioModePushPull, 0);
  k.spend(100);
  GPIO_PinOutSet(gpioPortF, 7);
  GPIO_PinOutSet(gpioPortF, 7);  // no change
  k.spend(50);
  GPIO_PinOutClear(gpioPortF, 7);
  k.spend(25);
  GPIO_PinOutToggle(gpioPortF, 7);
  expectChanges(gpioPortF, 7, {{100, true}, {150, false}, {175, true}});
  ASSERT_EQ(heard.size(), 3U);
  EXPECT_EQ(heard[1].port, gpioPortF);
  EXPECT_EQ(heard[1].pin, 7U);
  EXPECT_FALSE(heard[1].level);
  EXPECT_EQ(heard[1].at, 150);
}

TEST_F(Gpio, HistoryKeepsTheLatestChangesAndCountsAll) {
  GPIO_PinModeSet(gpioPortF, 6, gpioModePushPull, 0);
  const unsigned changes = velkor::sim::kPinHistoryDepth + 10;
  for (unsigned i = 0; i < changes; ++i) {
    k.spend(1);
    GPIO_PinOutToggle(gpioPortF, 6);
  }
  EXPECT_EQ(velkor::sim::pinChangeCount(gpioPortF, 6), changes);
  const auto history = velkor::sim::pinHistory(gpioPortF, 6);
  ASSERT_EQ(history.size(), velkor::sim::kPinHistoryDepth);
  EXPECT_EQ(history.front().at, 11);
  EXPECT_EQ(history.back().at, static_cast<Nanos>(changes));
}

// The GPIO interrupt dispatcher on edges of driven input pins.
std::vector<std::pair<uint8_t, uint32_t>> calls;  // line, IF seen in the callback
void recordLine(uint8_t line) { calls.emplace_back(line, GPIO_IntGet()); }

class GpioInterrupts : public Gpio {
 protected:
  void SetUp() override {
    Gpio::SetUp();
    calls.clear();
    GPIOINT_Init();
  }
  void input(GPIO_Port_TypeDef port, unsigned pin, bool rising, bool falling) {
    velkor::sim::driveExternalPin(port, pin, true);
    GPIO_PinModeSet(port, pin, gpioModeInput, 0);
    GPIO_IntConfig(port, pin, rising, falling, true);
    GPIOINT_CallbackRegister(static_cast<uint8_t>(pin), recordLine);
  }
  // The world drives a pin from an event; the kernel takes what became
  // pending when the event has run.
  void drive(GPIO_Port_TypeDef port, unsigned pin, bool level) {
    velkor::sim::driveExternalPin(port, pin, level);
    k.safePoint();
  }
};

TEST_F(GpioInterrupts, InitEnablesBothLinesInTheNvic) {
  EXPECT_TRUE(NVIC_GetEnableIRQ(GPIO_EVEN_IRQn));
  EXPECT_TRUE(NVIC_GetEnableIRQ(GPIO_ODD_IRQn));
}

TEST_F(GpioInterrupts, ArmedEdgeCallsTheCallbackWithItsFlagAlreadyCleared) {
  input(gpioPortE, 13, false, true);
  drive(gpioPortE, 13, true);  // no edge
  EXPECT_TRUE(calls.empty());
  drive(gpioPortE, 13, false);  // falling: armed
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].first, 13U);
  EXPECT_EQ(calls[0].second & (1U << 13), 0U);
  EXPECT_EQ(k.deliveredCount(GPIO_ODD_IRQn), 1U);
  drive(gpioPortE, 13, true);  // rising: not armed
  EXPECT_EQ(calls.size(), 1U);
  EXPECT_EQ(GPIO_IntGet(), 0U);
}

TEST_F(GpioInterrupts, FlagsTakenTogetherCallBackInLineOrderOnTheirOwnVector) {
  input(gpioPortC, 5, true, true);
  input(gpioPortC, 3, true, true);
  input(gpioPortD, 4, true, true);
  __disable_irq();
  velkor::sim::driveExternalPin(gpioPortC, 5, false);
  velkor::sim::driveExternalPin(gpioPortD, 4, false);
  velkor::sim::driveExternalPin(gpioPortC, 3, false);
  EXPECT_EQ(GPIO_IntGet(), (1U << 3) | (1U << 4) | (1U << 5));
  __enable_irq();
  // GPIO_EVEN (line 1) is taken before GPIO_ODD (line 11).
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_EQ(calls[0].first, 4U);
  EXPECT_EQ(calls[1].first, 3U);
  EXPECT_EQ(calls[2].first, 5U);
  // Both odd flags were cleared before the first odd callback.
  EXPECT_EQ(calls[1].second & ((1U << 3) | (1U << 5)), 0U);
}

TEST_F(GpioInterrupts, LineWatchesOnlyThePortItSelects) {
  input(gpioPortA, 6, true, true);
  drive(gpioPortC, 6, true);
  GPIO_PinModeSet(gpioPortC, 6, gpioModeInput, 0);
  drive(gpioPortC, 6, false);
  EXPECT_TRUE(calls.empty());
  // Selecting port C, whose pin is low while port A's is high, is no edge.
  GPIO_IntConfig(gpioPortC, 6, true, true, true);
  EXPECT_TRUE(calls.empty());
  drive(gpioPortC, 6, true);
  EXPECT_EQ(calls.size(), 1U);
}

TEST_F(GpioInterrupts, DisabledLineSetsItsFlagWithoutInterruptAndConfigClearsIt) {
  velkor::sim::driveExternalPin(gpioPortB, 8, true);
  GPIO_PinModeSet(gpioPortB, 8, gpioModeInput, 0);
  GPIO_IntConfig(gpioPortB, 8, true, true, false);
  velkor::sim::driveExternalPin(gpioPortB, 8, false);
  k.safePoint();
  EXPECT_EQ(GPIO_IntGet(), 1U << 8);
  EXPECT_EQ(GPIO_IntGetEnabled(), 0U);
  EXPECT_FALSE(NVIC_GetPendingIRQ(GPIO_EVEN_IRQn));
  EXPECT_EQ(k.deliveredCount(GPIO_EVEN_IRQn), 0U);
  GPIO_IntConfig(gpioPortB, 8, true, true, true);
  EXPECT_EQ(GPIO_IntGet(), 0U);
  EXPECT_EQ(k.deliveredCount(GPIO_EVEN_IRQn), 0U);
}

TEST_F(GpioInterrupts, InputSenseOffStopsEdgeDetection) {
  input(gpioPortE, 2, true, true);
  GPIO_InputSenseSet(0, GPIO_INSENSE_INT);
  drive(gpioPortE, 2, false);
  EXPECT_TRUE(calls.empty());
  GPIO_InputSenseSet(GPIO_INSENSE_INT, GPIO_INSENSE_INT);
  EXPECT_TRUE(calls.empty());
  drive(gpioPortE, 2, true);
  EXPECT_EQ(calls.size(), 1U);
}

// The transceiver driver's set-up: PA0 and PA1 mirror PA15 and PE14.
class PrsMirror : public Gpio {
 protected:
  void SetUp() override {
    Gpio::SetUp();
    CMU_ClockEnable(cmuClock_PRS, true);
    GPIO_PinModeSet(gpioPortA, 15, gpioModeInput, 0);
    GPIO_PinModeSet(gpioPortE, 14, gpioModeInput, 0);
    GPIO_PinModeSet(gpioPortA, 0, gpioModePushPull, 0);
    GPIO_PinModeSet(gpioPortA, 1, gpioModePushPull, 0);
    GPIO_IntConfig(gpioPortA, 15, false, false, false);
    GPIO_IntConfig(gpioPortE, 14, false, false, false);
    PRS_SourceAsyncSignalSet(0, PRS_CH_CTRL_SOURCESEL_GPIOH, PRS_CH_CTRL_SIGSEL_GPIOPIN15);
    PRS_SourceAsyncSignalSet(1, PRS_CH_CTRL_SOURCESEL_GPIOH, PRS_CH_CTRL_SIGSEL_GPIOPIN14);
  }
  void route() {
    PRS->ROUTE = PRS_ROUTE_CH0PEN | PRS_ROUTE_CH1PEN;
    GPIO_InputSenseSet(GPIO_INSENSE_PRS, GPIO_INSENSE_PRS);
  }
};

TEST_F(PrsMirror, ChannelRegistersHoldSourceSignalAndAsync) {
  EXPECT_EQ(PRS->CH[0].CTRL, PRS_CH_CTRL_ASYNC | (0x31U << 16) | 7U);
  EXPECT_EQ(PRS->CH[1].CTRL, PRS_CH_CTRL_ASYNC | (0x31U << 16) | 6U);
}

TEST_F(PrsMirror, OutputsFollowTheirInputsOnceRouted) {
  velkor::sim::driveExternalPin(gpioPortA, 15, true);
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortA, 0));  // not routed yet
  route();
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortA, 0));
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortA, 1));
  k.spend(1000);
  velkor::sim::driveExternalPin(gpioPortE, 14, true);
  k.spend(500);
  velkor::sim::driveExternalPin(gpioPortA, 15, false);
  velkor::sim::driveExternalPin(gpioPortE, 14, false);
  expectChanges(gpioPortA, 0, {{0, true}, {1500, false}});
  expectChanges(gpioPortA, 1, {{1000, true}, {1500, false}});
  EXPECT_EQ(GPIO_IntGet(), 0U);  // no interrupt is taken from the inputs
}

TEST_F(PrsMirror, RouteWrittenDirectlyTakesEffectWhenThePinsAreNextObserved) {
  velkor::sim::driveExternalPin(gpioPortA, 15, true);
  PRS->ROUTE = PRS_ROUTE_CH0PEN;
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortA, 0));
  PRS->ROUTE = 0;
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortA, 0));  // back to its latch
}

TEST_F(PrsMirror, MirrorFollowsTheLatchOfAnOutputSource) {
  route();
  GPIO_PinModeSet(gpioPortA, 15, gpioModePushPull, 0);
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortA, 0));
  GPIO_PinOutSet(gpioPortA, 15);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortA, 0));
  EXPECT_EQ(GPIO_PinInGet(gpioPortA, 0), 1U);
  // The routed pin's own latch does not show while the channel drives it.
  GPIO_PinOutSet(gpioPortA, 1);
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortA, 1));
  GPIO_PinOutClear(gpioPortA, 15);
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortA, 0));
  PRS->ROUTE = 0;
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortA, 1));  // its latch again
}

TEST_F(PrsMirror, PrsInputSenseOffHoldsTheMirrorLow) {
  route();
  velkor::sim::driveExternalPin(gpioPortE, 14, true);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortA, 1));
  GPIO_InputSenseSet(0, GPIO_INSENSE_PRS);
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortA, 1));
}

// Registers the firmware writes itself are seen when the pins are next
// settled or observed, whichever register it is.
TEST_F(Gpio, LatchWrittenDirectlyShowsAtTheNextObservation) {
  GPIO_PinModeSet(gpioPortB, 5, gpioModePushPull, 0);
  EXPECT_EQ(GPIO_PinInGet(gpioPortB, 5), 0U);
  GPIO->P[gpioPortB].DOUT = GPIO->P[gpioPortB].DOUT | (1U << 5);
  EXPECT_EQ(GPIO_PinInGet(gpioPortB, 5), 1U);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortB, 5));
  EXPECT_EQ(GPIO->P[gpioPortB].DIN & (1U << 5), 1U << 5);
  GPIO->P[gpioPortB].DOUT = GPIO->P[gpioPortB].DOUT & ~(1U << 5);
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortB, 5));
  EXPECT_EQ(velkor::sim::pinChangeCount(gpioPortB, 5), 2U);
}

TEST_F(Gpio, ModeWrittenDirectlyShowsAtTheNextObservation) {
  velkor::sim::driveExternalPin(gpioPortB, 12, true);
  GPIO_PinModeSet(gpioPortB, 12, gpioModePushPull, 0);
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortB, 12));
  // MODEH field of pin 12 to input: the outside drive shows.
  const unsigned shift = (12 % 8) * 4;
  GPIO->P[gpioPortB].MODEH = (GPIO->P[gpioPortB].MODEH & ~(0xFU << shift)) |
                             (static_cast<uint32_t>(gpioModeInput) << shift);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortB, 12));
  EXPECT_EQ(GPIO_PinInGet(gpioPortB, 12), 1U);
  EXPECT_EQ(velkor::sim::pinMode(gpioPortB, 12), gpioModeInput);
}

TEST_F(Gpio, OutputLatchesChangeOnlyTheirOwnPins) {
  heard.clear();
  velkor::sim::addPinListener(listen, nullptr);
  GPIO_PinModeSet(gpioPortD, 2, gpioModePushPull, 0);
  GPIO_PinModeSet(gpioPortD, 3, gpioModePushPull, 1);
  GPIO_PinModeSet(gpioPortD, 4, gpioModeInputPull, 1);  // pull-up
  heard.clear();
  k.spend(10);
  GPIO_PinOutSet(gpioPortD, 2);
  k.spend(10);
  GPIO_PinOutToggle(gpioPortD, 3);
  ASSERT_EQ(heard.size(), 2U);
  EXPECT_EQ(heard[0].pin, 2U);
  EXPECT_TRUE(heard[0].level);
  EXPECT_EQ(heard[0].at, 10);
  EXPECT_EQ(heard[1].pin, 3U);
  EXPECT_FALSE(heard[1].level);
  EXPECT_EQ(heard[1].at, 20);
  EXPECT_EQ(GPIO->P[gpioPortD].DIN & 0x1CU, (1U << 2) | (1U << 4));
}

// A latch whose pin an interrupt line watches raises the line's edge.
TEST_F(GpioInterrupts, OutputWatchedByALineRaisesItsEdge) {
  GPIO_PinModeSet(gpioPortF, 9, gpioModePushPull, 0);
  GPIO_IntConfig(gpioPortF, 9, true, false, true);
  GPIOINT_CallbackRegister(9, recordLine);
  GPIO_PinOutSet(gpioPortF, 9);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].first, 9U);
  GPIO_PinOutClear(gpioPortF, 9);  // falling: not armed
  EXPECT_EQ(calls.size(), 1U);
  // Watching another port, the line no longer sees this pin.
  GPIO_IntConfig(gpioPortA, 9, true, false, true);
  GPIO_PinOutSet(gpioPortF, 9);
  EXPECT_EQ(calls.size(), 1U);
}

// A GPIO call on a plain output (push-pull, no line or PRS channel reading
// it, no listener) settles directly when every register stands as the last
// settle read it, and through the full evaluation otherwise. Whatever the
// firmware wrote directly before the call, both give the same pins at the
// same times, with the shortcuts on (direct path allowed) and off (never).
enum class DirectCall { Set, Toggle, Read };

struct DirectCase {
  const char *name;
  void (*before)();  // the firmware's own register writes, at t = 10
  DirectCall call;   // at t = 20: on PD2, or a read of the other pin
  GPIO_Port_TypeDef otherPort;
  unsigned otherPin;
  std::vector<velkor::sim::PinChange> otherChanges;  // after the set-up
  std::vector<velkor::sim::PinChange> pd2Changes;
  uint32_t flags;  // GPIO->IF afterwards
  bool oddPending;
};

void PrintTo(const DirectCase &c, std::ostream *os) { *os << c.name; }

void nothingWritten() {}
void latchOfAnotherPin() { GPIO->P[gpioPortD].DOUT = GPIO->P[gpioPortD].DOUT | (1U << 3); }
void latchOfTheSamePin() { GPIO->P[gpioPortD].DOUT = GPIO->P[gpioPortD].DOUT | (1U << 2); }
void modeOfAnotherPort() {
  // PB12 from push-pull low to input: the outside drive (high) shows.
  const unsigned shift = (12 % 8) * 4;
  GPIO->P[gpioPortB].MODEH = (GPIO->P[gpioPortB].MODEH & ~(0xFU << shift)) |
                             (static_cast<uint32_t>(gpioModeInput) << shift);
}
void prsRouted() { PRS->ROUTE = PRS_ROUTE_CH0PEN; }  // PA0 mirrors PA15 (high)
void lineSelectsPd2() {
  // Line 2 from port A to port D, armed on rising edges and enabled.
  GPIO->EXTIPSELL = (GPIO->EXTIPSELL & ~(0xFU << 8)) | (static_cast<uint32_t>(gpioPortD) << 8);
  GPIO->EXTIRISE = GPIO->EXTIRISE | (1U << 2);
  GPIO->IEN = GPIO->IEN | (1U << 2);
}
void interruptEnabled() { GPIO->IEN = GPIO->IEN | (1U << 5); }  // PC5's flag is raised

class DirectSettle : public Gpio,
                     public ::testing::WithParamInterface<std::tuple<DirectCase, bool>> {};

TEST_P(DirectSettle, GivesWhatTheFullEvaluationGives) {
  const auto &[c, shortcuts] = GetParam();
  k.setShortcuts(shortcuts);
  CMU_ClockEnable(cmuClock_PRS, true);
  GPIO_PinModeSet(gpioPortD, 2, gpioModePushPull, 0);
  GPIO_PinModeSet(gpioPortD, 3, gpioModePushPull, 0);
  velkor::sim::driveExternalPin(gpioPortB, 12, true);
  GPIO_PinModeSet(gpioPortB, 12, gpioModePushPull, 0);
  velkor::sim::driveExternalPin(gpioPortA, 15, true);
  GPIO_PinModeSet(gpioPortA, 15, gpioModeInput, 0);
  GPIO_PinModeSet(gpioPortA, 0, gpioModePushPull, 0);
  GPIO_IntConfig(gpioPortA, 15, false, false, false);
  PRS_SourceAsyncSignalSet(0, PRS_CH_CTRL_SOURCESEL_GPIOH, PRS_CH_CTRL_SIGSEL_GPIOPIN15);
  GPIO_InputSenseSet(GPIO_INSENSE_PRS, GPIO_INSENSE_PRS);
  // PC5: a falling edge raised its flag, its interrupt not enabled.
  velkor::sim::driveExternalPin(gpioPortC, 5, true);
  GPIO_PinModeSet(gpioPortC, 5, gpioModeInput, 0);
  GPIO_IntConfig(gpioPortC, 5, false, true, false);
  velkor::sim::driveExternalPin(gpioPortC, 5, false);
  const uint64_t otherBefore = velkor::sim::pinChangeCount(c.otherPort, c.otherPin);
  const uint64_t pd2Before = velkor::sim::pinChangeCount(gpioPortD, 2);
  k.spend(10);
  c.before();
  k.spend(10);
  switch (c.call) {
    case DirectCall::Set: GPIO_PinOutSet(gpioPortD, 2); break;
    case DirectCall::Toggle: GPIO_PinOutToggle(gpioPortD, 2); break;
    case DirectCall::Read:
      EXPECT_EQ(GPIO_PinInGet(c.otherPort, c.otherPin),
                c.otherChanges.empty() ? 0U : c.otherChanges.back().level ? 1U : 0U);
      break;
  }
  EXPECT_EQ(GPIO->IF & kPinFlags, c.flags);
  EXPECT_EQ(NVIC_GetPendingIRQ(GPIO_ODD_IRQn), c.oddPending);
  k.spend(10);  // what the observation below settles lands at t = 30
  const auto since = [](GPIO_Port_TypeDef port, unsigned pin, uint64_t before) {
    const auto all = velkor::sim::pinHistory(port, pin);
    const uint64_t count = velkor::sim::pinChangeCount(port, pin);
    return std::vector<velkor::sim::PinChange>(
        all.end() - static_cast<std::ptrdiff_t>(count - before), all.end());
  };
  const auto other = since(c.otherPort, c.otherPin, otherBefore);
  const auto pd2 = since(gpioPortD, 2, pd2Before);
  ASSERT_EQ(other.size(), c.otherChanges.size());
  for (size_t i = 0; i < other.size(); ++i) {
    EXPECT_EQ(other[i].at, c.otherChanges[i].at) << i;
    EXPECT_EQ(other[i].level, c.otherChanges[i].level) << i;
  }
  ASSERT_EQ(pd2.size(), c.pd2Changes.size());
  for (size_t i = 0; i < pd2.size(); ++i) {
    EXPECT_EQ(pd2[i].at, c.pd2Changes[i].at) << i;
    EXPECT_EQ(pd2[i].level, c.pd2Changes[i].level) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirectSettle,
    ::testing::Combine(
        ::testing::Values(
            DirectCase{"nothing_written", nothingWritten, DirectCall::Set, gpioPortD, 3, {},
                       {{20, true}}, 1U << 5, false},
            DirectCase{"toggle", nothingWritten, DirectCall::Toggle, gpioPortD, 3, {},
                       {{20, true}}, 1U << 5, false},
            DirectCase{"latch_of_another_pin", latchOfAnotherPin, DirectCall::Set, gpioPortD, 3,
                       {{20, true}}, {{20, true}}, 1U << 5, false},
            // The call finds its latch already set: nothing to write, but
            // the direct write shows.
            DirectCase{"latch_of_the_same_pin", latchOfTheSamePin, DirectCall::Set, gpioPortD, 3,
                       {}, {{20, true}}, 1U << 5, false},
            DirectCase{"mode_of_another_port", modeOfAnotherPort, DirectCall::Set, gpioPortB, 12,
                       {{20, true}}, {{20, true}}, 1U << 5, false},
            DirectCase{"prs_routed", prsRouted, DirectCall::Set, gpioPortA, 0, {{20, true}},
                       {{20, true}}, 1U << 5, false},
            DirectCase{"line_selects_the_pin", lineSelectsPd2, DirectCall::Set, gpioPortD, 3, {},
                       {{20, true}}, (1U << 5) | (1U << 2), false},
            DirectCase{"interrupt_enabled", interruptEnabled, DirectCall::Set, gpioPortD, 3, {},
                       {{20, true}}, 1U << 5, true},
            DirectCase{"read_nothing_written", nothingWritten, DirectCall::Read, gpioPortB, 12, {},
                       {}, 1U << 5, false},
            DirectCase{"read_mode_of_another_port", modeOfAnotherPort, DirectCall::Read,
                       gpioPortB, 12, {{20, true}}, {}, 1U << 5, false},
            DirectCase{"read_interrupt_enabled", interruptEnabled, DirectCall::Read, gpioPortB,
                       12, {}, {}, 1U << 5, true}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<DirectCase, bool>> &param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "_shortcuts" : "_exact");
    });

// The world's drive of one pin settles that pin alone when every register
// stands as the last settle read it and no PRS channel carries the pin's
// line; otherwise, and with the shortcuts off, through the full evaluation.
// Both give the same pins, flags and interrupts.
struct DriveCase {
  const char *name;
  void (*before)();  // at t = 10
  GPIO_Port_TypeDef port;  // driven at t = 20
  unsigned pin;
  bool level;
  std::vector<velkor::sim::PinChange> drivenChanges;
  GPIO_Port_TypeDef otherPort;
  unsigned otherPin;
  std::vector<velkor::sim::PinChange> otherChanges;
  uint32_t flags;  // GPIO->IF afterwards
  bool oddPending;
};

void PrintTo(const DriveCase &c, std::ostream *os) { *os << c.name; }

void interruptSenseOff() { GPIO_InputSenseSet(0, GPIO_INSENSE_INT); }

std::vector<velkor::sim::PinChange> changesSince(GPIO_Port_TypeDef port, unsigned pin,
                                                 uint64_t before) {
  const auto all = velkor::sim::pinHistory(port, pin);
  const uint64_t count = velkor::sim::pinChangeCount(port, pin);
  return {all.end() - static_cast<std::ptrdiff_t>(count - before), all.end()};
}

void expectSame(const std::vector<velkor::sim::PinChange> &got,
                const std::vector<velkor::sim::PinChange> &expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].at, expected[i].at) << i;
    EXPECT_EQ(got[i].level, expected[i].level) << i;
  }
}

class DriveSettle : public Gpio,
                    public ::testing::WithParamInterface<std::tuple<DriveCase, bool>> {};

TEST_P(DriveSettle, GivesWhatTheFullEvaluationGives) {
  const auto &[c, shortcuts] = GetParam();
  k.setShortcuts(shortcuts);
  CMU_ClockEnable(cmuClock_PRS, true);
  // PE13 as the transceiver's nIRQ: pull-up, falling edges armed.
  GPIO_PinModeSet(gpioPortE, 13, gpioModeInputPull, 1);
  GPIO_IntConfig(gpioPortE, 13, false, true, true);
  // PA0 mirrors PA15 (driven high).
  velkor::sim::driveExternalPin(gpioPortA, 15, true);
  GPIO_PinModeSet(gpioPortA, 15, gpioModeInput, 0);
  GPIO_PinModeSet(gpioPortA, 0, gpioModePushPull, 0);
  GPIO_IntConfig(gpioPortA, 15, false, false, false);
  PRS_SourceAsyncSignalSet(0, PRS_CH_CTRL_SOURCESEL_GPIOH, PRS_CH_CTRL_SIGSEL_GPIOPIN15);
  PRS->ROUTE = PRS_ROUTE_CH0PEN;
  GPIO_InputSenseSet(GPIO_INSENSE_PRS, GPIO_INSENSE_PRS);
  GPIO_PinModeSet(gpioPortB, 3, gpioModeDisabled, 0);
  velkor::sim::driveExternalPin(gpioPortB, 12, true);
  GPIO_PinModeSet(gpioPortB, 12, gpioModePushPull, 0);
  const uint64_t drivenBefore = velkor::sim::pinChangeCount(c.port, c.pin);
  const uint64_t otherBefore = velkor::sim::pinChangeCount(c.otherPort, c.otherPin);
  k.spend(10);
  c.before();
  k.spend(10);
  velkor::sim::driveExternalPin(c.port, c.pin, c.level);
  EXPECT_EQ(GPIO->IF & kPinFlags, c.flags);
  EXPECT_EQ(NVIC_GetPendingIRQ(GPIO_ODD_IRQn), c.oddPending);
  const bool input = !c.drivenChanges.empty() ? c.drivenChanges.back().level
                                              : velkor::sim::pinLevel(c.port, c.pin);
  const bool disabled = velkor::sim::pinMode(c.port, c.pin) == gpioModeDisabled;
  EXPECT_EQ((GPIO->P[c.port].DIN >> c.pin) & 1U, input && !disabled ? 1U : 0U);
  k.spend(10);  // what the observation below settles lands at t = 30
  expectSame(changesSince(c.port, c.pin, drivenBefore), c.drivenChanges);
  expectSame(changesSince(c.otherPort, c.otherPin, otherBefore), c.otherChanges);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriveSettle,
    ::testing::Combine(
        ::testing::Values(
            DriveCase{"armed_edge", nothingWritten, gpioPortE, 13, false, {{20, false}},
                      gpioPortA, 0, {}, 1U << 13, true},
            DriveCase{"unarmed_edge", nothingWritten, gpioPortE, 13, true, {}, gpioPortA, 0, {},
                      0, false},
            DriveCase{"sense_off", interruptSenseOff, gpioPortE, 13, false, {{20, false}},
                      gpioPortA, 0, {}, 0, false},
            DriveCase{"prs_source", nothingWritten, gpioPortA, 15, false, {{20, false}},
                      gpioPortA, 0, {{20, false}}, 0, false},
            DriveCase{"prs_driven_pin", nothingWritten, gpioPortA, 0, false, {}, gpioPortA, 15,
                      {}, 0, false},
            DriveCase{"disabled_pin", nothingWritten, gpioPortB, 3, true, {{20, true}},
                      gpioPortE, 13, {}, 0, false},
            DriveCase{"output_pin", nothingWritten, gpioPortB, 12, false, {}, gpioPortE, 13, {},
                      0, false},
            DriveCase{"after_mode_written", modeOfAnotherPort, gpioPortE, 13, false,
                      {{20, false}}, gpioPortB, 12, {{20, true}}, 1U << 13, true}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<DriveCase, bool>> &param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "_shortcuts" : "_exact");
    });

// The platform's own hooks for a caller that knows nothing but platform
// code ran since the last settle (the transceiver link within one call):
// the same pins, times, reads and listener calls as the plain GPIO calls,
// whether the pin is watched or not, with the shortcuts on and off.
class SettledHooks : public Gpio, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(SettledHooks, ActAsThePlainCalls) {
  const auto [shortcuts, watched] = GetParam();
  k.setShortcuts(shortcuts);
  heard.clear();
  if (watched) velkor::sim::addPinListener(gpioPortE, 9, listen, nullptr);
  GPIO_PinModeSet(gpioPortE, 9, gpioModePushPull, 1);
  velkor::sim::driveExternalPin(gpioPortE, 13, true);
  GPIO_PinModeSet(gpioPortE, 13, gpioModeInputPull, 1);
  k.spend(10);
  velkor::sim::pinOutClearSettled(gpioPortE, 9);
  k.spend(5);
  velkor::sim::driveExternalPin(gpioPortE, 13, false);  // the world, within the frame
  velkor::sim::pinOutSetSettled(gpioPortE, 9);
  EXPECT_EQ(velkor::sim::pinInGetSettled(gpioPortE, 13), 0U);
  k.spend(5);
  velkor::sim::pinOutClearSettled(gpioPortE, 9);
  velkor::sim::pinOutClearSettled(gpioPortE, 9);  // already low
  velkor::sim::driveExternalPin(gpioPortE, 13, true);
  EXPECT_EQ(velkor::sim::pinInGetSettled(gpioPortE, 13), 1U);
  EXPECT_EQ(GPIO->P[gpioPortE].DOUT & (1U << 9), 0U);
  EXPECT_EQ(GPIO->P[gpioPortE].DIN & ((1U << 9) | (1U << 13)), 1U << 13);
  expectChanges(gpioPortE, 9, {{0, true}, {10, false}, {15, true}, {20, false}});
  if (watched) {
    ASSERT_EQ(heard.size(), 4U);
    EXPECT_EQ(heard[3].at, 20);
    EXPECT_FALSE(heard[3].level);
  } else {
    EXPECT_TRUE(heard.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SettledHooks, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &param) {
                           return std::string(std::get<0>(param.param) ? "shortcuts" : "exact") +
                                  (std::get<1>(param.param) ? "_watched" : "_unwatched");
                         });

// Pulses of a select line may be accounted as a block only when nothing
// could see them: a plain, unwatched output standing high, no GPIO
// interrupt raised, and no register changed since the pins were settled
// (what the firmware wrote directly must first be settled at its time).
struct PulseCase {
  const char *name;
  void (*before)();
  bool unobserved;
};

void PrintTo(const PulseCase &c, std::ostream *os) { *os << c.name; }

void pe9Watched() { velkor::sim::addPinListener(gpioPortE, 9, listen, nullptr); }
void pe9Low() { GPIO_PinOutClear(gpioPortE, 9); }
void lineReadsPe9() { GPIO_IntConfig(gpioPortE, 9, false, false, false); }
void flagRaisedAndEnabled() {
  GPIO->IEN = GPIO->IEN | (1U << 5);  // PC5's flag is raised
}

class PulsesUnobserved : public Gpio, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(PulsesUnobserved, OnlyWhenNothingCouldSeeThem) {
  const PulseCase &c = GetParam();
  GPIO_PinModeSet(gpioPortE, 9, gpioModePushPull, 1);
  GPIO_PinModeSet(gpioPortD, 3, gpioModePushPull, 0);
  velkor::sim::driveExternalPin(gpioPortB, 12, true);
  GPIO_PinModeSet(gpioPortB, 12, gpioModePushPull, 0);
  velkor::sim::driveExternalPin(gpioPortC, 5, true);
  GPIO_PinModeSet(gpioPortC, 5, gpioModeInput, 0);
  GPIO_IntConfig(gpioPortC, 5, false, true, false);
  velkor::sim::driveExternalPin(gpioPortC, 5, false);
  ASSERT_TRUE(velkor::sim::pinPulsesUnobserved(gpioPortE, 9));
  c.before();
  EXPECT_EQ(velkor::sim::pinPulsesUnobserved(gpioPortE, 9), c.unobserved);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PulsesUnobserved,
    ::testing::Values(PulseCase{"nothing_changed", nothingWritten, true},
                      PulseCase{"latch_written_directly", latchOfAnotherPin, false},
                      PulseCase{"mode_written_directly", modeOfAnotherPort, false},
                      PulseCase{"route_written_directly", prsRouted, false},
                      PulseCase{"settled_after_a_direct_write",
                                [] {
                                  latchOfAnotherPin();
                                  (void)velkor::sim::pinLevel(gpioPortD, 3);
                                },
                                true},
                      PulseCase{"pin_watched", pe9Watched, false},
                      PulseCase{"pin_low", pe9Low, false},
                      PulseCase{"pin_read_by_a_line", lineReadsPe9, false},
                      PulseCase{"interrupt_raised", flagRaisedAndEnabled, false}),
    [](const ::testing::TestParamInfo<PulseCase> &param) { return std::string(param.param.name); });

// A command frame's and its poll's select pulses, recorded together, are
// the two pulses recorded one after the other, wherever they fall in the
// pin's ring of changes (four start offsets, forty pairs: every wrap).
TEST_F(Gpio, PulsePairIsRecordedAsItsTwoPulses) {
  for (unsigned start = 0; start < 4; ++start) {
    const unsigned together = start;
    const unsigned apart = 4 + start;
    GPIO_PinModeSet(gpioPortA, together, gpioModePushPull, 1);
    GPIO_PinModeSet(gpioPortA, apart, gpioModePushPull, 1);
    for (unsigned i = 0; i < start; ++i) {
      k.spend(1);
      GPIO_PinOutToggle(gpioPortA, together);
      GPIO_PinOutToggle(gpioPortA, apart);
    }
    Nanos at = k.now();
    for (Nanos i = 0; i < 40; ++i) {
      const Nanos command = 1000 + 37 * i;
      const Nanos poll = 500 + 11 * i;
      velkor::sim::recordPinPulsePair(gpioPortA, together, at, command, poll);
      velkor::sim::recordPinPulses(gpioPortA, apart, at, command, 1);
      velkor::sim::recordPinPulses(gpioPortA, apart, at + command, poll, 1);
      at += command + poll + 3;
    }
    const auto expected = velkor::sim::pinHistory(gpioPortA, apart);
    ASSERT_EQ(expected.size(), velkor::sim::kPinHistoryDepth);
    EXPECT_EQ(expected.back().at, at - 3);
    expectChanges(gpioPortA, together, expected);
    EXPECT_EQ(velkor::sim::pinChangeCount(gpioPortA, together),
              velkor::sim::pinChangeCount(gpioPortA, apart));
    EXPECT_EQ(velkor::sim::pinChangeCount(gpioPortA, together), 1 + start + 160) << start;
  }
}

TEST_F(Gpio, UseWithTheClockOffOrOnANonexistentPinIsDiagnosed) {
  k.setStrictDiagnostics(false);
  CMU_ClockEnable(cmuClock_GPIO, false);
  GPIO_PinModeSet(gpioPortF, 7, gpioModePushPull, 1);
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortF, 7));
  CMU_ClockEnable(cmuClock_GPIO, true);
  GPIO_PinOutSet(gpioPortF, 16);
  GPIO_PinOutSet(static_cast<GPIO_Port_TypeDef>(6), 0);
  GPIOINT_CallbackRegister(16, recordLine);
  const auto &d = k.diagnostics();
  ASSERT_EQ(d.size(), 4U);
  EXPECT_EQ(d[0], "GPIO used with its clock off: GPIO_PinModeSet");
  EXPECT_EQ(d[1], "GPIO_PinOutSet: no pin 5/16");
  EXPECT_EQ(d[2], "GPIO_PinOutSet: no pin 6/0");
  EXPECT_EQ(d[3], "GPIOINT_CallbackRegister: no interrupt line 16");
}

}  // namespace
