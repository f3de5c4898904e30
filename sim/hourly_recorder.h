// hourly.csv: a long run hour by hour, small enough for a simulated year
// (8,760 rows), for the plots of runs too long to draw pass by pass.
//
//   hour,t_ns,passes,level_min,level_mean,level_max,duty_min,duty_mean,
//   duty_max,harvested_mean,windows,frames_sent,frames_heard,
//   frames_damaged,crc_error_lines
//
// hour counts from 0 at power-up and t_ns is its start. The level, duty
// cycle and harvest figures are over the passes that began in the hour and
// reported a level (empty when none did); harvested_mean is the power the
// firmware's model added per pass. windows: activity windows opened (LED 7
// on); frames_sent: the node's frames put on the air; frames_heard and
// frames_damaged: frames that reached the node's receiver, and those of
// them with a bad CRC, counted at the start of each pass (a frame counts in
// the hour of the last pass begun before it); crc_error_lines: "Pkt rxd - CRC Error" lines.
// Every hour of the run has its row, the one the run ended in included.
#pragma once

#include <cstdint>
#include <string>

#include "recorders.h"
#include "scenario.h"

namespace velkor::world {

class HourlyRecorder {
 public:
  static constexpr const char *kHeader =
      "hour,t_ns,passes,level_min,level_mean,level_max,duty_min,duty_mean,duty_max,"
      "harvested_mean,windows,frames_sent,frames_heard,frames_damaged,crc_error_lines\n";

  bool open(const std::string &path);
  // heard and damaged: the node receiver's totals so far.
  void onPassBegin(Nanos at, uint64_t heard, uint64_t damaged);
  void onPassLevel(float battery, uint8_t dutyCycle);
  void onWindowOpen(Nanos at);
  void onNodeFrame(Nanos at);
  void onCrcErrorLine(Nanos at);
  // Writes the rows up to the hour of `end`, then closes the file.
  bool close(Nanos end, uint64_t heard, uint64_t damaged);
  [[nodiscard]] const OutputFile &file() const { return file_; }
  [[nodiscard]] uint64_t rows() const { return rows_; }

 private:
  void reach(Nanos at);
  void writeRow();

  OutputFile file_;
  int64_t hour_ = 0;
  uint64_t rows_ = 0;
  uint64_t pass_ = 0;  // number of the latest pass, from 1
  uint64_t passes_ = 0;
  uint64_t levels_ = 0;
  double levelMin_ = 0, levelMax_ = 0, levelSum_ = 0;
  unsigned dutyMin_ = 0, dutyMax_ = 0;
  double dutySum_ = 0;
  double harvestSum_ = 0;
  uint64_t windows_ = 0;
  uint64_t sent_ = 0;
  uint64_t crcLines_ = 0;
  uint64_t heard_ = 0, damaged_ = 0;            // totals at the latest sample
  uint64_t heardBefore_ = 0, damagedBefore_ = 0;  // totals when the hour's row began
};

}  // namespace velkor::world
