// The Si4460 transceiver behind the chip's SPI link, as the firmware's
// EZRadio driver uses it.
//
// Pins: SDN high holds the part in shutdown (it forgets everything); on SDN
// going low it runs its power-on reset and then waits for POWER_UP. nSEL
// frames each command; nIRQ is low while an enabled interrupt is pending.
//
// Commands: the command is executed when nSEL rises. Clear-to-send (CTS),
// read with READ_CMD_BUFF, is 0xFF once the previous command has been
// processed, and the reply of that command follows it in the same frame.
// WRITE_TX_FIFO and READ_RX_FIFO do not wait for CTS. A command the part
// does not know, a malformed one, one sent while CTS is low, or any command
// but POWER_UP before POWER_UP sets CMD_ERROR in CHIP_PEND.
//
// Timing (virtual time):
//   power-on reset after SDN falls   5 ms  (the EZRadio programming guide,
//                                           AN692: "a maximum of 5 ms")
//   POWER_UP until CTS                5 ms  (AN692: "approximately 5 ms")
//   SET_PROPERTY, GET_INT_STATUS, REQUEST_DEVICE_STATE, FIFO_INFO, NOP
//                                     5 us  (plausible; not published)
//   GPIO_PIN_CFG, START_TX, START_RX, CHANGE_STATE
//                                    20 us  (plausible; not published)
//   TX and RX tuning of the synthesizer 100 us before the first preamble
//                                     bit is sent / the receiver listens
//   airtime: (preamble + sync word + packet + CRC) bits at the data rate.
//
// Packet handler. START_TX and START_RX carry an explicit length (TX_LEN,
// RX_LEN); the link always gives one. A packet shorter than the length
// armed for reception does not end with its sender: the receiver goes on
// demodulating noise until it has the armed length and the CRC field after
// it, and the CRC over what it then holds fails (a CRC error at that time;
// without a CRC check the noise is received as the packet's rest). A
// packet longer than the armed length ends at the armed length: the CRC
// over its first bytes fails. With an explicit length the packet is
// taken as one field of that many bytes: the CRC (if PKT_CRC_CONFIG selects
// a polynomial) covers all of it when field 1 of the layout has its CRC
// enabled, and it is sent after the last byte (and checked on receive) when
// any field of the layout sends (checks) a CRC. With a length of 0 the
// field layout decides: fields 1..5 up to the first of length 0, the
// variable-length field (PKT_LEN) taking its length from the length field.
// The model's only CRC is CRC-16 CCITT (polynomial 5); PKT_CRC_CONFIG
// bit 7 selects the seed (0: all zeros, 1: all ones). The address match
// compares the received bytes at the MATCH offsets (byte 0 here) with the
// MATCH values under their masks, combined as MATCH_CTRL_2..4 say; a miss
// drops the packet (FILTER_MISS) and the receiver goes on listening.
//
// Not modelled: preamble time-outs (START_RX's first next state), the
// wake-up timer, retransmission, fast response registers, RSSI, antenna
// diversity, receive hopping, the receive-path tuning values (they are
// stored and readable, nothing more).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "em_gpio.h"
#include "radio_medium.h"
#include "sim_kernel.h"
#include "spi_link.h"

namespace velkor::world {

class Si4460Model final : public sim::SpiDevice, public RadioEndpoint {
 public:
  static constexpr size_t kFifoSize = 64;
  static constexpr Nanos kPowerOnResetTime = 5 * sim::kNanosPerMilli;
  static constexpr Nanos kPowerUpTime = 5 * sim::kNanosPerMilli;
  static constexpr Nanos kShortCommandTime = 5 * sim::kNanosPerMicro;
  static constexpr Nanos kStateCommandTime = 20 * sim::kNanosPerMicro;
  static constexpr Nanos kTuneTime = 100 * sim::kNanosPerMicro;

  // Where the part's time goes, for the energy ledger. Off: SDN high.
  // Ready: power-on reset, READY, SPI_ACTIVE. Sleep: SLEEP, and the
  // inactive wait for POWER_UP after a reset. Tx, Rx: with their tuning.
  enum class Activity : uint8_t { Off, Sleep, Ready, Tx, Rx };
  static constexpr size_t kActivities = 5;

