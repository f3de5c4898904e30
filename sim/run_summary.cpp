#include "run_summary.h"

#include <charconv>
#include <cinttypes>
#include <system_error>
#include <vector>

namespace velkor::world {

namespace {

double seconds(Nanos t) { return static_cast<double>(t) / 1e9; }

std::string clock(Nanos t) {
  const int64_t s = t / 1'000'000'000;
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 "d %02" PRId64 ":%02" PRId64 ":%02" PRId64,
                s / 86400, (s / 3600) % 24, (s / 60) % 60, s % 60);
  return text;
}

// One field of summary.csv, quoted only when it has to be (a comma, a
// quote or a line break in it), doubled quotes inside.
std::string csvField(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string decimal(uint64_t value) { return std::to_string(value); }
std::string decimal(int64_t value) { return std::to_string(value); }

// Shortest text that reads back to the same double: exact and the same
// bytes on every machine.
std::string decimal(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  if (result.ec != std::errc()) return "nan";
  return std::string(text, result.ptr);
}

}  // namespace

void RunStatsCollector::onPassBegin(Nanos at) {
  ++stats_.passes;
  stretchWithoutPass(lastPass_ < 0 ? kLongestJoinWait : lastPass_, at);
  lastPass_ = at;
}

void RunStatsCollector::onI2cGivenUp(int guard) {
  if (guard == 0) {
    ++stats_.i2cGivenUpByWakeUps;
  } else {
    ++stats_.i2cGivenUpByTime;
  }
}

void RunStatsCollector::onEnd(Nanos end) {
  stretchWithoutPass(lastPass_ < 0 ? kLongestJoinWait : lastPass_, end);
}

void RunStatsCollector::stretchWithoutPass(Nanos from, Nanos to) {
  const Nanos length = to - from;
  if (length <= 0) return;
  if (length > stats_.longestWithoutPass) {
    stats_.longestWithoutPass = length;
    stats_.longestWithoutPassFrom = from;
  }
  if (length > kLongestPassGap) ++stats_.stretchesWithoutPass;
}

void RunStatsCollector::onPassLevel(float battery, uint8_t dutyCycle) {
  RunStats &s = stats_;
  const double level = battery;
  if (s.levels == 0) {
    s.batteryMin = s.batteryMax = level;
  } else {
    if (level < s.batteryMin) s.batteryMin = level;
    if (level > s.batteryMax) s.batteryMax = level;
  }
  ++s.levels;
  batterySum_ += level;
  s.batteryMean = batterySum_ / static_cast<double>(s.levels);
  s.batteryFinal = level;
  if (dutyCycle == 0) {
    ++s.passesWithoutEnergy;
    return;
  }
  if (s.dutyCycles == 0) {
    s.dutyMin = s.dutyMax = dutyCycle;
  } else {
    if (dutyCycle < s.dutyMin) s.dutyMin = dutyCycle;
    if (dutyCycle > s.dutyMax) s.dutyMax = dutyCycle;
  }
  ++s.dutyCycles;
  dutySum_ += dutyCycle;
  s.dutyMean = dutySum_ / static_cast<double>(s.dutyCycles);
}

void RunStatsCollector::onPassOutcome(bool sent, bool aggregated) {
  if (sent) ++stats_.passesSent;
  if (aggregated) ++stats_.passesAggregated;
}

void RunStatsCollector::onConsoleLine(const std::string &line) {
  if (line.find(" - DATA RX from: ") != std::string::npos ||
      line.find(" - init clk RX") != std::string::npos) {
    ++stats_.framesLogged;
  } else if (line.find("Pkt rxd - CRC Error") != std::string::npos) {
    ++stats_.crcErrors;
  }
}

void RunStatsCollector::onNodeFrame(uint8_t type) {
  if (type == 0) ++stats_.dataFramesSent;
  if (type == 1) ++stats_.syncFramesSent;
}

void printRunSummary(const RunStats &s, std::FILE *out) {
  const double total = s.simulated > 0 ? seconds(s.simulated) : 1.0;
  auto share = [total](Nanos t) { return 100.0 * seconds(t) / total; };
  std::fprintf(out, "velkor-sim: %s, %s simulated, %s\n", s.scenario.c_str(),
               clock(s.simulated).c_str(), s.ending.c_str());
  std::fprintf(out, "  passes                      %10" PRIu64 "\n", s.passes);
  std::fprintf(out, "    with data sent            %10" PRIu64 "\n", s.passesSent);
  std::fprintf(out, "    with data aggregated      %10" PRIu64 "\n", s.passesAggregated);
  std::fprintf(out, "    without energy            %10" PRIu64 "\n", s.passesWithoutEnergy);
  std::fprintf(out, "  frames sent: SYNC / DATA    %10" PRIu64 " / %" PRIu64 "\n",
               s.syncFramesSent, s.dataFramesSent);
  std::fprintf(out, "  frames received and logged  %10" PRIu64 "\n", s.framesLogged);
  std::fprintf(out, "  CRC errors                  %10" PRIu64 "\n", s.crcErrors);
  if (s.levels > 0) {
    std::fprintf(out, "  battery min/mean/max/final  %10.4f / %.4f / %.4f / %.4f\n", s.batteryMin,
                 s.batteryMean, s.batteryMax, s.batteryFinal);
  } else {
    std::fprintf(out, "  battery                     %10s\n", "no pass");
  }
  if (s.dutyCycles > 0) {
    std::fprintf(out, "  duty cycle min/mean/max     %8u %% / %.2f %% / %u %%\n", s.dutyMin,
                 s.dutyMean, s.dutyMax);
  } else {
    std::fprintf(out, "  duty cycle                  %10s\n", "no pass with energy");
  }
  std::fprintf(out, "  core EM0 / EM1 / EM2        %10.3f s (%.3f %%) / %.3f s (%.3f %%) / %.3f s (%.3f %%)\n",
               seconds(s.em0), share(s.em0), seconds(s.em1), share(s.em1), seconds(s.em2),
               share(s.em2));
  std::fprintf(out, "  radio RX / TX               %10.3f s / %.3f s\n", seconds(s.radioRx),
               seconds(s.radioTx));
  std::fprintf(out, "  radio ready / sleep / off   %10.3f s / %.3f s / %.3f s\n",
               seconds(s.radioReady), seconds(s.radioSleep), seconds(s.radioOff));
  std::fprintf(out, "  charge / energy drawn       %10.1f mC / %.1f mJ (firmware model: %.1f mJ)\n",
               s.chargeMicroCoulombs / 1000.0, s.energyMicroJoules / 1000.0,
               s.modelMicroJoules / 1000.0);
  std::fprintf(out, "  halts                       %10" PRIu64 "\n", s.halts);
  std::fprintf(out,
               "  I2C transfers given up      %10" PRIu64 " by the wake-up guard / %" PRIu64
               " by the time guard\n",
               s.i2cGivenUpByWakeUps, s.i2cGivenUpByTime);
  std::fprintf(out, "  longest time without a pass %10s\n", clock(s.longestWithoutPass).c_str());
  if (s.hostSeconds >= 0) {
    const double ratio = s.hostSeconds > 0 ? total / s.hostSeconds : 0.0;
    std::fprintf(out, "  host time                   %10.2f s (%.0fx real time)\n", s.hostSeconds,
                 ratio);
  }
}

void printPassGapWarning(const RunStats &s, std::FILE *out) {
  if (s.longestWithoutPass <= kLongestPassGap) return;
  std::fprintf(out,
               "velkor-sim: the node did not pass for %s from %s (%" PRIu64
               " stretch%s without a pass longer than 2 minutes)\n",
               clock(s.longestWithoutPass).c_str(), clock(s.longestWithoutPassFrom).c_str(),
               s.stretchesWithoutPass, s.stretchesWithoutPass == 1 ? "" : "es");
}

void writeRunSummaryCsv(const RunStats &s, std::FILE *out) {
  struct Field {
    const char *name;
    std::string value;
  };
  const bool levels = s.levels > 0;
  const bool duty = s.dutyCycles > 0;
  const auto ifLevels = [levels](double v) { return levels ? decimal(v) : std::string(); };
  const auto ifDuty = [duty](std::string v) { return duty ? v : std::string(); };
  const std::vector<Field> fields = {
      {"scenario", csvField(s.scenario)},
      {"ending", csvField(s.ending)},
      {"simulated_ns", decimal(int64_t{s.simulated})},
      {"passes", decimal(s.passes)},
      {"passes_sent", decimal(s.passesSent)},
      {"passes_aggregated", decimal(s.passesAggregated)},
      {"passes_without_energy", decimal(s.passesWithoutEnergy)},
      {"sync_sent", decimal(s.syncFramesSent)},
      {"data_sent", decimal(s.dataFramesSent)},
      {"frames_logged", decimal(s.framesLogged)},
      {"crc_errors", decimal(s.crcErrors)},
      {"halts", decimal(s.halts)},
      {"battery_passes", decimal(s.levels)},
      {"battery_min", ifLevels(s.batteryMin)},
      {"battery_mean", ifLevels(s.batteryMean)},
      {"battery_max", ifLevels(s.batteryMax)},
      {"battery_final", ifLevels(s.batteryFinal)},
      {"duty_passes", decimal(s.dutyCycles)},
      {"duty_min", ifDuty(decimal(uint64_t{s.dutyMin}))},
      {"duty_mean", ifDuty(decimal(s.dutyMean))},
      {"duty_max", ifDuty(decimal(uint64_t{s.dutyMax}))},
      {"em0_ns", decimal(int64_t{s.em0})},
      {"em1_ns", decimal(int64_t{s.em1})},
      {"em2_ns", decimal(int64_t{s.em2})},
      {"radio_rx_ns", decimal(int64_t{s.radioRx})},
      {"radio_tx_ns", decimal(int64_t{s.radioTx})},
      {"radio_ready_ns", decimal(int64_t{s.radioReady})},
      {"radio_sleep_ns", decimal(int64_t{s.radioSleep})},
      {"radio_off_ns", decimal(int64_t{s.radioOff})},
      {"charge_uc", decimal(s.chargeMicroCoulombs)},
      {"energy_uj", decimal(s.energyMicroJoules)},
      {"model_uj", decimal(s.modelMicroJoules)},
      {"i2c_given_up_wake_ups", decimal(s.i2cGivenUpByWakeUps)},
      {"i2c_given_up_time", decimal(s.i2cGivenUpByTime)},
      {"longest_without_pass_ns", decimal(int64_t{s.longestWithoutPass})},
  };
  std::string header;
  std::string row;
  for (const Field &f : fields) {
    if (!header.empty()) {
      header += ',';
      row += ',';
    }
    header += f.name;
    row += f.value;
  }
  std::fprintf(out, "%s\n%s\n", header.c_str(), row.c_str());
}

void ProgressBar::update(Nanos now) {
  if (!enabled_ || total_ <= 0) return;
  const int permille = static_cast<int>(now >= total_ ? 1000 : (now * 1000) / total_);
  if (permille == lastPermille_) return;
  lastPermille_ = permille;
  constexpr int kWidth = 30;
  char bar[kWidth + 1];
  const int filled = permille * kWidth / 1000;
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(out_, "\r[%s] %3d%%  %s of %s", bar, permille / 10, clock(now).c_str(),
               clock(total_).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!drawn_) return;
  std::fprintf(out_, "\r%*s\r", 70, "");
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace velkor::world
