#include "hourly_recorder.h"

#include <cinttypes>
#include <cstdio>

#include "store_model.h"

namespace velkor::world {

bool HourlyRecorder::open(const std::string &path) {
  if (!file_.open(path)) return false;
  file_.write(kHeader, std::char_traits<char>::length(kHeader));
  return true;
}

void HourlyRecorder::reach(Nanos at) {
  const int64_t hour = at / kHour;
  while (hour_ < hour) writeRow();
}

void HourlyRecorder::writeRow() {
  char line[320];
  int n = std::snprintf(line, sizeof line, "%" PRId64 ",%" PRId64 ",%" PRIu64 ",", hour_,
                        hour_ * kHour, passes_);
  if (levels_ > 0) {
    const double count = static_cast<double>(levels_);
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                       "%.9g,%.9g,%.9g,%u,%.9g,%u,%.9g,", levelMin_, levelSum_ / count,
                       levelMax_, dutyMin_, dutySum_ / count, dutyMax_, harvestSum_ / count);
  } else {
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ",,,,,,,");
  }
  n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                     "%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "\n", windows_,
                     sent_, heard_ - heardBefore_, damaged_ - damagedBefore_, crcLines_);
  file_.write(line, static_cast<std::size_t>(n));
  ++rows_;
  ++hour_;
  passes_ = levels_ = windows_ = sent_ = crcLines_ = 0;
  levelSum_ = dutySum_ = harvestSum_ = 0;
  heardBefore_ = heard_;
  damagedBefore_ = damaged_;
}

void HourlyRecorder::onPassBegin(Nanos at, uint64_t heard, uint64_t damaged) {
  // What reached the receiver before this pass belongs to the hour that is
  // still open.
  heard_ = heard;
  damaged_ = damaged;
  reach(at);
  ++pass_;
  ++passes_;
}

void HourlyRecorder::onPassLevel(float battery, uint8_t dutyCycle) {
  const double level = battery;
  if (levels_ == 0) {
    levelMin_ = levelMax_ = level;
    dutyMin_ = dutyMax_ = dutyCycle;
  } else {
    if (level < levelMin_) levelMin_ = level;
    if (level > levelMax_) levelMax_ = level;
    if (dutyCycle < dutyMin_) dutyMin_ = dutyCycle;
    if (dutyCycle > dutyMax_) dutyMax_ = dutyCycle;
  }
  ++levels_;
  levelSum_ += level;
  dutySum_ += dutyCycle;
  harvestSum_ += static_cast<double>(harvestForPass(pass_));
}

void HourlyRecorder::onWindowOpen(Nanos at) {
  reach(at);
  ++windows_;
}

void HourlyRecorder::onNodeFrame(Nanos at) {
  reach(at);
  ++sent_;
}

void HourlyRecorder::onCrcErrorLine(Nanos at) {
  reach(at);
  ++crcLines_;
}

bool HourlyRecorder::close(Nanos end, uint64_t heard, uint64_t damaged) {
  if (file_.isOpen()) {
    heard_ = heard;
    damaged_ = damaged;
    reach(end);
    // The hour the run ended in, when it had begun.
    if (end > hour_ * kHour || rows_ == 0) writeRow();
  }
  return file_.close();
}

}  // namespace velkor::world
