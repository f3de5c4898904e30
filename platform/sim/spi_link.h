// USARTRF0 as a synchronous SPI master, and the device at its other end.
//
// On the EZR32 the transceiver hangs on USARTRF0 (MOSI PE10, MISO PE11,
// SCLK PE12) with a software-driven chip select nSEL (PE9). A transceiver
// model implements SpiDevice and attaches itself to the link; the EZRadio
// HAL drives nSEL around each frame and hands the link either the frame's
// single steps (beginFrame, transfers, endFrame) or the whole frame
// (spiCommandFrame, spiPollFrame), which reaches the device in one call.
// Where nothing can observe them, polls (spiRepeatPoll) and a command with
// its first poll (spiQuietCommandPoll) are accounted as a block.
//
// Time: each byte takes 8 bits at the configured bit rate (8 us at
// 1 Mbit/s). The link does not stop the clock per byte: it hands the device
// the time at which each byte is clocked and spends the whole frame's time
// at its end, before nSEL rises. Interrupts and world events that fall
// inside a frame therefore run at its end, which the device sees as "after
// the bytes were exchanged", as on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

#include "em_gpio.h"
#include "sim_kernel.h"

namespace velkor::sim {

// ezradio's command frame followed at once by its first CTS poll: nSEL
// falls at `at`, `command` and `count` bytes of `mosi`, nSEL rises
// frameTime after the last byte; then `pollCommand`, one byte read (0xFF
// sent) and, when it reads `ready`, replyCount more into `reply`, nSEL
// rising pollTime after the last byte. Bytes are byteTime apart.
struct SpiCommandPoll {
  uint8_t command = 0;
  const uint8_t *mosi = nullptr;
  size_t count = 0;
  uint8_t pollCommand = 0;
  uint8_t ready = 0;
  uint8_t *reply = nullptr;
  size_t replyCount = 0;
  Nanos at = 0;
  Nanos byteTime = 0;
  Nanos frameTime = 0;
  Nanos pollTime = 0;
  uint8_t first = 0;  // what the poll read first
};

class SpiDevice {
 public:
  // nSEL fell: a frame begins at `at`.
  virtual void spiSelect(Nanos at) = 0;
  // One byte each way, most significant bit first: `mosi` from the master;
  // returns what the device drives on MISO. `at` is the byte's first clock.
  virtual uint8_t spiExchange(uint8_t mosi, Nanos at) = 0;
  // nSEL rose at `at`, after the frame's last byte.
  virtual void spiDeselect(Nanos at) = 0;
  // `count` consecutive bytes of one frame, the first clocked at `first`,
  // the others `byteTime` apart: the same as spiExchange byte by byte.
  // `mosi` null: the master sends 0xFF; `miso` null: the replies are not
  // kept. A device may do this in one go.
  virtual void spiExchangeBlock(const uint8_t *mosi, uint8_t *miso, size_t count, Nanos first,
                                Nanos byteTime);
  // The start of a frame in one call: nSEL fell at `at`, `command` is
  // clocked at `at` and `count` bytes follow it, byteTime apart (`mosi`,
  // `miso` as for spiExchangeBlock; what comes back for the command byte
  // is dropped). The same as spiSelect, spiExchange and spiExchangeBlock
  // in a row, which is what the default does.
  virtual void spiFrame(uint8_t command, const uint8_t *mosi, uint8_t *miso, size_t count,
                        Nanos at, Nanos byteTime);
  // The start of a poll frame in one call: nSEL fell at `at`, `command` is
  // clocked at `at`, then one byte is read (0xFF sent), and only when it
  // reads `ready` `count` more into `miso`, all byteTime apart. Returns the
  // first byte read. The same as spiFrame(command, null, &first, 1) and,
  // when first is `ready`, spiExchangeBlock(null, miso, count), which is
  // what the default does.
  virtual uint8_t spiPoll(uint8_t command, uint8_t ready, uint8_t *miso, size_t count, Nanos at,
                          Nanos byteTime);
  // A poll: a two-byte frame of `command` and then 0xFF, during which the
  // master reads `answer`. The master is about to send it again up to
  // `frames` times, back to back, the k-th from first + k * period (its
  // two bytes byteTime apart, the driver's time per frame after them), with
  // nothing else happening meanwhile. The device takes the polls it
  // can tell in advance that it answers with `answer` again, changing
  // nothing but its counters, as the same frames byte by byte would; it
  // returns how many (from the first, none beyond the first that would be
  // answered otherwise). A device that cannot tell takes none.
  virtual uint64_t spiRepeatPoll(uint8_t command, uint8_t answer, uint64_t frames, Nanos first,
                                 Nanos byteTime, Nanos period);
  // A command frame and a poll frame back to back, with nothing else
  // happening meanwhile (see SpiCommandPoll). The device takes the pair
  // when it can tell that the two frames change nothing outside it (no
  // pin, no event, no observer called) and reads no clock but the times
  // given: it then does what the same frames step by step would, sets
  // pair.first and returns true. Otherwise it returns false with nothing
  // changed; the default takes none.
  virtual bool spiQuietCommandPoll(SpiCommandPoll &pair);