  struct Counters {
    uint64_t spiFrames = 0;
    uint64_t spiBytes = 0;
    uint64_t commands = 0;        // executed commands (not READ_CMD_BUFF or FIFO accesses)
    uint64_t commandErrors = 0;   // CMD_ERROR raised
    uint64_t ctsNotReady = 0;     // READ_CMD_BUFF answered with CTS low
    uint64_t powerUps = 0;
    uint64_t packetsSent = 0;
    uint64_t packetsReceived = 0;
    uint64_t crcErrors = 0;
    uint64_t filterMisses = 0;
    uint64_t fifoErrors = 0;
    uint64_t undecodable = 0;  // frames heard with another air interface
  };

  // One configuration download: from POWER_UP to the last configuration
  // command (SET_PROPERTY, GPIO_PIN_CFG, GET_INT_STATUS) before the first
  // command of another kind.
  struct Download {
    uint32_t commands = 0;
    uint64_t spiBytes = 0;
    uint64_t spiFrames = 0;
    Nanos started = 0;
    Nanos finished = 0;
  };

  explicit Si4460Model(std::string name = "si4460");
  ~Si4460Model() override;
  Si4460Model(const Si4460Model &) = delete;
  Si4460Model &operator=(const Si4460Model &) = delete;

  // Connects the part to the simulated chip: the SPI link, SDN (PE8) and
  // nIRQ (PE13). One part at a time is attached.
  void attachToChip();
  // Puts the part on the air.
  void joinMedium(RadioMedium &medium);

  // The SDN pin, for a part that is not attached to the chip (a second
  // transceiver driven directly by a test).
  void setShutdown(bool high);
  [[nodiscard]] bool nirqLevel() const { return nirq_; }

  // Faults. The next `attempts` POWER_UPs are answered with a command error
  // (the chip-ready interrupt comes with CMD_ERROR pending), so a
  // configuration walk fails on its first record.
  void rejectPowerUps(unsigned attempts) { rejectPowerUps_ = attempts; }
  // While set, READ_CMD_BUFF never reports CTS.
  void withholdCts(bool withhold) {
    withholdCts_ = withhold;
    noteQuietRecords();
  }
  // Faults over a span of time (a scenario's [[radio.fault]]):
  //   NoCts          READ_CMD_BUFF never reports CTS from `from` until `until`;
  //   ConfigRefused  the POWER_UPs from `from` on come with a command error:
  //                  the next `count` of them, or (count 0) every one until
  //                  `until`;
  //   NirqStuckHigh, NirqStuckLow
  //                  while the part is powered, nIRQ stays at that level from
  //                  `from` until `until`, whatever is pending.
  enum class FaultKind : uint8_t { NoCts, ConfigRefused, NirqStuckHigh, NirqStuckLow };
  void addFault(FaultKind kind, Nanos from, Nanos until, uint32_t count = 0);

  // Observation.
  [[nodiscard]] bool poweredUp() const { return power_ == Power::On; }
  [[nodiscard]] uint8_t deviceState() const;  // as REQUEST_DEVICE_STATE reports it
  [[nodiscard]] uint8_t currentChannel() const { return channel_; }
  [[nodiscard]] uint8_t property(uint8_t group, uint8_t index) const;
  [[nodiscard]] AirProfile airProfile(uint8_t channel) const;
  // Airtime of a packet of `bytes` bytes with the downloaded settings.
  [[nodiscard]] Nanos packetAirtime(size_t bytes) const;
  [[nodiscard]] uint8_t phPending() const { return phPend_; }
  [[nodiscard]] uint8_t modemPending() const { return modemPend_; }
  [[nodiscard]] uint8_t chipPending() const { return chipPend_; }
  [[nodiscard]] size_t txFifoCount() const { return txCount_; }
  [[nodiscard]] size_t rxFifoCount() const { return rxCount_; }
  [[nodiscard]] const Counters &counters() const { return counters_; }
  [[nodiscard]] const Download &lastDownload() const { return download_; }
  [[nodiscard]] Nanos timeIn(Activity activity) const;
  [[nodiscard]] int mediumEndpoint() const { return endpoint_; }

