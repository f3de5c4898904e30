#include "velkor_per_chip.h"
#include "si4460_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ezradio_cmd.h"
#include "sim_chip.h"

namespace velkor::world {

using sim::Kernel;

namespace {

constexpr GPIO_Port_TypeDef kRadioPort = gpioPortE;
constexpr unsigned kSdnPin = 8;
constexpr unsigned kNirqPin = 13;

// Property groups, with the number of properties each has.
struct GroupInfo {
  uint8_t group;
  uint8_t size;
};
constexpr GroupInfo kGroupInfo[] = {
    {0x00, 0x0A},  // GLOBAL
    {0x01, 0x04},  // INT_CTL
    {0x02, 0x04},  // FRR_CTL
    {0x10, 0x0E},  // PREAMBLE
    {0x11, 0x06},  // SYNC
    {0x12, 0x3A},  // PKT
    {0x20, 0x60},  // MODEM
    {0x21, 0x24},  // MODEM_CHFLT
    {0x22, 0x07},  // PA
    {0x23, 0x08},  // SYNTH
    {0x30, 0x0C},  // MATCH
    {0x40, 0x08},  // FREQ_CONTROL
    {0x50, 0x42},  // RX_HOP
};
constexpr size_t kKnownGroups = sizeof(kGroupInfo) / sizeof(kGroupInfo[0]);

// Slot of each property group number in kGroupInfo, -1 for no group.
struct GroupSlots {
  int8_t slot[256];
  constexpr GroupSlots() : slot{} {
    for (int8_t &s : slot) s = -1;
    for (size_t i = 0; i < kKnownGroups; ++i) slot[kGroupInfo[i].group] = static_cast<int8_t>(i);
  }
};
constexpr GroupSlots kGroupSlots{};

constexpr uint8_t INT_CTL = 0x01;

// What a quiet configuration record may write, per group number: the
// group's slot and size, size 0 for INT_CTL (its write moves nIRQ) and
// for numbers that are no group.
struct QuietGroup {
  int8_t slot;
  uint8_t size;
};
struct QuietGroups {
  QuietGroup of[256];
  constexpr QuietGroups() : of{} {
    for (QuietGroup &g : of) g = QuietGroup{-1, 0};
    for (size_t i = 0; i < kKnownGroups; ++i) {
      if (kGroupInfo[i].group != INT_CTL)
        of[kGroupInfo[i].group] = QuietGroup{static_cast<int8_t>(i), kGroupInfo[i].size};
    }
  }
};
constexpr QuietGroups kQuietGroups{};

constexpr uint8_t PREAMBLE = 0x10;
constexpr uint8_t SYNC = 0x11;
constexpr uint8_t PKT = 0x12;
constexpr uint8_t MODEM = 0x20;
constexpr uint8_t MATCH = 0x30;
constexpr uint8_t FREQ_CONTROL = 0x40;

// Reset values of the properties this model interprets (the part's
// documented defaults); every other property starts at 0.
struct Default {
  uint8_t group;
  uint8_t index;
  uint8_t value;
};
constexpr Default kDefaults[] = {
    {INT_CTL, 0x00, 0x04},       // INT_CTL_ENABLE: chip group
    {INT_CTL, 0x03, 0x04},       // INT_CTL_CHIP_ENABLE: CHIP_READY
    {PREAMBLE, 0x00, 0x08},      // PREAMBLE_TX_LENGTH
    {PREAMBLE, 0x04, 0x21},      // PREAMBLE_CONFIG
    {SYNC, 0x00, 0x01},          // SYNC_CONFIG: 2 bytes
    {SYNC, 0x01, 0x2D},          {SYNC, 0x02, 0xD4}, {SYNC, 0x03, 0x2D}, {SYNC, 0x04, 0xD4},
    {MODEM, 0x00, 0x02},         // MODEM_MOD_TYPE: 2FSK
    {MODEM, 0x03, 0x0F},         {MODEM, 0x04, 0x42}, {MODEM, 0x05, 0x40},  // DATA_RATE
    {MODEM, 0x06, 0x01},         {MODEM, 0x07, 0xC9}, {MODEM, 0x08, 0xC3},
    {MODEM, 0x09, 0x80},                                                    // TX_NCO_MODE
    {MODEM, 0x51, 0x08},         // MODEM_CLKGEN_BAND
    {FREQ_CONTROL, 0x00, 0x3C},  // FREQ_CONTROL_INTE
    {FREQ_CONTROL, 0x01, 0x08},  // FREQ_CONTROL_FRAC
    {FREQ_CONTROL, 0x06, 0x20},  // FREQ_CONTROL_W_SIZE
};

constexpr uint8_t kPhFilterMatch = EZRADIO_PH_PEND_FILTER_MATCH;
constexpr uint8_t kPhFilterMiss = EZRADIO_PH_PEND_FILTER_MISS;
constexpr uint8_t kPhPacketSent = EZRADIO_PH_PEND_PACKET_SENT;
constexpr uint8_t kPhPacketRx = EZRADIO_PH_PEND_PACKET_RX;
constexpr uint8_t kPhCrcError = EZRADIO_PH_PEND_CRC_ERROR;
constexpr uint8_t kChipFifoError = EZRADIO_CHIP_PEND_FIFO_UNDERFLOW_OVERFLOW_ERROR;
constexpr uint8_t kChipStateChange = EZRADIO_CHIP_PEND_STATE_CHANGE;
constexpr uint8_t kChipCmdError = EZRADIO_CHIP_PEND_CMD_ERROR;
constexpr uint8_t kChipReady = EZRADIO_CHIP_PEND_CHIP_READY;

// A copy of at most 16 bytes between two distinct buffers without a
// library call: two overlapping words cover every length from 4 up.
[[gnu::always_inline]] inline void copyShort(uint8_t *dst, const uint8_t *src, size_t n) {
  if (n >= 8) {
    uint64_t head = 0;
    uint64_t tail = 0;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head = 0;
    uint32_t tail = 0;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n != 0) {
    // One to three bytes: the first, the middle and the last cover them.
    const uint8_t first = src[0];
    const uint8_t middle = src[n / 2];
    const uint8_t last = src[n - 1];
    dst[0] = first;
    dst[n / 2] = middle;
    dst[n - 1] = last;
  }
}

// The one part attached to the chip's pins (the pin listener cannot be
// removed, so it goes through this pointer).
VELKOR_PER_CHIP Si4460Model *attachedPart = nullptr;
VELKOR_PER_CHIP bool sdnListenerAdded = false;

}  // namespace

inline bool Si4460Model::nirqLevelFromState() const {
  if (power_ != Power::On) return true;
  // Nothing pending (the usual case): high whatever is enabled.
  if ((phPend_ | modemPend_ | chipPend_) == 0) return true;
  // INT_CTL_ENABLE and the three group enables (0x00-0x03), read from the
  // group as prop(INT_CTL, n, 1) reads them: a group counts when its bit in
  // INT_CTL_ENABLE is set and one of its enabled flags is pending.
  constexpr int kIntCtlSlot = kGroupSlots.slot[INT_CTL];
  static_assert(kIntCtlSlot >= 0);
  const auto &intCtl = props_[static_cast<size_t>(kIntCtlSlot)];
  const unsigned groups = intCtl[0x00];
  const unsigned ph = (phPend_ & intCtl[0x01]) != 0 ? 0x01U : 0U;
  const unsigned modem = (modemPend_ & intCtl[0x02]) != 0 ? 0x02U : 0U;
  const unsigned chip = (chipPend_ & intCtl[0x03]) != 0 ? 0x04U : 0U;
  return (groups & (ph | modem | chip)) == 0;
}

Si4460Model::Si4460Model(std::string name) : name_(std::move(name)) {}

Si4460Model::~Si4460Model() {
  Kernel &kernel = Kernel::instance();
  kernel.cancel(txStartEvent_);
  kernel.cancel(txEndEvent_);
  kernel.cancel(chipReadyEvent_);
  kernel.cancel(porEvent_);
  for (sim::EventId &event : faultEvents_) kernel.cancel(event);
  kernel.cancel(rxTailEvent_);
  if (attachedPart == this) {
    attachedPart = nullptr;
    if (sim::spiAttachedDevice() == this) sim::spiAttachDevice(nullptr);
    sim::releaseExternalPin(kRadioPort, kNirqPin);
  }
  if (medium_ != nullptr) medium_->detach(endpoint_);
}

void Si4460Model::attachToChip() {
  attachedPart = this;
  attached_ = true;
  sim::spiAttachDevice(this);
  if (!sdnListenerAdded) {
    sim::addPinListener(kRadioPort, kSdnPin, onSdnPin, nullptr);
    sdnListenerAdded = true;
  }
  // Follow the pin as it stands now (a falling edge starts the part).
  sdnHigh_ = true;
  setShutdown(sim::pinLevel(kRadioPort, kSdnPin));
  nirqDriven_ = false;
  updateNirq();
}

void Si4460Model::joinMedium(RadioMedium &medium) {
  medium_ = &medium;
  endpoint_ = medium.attach(this);
}

void Si4460Model::onSdnPin(void *, GPIO_Port_TypeDef port, unsigned pin, bool level, Nanos) {
  if (port == kRadioPort && pin == kSdnPin && attachedPart != nullptr) {
    attachedPart->setShutdown(level);
  }
}

// ------------------------------------------------------------ power ----

void Si4460Model::setShutdown(bool high) {
  const Nanos now = Kernel::instance().now();
  if (high == sdnHigh_) return;
  sdnHigh_ = high;
  if (high) {
    shutdown(now);
  } else {
    account(now);
    power_ = Power::Booting;
    porDoneAt_ = now + kPowerOnResetTime;
    account(now);
    // The end of the reset is an event only for the time accounting; the
    // link finds the part answering from porDoneAt_ on either way.
    Kernel &kernel = Kernel::instance();
    kernel.cancel(porEvent_);
    porEvent_ = kernel.schedule(porDoneAt_, sim::Domain::External, onPowerOnResetDone, this);
  }
}

void Si4460Model::onPowerOnResetDone(void *context) {
  auto *self = static_cast<Si4460Model *>(context);
  self->settle(Kernel::instance().now());
}

void Si4460Model::shutdown(Nanos at) {
  account(at);
  stopTransmission();
  dropReceptionInProgress();
  Kernel::instance().cancel(chipReadyEvent_);
  Kernel::instance().cancel(porEvent_);
  power_ = Power::Off;
  state_ = 0;
  channel_ = 0;
  for (auto &group : props_) group.fill(0);
  ++propsVersion_;
  txCount_ = 0;
  rxCount_ = 0;
  phPend_ = modemPend_ = chipPend_ = 0;
  replyLength_ = 0;
  busyUntil_ = 0;
  downloading_ = false;
  rxLength_ = 0;
  rxValidState_ = rxInvalidState_ = 0;
  account(at);
  updateNirq();
}

// Power-on reset ends by itself: the part then waits for POWER_UP.
void Si4460Model::settle(Nanos at) {
  if (power_ == Power::Booting && at >= porDoneAt_) {
    account(porDoneAt_);
    power_ = Power::AwaitingPowerUp;
    busyUntil_ = porDoneAt_;
    account(porDoneAt_);
  }
}

bool Si4460Model::answering(Nanos at) const {
  return power_ == Power::On || power_ == Power::AwaitingPowerUp ||
         (power_ == Power::Booting && at >= porDoneAt_);
}

bool Si4460Model::ctsReady(Nanos at) const {
  return !withholdCts_ && at >= busyUntil_ && !faultAt(FaultKind::NoCts, at);
}

Nanos Si4460Model::ctsReadyFrom(Nanos at) const {
  if (withholdCts_) return sim::kNever;
  Nanos t = std::max(at, busyUntil_);
  // Spans without CTS may follow one another.
  for (bool moved = true; moved;) {
    moved = false;
    for (const FaultWindow &f : faults_) {
      if (f.kind == FaultKind::NoCts && t >= f.from && t < f.until) {
        t = f.until;
        moved = true;
      }
    }
  }
  return t;
}

// ----------------------------------------------------------- faults ----

void Si4460Model::addFault(FaultKind kind, Nanos from, Nanos until, uint32_t count) {
  if (until <= from) return;
  faults_.push_back({kind, from, until, count});
  noteQuietRecords();
  if (kind == FaultKind::NirqStuckHigh || kind == FaultKind::NirqStuckLow) {
    // The line follows the fault at its start and at its end.
    Kernel &kernel = Kernel::instance();
    faultEvents_.push_back(kernel.schedule(std::max(from, kernel.now()), sim::Domain::External,
                                           onFaultEdge, this));
    if (until != sim::kNever) {
      faultEvents_.push_back(kernel.schedule(until, sim::Domain::External, onFaultEdge, this));
    }
  }
}

bool Si4460Model::faultAt(FaultKind kind, Nanos at) const {
  for (const FaultWindow &f : faults_) {
    if (f.kind == kind && at >= f.from && at < f.until) return true;
  }
  return false;
}

bool Si4460Model::refusesPowerUp(Nanos at) {
  for (FaultWindow &f : faults_) {
    if (f.kind != FaultKind::ConfigRefused || at < f.from) continue;
    if (f.remaining > 0) {
      --f.remaining;
      return true;
    }
    // A refusal by time; one by count that is used up has no end.
    if (f.until != sim::kNever && at < f.until) return true;
  }
  return false;
}

void Si4460Model::onFaultEdge(void *context) { static_cast<Si4460Model *>(context)->updateNirq(); }

// ---------------------------------------------------------- the link ----

void Si4460Model::spiSelect(Nanos at) {
  ++counters_.spiFrames;
  frameLength_ = 0;
  frameCommand_ = 0;
  frameCts_ = false;
  commandTooLong_ = false;
  frameStartBytes_ = counters_.spiBytes;
  settle(at);
  // A part still in reset does not see this select edge: the whole frame
  // passes it by, even if the reset ends while it lasts.
  frameIgnored_ = !answering(at);
  // nSEL wakes the part from SLEEP into SPI_ACTIVE.
  if (power_ == Power::On && state_ == EZRADIO_STATE_SLEEP) enterState(EZRADIO_STATE_SPI_ACTIVE, at);
}

void Si4460Model::spiExchangeBlock(const uint8_t *mosi, uint8_t *miso, size_t count, Nanos first,
                                   Nanos byteTime) {
  size_t i = 0;
  // Bytes that decide how the frame goes on (the command byte, the CTS
  // byte of READ_CMD_BUFF), and a part in its power-on reset, byte by byte.
  while (i < count && (power_ == Power::Booting || frameLength_ == 0 ||
                       (frameCommand_ == EZRADIO_CMD_ID_READ_CMD_BUFF && frameLength_ == 1))) {
    const uint8_t in = spiExchange(mosi != nullptr ? mosi[i] : uint8_t{0xFF},
                                   first + static_cast<Nanos>(i) * byteTime);
    if (miso != nullptr) miso[i] = in;
    ++i;
  }
  if (i == count) return;
  // The rest of the frame in one go, as spiExchange would take it.
  const size_t n = count - i;
  const uint8_t *out = mosi != nullptr ? mosi + i : nullptr;
  uint8_t *in = miso != nullptr ? miso + i : nullptr;
  counters_.spiBytes += n;
  if (frameIgnored_ || power_ == Power::Off) {  // MISO not driven
    if (in != nullptr) std::memset(in, 0x00, n);
    return;
  }
  const size_t position = frameLength_;
  frameLength_ += n;
  switch (frameCommand_) {
    case EZRADIO_CMD_ID_READ_CMD_BUFF: {
      if (in == nullptr) return;
      // The reply follows the CTS byte; past its end the part sends 0.
      const size_t offset = position - 2;
      const size_t available =
          frameCts_ && offset < replyLength_ ? std::min(n, replyLength_ - offset) : 0;
      if (available > 0) std::memcpy(in, reply_.data() + offset, available);
      std::memset(in + available, 0x00, n - available);
      return;
    }
    case EZRADIO_CMD_ID_WRITE_TX_FIFO: {
      if (in != nullptr) std::memset(in, 0x00, n);
      if (power_ != Power::On) return;
      const size_t fits = std::min(n, kFifoSize - txCount_);
      if (out != nullptr) {
        std::memcpy(txFifo_.data() + txCount_, out, fits);
      } else {
        std::memset(txFifo_.data() + txCount_, 0xFF, fits);
      }
      txCount_ += fits;
      if (fits < n) {
        chipPend_ |= kChipFifoError;  // overflow: the bytes are dropped
        counters_.fifoErrors += n - fits;
      }
      return;
    }
    case EZRADIO_CMD_ID_READ_RX_FIFO: {
      if (power_ != Power::On) {
        if (in != nullptr) std::memset(in, 0x00, n);
        return;
      }
      const size_t taken = std::min(n, rxCount_);
      if (in != nullptr) {
        std::memcpy(in, rxFifo_.data(), taken);
        std::memset(in + taken, 0x00, n - taken);
      }
      std::memmove(rxFifo_.data(), rxFifo_.data() + taken, rxCount_ - taken);
      rxCount_ -= taken;
      if (taken < n) {
        chipPend_ |= kChipFifoError;  // underflow
        counters_.fifoErrors += n - taken;
      }
      return;
    }
    default: {
      if (in != nullptr) std::memset(in, 0x00, n);
      const size_t kept = position < command_.size() ? std::min(n, command_.size() - position) : 0;
      if (kept > 0) {
        if (out != nullptr) {
          std::memcpy(command_.data() + position, out, kept);
        } else {
          std::memset(command_.data() + position, 0xFF, kept);
        }
      }
      if (kept < n) commandTooLong_ = true;
      return;
    }
  }
}

void Si4460Model::spiFrame(uint8_t command, const uint8_t *mosi, uint8_t *miso, size_t count,
                           Nanos at, Nanos byteTime) {
  // A part in reset, waiting for POWER_UP or asleep (nSEL wakes it), and
  // the FIFO accesses: select and bytes as they come.
  if (power_ != Power::On || state_ == EZRADIO_STATE_SLEEP ||
      command == EZRADIO_CMD_ID_WRITE_TX_FIFO || command == EZRADIO_CMD_ID_READ_RX_FIFO) {
    SpiDevice::spiFrame(command, mosi, miso, count, at, byteTime);
    return;
  }
  // spiSelect for a powered, awake part, then the command byte.
  ++counters_.spiFrames;
  frameStartBytes_ = counters_.spiBytes;
  counters_.spiBytes += 1 + count;
  frameIgnored_ = false;
  frameCts_ = false;
  commandTooLong_ = false;
  frameCommand_ = command;
  command_[0] = command;
  frameLength_ = 1 + count;
  if (count == 0) return;
  if (command == EZRADIO_CMD_ID_READ_CMD_BUFF) {
    // CTS on the second byte, then the last command's reply, then zeros.
    frameCts_ = ctsReady(at + byteTime);
    if (!frameCts_) ++counters_.ctsNotReady;
    if (miso == nullptr) return;
    miso[0] = frameCts_ ? uint8_t{0xFF} : uint8_t{0x00};
    const size_t rest = count - 1;
    const size_t available = frameCts_ ? std::min(rest, replyLength_) : 0;
    if (available > 0) std::memcpy(miso + 1, reply_.data(), available);
    if (rest > available) std::memset(miso + 1 + available, 0x00, rest - available);
    return;
  }
  // Any other command: its bytes are kept for its execution at nSEL's rise.
  if (miso != nullptr) std::memset(miso, 0x00, count);
  const size_t kept = std::min(count, command_.size() - 1);
  if (mosi != nullptr) {
    std::memcpy(command_.data() + 1, mosi, kept);
  } else {
    std::memset(command_.data() + 1, 0xFF, kept);
  }
  commandTooLong_ = kept < count;
}

uint8_t Si4460Model::spiPoll(uint8_t command, uint8_t ready, uint8_t *miso, size_t count, Nanos at,
                             Nanos byteTime) {
  if (power_ != Power::On || state_ == EZRADIO_STATE_SLEEP ||
      command != EZRADIO_CMD_ID_READ_CMD_BUFF) {
    return SpiDevice::spiPoll(command, ready, miso, count, at, byteTime);
  }
  // spiSelect for a powered, awake part, the command byte and CTS on the
  // second byte.
  ++counters_.spiFrames;
  frameStartBytes_ = counters_.spiBytes;
  frameIgnored_ = false;
  commandTooLong_ = false;
  frameCommand_ = command;
  command_[0] = command;
  frameCts_ = ctsReady(at + byteTime);
  if (!frameCts_) ++counters_.ctsNotReady;
  const uint8_t first = frameCts_ ? uint8_t{0xFF} : uint8_t{0x00};
  const size_t rest = first == ready ? count : 0;
  counters_.spiBytes += 2 + rest;
  frameLength_ = 2 + rest;
  if (rest == 0 || miso == nullptr) return first;
  // The last command's reply, then zeros.
  const size_t available = frameCts_ ? std::min(rest, replyLength_) : 0;
  if (available > 0) copyShort(miso, reply_.data(), available);
  if (rest > available) std::memset(miso + available, 0x00, rest - available);
  return first;
}

bool Si4460Model::spiQuietCommandPoll(sim::SpiCommandPoll &pair) {
  const uint8_t command = pair.command;
  const uint8_t *mosi = pair.mosi;
  const size_t count = pair.count;
  const uint8_t pollCommand = pair.pollCommand;
  const Nanos byteTime = pair.byteTime;
  if (command != EZRADIO_CMD_ID_SET_PROPERTY || pollCommand != EZRADIO_CMD_ID_READ_CMD_BUFF ||
      mosi == nullptr) {
    return false;
  }
  // The frames' own paths below read no clock and reach nothing outside
  // the part under these conditions: no wake from SLEEP (a state change),
  // no command observer, no fault windows (nIRQ's fault look-up reads the
  // kernel's time), and nIRQ left as it stands.
  if (!quietRecords_ || power_ != Power::On || state_ == EZRADIO_STATE_SLEEP) return false;
  // SET_PROPERTY group, count, first index, values: as setPropertyAtDeselect
  // takes it (so that the record goes straight into its group); a matching
  // count of 1 to 12 values keeps the frame within the command buffer.
  // values = count - 3 wraps for a count under 3, and fails the range test.
  const size_t values = count - 3;
  if (values - 1 >= 12 || mosi[1] != values) return false;
  const QuietGroup group = kQuietGroups.of[mosi[0]];
  if (mosi[2] + values > group.size) return false;
  const auto slot = static_cast<size_t>(group.slot);
  if (nirqLevelFromState() != nirq_ || (attached_ && !nirqDriven_)) return false;
  const Nanos commandEnd = pair.at + static_cast<Nanos>(1 + count) * byteTime + pair.frameTime;
  if (commandEnd < busyUntil_) return false;  // sent with CTS low: a command error
  // The command frame (spiFrame) and its execution at nSEL's rise
  // (setPropertyAtDeselect; nIRQ stays as it is, the group not being
  // INT_CTL).
  ++counters_.spiFrames;
  counters_.spiBytes += 1 + count;
  frameIgnored_ = false;
  commandTooLong_ = false;
  copyShort(command_.data() + 1, mosi, count);
  replyLength_ = 0;
  reply_ = {};
  busyUntil_ = commandEnd + kShortCommandTime;
  ++counters_.commands;
  copyShort(props_[slot].data() + mosi[2], mosi + 3, values);
  ++propsVersion_;
  // The poll (spiPoll): CTS on its second byte; no reply to follow.
  ++counters_.spiFrames;
  frameStartBytes_ = counters_.spiBytes;
  frameCommand_ = pollCommand;
  command_[0] = pollCommand;
  // Its CTS byte comes byteTime after the command's end, which keeps the
  // part busy for kShortCommandTime.
  frameCts_ = byteTime >= kShortCommandTime;
  if (!frameCts_) ++counters_.ctsNotReady;
  pair.first = frameCts_ ? uint8_t{0xFF} : uint8_t{0x00};
  const size_t rest = pair.first == pair.ready ? pair.replyCount : 0;
  counters_.spiBytes += 2 + rest;
  frameLength_ = 2 + rest;
  if (uint8_t *reply = pair.reply; reply != nullptr && rest != 0) {  // replyLength_ is 0: zeros
    static constexpr std::array<uint8_t, 16> kZeros{};
    if (rest <= kZeros.size()) {
      copyShort(reply, kZeros.data(), rest);
    } else {
      std::memset(reply, 0x00, rest);
    }
  }
  // The download's command, and its frames and end as of the poll.
  if (downloading_) {
    ++download_.commands;
    noteDownloadFrame(commandEnd + static_cast<Nanos>(2 + rest) * byteTime + pair.pollTime);
  }
  return true;
}

uint8_t Si4460Model::spiExchange(uint8_t mosi, Nanos at) {
  ++counters_.spiBytes;
  if (power_ == Power::Booting) settle(at);
  if (frameIgnored_ || !answering(at)) return 0x00;  // MISO not driven
  const size_t position = frameLength_++;
  if (position == 0) {
    frameCommand_ = mosi;
    command_[0] = mosi;
    return 0x00;
  }
  switch (frameCommand_) {
    case EZRADIO_CMD_ID_READ_CMD_BUFF:
      if (position == 1) {
        frameCts_ = ctsReady(at);
        if (!frameCts_) ++counters_.ctsNotReady;
        return frameCts_ ? uint8_t{0xFF} : uint8_t{0x00};
      }
      if (!frameCts_) return 0x00;
      return position - 2 < replyLength_ ? reply_[position - 2] : uint8_t{0x00};
    case EZRADIO_CMD_ID_WRITE_TX_FIFO:
      if (power_ != Power::On) return 0x00;
      if (txCount_ < kFifoSize) {
        txFifo_[txCount_++] = mosi;
      } else {
        chipPend_ |= kChipFifoError;  // overflow: the byte is dropped
        ++counters_.fifoErrors;
      }
      return 0x00;
    case EZRADIO_CMD_ID_READ_RX_FIFO: {
      if (power_ != Power::On) return 0x00;
      if (rxCount_ == 0) {
        chipPend_ |= kChipFifoError;  // underflow
        ++counters_.fifoErrors;
        return 0x00;
      }
      const uint8_t byte = rxFifo_[0];
      std::memmove(rxFifo_.data(), rxFifo_.data() + 1, rxCount_ - 1);
      --rxCount_;
      return byte;
    }
    default:
      if (position < command_.size()) {
        command_[position] = mosi;
      } else {
        commandTooLong_ = true;
      }
      return 0x00;
  }
}

uint64_t Si4460Model::spiRepeatPoll(uint8_t command, uint8_t answer, uint64_t frames, Nanos first,
                                    Nanos byteTime, Nanos period) {
  // A poll frame changes nothing but counters when the part answers it
  // (powered, or waiting for POWER_UP after its reset), is awake (nSEL
  // would wake it from SLEEP) and keeps CTS low for its second byte.
  if (command != EZRADIO_CMD_ID_READ_CMD_BUFF || answer != 0x00 || frames == 0) return 0;
  if (power_ != Power::On && power_ != Power::AwaitingPowerUp) return 0;
  if (power_ == Power::On && state_ == EZRADIO_STATE_SLEEP) return 0;
  const Nanos firstCts = first + byteTime;
  const Nanos readyFrom = ctsReadyFrom(firstCts);
  if (readyFrom != sim::kNever) {
    if (firstCts >= readyFrom) return 0;
    // Polls whose CTS byte is clocked before the part is done (and before
    // a span without CTS is over).
    const auto busyPolls = static_cast<uint64_t>((readyFrom - firstCts - 1) / period) + 1;
    if (busyPolls < frames) frames = busyPolls;
  }
  counters_.spiFrames += frames;
  counters_.spiBytes += 2 * frames;
  counters_.ctsNotReady += frames;
  if (downloading_) {
    download_.spiBytes = counters_.spiBytes - downloadBytes0_;
    download_.spiFrames = counters_.spiFrames - downloadFrames0_;
    download_.finished = first + static_cast<Nanos>(frames) * period;
  }
  return frames;
}

void Si4460Model::spiDeselect(Nanos at) {
  if (power_ == Power::On && !frameIgnored_ && frameLength_ != 0) [[likely]] {
    // The frames of a configuration download: polls, and property records
    // that go straight into their group.
    if (frameCommand_ == EZRADIO_CMD_ID_READ_CMD_BUFF ||
        (frameCommand_ == EZRADIO_CMD_ID_SET_PROPERTY && setPropertyAtDeselect(at))) {
      if (downloading_) noteDownloadFrame(at);
      return;
    }
  }
  settle(at);
  if (frameIgnored_ || frameLength_ == 0 || !answering(at)) return;
  switch (frameCommand_) {
    case EZRADIO_CMD_ID_READ_CMD_BUFF:
      break;
    case EZRADIO_CMD_ID_WRITE_TX_FIFO:
    case EZRADIO_CMD_ID_READ_RX_FIFO:
      downloading_ = false;
      if (observer_) {
        // The FIFO data itself is not kept here; the observer sees the
        // command byte and the count.
        const uint8_t bytes[2] = {frameCommand_, static_cast<uint8_t>(frameLength_ - 1)};
        observer_(bytes, 2, at);
      }
      updateNirq();
      break;
    default:
      execute(at);
      break;
  }
  if (downloading_) noteDownloadFrame(at);
}

void Si4460Model::noteDownloadFrame(Nanos at) {
  download_.spiBytes = counters_.spiBytes - downloadBytes0_;
  download_.spiFrames = counters_.spiFrames - downloadFrames0_;
  download_.finished = at;
}

// execute() for a well-formed SET_PROPERTY that a powered part takes with
// CTS high and nothing observing its commands: false, with nothing done,
// in any other case.
bool Si4460Model::setPropertyAtDeselect(Nanos at) {
  const size_t length = std::min(frameLength_, command_.size());
  if (observer_ || commandTooLong_ || length < 5 || !ctsReady(at)) return false;
  const int slot = groupSlot(command_[1]);
  const size_t count = command_[2];
  const size_t first = command_[3];
  if (slot < 0 || count == 0 || count > 12 || length != 4 + count ||
      first + count > kGroupInfo[static_cast<size_t>(slot)].size) {
    return false;
  }
  replyLength_ = 0;
  reply_.fill(0);
  busyUntil_ = at + kShortCommandTime;
  ++counters_.commands;
  std::memcpy(props_[static_cast<size_t>(slot)].data() + first, command_.data() + 4, count);
  ++propsVersion_;
  if (downloading_) ++download_.commands;
  updateNirq();
  return true;
}

void Si4460Model::commandError() {
  chipPend_ |= kChipCmdError;
  ++counters_.commandErrors;
}

void Si4460Model::execute(Nanos at) {
  const size_t length = std::min(frameLength_, command_.size());
  if (observer_) observer_(command_.data(), length, at);
  if (!ctsReady(at) || commandTooLong_) {
    commandError();
    updateNirq();
    return;
  }
  const uint8_t cmd = command_[0];
  const bool configuration = cmd == EZRADIO_CMD_ID_SET_PROPERTY ||
                             cmd == EZRADIO_CMD_ID_GPIO_PIN_CFG ||
                             cmd == EZRADIO_CMD_ID_GET_INT_STATUS;
  if (downloading_ && !configuration && cmd != EZRADIO_CMD_ID_POWER_UP) downloading_ = false;
  replyLength_ = 0;
  reply_.fill(0);
  busyUntil_ = at + kShortCommandTime;
  ++counters_.commands;
  if (power_ != Power::On && cmd != EZRADIO_CMD_ID_POWER_UP) {
    // Before POWER_UP the part takes nothing but POWER_UP.
    commandError();
    updateNirq();
    return;
  }
  switch (cmd) {
    case EZRADIO_CMD_ID_POWER_UP:
      if (length < 7) {
        commandError();
        break;
      }
      powerUp(at);
      break;
    case EZRADIO_CMD_ID_NOP:
      break;
    case EZRADIO_CMD_ID_PART_INFO:
      replyLength_ = 8;
      reply_[0] = 0x00;  // CHIPREV
      reply_[1] = 0x44;  // PART 0x4460
      reply_[2] = 0x60;
      break;
    case EZRADIO_CMD_ID_GPIO_PIN_CFG:
      busyUntil_ = at + kStateCommandTime;
      replyLength_ = 7;  // the pins' states; all functions left as they are
      break;
    case EZRADIO_CMD_ID_SET_PROPERTY:
      setProperty(length);
      break;
    case EZRADIO_CMD_ID_GET_PROPERTY: {
      const int slot = length >= 4 ? groupSlot(command_[1]) : -1;
      const size_t count = length >= 4 ? command_[2] : 0;
      if (slot < 0 || count == 0 || count > 16 ||
          command_[3] + count > kGroupInfo[static_cast<size_t>(slot)].size) {
        commandError();
        break;
      }
      replyLength_ = count;
      for (size_t i = 0; i < count; ++i) {
        reply_[i] = props_[static_cast<size_t>(slot)][command_[3] + i];
      }
      break;
    }
    case EZRADIO_CMD_ID_FIFO_INFO:
      if (length >= 2) {
        if ((command_[1] & 0x02) != 0) rxCount_ = 0;
        if ((command_[1] & 0x01) != 0) txCount_ = 0;
      }
      replyLength_ = 2;
      reply_[0] = static_cast<uint8_t>(rxCount_);
      reply_[1] = static_cast<uint8_t>(kFifoSize - txCount_);
      break;
    case EZRADIO_CMD_ID_GET_INT_STATUS:
      getIntStatus(length);
      break;
    case EZRADIO_CMD_ID_START_TX:
      busyUntil_ = at + kStateCommandTime;
      startTx(length >= 2 ? command_[1] : channel_, length >= 3 ? command_[2] : 0,
              length >= 5 ? static_cast<uint16_t>((command_[3] & 0x1F) << 8 | command_[4]) : 0,
              at);
      break;
    case EZRADIO_CMD_ID_START_RX:
      busyUntil_ = at + kStateCommandTime;
      startRx(length >= 2 ? command_[1] : channel_,
              length >= 5 ? static_cast<uint16_t>((command_[3] & 0x1F) << 8 | command_[4]) : 0,
              length >= 6 ? command_[5] : 0, length >= 7 ? command_[6] : 0,
              length >= 8 ? command_[7] : 0, at);
      break;
    case EZRADIO_CMD_ID_REQUEST_DEVICE_STATE:
      replyLength_ = 2;
      reply_[0] = deviceState();
      reply_[1] = channel_;
      break;
    case EZRADIO_CMD_ID_CHANGE_STATE:
      busyUntil_ = at + kStateCommandTime;
      if (length < 2 || command_[1] > EZRADIO_STATE_RX) {
        commandError();
        break;
      }
      changeState(command_[1], at);
      break;
    default:
      commandError();
      break;
  }
  if (downloading_) {
    ++download_.commands;
  }
  updateNirq();
}

void Si4460Model::powerUp(Nanos at) {
  ++counters_.powerUps;
  account(at);
  stopTransmission();
  dropReceptionInProgress();
  for (auto &group : props_) group.fill(0);
  for (const Default &d : kDefaults) {
    props_[static_cast<size_t>(groupSlot(d.group))][d.index] = d.value;
  }
  ++propsVersion_;
  xoHz_ = static_cast<uint32_t>(command_[3]) << 24 | static_cast<uint32_t>(command_[4]) << 16 |
          static_cast<uint32_t>(command_[5]) << 8 | command_[6];
  power_ = Power::On;
  state_ = EZRADIO_STATE_READY;
  channel_ = 0;
  txCount_ = rxCount_ = 0;
  phPend_ = modemPend_ = chipPend_ = 0;
  rxLength_ = 0;
  rxValidState_ = rxInvalidState_ = 0;
  account(at);
  busyUntil_ = at + kPowerUpTime;
  rejectThisPowerUp_ = rejectPowerUps_ > 0;
  if (rejectThisPowerUp_) {
    --rejectPowerUps_;
  } else {
    rejectThisPowerUp_ = refusesPowerUp(at);
  }
  Kernel &kernel = Kernel::instance();
  kernel.cancel(chipReadyEvent_);
  chipReadyEvent_ = kernel.schedule(busyUntil_, sim::Domain::External, onChipReady, this);
  // A new download begins with this command (its frame included).
  downloading_ = true;
  download_ = Download{};
  download_.started = at;
  downloadBytes0_ = frameStartBytes_;
  downloadFrames0_ = counters_.spiFrames - 1;
}

void Si4460Model::onChipReady(void *context) {
  auto *self = static_cast<Si4460Model *>(context);
  self->chipPend_ |= kChipReady;
  if (self->rejectThisPowerUp_) {
    self->commandError();
    self->rejectThisPowerUp_ = false;
  }
  self->updateNirq();
}

void Si4460Model::setProperty(size_t length) {
  // SET_PROPERTY group, count, first index, values.
  const int slot = length >= 5 ? groupSlot(command_[1]) : -1;
  const size_t count = length >= 5 ? command_[2] : 0;
  const size_t first = length >= 5 ? command_[3] : 0;
  if (slot < 0 || count == 0 || count > 12 || length != 4 + count ||
      first + count > kGroupInfo[static_cast<size_t>(slot)].size) {
    commandError();
    return;
  }
  std::memcpy(props_[static_cast<size_t>(slot)].data() + first, command_.data() + 4, count);
  ++propsVersion_;
}

void Si4460Model::getIntStatus(size_t length) {
  // Masks: a 0 bit clears that pending flag. Missing arguments are 0.
  const uint8_t phMask = length >= 2 ? command_[1] : 0;
  const uint8_t modemMask = length >= 3 ? command_[2] : 0;
  const uint8_t chipMask = length >= 4 ? command_[3] : 0;
  const uint8_t groups = static_cast<uint8_t>(prop(INT_CTL, 0x00, 1));
  const uint8_t phEnabled = (groups & 0x01) != 0 ? static_cast<uint8_t>(prop(INT_CTL, 0x01, 1)) : 0;
  const uint8_t modemEnabled =
      (groups & 0x02) != 0 ? static_cast<uint8_t>(prop(INT_CTL, 0x02, 1)) : 0;
  const uint8_t chipEnabled =
      (groups & 0x04) != 0 ? static_cast<uint8_t>(prop(INT_CTL, 0x03, 1)) : 0;
  const auto intBits = [&](uint8_t ph, uint8_t modem, uint8_t chip) {
    return static_cast<uint8_t>(((ph & phEnabled) != 0 ? 0x01 : 0) |
                                ((modem & modemEnabled) != 0 ? 0x02 : 0) |
                                ((chip & chipEnabled) != 0 ? 0x04 : 0));
  };
  // The reply shows the pending flags as they were before the clearing.
  replyLength_ = 8;
  reply_[0] = intBits(phPend_, modemPend_, chipPend_);
  reply_[1] = reply_[0];
  reply_[2] = phPend_;
  reply_[3] = phPend_;
  reply_[4] = modemPend_;
  reply_[5] = modemPend_;
  reply_[6] = chipPend_;
  reply_[7] = chipPend_;
  phPend_ &= phMask;
  modemPend_ &= modemMask;
  chipPend_ &= chipMask;
}

// ----------------------------------------------------- states, TX, RX ----

uint8_t Si4460Model::deviceState() const {
  const Nanos now = Kernel::instance().now();
  if (power_ != Power::On) return 0;
  if (state_ == EZRADIO_STATE_TX && Kernel::instance().pending(txStartEvent_)) {
    return EZRADIO_STATE_TX_TUNE;
  }
  if (state_ == EZRADIO_STATE_RX && now < listenFrom_) return EZRADIO_STATE_RX_TUNE;
  return state_;
}

void Si4460Model::enterState(uint8_t state, Nanos at) {
  if (state == state_) return;
  dropReceptionInProgress();
  account(at);
  state_ = state;
  chipPend_ |= kChipStateChange;
  account(at);
}

void Si4460Model::stopTransmission() {
  Kernel &kernel = Kernel::instance();
  kernel.cancel(txStartEvent_);
  if (kernel.pending(txEndEvent_)) {
    kernel.cancel(txEndEvent_);
    if (medium_ != nullptr) medium_->cutShort(txFrameId_);
  }
}

void Si4460Model::changeState(uint8_t next, Nanos at) {
  switch (next) {
    case EZRADIO_STATE_NOCHANGE:
      return;
    case EZRADIO_STATE_TX:
      startTx(channel_, 0, txLength_, at);
      return;
    case EZRADIO_STATE_RX:
    case EZRADIO_STATE_RX_TUNE:
      startRx(channel_, rxLength_, 0, rxValidState_, rxInvalidState_, at);
      return;
    case EZRADIO_STATE_SLEEP:
    case EZRADIO_STATE_SPI_ACTIVE:
      stopTransmission();
      enterState(next, at);
      return;
    default:  // READY, READY2, TX_TUNE: the synthesizer idles in READY here
      stopTransmission();
      enterState(EZRADIO_STATE_READY, at);
      return;
  }
}

void Si4460Model::startTx(uint8_t channel, uint8_t condition, uint16_t length, Nanos at) {
  stopTransmission();
  channel_ = channel;
  txLength_ = length;
  txCompleteState_ = static_cast<uint8_t>(condition >> 4);
  enterState(EZRADIO_STATE_TX, at);
  txStartEvent_ = Kernel::instance().schedule(at + kTuneTime, sim::Domain::External, onTxStart, this);
}

void Si4460Model::onTxStart(void *context) {
  auto *self = static_cast<Si4460Model *>(context);
  const Nanos now = Kernel::instance().now();
  size_t length = self->txLength_;
  if (length == 0) {
    length = self->fieldLayoutLength(self->txFifo_.data(), self->txCount_, false);
  }
  if (length == 0 || length > self->txCount_) {
    // Underflow: the FIFO does not hold the packet; nothing goes on the air.
    self->chipPend_ |= kChipFifoError;
    ++self->counters_.fifoErrors;
    self->txCount_ = 0;
    self->changeState(self->txCompleteState_ == 0 ? EZRADIO_STATE_READY : self->txCompleteState_,
                      now);
    self->updateNirq();
    return;
  }
  Frame frame;
  frame.channel = self->channel_;
  frame.profile = self->airProfile(self->channel_);
  frame.bytes.assign(self->txFifo_.begin(), self->txFifo_.begin() + static_cast<long>(length));
  std::memmove(self->txFifo_.data(), self->txFifo_.data() + length, self->txCount_ - length);
  self->txCount_ -= length;
  if (self->crcSent(false)) {
    const uint16_t crc = self->crcCovers() ? self->crcOf(frame.bytes.data(), length)
                                           : self->crcOf(nullptr, 0);
    frame.crc = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
  }
  const Nanos duration = self->packetAirtime(length);
  if (self->medium_ != nullptr) {
    self->txFrameId_ = self->medium_->transmit(self->endpoint_, std::move(frame), duration);
  }
  self->txEndEvent_ =
      Kernel::instance().schedule(now + duration, sim::Domain::External, onTxEnd, self);
}

void Si4460Model::onTxEnd(void *context) {
  auto *self = static_cast<Si4460Model *>(context);
  const Nanos now = Kernel::instance().now();
  ++self->counters_.packetsSent;
  self->phPend_ |= kPhPacketSent;
  const uint8_t next = self->txCompleteState_;
  self->changeState(next == EZRADIO_STATE_NOCHANGE ? EZRADIO_STATE_READY : next, now);
  self->updateNirq();
}

void Si4460Model::startRx(uint8_t channel, uint16_t length, uint8_t afterTimeout,
                          uint8_t afterValid, uint8_t afterInvalid, Nanos at) {
  (void)afterTimeout;  // preamble time-outs are not modelled
  stopTransmission();
  dropReceptionInProgress();  // a new START_RX searches for a new preamble
  channel_ = channel;
  rxLength_ = length;
  rxValidState_ = afterValid;
  rxInvalidState_ = afterInvalid;
  account(at);
  state_ = EZRADIO_STATE_RX;
  chipPend_ |= kChipStateChange;
  listenFrom_ = at + kTuneTime;
  account(at);
}

bool Si4460Model::listeningThroughout(const Frame &frame) const {
  // While the rest of a short packet is being clocked in, the receiver is
  // busy with it and hears no new preamble.
  return power_ == Power::On && state_ == EZRADIO_STATE_RX && channel_ == frame.channel &&
         listenFrom_ <= frame.start && !Kernel::instance().pending(rxTailEvent_);
}

void Si4460Model::deliver(const Frame &frame, const Reception &reception) {
  const Nanos now = Kernel::instance().now();
  if (!frame.profile.compatibleWith(airProfile(channel_))) {
    ++counters_.undecodable;  // no sync word found
    return;
  }
  // What the demodulator hands the packet handler after the sync word: the
  // frame's bytes and CRC, then noise once the sender has stopped.
  // Zeros past what arrived.
  std::array<uint8_t, kFifoSize + 8> stream;
  const size_t fromBytes = std::min(stream.size(), reception.bytes.size());
  const size_t fromCrc = std::min(stream.size() - fromBytes, reception.crc.size());
  const size_t streamLength = fromBytes + fromCrc;
  if (fromBytes != 0) std::memcpy(stream.data(), reception.bytes.data(), fromBytes);
  if (fromCrc != 0) std::memcpy(stream.data() + fromBytes, reception.crc.data(), fromCrc);
  std::memset(stream.data() + streamLength, 0x00, stream.size() - streamLength);
  size_t length = rxLength_;
  if (length == 0) length = fieldLayoutLength(stream.data(), streamLength, true);
  if (length == 0) return;
  // The packet handler stores at most a FIFO's worth; the rest overflows.
  const size_t kept = std::min(length, kFifoSize);
  if (!addressMatches(stream.data(), kept)) {
    phPend_ |= kPhFilterMiss;
    ++counters_.filterMisses;
    updateNirq();
    return;
  }
  if ((prop(MATCH, 0x02, 1) & 0x40) != 0) phPend_ |= kPhFilterMatch;
  if (reception.bytes.size() < length) {
    // The sender stopped before the armed length: what follows its bytes
    // and CRC is noise, held here as 0xFF (noise never completes a CRC in
    // this model). The packet ends when the receiver has clocked in the
    // armed length and, with a CRC check, the two CRC bytes.
    const bool checksCrc = crcSent(true);
    const size_t wanted = length + (checksCrc ? crcLength() : 0);
    const size_t missing = wanted > streamLength ? wanted - streamLength : 0;
    rxTail_.fill(0xFF);
    std::memcpy(rxTail_.data(), stream.data(), std::min(streamLength, kept));
    rxTailLength_ = kept;
    rxTailChecksCrc_ = checksCrc;
    const uint32_t bitRate = airProfile(channel_).bitRate;
    const Nanos tail =
        bitRate == 0 ? 0
                     : static_cast<Nanos>((static_cast<uint64_t>(missing) * 8U * 1'000'000'000U +
                                           bitRate / 2) /
                                          bitRate);
    Kernel::instance().cancel(rxTailEvent_);
    rxTailEvent_ = Kernel::instance().schedule(now + tail, sim::Domain::External, onRxTailEnd, this);
    updateNirq();
    return;
  }
  bool crcOk = true;
  if (crcSent(true)) {
    const uint16_t expected = crcCovers() ? crcOf(stream.data(), kept) : crcOf(nullptr, 0);
    const size_t at = length;
    const uint8_t hi = at < streamLength ? stream[at] : 0;
    const uint8_t lo = at + 1 < streamLength ? stream[at + 1] : 0;
    crcOk = length <= kFifoSize && static_cast<uint16_t>(hi << 8 | lo) == expected;
  }
  pushRx(stream.data(), kept);
  if (length > kFifoSize) {
    chipPend_ |= kChipFifoError;
    ++counters_.fifoErrors;
  }
  endPacket(crcOk, now);
}

void Si4460Model::endPacket(bool crcOk, Nanos at) {
  uint8_t next;
  if (crcOk) {
    phPend_ |= kPhPacketRx;
    ++counters_.packetsReceived;
    next = rxValidState_;
  } else {
    phPend_ |= kPhCrcError;
    ++counters_.crcErrors;
    next = rxInvalidState_;
  }
  // After a packet the receiver goes on listening (RX or "no change") or
  // moves to the state START_RX named.
  if (next != EZRADIO_STATE_NOCHANGE && next != EZRADIO_STATE_RX) changeState(next, at);
  updateNirq();
}

void Si4460Model::onRxTailEnd(void *context) {
  auto *self = static_cast<Si4460Model *>(context);
  self->pushRx(self->rxTail_.data(), self->rxTailLength_);
  self->endPacket(!self->rxTailChecksCrc_, Kernel::instance().now());
}

void Si4460Model::dropReceptionInProgress() { Kernel::instance().cancel(rxTailEvent_); }

void Si4460Model::pushRx(const uint8_t *data, size_t length) {
  const size_t room = kFifoSize - rxCount_;
  const size_t stored = std::min(room, length);
  std::memcpy(rxFifo_.data() + rxCount_, data, stored);
  rxCount_ += stored;
  if (stored < length) {
    chipPend_ |= kChipFifoError;  // overflow: the rest of the packet is lost
    ++counters_.fifoErrors;
  }
}

// ------------------------------------------------------ packet handler ----

size_t Si4460Model::crcLength() const { return (prop(PKT, 0x00, 1) & 0x0F) != 0 ? 2 : 0; }

// Field n's CRC_CONFIG: bit 7 CRC_START, bit 5 SEND_CRC, bit 3 CHECK_CRC,
// bit 1 CRC_ENABLE. The layout is fields 1.. up to the first of length 0.
bool Si4460Model::crcCovers() const { return (prop(PKT, 0x10, 1) & 0x02) != 0; }

bool Si4460Model::crcSent(bool receiving) const {
  if (crcLength() == 0) return false;
  const bool split = receiving && (prop(PKT, 0x06, 1) & 0x80) != 0;
  const uint8_t base = split ? 0x21 : 0x0D;
  const uint8_t bit = receiving ? 0x08 : 0x20;
  for (int field = 0; field < 5; ++field) {
    const auto index = static_cast<uint8_t>(base + 4 * field);
    if ((prop(PKT, index, 2) & 0x1FFF) == 0) break;
    if ((prop(PKT, static_cast<uint8_t>(index + 3), 1) & bit) != 0) return true;
  }
  return false;
}

uint16_t Si4460Model::crcOf(const uint8_t *data, size_t length) const {
  const uint16_t seed = (prop(PKT, 0x00, 1) & 0x80) != 0 ? 0xFFFF : 0x0000;
  uint16_t crc = crc16Ccitt(data, length, seed);
  if ((prop(PKT, 0x06, 1) & 0x04) != 0) crc = static_cast<uint16_t>(~crc);  // CRC_INVERT
  return crc;
}

size_t Si4460Model::fieldLayoutLength(const uint8_t *data, size_t available,
                                      bool receiving) const {
  const bool split = receiving && (prop(PKT, 0x06, 1) & 0x80) != 0;
  const uint8_t base = split ? 0x21 : 0x0D;
  const uint32_t pktLen = prop(PKT, 0x08, 1);
  const unsigned variableField = pktLen & 0x07;
  const size_t lengthBytes = (pktLen & 0x10) != 0 ? 2 : 1;
  const unsigned sourceField = prop(PKT, 0x09, 1) & 0x07;
  const auto adjust = static_cast<int8_t>(prop(PKT, 0x0A, 1));
  size_t total = 0;
  size_t sourceOffset = SIZE_MAX;
  for (unsigned field = 1; field <= 5; ++field) {
    const auto index = static_cast<uint8_t>(base + 4 * (field - 1));
    size_t fieldLength = prop(PKT, index, 2) & 0x1FFF;
    if (fieldLength == 0) break;
    if (field == sourceField) sourceOffset = total;
    if (variableField != 0 && field == variableField) {
      size_t value = 0;
      if (sourceOffset != SIZE_MAX && sourceOffset + lengthBytes <= available) {
        value = data[sourceOffset];
        if (lengthBytes == 2) value = value << 8 | data[sourceOffset + 1];
      }
      const long adjusted = static_cast<long>(value) + adjust;
      fieldLength = std::min(fieldLength, static_cast<size_t>(std::max(adjusted, 0L)));
    }
    total += fieldLength;
  }
  return total;
}

bool Si4460Model::addressMatches(const uint8_t *data, size_t length) const {
  const uint32_t ctrl1 = prop(MATCH, 0x02, 1);
  if ((ctrl1 & 0x40) == 0) return true;  // match function off
  bool result = true;
  for (int n = 0; n < 4; ++n) {
    const auto base = static_cast<uint8_t>(3 * n);
    const uint8_t value = static_cast<uint8_t>(prop(MATCH, base, 1));
    const uint8_t mask = static_cast<uint8_t>(prop(MATCH, static_cast<uint8_t>(base + 1), 1));
    const uint8_t ctrl = static_cast<uint8_t>(prop(MATCH, static_cast<uint8_t>(base + 2), 1));
    const size_t offset = ctrl & 0x1F;
    const uint8_t received = offset < length ? data[offset] : 0;
    bool match = (received & mask) == (value & mask);
    if ((ctrl & 0x80) != 0) match = !match;  // POLARITY: match on not equal
    if (n == 0) {
      result = match;
    } else if ((ctrl & 0x40) != 0) {
      result = result || match;  // LOGIC: OR
    } else {
      result = result && match;
    }
  }
  return result;
}

// ------------------------------------------------------- air interface ----

AirProfile Si4460Model::airProfile(uint8_t channel) const {
  // Worked out again only when a property, the crystal or the channel
  // changed: the medium asks at every frame.
  if (profileVersion_ == propsVersion_ && profileChannel_ == channel && profilePower_ == power_ &&
      profileXoHz_ == xoHz_) {
    return profile_;
  }
  profile_ = workOutAirProfile(channel);
  profileVersion_ = propsVersion_;
  profileChannel_ = channel;
  profilePower_ = power_;
  profileXoHz_ = xoHz_;
  return profile_;
}

AirProfile Si4460Model::workOutAirProfile(uint8_t channel) const {
  AirProfile p;
  if (power_ != Power::On || xoHz_ == 0) return p;
  const uint32_t band = prop(MODEM, 0x51, 1);
  static constexpr double kOutdiv[8] = {4, 6, 8, 12, 16, 24, 24, 24};
  const double npresc = (band & 0x08) != 0 ? 2.0 : 4.0;
  const double outdiv = kOutdiv[band & 0x07];
  const double xo = xoHz_;
  const double step = npresc * xo / (outdiv * 524288.0);
  const double carrier =
      (prop(FREQ_CONTROL, 0x00, 1) + prop(FREQ_CONTROL, 0x01, 3) / 524288.0) * npresc * xo / outdiv;
  p.frequencyHz = std::llround(carrier + channel * prop(FREQ_CONTROL, 0x04, 2) * step);
  const uint32_t nco = prop(MODEM, 0x06, 4);
  static constexpr double kTxOsr[4] = {10, 40, 20, 10};
  const uint32_t ncoMod = nco & 0x03FFFFFF;
  if (ncoMod != 0) {
    p.bitRate = static_cast<uint32_t>(
        std::llround(prop(MODEM, 0x03, 3) * (xo / ncoMod) / kTxOsr[(nco >> 26) & 3]));
  }
  p.deviationHz = static_cast<uint32_t>(std::llround((prop(MODEM, 0x0A, 3) & 0x1FFFF) * step));
  p.modulation = static_cast<uint8_t>(prop(MODEM, 0x00, 1) & 0x07);
  const uint32_t syncConfig = prop(SYNC, 0x00, 1);
  p.syncLength = static_cast<uint8_t>((syncConfig & 0x03) + 1);
  for (uint8_t i = 0; i < p.syncLength; ++i) {
    p.sync[i] = static_cast<uint8_t>(prop(SYNC, static_cast<uint8_t>(0x01 + i), 1));
  }
  return p;
}

Nanos Si4460Model::packetAirtime(size_t bytes) const {
  AirProfile p = airProfile(channel_);
  if (p.bitRate == 0) return 0;
  const uint32_t preambleLength = prop(PREAMBLE, 0x00, 1);
  const bool nibbles = (prop(PREAMBLE, 0x04, 1) & 0x10) != 0;
  const unsigned preambleBits = preambleLength * (nibbles ? 4U : 8U);
  if ((prop(SYNC, 0x00, 1) & 0x80) != 0) p.syncLength = 0;  // SKIP_TX
  return RadioMedium::airtime(p, preambleBits, bytes + (crcSent(false) ? crcLength() : 0));
}

// ----------------------------------------------------------- helpers ----

int Si4460Model::groupSlot(uint8_t group) const { return kGroupSlots.slot[group]; }

uint32_t Si4460Model::prop(uint8_t group, uint8_t index, int width) const {
  const int slot = groupSlot(group);
  if (slot < 0) return 0;
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    const size_t at = static_cast<size_t>(index) + static_cast<size_t>(i);
    value = value << 8 | (at < kGroupSize ? props_[static_cast<size_t>(slot)][at] : 0U);
  }
  return value;
}

