// The figures of a whole run, printed as a table when velkor-sim ends, and
// the progress bar shown while it runs on a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "scenario.h"

namespace velkor::world {

struct RunStats {
  std::string scenario;
  std::string controller;  // the duty-cycle controller linked ("duty_cycling", ...)
  std::string program = "velkor-sim";  // the program that ran: heads the table and its warnings
  std::string ending;  // "reached the end", "halted", ...
  Nanos simulated = 0;
  double hostSeconds = -1;  // < 0: not measured (left out of the table)

  uint64_t passes = 0;
  uint64_t passesSent = 0;        // reading handed to the data slot
  uint64_t passesAggregated = 0;  // reading kept for later
  uint64_t passesWithoutEnergy = 0;
  uint64_t syncFramesSent = 0;
  uint64_t dataFramesSent = 0;
  uint64_t framesLogged = 0;  // receptions the node printed (DATA RX, init clk RX)
  uint64_t crcErrorLines = 0;  // "Pkt rxd - CRC Error" lines the firmware printed
  // At the node's receiver (the radio medium's count): frames that reached
  // it, those of them with a bad CRC, and frames lost there to an overlap
  // with another frame or to the link.
  uint64_t framesHeard = 0;
  uint64_t framesDamaged = 0;
  uint64_t collisions = 0;
  uint64_t framesLost = 0;
  uint64_t halts = 0;
  Nanos haltAt = 0;         // the first halt's time (when halts > 0)
  std::string haltMessage;  // the console's last line then
  // I2C transfers the firmware's master gave up on, by the guard that ended
  // the wait.
  uint64_t i2cGivenUpByWakeUps = 0;
  uint64_t i2cGivenUpByTime = 0;
  // The longest stretch without a pass: between two passes, from the last
  // one to the end of the run, or before the first one beyond the longest
  // join wait. `stretchesWithoutPass` counts those above kLongestPassGap.
  Nanos longestWithoutPass = 0;
  Nanos longestWithoutPassFrom = 0;
  uint64_t stretchesWithoutPass = 0;

  // Over the passes that reported a level.
  uint64_t levels = 0;
  double batteryMin = 0, batteryMean = 0, batteryMax = 0, batteryFinal = 0;
  // Over the passes with energy (duty cycle above 0).
  uint64_t dutyCycles = 0;
  unsigned dutyMin = 0, dutyMax = 0;
  double dutyMean = 0;

  Nanos em0 = 0, em1 = 0, em2 = 0;
  Nanos radioRx = 0, radioTx = 0, radioReady = 0, radioSleep = 0, radioOff = 0;
  double chargeMicroCoulombs = 0;
  double energyMicroJoules = 0;
  double modelMicroJoules = 0;  // what the firmware's model charged for the passes
};

// A pass starts every minute; a longer stretch without one than this is
// reported on stderr.
inline constexpr Nanos kLongestPassGap = 2 * kMinute;
// The node's first pass comes at most this long after power-up (its join
// wait for a SYNC, then the rest of a second).
inline constexpr Nanos kLongestJoinWait = 30 * kMinute + kSecond;

// Accumulates the per-pass figures.
class RunStatsCollector {
 public:
  void onPassBegin(Nanos at);
  // guard: VELKOR_I2cGuard_t (0 the wake-up guard, 1 the time guard).
  void onI2cGivenUp(int guard);
  // The run ended at `end`: closes the last stretch without a pass.
  void onEnd(Nanos end);
  void onPassLevel(float battery, uint8_t dutyCycle);
  void onPassOutcome(bool sent, bool aggregated);
  // One complete console line (without CR LF). True for a CRC-error line.
  bool onConsoleLine(const std::string &line);
  void onNodeFrame(uint8_t type);
  void onHalt(Nanos at, const std::string &message);
  [[nodiscard]] RunStats &stats() { return stats_; }
  [[nodiscard]] const RunStats &stats() const { return stats_; }

 private:
  void stretchWithoutPass(Nanos from, Nanos to);

  RunStats stats_;
  Nanos lastPass_ = -1;
  double batterySum_ = 0;
  double dutySum_ = 0;
};

// The table. The host-time line appears only when hostSeconds >= 0.
void printRunSummary(const RunStats &stats, std::FILE *out);
// One line on the longest stretch without a pass when it exceeds
// kLongestPassGap; nothing otherwise.
void printPassGapWarning(const RunStats &stats, std::FILE *out);

// The same figures for programs: a CSV header line and one row (summary.csv),
// for tables across many runs. Times in nanoseconds, levels as the shortest
// decimal that reads back to the same double; the battery and duty-cycle
// fields are empty when no pass reported them. The host time is left out, so
// the file has the same bytes on every run of the same scenario and seed.
void writeRunSummaryCsv(const RunStats &stats, std::FILE *out);

// Energy as people read it: "512.300 mJ" below 10 J, "33.898 J" from there.
std::string formatEnergy(double microJoules);

// "[########......]  42%  153d 04:00:00 of 365d 00:00:00  2.9 d/s  ETA 1m12s"
// on one line, redrawn in place; enabled only for a terminal (the caller
// decides). The rate and the time left need the host clock.
class ProgressBar {
 public:
  ProgressBar(std::FILE *out, bool enabled, Nanos total) : out_(out), enabled_(enabled), total_(total) {}
  void setHostClock(double (*secondsSinceStart)()) { hostClock_ = secondsSinceStart; }
  void update(Nanos now);
  // Draws the bar where the run ended (100 % at its end) and ends the line.
  void finish(Nanos now);
  // Thousandths of the run done at now, from 0 to 1000, for any time and
  // total (no overflow for the longest runs).
  [[nodiscard]] static int permille(Nanos now, Nanos total);

 private:
  void draw(Nanos now, int permille);
  std::FILE *out_;
  bool enabled_;
  Nanos total_;
  int lastPermille_ = -1;
  double (*hostClock_)() = nullptr;
};

}  // namespace velkor::world