  // Sees every executed command (bytes as sent) and every FIFO access
  // (command byte followed by the data bytes), for tests and traces.
  using CommandObserver = std::function<void(const uint8_t *bytes, size_t length, Nanos at)>;
  void setCommandObserver(CommandObserver observer) {
    observer_ = std::move(observer);
    noteQuietRecords();
  }
  // Sees every change of the operating state (the REQUEST_DEVICE_STATE
  // numbers; 0 while the part is off or not yet powered up), for the energy
  // ledger and the waveforms.
  using StateObserver = std::function<void(uint8_t state, Nanos at)>;
  void addStateObserver(StateObserver observer) { stateObservers_.push_back(std::move(observer)); }

  // sim::SpiDevice
  void spiSelect(Nanos at) override;
  uint8_t spiExchange(uint8_t mosi, Nanos at) override;
  void spiDeselect(Nanos at) override;
  void spiExchangeBlock(const uint8_t *mosi, uint8_t *miso, size_t count, Nanos first,
                        Nanos byteTime) override;
  // A frame's command and bytes in one go; for a powered, awake part the
  // command's bytes are taken without the byte-by-byte decisions.
  void spiFrame(uint8_t command, const uint8_t *mosi, uint8_t *miso, size_t count, Nanos at,
                Nanos byteTime) override;
  uint8_t spiPoll(uint8_t command, uint8_t ready, uint8_t *miso, size_t count, Nanos at,
                  Nanos byteTime) override;
  // READ_CMD_BUFF polls answered with CTS low: the part tells from its busy
  // time how many more would be.
  uint64_t spiRepeatPoll(uint8_t command, uint8_t answer, uint64_t frames, Nanos first,
                         Nanos byteTime, Nanos period) override;
  // A configuration record and its first CTS poll: a well-formed
  // SET_PROPERTY of any group but INT_CTL, sent with CTS high to a
  // powered, awake part whose nIRQ stands as its state says, with no
  // command observer and no faults. Nothing but the part changes then.
  bool spiQuietCommandPoll(sim::SpiCommandPoll &pair) override;

  // RadioEndpoint
  [[nodiscard]] bool listeningThroughout(const Frame &frame) const override;
  void deliver(const Frame &frame, const Reception &reception) override;
  [[nodiscard]] std::string endpointName() const override { return name_; }

 private:
  enum class Power : uint8_t { Off, Booting, AwaitingPowerUp, On };
  static constexpr size_t kGroups = 16;
  static constexpr size_t kGroupSize = 0x60;

  void settle(Nanos at);
  [[nodiscard]] AirProfile workOutAirProfile(uint8_t channel) const;
  [[nodiscard]] bool answering(Nanos at) const;
  [[nodiscard]] bool ctsReady(Nanos at) const;
  // The first time from `at` on at which READ_CMD_BUFF reports CTS, as far
  // as is known now (kNever: not before something changes).
  [[nodiscard]] Nanos ctsReadyFrom(Nanos at) const;
  void execute(Nanos at);
  void commandError();
  void powerUp(Nanos at);
  void setProperty(size_t length);
  void getIntStatus(size_t length);
  void startTx(uint8_t channel, uint8_t condition, uint16_t length, Nanos at);
  void startRx(uint8_t channel, uint16_t length, uint8_t afterTimeout, uint8_t afterValid,
               uint8_t afterInvalid, Nanos at);
  void changeState(uint8_t next, Nanos at);
  void enterState(uint8_t state, Nanos at);
  void stopTransmission();
  void shutdown(Nanos at);
  void updateNirq();
  // nIRQ's level as the pending flags and their enables give it (faults
  // aside).
  [[nodiscard]] bool nirqLevelFromState() const;
  void noteDownloadFrame(Nanos at);
  [[nodiscard]] bool setPropertyAtDeselect(Nanos at);
  void account(Nanos at);
  [[nodiscard]] Activity activity() const;
  [[nodiscard]] int groupSlot(uint8_t group) const;
  [[nodiscard]] uint32_t prop(uint8_t group, uint8_t index, int width) const;
  [[nodiscard]] size_t crcLength() const;
  [[nodiscard]] bool crcCovers() const;
  [[nodiscard]] bool crcSent(bool receiving) const;
  [[nodiscard]] uint16_t crcOf(const uint8_t *data, size_t length) const;
  [[nodiscard]] size_t fieldLayoutLength(const uint8_t *data, size_t available,
                                         bool receiving) const;
  [[nodiscard]] bool addressMatches(const uint8_t *data, size_t length) const;
  void pushRx(const uint8_t *data, size_t length);
  static void onChipReady(void *context);
  static void onPowerOnResetDone(void *context);
  static void onTxStart(void *context);
  static void onTxEnd(void *context);
  static void onSdnPin(void *context, GPIO_Port_TypeDef port, unsigned pin, bool level,
                       Nanos at);