 protected:
  ~SpiDevice() = default;
};

// The transceiver driver's time around the wire time, as measured on the
// register-level chip (velkor-chip running the image's own driver at its
// 28 MHz core clock, with the Cortex-M3's cycle model; details in
// spi_link.cpp): after each byte, and per frame. The link's byte time
// includes the first.
inline constexpr Nanos kSpiDriverNanosPerByte = 1250;   // 35 core cycles
inline constexpr Nanos kSpiDriverNanosPerFrame = 4393;  // 123 core cycles
// A CTS poll's (READ_CMD_BUFF) time beyond its bytes, in the command
// layer's loop as taken frame by frame or as a block.
inline constexpr Nanos kSpiDriverNanosPerPoll = 4071;  // 114 core cycles

struct SpiLinkStats {
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

// The device on the link (nullptr: nothing attached; MISO then reads 0xFF,
// the line's idle level).
void spiAttachDevice(SpiDevice *device);
SpiDevice *spiAttachedDevice();

// Master set-up (ezradio_hal_SpiInit): bit rate in bit/s; 8 data bits, MSB
// first, clock mode 0 are the only framing this link carries.
void spiConfigure(uint32_t bitRate);
[[nodiscard]] bool spiConfigured();
[[nodiscard]] Nanos spiByteTime();

// One frame: nSEL low, bytes, nSEL high (the HAL drives the pin itself).
void spiBeginFrame();
uint8_t spiTransfer(uint8_t mosi);
// `count` bytes in a row, the same as spiTransfer byte by byte (`mosi`
// null: 0xFF each; `miso` null: what comes back is dropped).
void spiTransferBlock(const uint8_t *mosi, uint8_t *miso, size_t count);
void spiEndFrame();

// Whole frames, each the same as its steps above in a row (the HAL drives
// nSEL around them): spiBeginFrame, spiTransfer(command), `count` bytes
// as spiTransferBlock(mosi, miso, count), spiEndFrame.
void spiCommandFrame(uint8_t command, const uint8_t *mosi, uint8_t *miso, size_t count);
// A poll frame: spiBeginFrame, spiTransfer(command), one byte read
// (0xFF sent); only when it reads `ready`, `count` more read into `miso`;
// spiEndFrame. Returns the first byte read.
uint8_t spiPollFrame(uint8_t command, uint8_t ready, uint8_t *miso, size_t count);

// Repeats a poll frame just sent (nSEL on selectPort/selectPin low,
// `command`, one byte read as `answer`, nSEL high) up to maxFrames times,
// as far as nothing can observe the repeats: no event due and no interrupt
// to deliver before they end, the select pin seen by nothing but its
// history, and the device answering `answer` each time. The frames are
// accounted as if sent: link and device counters, the select pin's
// history and virtual time. Returns the number repeated (0 with the
// kernel's shortcuts off).
uint64_t spiRepeatPoll(GPIO_Port_TypeDef selectPort, unsigned selectPin, uint8_t command,
                       uint8_t answer, uint64_t maxFrames);

// ezradio's command frame followed by its first CTS poll (nSEL on
// selectPort/selectPin low around each; the frames as spiCommandFrame and
// spiPollFrame; pair's timing is the link's), taken as a block when
// nothing can observe the frames: no event due and no interrupt to deliver
// before they end, the select pin seen by nothing but its history, and the
// device able to take the pair (SpiDevice::spiQuietCommandPoll). The
// frames are accounted as if sent: link and device counters, the select
// pin's history (two pulses, with the GPIO calls of each) and virtual
// time. Returns false, with nothing done, otherwise (always with the
// kernel's shortcuts off).
bool spiQuietCommandPoll(GPIO_Port_TypeDef selectPort, unsigned selectPin, SpiCommandPoll &pair);

[[nodiscard]] SpiLinkStats spiStats();

}  // namespace velkor::sim
