// The virtual chip's peripherals as the pins show them: small register
// programs run on the core (written into flash beside the image, which never
// starts) against a transceiver stand-in on the SPI link and the console's
// terminal. Register facts here come from the register table, as the
// models' do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "elf_image.h"
#include "ezr32lg_register_table.h"
#include "peripherals.h"
#include "sim_chip.h"
#include "sim_i2c.h"
#include "sim_kernel.h"
#include "spi_link.h"
#include "virtual_chip.h"

namespace velkor::chip {
namespace {

namespace facts = ezr32lg::facts;

constexpr uint32_t kProgramAt = 0x38000;
constexpr uint32_t kSlots = kRamBase + 0x6000;

uint32_t address(std::string_view block, std::string_view reg) {
  const facts::Register *r = facts::findRegister(block, reg);
  EXPECT_NE(r, nullptr) << block << "." << reg;
  return r != nullptr ? r->address : 0;
}

// The value of fields by name ("SYNC", "MSBF") of a register, or a named
// value of one field ({"LOCATION", "LOC1"}).
uint32_t bits(std::string_view block, std::string_view reg, std::vector<std::string_view> names) {
  const facts::Register *r = facts::findRegister(block, reg);
  uint32_t v = 0;
  for (std::string_view n : names) {
    const facts::Field *f = facts::findField(*r, n);
    EXPECT_NE(f, nullptr) << reg << "." << n;
    if (f != nullptr) v |= 1U << f->bit;
  }
  return v;
}

uint32_t named(std::string_view block, std::string_view reg, std::string_view field,
               std::string_view value) {
  const facts::Field *f = facts::findField(*facts::findRegister(block, reg), field);
  const facts::NamedValue *v = f != nullptr ? facts::findValue(*f, value) : nullptr;
  EXPECT_NE(v, nullptr) << reg << "." << field << "=" << value;
  return v != nullptr ? v->value << f->bit : 0;
}

// A register program in Thumb-2.
class Program {
 public:
  void store(uint32_t at, uint32_t value) {
    load(0, at);
    load(1, value);
    put(0x6001);  // str r1, [r0]
  }
  // The register's value into result slot `slot`.
  void keep(uint32_t at, unsigned slot) {
    load(0, at);
    put(0x6801);  // ldr r1, [r0]
    load(2, kSlots + 4 * slot);
    put(0x6011);  // str r1, [r2]
  }
  // Until a bit of mask reads 1.
  void waitFor(uint32_t at, uint32_t mask) {
    load(0, at);
    load(3, mask);
    put(0x6801);  // ldr r1, [r0]
    put(0x4219);  // tst r1, r3
    put(0xD0FC);  // beq back to the ldr
  }
  // f(0) for a function of the image at `at`.
  void call(uint32_t at) {
    load(3, at | 1U);
    put(0x2000);  // movs r0, #0
    put(0x4798);  // blx r3
  }
  // A countdown of n (at most 65535) turns of two instructions.
  void spin(uint16_t n) {
    wide(0xF240, 4, n);  // movw r4, n
    put(0x1E64);         // subs r4, r4, #1
    put(0xD1FD);         // bne back to the subs
  }
  // Ends in `b .`; returns its address (for a breakpoint).
  uint32_t end() {
    const uint32_t at = kProgramAt + static_cast<uint32_t>(code_.size());
    put(0xE7FE);
    return at;
  }
  [[nodiscard]] const std::vector<uint8_t> &code() const { return code_; }