uint8_t Si4460Model::property(uint8_t group, uint8_t index) const {
  return static_cast<uint8_t>(prop(group, index, 1));
}

void Si4460Model::updateNirq() {
  bool level = nirqLevelFromState();
  if (!faults_.empty() && power_ != Power::Off) [[unlikely]] {
    const Nanos now = Kernel::instance().now();
    if (faultAt(FaultKind::NirqStuckHigh, now)) level = true;
    if (faultAt(FaultKind::NirqStuckLow, now)) level = false;
  }
  if (level == nirq_ && (nirqDriven_ || !attached_)) [[likely]] return;
  nirq_ = level;
  if (attached_ && attachedPart == this) {
    nirqDriven_ = true;
    if (power_ == Power::Off) {
      sim::releaseExternalPin(kRadioPort, kNirqPin);  // the pull-up holds it high
    } else {
      sim::driveExternalPin(kRadioPort, kNirqPin, level);
    }
  }
}

Si4460Model::Activity Si4460Model::activity() const {
  switch (power_) {
    case Power::Off:
      return Activity::Off;
    case Power::Booting:
      return Activity::Ready;
    case Power::AwaitingPowerUp:
      // After its power-on reset the part idles, inactive, until POWER_UP:
      // that is where EZRADIO_Shutdown leaves it between windows.
      return Activity::Sleep;
    case Power::On:
      break;
  }
  switch (state_) {
    case EZRADIO_STATE_SLEEP:
      return Activity::Sleep;
    case EZRADIO_STATE_TX:
      return Activity::Tx;
    case EZRADIO_STATE_RX:
      return Activity::Rx;
    default:
      return Activity::Ready;
  }
}

void Si4460Model::account(Nanos at) {
  if (at > accountedSince_) {
    activityTime_[static_cast<size_t>(accountedActivity_)] += at - accountedSince_;
    accountedSince_ = at;
  }
  accountedActivity_ = activity();
  const uint8_t observed = power_ == Power::On ? state_ : 0;
  if (observed != observedState_) {
    observedState_ = observed;
    for (const StateObserver &observer : stateObservers_) observer(observed, at);
  }
}

Nanos Si4460Model::timeIn(Activity a) const {
  Nanos t = activityTime_[static_cast<size_t>(a)];
  const Nanos now = Kernel::instance().now();
  if (a == accountedActivity_ && now > accountedSince_) t += now - accountedSince_;
  return t;
}

}  // namespace velkor::world