  std::string name_;
  RadioMedium *medium_ = nullptr;
  int endpoint_ = -1;
  bool attached_ = false;

  Power power_ = Power::Off;
  bool sdnHigh_ = true;
  Nanos porDoneAt_ = 0;
  Nanos busyUntil_ = 0;
  uint8_t state_ = 0;
  uint8_t channel_ = 0;
  uint32_t xoHz_ = 0;
  std::array<std::array<uint8_t, kGroupSize>, kGroups> props_{};
  uint64_t propsVersion_ = 0;  // counts every write to props_
  // The last air profile worked out, and what it was worked out from.
  mutable AirProfile profile_;
  mutable uint64_t profileVersion_ = UINT64_MAX;
  mutable uint8_t profileChannel_ = 0;
  mutable Power profilePower_ = Power::Off;
  mutable uint32_t profileXoHz_ = 0;

  // Current SPI frame.
  size_t frameLength_ = 0;
  uint8_t frameCommand_ = 0;
  bool frameCts_ = false;
  bool frameIgnored_ = false;
  std::array<uint8_t, 16> command_{};
  bool commandTooLong_ = false;
  uint64_t frameStartBytes_ = 0;

  std::array<uint8_t, 16> reply_{};
  size_t replyLength_ = 0;

  std::array<uint8_t, kFifoSize> txFifo_{};
  size_t txCount_ = 0;
  std::array<uint8_t, kFifoSize> rxFifo_{};
  size_t rxCount_ = 0;

  uint8_t phPend_ = 0;
  uint8_t modemPend_ = 0;
  uint8_t chipPend_ = 0;
  bool nirq_ = true;
  bool nirqDriven_ = false;

  // Transmission.
  uint16_t txLength_ = 0;
  uint8_t txCompleteState_ = 0;
  sim::EventId txStartEvent_;
  sim::EventId txEndEvent_;
  uint64_t txFrameId_ = 0;
  // Reception (START_RX arguments are kept for later entries into RX).
  uint16_t rxLength_ = 0;
  uint8_t rxValidState_ = 0;
  uint8_t rxInvalidState_ = 0;
  Nanos listenFrom_ = 0;
  // A packet shorter than the length the receiver was armed for: the
  // demodulator goes on after the sender has stopped, and the packet ends
  // once the armed length (and its CRC field) has been clocked in. What it
  // holds until then.
  sim::EventId rxTailEvent_;
  std::array<uint8_t, kFifoSize> rxTail_{};
  size_t rxTailLength_ = 0;
  bool rxTailChecksCrc_ = false;
  static void onRxTailEnd(void *context);
  void dropReceptionInProgress();
  void endPacket(bool crcOk, Nanos at);

  sim::EventId chipReadyEvent_;
  sim::EventId porEvent_;
  unsigned rejectPowerUps_ = 0;
  bool rejectThisPowerUp_ = false;
  bool withholdCts_ = false;
  struct FaultWindow {
    FaultKind kind = FaultKind::NoCts;
    Nanos from = 0;
    Nanos until = 0;
    uint32_t remaining = 0;  // ConfigRefused with a count
  };
  [[nodiscard]] bool faultAt(FaultKind kind, Nanos at) const;
  bool refusesPowerUp(Nanos at);
  static void onFaultEdge(void *context);
  std::vector<FaultWindow> faults_;
  std::vector<sim::EventId> faultEvents_;

  Counters counters_;
  bool downloading_ = false;
  Download download_;
  uint64_t downloadBytes0_ = 0;
  uint64_t downloadFrames0_ = 0;
  std::array<Nanos, kActivities> activityTime_{};
  Activity accountedActivity_ = Activity::Off;
  Nanos accountedSince_ = 0;
  CommandObserver observer_;
  // No command observer, no fault windows and CTS not withheld: what the
  // quiet configuration record needs of the part's set-up.
  bool quietRecords_ = true;
  void noteQuietRecords() { quietRecords_ = !observer_ && faults_.empty() && !withholdCts_; }
  std::vector<StateObserver> stateObservers_;
  uint8_t observedState_ = 0;
};

}  // namespace velkor::world