 private:
  void put(uint16_t op) {
    code_.push_back(static_cast<uint8_t>(op));
    code_.push_back(static_cast<uint8_t>(op >> 8));
  }
  void wide(uint16_t first, unsigned rd, uint16_t imm) {
    put(static_cast<uint16_t>(first | ((imm >> 11) & 1U) << 10 | (imm >> 12)));
    put(static_cast<uint16_t>(((imm >> 8) & 7U) << 12 | rd << 8 | (imm & 0xFFU)));
  }
  void load(unsigned rd, uint32_t v) {
    wide(0xF240, rd, static_cast<uint16_t>(v));         // movw
    wide(0xF2C0, rd, static_cast<uint16_t>(v >> 16));   // movt
  }
  std::vector<uint8_t> code_;
};

std::optional<ElfImage> hostImage() {
  std::string error;
  return ElfImage::load(VELKOR_TEST_IMAGE, error);
}

struct NeverStop final : StopRequest {
  bool stopRequested() override { return false; }
};

// Runs the program to its end; returns the result slots.
std::vector<uint32_t> runProgram(VirtualChip &chip, Program &p, unsigned slots) {
  const uint32_t end = p.end();
  EXPECT_TRUE(chip.writeMemory(kProgramAt, p.code().data(), p.code().size()));
  chip.writeRegister(CoreRegister::PC, kProgramAt);
  EXPECT_TRUE(chip.insertBreakpoint(BreakpointKind::Hardware, end));
  NeverStop never;
  const StopReason stop = chip.resume(never);
  EXPECT_EQ(stop.kind, StopKind::Breakpoint);
  std::vector<uint32_t> out(slots, 0);
  if (slots != 0) {
    EXPECT_TRUE(chip.readMemory(kSlots, reinterpret_cast<uint8_t *>(out.data()), 4 * slots));
  }
  return out;
}

// ----------------------------------------------------------- SPI link ----

// Stands in for the Si4460: records what it samples, answers a fixed byte.
class Transceiver final : public sim::SpiDevice {
 public:
  static constexpr uint8_t kReply = 0x3A;
  void spiSelect(Nanos) override { ++selects; }
  uint8_t spiExchange(uint8_t mosi, Nanos) override {
    sampled.push_back(mosi);
    return kReply;
  }
  void spiDeselect(Nanos) override {}
  std::vector<uint8_t> sampled;
  int selects = 0;
};

uint8_t reversed(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((b >> i) & 1U) << (7 - i));
  return r;
}

struct SpiCase {
  const char *name;
  std::vector<std::string_view> ctrl;   // CTRL fields set
  std::vector<std::string_view> route;  // ROUTE enables set
  const char *location;                 // ROUTE.LOCATION value name
  const char *sclkMode;                 // PE12
  const char *mosiMode;                 // PE10
  const char *misoMode;                 // PE11
  bool misoLatch;                       // PE11's DOUT (its pull direction)
  bool fast;                            // HFRCO at its 28 MHz band: SCLK 14 MHz
  std::vector<uint8_t> sampled;         // what the transceiver takes
  uint8_t received;                     // what RXDATA then reads
  bool receives = true;                 // whether a frame comes in at all
};

constexpr uint8_t kSent = 0xA1;
const std::vector<std::string_view> kAllPins = {"RXPEN", "TXPEN", "CLKPEN"};

class SpiAtThePins : public ::testing::TestWithParam<SpiCase> {};

TEST_P(SpiAtThePins, TheTransceiverSamplesWhatTheWiresCarry) {
  const SpiCase &c = GetParam();
  const auto image = hostImage();
  if (!image) GTEST_SKIP() << "no " << VELKOR_TEST_IMAGE << " (make arm)";
  Transceiver device;
  sim::spiAttachDevice(&device);
  VirtualChip chip(*image);
  Program p;
  p.store(address("CMU", "HFPERCLKEN0"), bits("CMU", "HFPERCLKEN0", {"GPIO", "USART0"}));
  if (c.fast) p.store(address("CMU", "HFRCOCTRL"), named("CMU", "HFRCOCTRL", "BAND", "28MHZ"));
  // nSEL (PE9) high until the frame; PE11's latch sets its pull.
  p.store(address("GPIO", "PE_DOUT"), 1U << 9 | (c.misoLatch ? 1U << 11 : 0U));
  p.store(address("GPIO", "PE_MODEH"),
          named("GPIO", "PE_MODEH", "MODE9", "PUSHPULL") |
              named("GPIO", "PE_MODEH", "MODE10", c.mosiMode) |
              named("GPIO", "PE_MODEH", "MODE11", c.misoMode) |
              named("GPIO", "PE_MODEH", "MODE12", c.sclkMode));
  p.store(address("USARTRF0", "CTRL"), bits("USARTRF0", "CTRL", c.ctrl));
  p.store(address("USARTRF0", "ROUTE"),
          bits("USARTRF0", "ROUTE", c.route) | named("USARTRF0", "ROUTE", "LOCATION", c.location));
  p.store(address("USARTRF0", "CMD"), bits("USARTRF0", "CMD", {"MASTEREN", "TXEN", "RXEN"}));
  p.store(address("GPIO", "PE_DOUTCLR"), 1U << 9);  // selected
  p.store(address("USARTRF0", "TXDATA"), kSent);
  // Before the frame's bits are clocked: no RXDATAV, RXDATA still empty.
  p.keep(address("USARTRF0", "STATUS"), 0);
  p.keep(address("USARTRF0", "RXDATA"), 1);
  if (c.receives) {
    p.waitFor(address("USARTRF0", "STATUS"), bits("USARTRF0", "STATUS", {"RXDATAV"}));
    p.keep(address("USARTRF0", "RXDATA"), 2);
  } else {
    p.spin(4000);  // far longer than the frame
    p.keep(address("USARTRF0", "STATUS"), 2);
  }
  const std::vector<uint32_t> out = runProgram(chip, p, 3);
  EXPECT_EQ(out[0] & bits("USARTRF0", "STATUS", {"RXDATAV"}), 0U);
  EXPECT_EQ(out[1], 0U);
  EXPECT_EQ(device.sampled, c.sampled);
  if (c.receives) {
    EXPECT_EQ(out[2], c.received);
  } else {
    EXPECT_EQ(out[2] & bits("USARTRF0", "STATUS", {"RXDATAV"}), 0U);
  }
  EXPECT_EQ(device.selects, 1);
  sim::spiAttachDevice(nullptr);
}

const uint8_t kShiftedReply = static_cast<uint8_t>(Transceiver::kReply << 1 | 1U);

INSTANTIATE_TEST_SUITE_P(
    Cases, SpiAtThePins,
    ::testing::Values(
        SpiCase{"Mode0MsbFirst", {"SYNC", "MSBF"}, kAllPins, "LOC0", "PUSHPULL", "PUSHPULL",
                "INPUT", false, false, {kSent}, Transceiver::kReply},
        SpiCase{"Mode1", {"SYNC", "MSBF", "CLKPHA"}, kAllPins, "LOC0", "PUSHPULL", "PUSHPULL",
                "INPUT", false, false, {kSent}, kShiftedReply},
        SpiCase{"Mode2", {"SYNC", "MSBF", "CLKPOL"}, kAllPins, "LOC0", "PUSHPULL", "PUSHPULL",
                "INPUT", false, false, {static_cast<uint8_t>(kSent << 1 | (kSent & 1U))},
                kShiftedReply},
        SpiCase{"LsbFirst", {"SYNC"}, kAllPins, "LOC0", "PUSHPULL", "PUSHPULL", "INPUT", false,
                false, {reversed(kSent)}, reversed(Transceiver::kReply)},
        SpiCase{"NoClockRouted", {"SYNC", "MSBF"}, {"RXPEN", "TXPEN"}, "LOC0", "PUSHPULL",
                "PUSHPULL", "INPUT", false, false, {}, 0x00},
        SpiCase{"NoClockButMisoPulledUp", {"SYNC", "MSBF"}, {"RXPEN", "TXPEN"}, "LOC0",
                "PUSHPULL", "PUSHPULL", "INPUTPULL", true, false, {}, 0xFF},
        SpiCase{"MosiNotRouted", {"SYNC", "MSBF"}, {"RXPEN", "CLKPEN"}, "LOC0", "PUSHPULL",
                "PUSHPULL", "INPUT", false, false, {0x00}, Transceiver::kReply},
        SpiCase{"MisoNotRouted", {"SYNC", "MSBF"}, {"TXPEN", "CLKPEN"}, "LOC0", "PUSHPULL",
                "PUSHPULL", "INPUT", false, false, {kSent}, 0x00},
        SpiCase{"OtherLocation", {"SYNC", "MSBF"}, kAllPins, "LOC1", "PUSHPULL", "PUSHPULL",
                "INPUT", false, false, {}, 0x00},
        SpiCase{"MisoPinDisabled", {"SYNC", "MSBF"}, kAllPins, "LOC0", "PUSHPULL", "PUSHPULL",
                "DISABLED", false, false, {kSent}, 0x00},
        SpiCase{"SclkPinAnInput", {"SYNC", "MSBF"}, kAllPins, "LOC0", "INPUT", "PUSHPULL",
                "INPUT", false, false, {}, 0x00},
        SpiCase{"MosiPinDisabled", {"SYNC", "MSBF"}, kAllPins, "LOC0", "PUSHPULL", "DISABLED",
                "INPUT", false, false, {0x00}, Transceiver::kReply},
        SpiCase{"SclkAbove10MHz", {"SYNC", "MSBF"}, kAllPins, "LOC0", "PUSHPULL", "PUSHPULL",
                "INPUT", false, true, {}, 0x00},
        // A UART frame: no clock, and nothing received.
        SpiCase{"Asynchronous", {"MSBF"}, kAllPins, "LOC0", "PUSHPULL", "PUSHPULL", "INPUT",
                false, false, {}, 0x00, false}),
    [](const ::testing::TestParamInfo<SpiCase> &param) { return std::string(param.param.name); });

// ------------------------------------------------------------ console ----

struct ConsoleCase {
  const char *name;
  uint32_t clkdiv;                      // at the reset band's 14 MHz
  std::vector<std::string_view> frame;  // FRAME: field=value names
  bool txpen;
  const char *location;
  const char *txMode;                   // PB3
  bool sleepMidCharacter;               // EM2 entered right after TXDATA
  std::vector<uint8_t> terminal;        // what the terminal decodes
  uint32_t terminalBaud = 115200;       // the scenario's console.baud
};

constexpr uint8_t kCharacter = 0x41;  // 'A', two ones: even parity bit 0
// 14 MHz / (16 * (1 + CLKDIV / 256)): 0x680 is 116.7 kbaud, 0x2C0 233 kbaud.
constexpr uint32_t kDiv115200 = 0x680;
constexpr uint32_t kDiv230400 = 0x2C0;

class ConsoleAtThePin : public ::testing::TestWithParam<ConsoleCase> {};

// USART2 set up as the case says, 'A' written to TXDATA.
void sendCharacter(Program &p, const ConsoleCase &c) {
  p.store(address("CMU", "HFPERCLKEN0"), bits("CMU", "HFPERCLKEN0", {"GPIO", "USART2"}));
  p.store(address("GPIO", "PB_DOUT"), 1U << 3);
  p.store(address("GPIO", "PB_MODEL"), named("GPIO", "PB_MODEL", "MODE3", c.txMode));
  uint32_t frame = 0;
  for (size_t i = 0; i + 1 < c.frame.size(); i += 2)
    frame |= named("USART2", "FRAME", c.frame[i], c.frame[i + 1]);
  p.store(address("USART2", "FRAME"), frame);
  p.store(address("USART2", "CLKDIV"), c.clkdiv);
  p.store(address("USART2", "ROUTE"), (c.txpen ? bits("USART2", "ROUTE", {"TXPEN"}) : 0U) |
                                          named("USART2", "ROUTE", "LOCATION", c.location));
  p.store(address("USART2", "CMD"), bits("USART2", "CMD", {"TXEN"}));
  p.store(address("USART2", "TXDATA"), kCharacter);
}

std::vector<uint8_t> terminalSaw;

TEST_P(ConsoleAtThePin, TheTerminalShowsWhatTheLineCarries) {
  const ConsoleCase &c = GetParam();
  const auto image = hostImage();
  if (!image) GTEST_SKIP() << "no " << VELKOR_TEST_IMAGE << " (make arm)";
  sim::addConsoleListener([](void *, uint8_t byte, Nanos) { terminalSaw.push_back(byte); },
                          nullptr);
  if (c.sleepMidCharacter) {
    // Nothing wakes the core: the run ends inside the sleep, and what the
    // terminal decoded meanwhile is printed as it comes.
    EXPECT_EXIT(
        {
          sim::addConsoleListener(
              [](void *, uint8_t byte, Nanos) { std::fprintf(stderr, "terminal %02x\n", byte); },
              nullptr);
          sim::Kernel::instance().setEndTime(5 * sim::kNanosPerMilli);
          VirtualChip chip(*image);
          Program p;
          sendCharacter(p, c);
          // The image's own EM2 entry (SLEEPDEEP, WFI), as the firmware
          // sleeps after a line.
          const ElfSymbol *enterEm2 = image->find("EMU_EnterEM2");
          ASSERT_NE(enterEm2, nullptr);
          p.call(enterEm2->address);
          (void)p.end();
          chip.writeMemory(kProgramAt, p.code().data(), p.code().size());
          chip.writeRegister(CoreRegister::PC, kProgramAt);
          chip.run();
        },
        ::testing::ExitedWithCode(0), "^terminal 00\n$");
    return;
  }
  ChipOptions options;
  options.terminalBaud = c.terminalBaud;
  VirtualChip chip(*image, options);
  Program p;
  sendCharacter(p, c);
  p.waitFor(address("USART2", "STATUS"), bits("USART2", "STATUS", {"TXC"}));
  p.spin(4000);  // time for the terminal's last samples
  (void)runProgram(chip, p, 0);
  EXPECT_EQ(terminalSaw, c.terminal);
}

const std::vector<std::string_view> k8N1 = {"DATABITS", "EIGHT", "PARITY", "NONE", "STOPBITS",
                                            "ONE"};
const std::vector<std::string_view> k8E1 = {"DATABITS", "EIGHT", "PARITY", "EVEN", "STOPBITS",
                                            "ONE"};


// A chip destroyed in a process leaves nothing of it listening to the pins:
// a second chip's console line reaches the terminal once, through its own
// USART model (the first one's listener would be called on freed memory).
TEST(TwoChipsInOneProcess, TheSecondChipsPinsReachOnlyItsOwnModels) {
  const auto image = hostImage();
  if (!image) GTEST_SKIP() << "no " << VELKOR_TEST_IMAGE << " (make arm)";
  terminalSaw.clear();
  sim::addConsoleListener([](void *, uint8_t byte, Nanos) { terminalSaw.push_back(byte); },
                          nullptr);
  const ConsoleCase c{"At115200", kDiv115200, k8N1, true, "LOC1", "PUSHPULL", false, {kCharacter}};
  for (int round = 1; round <= 2; ++round) {
    auto chip = std::make_unique<VirtualChip>(*image);
    Program p;
    sendCharacter(p, c);
    p.waitFor(address("USART2", "STATUS"), bits("USART2", "STATUS", {"TXC"}));
    p.spin(4000);
    (void)runProgram(*chip, p, 0);
    EXPECT_EQ(terminalSaw, std::vector<uint8_t>(static_cast<size_t>(round), kCharacter))
        << "after chip " << round;
  }
  // Both gone: a pin the chips' models listened to moves with nobody to
  // call (the test fails under the sanitizers, or crashes, if one is left).
  sim::driveExternalPin(gpioPortB, 3, false);
  sim::driveExternalPin(gpioPortE, 9, false);
  sim::driveExternalPin(gpioPortB, 3, true);
  sim::driveExternalPin(gpioPortE, 9, true);
  EXPECT_EQ(terminalSaw.size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleAtThePin,
    ::testing::Values(
        ConsoleCase{"At115200", kDiv115200, k8N1, true, "LOC1", "PUSHPULL", false, {kCharacter}},
        // About twice the terminal's rate: 'A' goes out LSB first as
        // 0 1000 0010 1 in bits of 0.49 of the terminal's. The first
        // sample (in bit 1, high) is no start bit; from the fall at bit 2
        // the samples read 0 0 1 1 1 1 1 1 1 and a high stop: 0xFE.
        ConsoleCase{"At230400", kDiv230400, k8N1, true, "LOC1", "PUSHPULL", false, {0xFE}},
        // The same ratio the other way: the terminal set to 57600.
        ConsoleCase{"TerminalAt57600", kDiv115200, k8N1, true, "LOC1", "PUSHPULL", false, {0xFE},
                    57600},
        ConsoleCase{"EvenParity", kDiv115200, k8E1, true, "LOC1", "PUSHPULL", false, {0x00}},
        ConsoleCase{"NoTxpen", kDiv115200, k8N1, false, "LOC1", "PUSHPULL", false, {}},
        ConsoleCase{"Location0", kDiv115200, k8N1, true, "LOC0", "PUSHPULL", false, {}},
        // PB3's latch is 1 from before its mode (disabled with a pull-up);
        // as an input it floats low: the terminal sees a start bit and a
        // low stop bit, a framing error.
        ConsoleCase{"TxPinAnInput", kDiv115200, k8N1, true, "LOC1", "INPUT", false, {0x00}},
        // EM2 a few instructions after TXDATA: the USART stops in the start
        // bit, the line stays low, every sample of the terminal reads 0.
        ConsoleCase{"Em2MidCharacter", kDiv115200, k8N1, true, "LOC1", "PUSHPULL", true, {0x00}}),
    [](const ::testing::TestParamInfo<ConsoleCase> &param) {
      return std::string(param.param.name);
    });

// ---------------------------------------------------------------- I2C ----

// Stands in for the Si7013 at 0x40: acknowledges its address.
class Sensor final : public sim::I2cDevice {
 public:
  sim::I2cReply addressed(bool, Nanos) override {
    ++addressedCount;
    return {};
  }
  sim::I2cReply written(uint8_t, Nanos) override { return {}; }
  sim::I2cReadReply read(Nanos) override { return {}; }
  int addressedCount = 0;
};

struct I2cCase {
  const char *name;
  bool enable;                          // CTRL.EN
  std::vector<std::string_view> route;  // ROUTE enables
  const char *location;
  const char *pinMode;                  // PD6 and PD7
  const char *clhr;                     // CTRL.CLHR: Nlow + Nhigh 8, 9 or 23
  uint32_t clkdiv;                      // SCL = 14 MHz / ((Nlow + Nhigh) * (DIV + 1) + 4)
  const char *flag;                     // IF flag the address ends with ("": none)
  int addressed;                        // times the sensor saw its address
};

class I2cAtThePins : public ::testing::TestWithParam<I2cCase> {};

TEST_P(I2cAtThePins, TheSensorAnswersOnlyOnItsPinsAndWithinItsSpeed) {
  const I2cCase &c = GetParam();
  const auto image = hostImage();
  if (!image) GTEST_SKIP() << "no " << VELKOR_TEST_IMAGE << " (make arm)";
  Sensor sensor;
  ASSERT_TRUE(sim::attachI2cDevice(I2C0, 0x40, &sensor));
  VirtualChip chip(*image);
  Program p;
  p.store(address("CMU", "HFPERCLKEN0"), bits("CMU", "HFPERCLKEN0", {"GPIO", "I2C0"}));
  p.store(address("GPIO", "PD_DOUT"), 3U << 6);
  p.store(address("GPIO", "PD_MODEL"), named("GPIO", "PD_MODEL", "MODE6", c.pinMode) |
                                           named("GPIO", "PD_MODEL", "MODE7", c.pinMode));
  p.store(address("I2C0", "ROUTE"),
          bits("I2C0", "ROUTE", c.route) | named("I2C0", "ROUTE", "LOCATION", c.location));
  p.store(address("I2C0", "CLKDIV"), c.clkdiv);
  p.store(address("I2C0", "CTRL"), (c.enable ? bits("I2C0", "CTRL", {"EN"}) : 0U) |
                                        named("I2C0", "CTRL", "CLHR", c.clhr));
  p.store(address("I2C0", "TXDATA"), 0x40U << 1);  // the sensor's address, write
  p.store(address("I2C0", "CMD"), bits("I2C0", "CMD", {"START"}));
  p.spin(4000);  // the START and the address, at any of these rates
  p.keep(address("I2C0", "IF"), 0);
  const std::vector<uint32_t> out = runProgram(chip, p, 1);
  const uint32_t answers = bits("I2C0", "IF", {"ACK", "NACK"});
  EXPECT_EQ(out[0] & answers, *c.flag != 0 ? bits("I2C0", "IF", {c.flag}) : 0U);
  EXPECT_EQ(sensor.addressedCount, c.addressed);
  sim::detachI2cDevice(I2C0, &sensor);
}

const std::vector<std::string_view> kBothLines = {"SDAPEN", "SCLPEN"};
constexpr uint32_t kDiv87kHz = 18;  // 14 MHz / 156

INSTANTIATE_TEST_SUITE_P(
    Cases, I2cAtThePins,
    ::testing::Values(
        I2cCase{"AsTheBoardWiresIt", true, kBothLines, "LOC1", "WIREDANDPULLUP", "STANDARD",
                kDiv87kHz, "ACK", 1},
        // Around the Si7013's 400 kHz, for each low:high ratio: DIV 3 is
        // 14 MHz / 36 = 389 kHz, DIV 2 14 MHz / 28 = 500 kHz; ASYMMETRIC DIV 3
        // 14 MHz / 40 = 350 kHz, DIV 2 14 MHz / 31 = 452 kHz (400 kHz exactly
        // if the synchronisation took 8 cycles); FAST DIV 1 14 MHz / 50 =
        // 280 kHz, DIV 0 14 MHz / 27 = 519 kHz.
        I2cCase{"Standard389kHz", true, kBothLines, "LOC1", "WIREDANDPULLUP", "STANDARD", 3, "ACK",
                1},
        I2cCase{"Standard500kHz", true, kBothLines, "LOC1", "WIREDANDPULLUP", "STANDARD", 2,
                "NACK", 0},
        I2cCase{"Asymmetric350kHz", true, kBothLines, "LOC1", "WIREDANDPULLUP", "ASYMMETRIC", 3,
                "ACK", 1},
        I2cCase{"Asymmetric452kHz", true, kBothLines, "LOC1", "WIREDANDPULLUP", "ASYMMETRIC", 2,
                "NACK", 0},
        I2cCase{"Fast280kHz", true, kBothLines, "LOC1", "WIREDANDPULLUP", "FAST", 1, "ACK", 1},
        I2cCase{"Fast519kHz", true, kBothLines, "LOC1", "WIREDANDPULLUP", "FAST", 0, "NACK", 0},
        I2cCase{"NotEnabled", false, kBothLines, "LOC1", "WIREDANDPULLUP", "STANDARD", kDiv87kHz,
                "", 0},
        I2cCase{"OtherLocation", true, kBothLines, "LOC2", "WIREDANDPULLUP", "STANDARD", kDiv87kHz,
                "NACK", 0},
        I2cCase{"SclNotRouted", true, {"SDAPEN"}, "LOC1", "WIREDANDPULLUP", "STANDARD", kDiv87kHz,
                "NACK", 0},
        I2cCase{"PushPullPins", true, kBothLines, "LOC1", "PUSHPULL", "STANDARD", kDiv87kHz, "NACK",
                0},
        I2cCase{"OpenDrainWithoutPullUp", true, kBothLines, "LOC1", "WIREDAND", "STANDARD",
                kDiv87kHz, "NACK", 0},
        I2cCase{"InputPins", true, kBothLines, "LOC1", "INPUTPULL", "STANDARD", kDiv87kHz, "NACK",
                0}),
    [](const ::testing::TestParamInfo<I2cCase> &param) { return std::string(param.param.name); });

// ------------------------------------------------- the transceiver's SDN ----

// The level the transceiver's SDN input gets from PE8 in each mode: what
// the pin drives or pulls, and high (shutdown) where nothing does.
struct SdnCase {
  const char *name;
  const char *mode;  // PE_MODEH.MODE8
  bool latch;        // PE_DOUT bit 8
  bool shutdown;     // SDN high
};

class SdnPin : public ::testing::TestWithParam<SdnCase> {};

TEST_P(SdnPin, AFloatingShutdownLineHoldsTheTransceiverOff) {
  const SdnCase &c = GetParam();
  const auto image = hostImage();
  if (!image) GTEST_SKIP() << "no " << VELKOR_TEST_IMAGE << " (make arm)";
  constexpr auto kPortE = static_cast<GPIO_Port_TypeDef>(4);  // PE_ is the fifth port
  VirtualChip chip(*image);
  // Every pin is disabled at power-on: SDN floats.
  EXPECT_TRUE(sim::pinLevel(kPortE, 8));
  Program p;
  p.store(address("CMU", "HFPERCLKEN0"), bits("CMU", "HFPERCLKEN0", {"GPIO"}));
  p.store(address("GPIO", "PE_DOUT"), c.latch ? 1U << 8 : 0U);
  p.store(address("GPIO", "PE_MODEH"), named("GPIO", "PE_MODEH", "MODE8", c.mode));
  (void)runProgram(chip, p, 0);
  EXPECT_EQ(sim::pinLevel(kPortE, 8), c.shutdown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SdnPin,
    ::testing::Values(SdnCase{"PushPullLow", "PUSHPULL", false, false},
                      SdnCase{"PushPullHigh", "PUSHPULL", true, true},
                      SdnCase{"DisabledFloats", "DISABLED", false, true},
                      SdnCase{"DisabledPullUp", "DISABLED", true, true},
                      SdnCase{"InputFloats", "INPUT", false, true},
                      SdnCase{"InputPullDown", "INPUTPULL", false, false},
                      SdnCase{"OpenDrainLow", "WIREDAND", false, false},
                      SdnCase{"OpenDrainReleasedFloats", "WIREDAND", true, true},
                      SdnCase{"OpenSourceLowFloats", "WIREDOR", false, true},
                      SdnCase{"OpenSourcePullDown", "WIREDORPULLDOWN", false, false}),
    [](const ::testing::TestParamInfo<SdnCase> &param) { return std::string(param.param.name); });

// ------------------------------------------------------- TIMER0 in EM2 ----

// TIMER0 counts HFPERCLK: in EM1 the clock runs and so does the count; in
// EM2 the high-frequency clocks stop and the count holds where the sleep
// began. Nothing wakes the core; at 3 ms (42,000 cycles at 14 MHz, a count
// that stays below TOP) the count is read as a debugger would, and the run
// ends with 10 if it held (below 1,000: the few hundred cycles up to the
// sleep) or 11 if it went on.
struct Em2TimerCase {
  const char *name;
  const char *sleep;  // the image's function that enters the mode
  int exitCode;
};

class Timer0Sleep : public ::testing::TestWithParam<Em2TimerCase> {};

VirtualChip *timerChip = nullptr;

TEST_P(Timer0Sleep, CountsInEm1AndHoldsInEm2) {
  const Em2TimerCase &c = GetParam();
  const auto image = hostImage();
  if (!image) GTEST_SKIP() << "no " << VELKOR_TEST_IMAGE << " (make arm)";
  EXPECT_EXIT(
      {
        sim::Kernel &k = sim::Kernel::instance();
        k.setEndTime(5 * sim::kNanosPerMilli);
        VirtualChip chip(*image);
        timerChip = &chip;
        (void)k.schedule(3 * sim::kNanosPerMilli, sim::Domain::LowFrequency, [](void *) {
          const auto cnt = timerChip->peripherals().peek(address("TIMER0", "CNT"));
          std::exit(cnt && *cnt < 1000 ? 10 : 11);
        }, nullptr);
        Program p;
        p.store(address("CMU", "HFPERCLKEN0"), bits("CMU", "HFPERCLKEN0", {"TIMER0"}));
        p.store(address("TIMER0", "TOP"), 0xFFFF);
        p.store(address("TIMER0", "CMD"), bits("TIMER0", "CMD", {"START"}));
        const ElfSymbol *sleep = image->find(c.sleep);
        ASSERT_NE(sleep, nullptr);
        p.call(sleep->address);
        (void)p.end();
        chip.writeMemory(kProgramAt, p.code().data(), p.code().size());
        chip.writeRegister(CoreRegister::PC, kProgramAt);
        chip.run();
        std::exit(12);  // the run ended before the count was read
      },
      ::testing::ExitedWithCode(c.exitCode), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, Timer0Sleep,
                         ::testing::Values(Em2TimerCase{"Em1CountsOn", "EMU_EnterEM1", 11},
                                           Em2TimerCase{"Em2Holds", "EMU_EnterEM2", 10}),
                         [](const ::testing::TestParamInfo<Em2TimerCase> &param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace velkor::chip
