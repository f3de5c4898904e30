// The node's board as the virtual chip sees it: which pins carry which
// signal to the devices outside the chip, and what a pin passes on in each
// of its GPIO modes. Every board fact of the models is here, and nowhere
// else.
//
// The wiring is this board's design (its schematic), not a fact of the
// part: the transceiver on USARTRF0 route location 0 (MOSI PE10, MISO PE11,
// SCLK PE12) with nSEL PE9, SDN PE8 and nIRQ PE13 (the part's own wiring of
// its transceiver die, which the board cannot change); the console's terminal
// on USART2 route location 1 (TX PB3); the Si7013 on I2C0 route location 1
// (SDA PD6, SCL PD7); no pull-up resistors on the board: the I2C lines are
// pulled up by the pins' own pull-ups (the WIREDANDPULLUP mode). The
// register table gives the LOCATION fields but not the pins behind each
// location; those are in the alternate-functionality table of the part's
// data sheet (EZR32LG330 data sheet, "Alternate functionality pinout"),
// which was not at hand here. The models therefore take the strict reading
// of what is not known: a route at any location other than the board's
// puts the signals on pins that are wired to nothing, whatever pins those
// are.
//
// Pin modes (the MODEL / MODEH field values of the register table): a
// push-pull mode drives both levels; an open-drain (wired-AND) mode only
// pulls low and needs a pull-up for the high level, which on this board
// only the pin's own pull-up gives (see above); the input modes read the line and drive nothing; the
// disabled mode neither drives nor reads (the input reads 0).
//
// A pin that nothing drives floats: disabled with its latch 0 (a set latch
// is the disabled mode's pull-up), an input without pull, an open-drain
// output released without pull-up, a wired-OR output at 0 without
// pull-down. A floating input of a device takes whatever level leakage and
// noise give it; the transceiver's SDN on a floating pin is therefore
// undefined, and the model takes the strict reading: the transceiver is
// held in shutdown (SDN high) for as long as the pin floats, and the run
// says so once on stderr when the image talks to it so. The part itself floats SDN from power-on until
// the image sets the pin up, as every pin starts disabled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::chip {
class Peripherals;
}

namespace velkor::chip::board {

struct Pin {
  char port;  // 'A' .. 'F'
  unsigned pin;
};

inline constexpr uint32_t kRadioLocation = 0;
inline constexpr Pin kRadioMosi{'E', 10};
inline constexpr Pin kRadioMiso{'E', 11};
inline constexpr Pin kRadioSclk{'E', 12};
inline constexpr Pin kRadioNsel{'E', 9};
inline constexpr Pin kRadioSdn{'E', 8};

inline constexpr uint32_t kConsoleLocation = 1;
inline constexpr Pin kConsoleTx{'B', 3};

inline constexpr uint32_t kSensorLocation = 1;
inline constexpr Pin kSensorSda{'D', 6};
inline constexpr Pin kSensorScl{'D', 7};

// The pin's mode as the register table names its field value ("PUSHPULL",
// "WIREDANDPULLUP", ...), read from the GPIO block's Px_MODEL / Px_MODEH.
std::string_view pinMode(const Peripherals &p, Pin pin);
// Whether a peripheral routed to the pin can drive the line to both levels
// through it: push-pull (with or without drive strength), or open-drain
// with the pin's own pull-up.
bool drivesBothLevels(const Peripherals &p, Pin pin);
// Whether the pin's input buffer reads the line (every mode but disabled).
bool reads(const Peripherals &p, Pin pin);
// Open-drain with the pin's pull-up, what an I2C line needs on this board.
bool openDrainWithPullUp(const Peripherals &p, Pin pin);
// Whether nothing drives the pin nor pulls it (see the top).
bool floats(const Peripherals &p, Pin pin);
// Holds the transceiver in shutdown while its SDN pin floats: drives the
// line high from outside the chip while it floats, releases it once the
// pin drives or pulls it again (called after every GPIO write and at
// power-on; `holding` is the caller's record of the drive). USARTRF0
// reports a frame sent to the transceiver while it is so held.
void settleTransceiverShutdown(const Peripherals &p, bool &holding);
// The level the pin's latch (DOUT) holds.
bool latch(const Peripherals &p, Pin pin);
// "PE10 (INPUT)".
std::string describe(const Peripherals &p, Pin pin);

}  // namespace velkor::chip::board
