// signals.vcd: the node's pins and states as a logic analyser would show
// them, in the Value Change Dump format (IEEE 1364), timescale 1 us, for
// GTKWave or PulseView.
//
//   led6, led7, pf8        port F pins 6, 7, 8
//   radio_sdn, radio_nirq  the transceiver's SDN (PE8) and nIRQ (PE13) lines
//   radio_state [3:0]      the transceiver's state as REQUEST_DEVICE_STATE
//                          reports it (1 SLEEP, 2 SPI_ACTIVE, 3 READY,
//                          5 TX_TUNE, 6 RX_TUNE, 7 TX, 8 RX); 0 while it is
//                          shut down or reset and not yet powered up
//   energy_mode [1:0]      the core's energy mode: 0 EM0, 1 EM1, 2 EM2
//   i2c_busy               I2C0 from START to STOP (or abort)
//   console_tx             the console USART sending a character
//
// Changes may be reported a little after they happen (a console character
// is known when its stop bit ends, a bus element when it is over); the
// recorder holds changes back for a short window and writes them in time
// order. Changes are rounded down to the microsecond; within one
// microsecond only a signal's last value is written, and a pulse shorter
// than that disappears.
//
// A time window keeps a long run's waveforms to the part that is looked
// at: the file then starts at the window's start with every signal's value
// there ($dumpvars) and ends at the window's end; times stay those of the
// run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recorders.h"
#include "scenario.h"

namespace velkor::world {

enum class VcdSignal : uint8_t {
  Led6,
  Led7,
  Pf8,
  RadioSdn,
  RadioNirq,
  RadioState,
  EnergyMode,
  I2cBusy,
  ConsoleTx,
};
inline constexpr unsigned kVcdSignals = 9;

struct VcdSignalInfo {
  const char *name;
  unsigned width;
};
const VcdSignalInfo &vcdSignalInfo(VcdSignal signal);
// The bits of each signal's value (its width).
inline constexpr uint32_t kVcdValueMasks[kVcdSignals] = {1, 1, 1, 1, 1, 0xF, 0x3, 1, 1};

class VcdRecorder {
 public:
  // Changes are held back this long before they are written.
  static constexpr Nanos kReorderWindow = 5'000'000;  // 5 ms

  // Opens the file; the header is written with the first flush, with the
  // initial values given by setInitial (0 otherwise).
  bool open(const std::string &path);
  // The same, written through a converter that makes path of it (see
  // OutputFile::openThrough).
  bool openThrough(const std::vector<std::string> &argv, const std::string &path) {
    if (!file_.openThrough(argv, path)) return false;
    file_.write(kVcdDateLine, sizeof kVcdDateLine - 1);
    return true;
  }
  // A converter writes the current time into its file unless the dump
  // names a date: a fixed one keeps its file the same on every run.
  static constexpr char kVcdDateLine[] = "$date virtual time from power-up $end\n";
  void setInitial(VcdSignal signal, uint32_t value);
  // Records only [from, to) of the run (default: all of it). Call before
  // the first change.
  void setWindow(Nanos from, Nanos to);
  void change(VcdSignal signal, uint32_t value, Nanos at) {
    if (!file_.isOpen()) return;
    if (at < 0) at = 0;
    value &= kVcdValueMasks[static_cast<unsigned>(signal)];
    if (head_ != tail_) {
      Pending &last = queue_[tail_ - 1];
      if (last.at == at && last.signal == signal) {
        // A signal set twice at the same moment (the core leaving a sleep
        // mode as it enters it): both changes would land in one group,
        // where only the second counts, so it takes the first's place. The
        // latest and the oldest held change stay: no flush is due.
        last.value = value;
        return;
      }
      if (last.at > at) [[unlikely]] {
        changeLate(Pending{at, value, signal});
        return;
      }
    }
    // Changes nearly always come in time order: appended.
    if (tail_ == queue_.size()) [[unlikely]] makeRoom();
    queue_[tail_++] = Pending{at, value, signal};
    if (at > latest_) latest_ = at;
    if (latest_ - queue_[head_].at > 2 * kReorderWindow) flushUpTo(latest_ - kReorderWindow);
  }
  // Pulses of a scalar: 1 from `width` before each of `count` ends, back to
  // 0 at it (the console's characters, each reported when its stop bit
  // ends); the same as the two changes of each in turn.
  void pulses(VcdSignal signal, const Nanos *ends, std::size_t count, Nanos width);
  // Writes everything held back and the end time, then closes the file.
  bool close(Nanos end);
  [[nodiscard]] uint64_t changesWritten() const { return written_; }
  [[nodiscard]] const OutputFile &file() const { return file_; }

 private:
  // A change held back; the queue keeps them in time order, changes of the
  // same time in the order they came.
  struct Pending {
    Nanos at;
    uint32_t value;
    VcdSignal signal;
  };
  void writeHeader(int64_t startTick);
  // Where a flush writes: into the file's buffer, from `at`, with room for
  // a group as long as `at` is not past `last`; and the window's ticks.
  struct Cursor {
    char *at;
    char *last;
    int64_t fromTick;
    int64_t toTick;
  };
  void changeLate(const Pending &entry);
  void makeRoom();
  void flushUpTo(Nanos limit);
  void claim(Cursor &cursor);
  void emitGroup(Cursor &cursor, int64_t time, uint32_t touched);
  // A time line, "#<tick>\n", for a tick >= 0: the digits above the last
  // eight are kept from the time line before while they stay the same.
  char *putTimeLine(char *out, int64_t tick);

  OutputFile file_;
  bool headerWritten_ = false;
  uint32_t initial_[kVcdSignals] = {};
  uint32_t current_[kVcdSignals] = {};
  // Values of the microsecond being assembled.
  int64_t groupTime_ = -1;
  uint32_t group_[kVcdSignals] = {};
  // Signals changed in the group (bit i: signal i).
  uint32_t groupTouched_ = 0;
  // Changes held back, in time order: queue_[head_] to queue_[tail_ - 1]
  // (those before head_ are written; the vector's size is the room).
  std::vector<Pending> queue_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  Nanos latest_ = 0;
  int64_t lastWrittenTime_ = -1;
  // The tick's digits above its last eight, of the last time line written
  // (ticks from highBase_ to highBase_ + 10^8 - 1 share them; none yet:
  // highBase_ above every tick).
  uint64_t highBase_ = UINT64_MAX;
  char highDigits_[24] = {};
  unsigned highLength_ = 0;
  // Below them, the four digits above the last four, for the ticks from
  // midBase_ to midBase_ + 9999 (a console line's characters mostly fall in
  // one such stretch); none yet: midBase_ above every tick.
  uint64_t midBase_ = UINT64_MAX;
  char midDigits_[4] = {};
  uint64_t written_ = 0;
  int64_t fromTick_ = 0;
  int64_t toTick_ = INT64_MAX;
};

}  // namespace velkor::world
