#include "run_summary.h"

#include "csv_field.h"

#include <charconv>
#include <cinttypes>
#include <system_error>
#include <vector>

namespace velkor::world {

namespace {

double seconds(Nanos t) { return static_cast<double>(t) / 1e9; }

// "0d 00:00:01.250": to the millisecond.
std::string preciseClock(Nanos t) {
  const int64_t s = t / 1'000'000'000;
  char text[64];
  std::snprintf(text, sizeof text,
                "%" PRId64 "d %02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, s / 86400,
                (s / 3600) % 24, (s / 60) % 60, s % 60, (t % 1'000'000'000) / 1'000'000);
  return text;
}

// "1m12s", "3h05m", "2d04h": the host time a run still needs.
std::string shortDuration(double seconds) {
  const auto s = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%" PRId64 "s", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%" PRId64 "m%02" PRId64 "s", s / 60, s % 60);
  } else if (s < 86400) {
    std::snprintf(text, sizeof text, "%" PRId64 "h%02" PRId64 "m", s / 3600, (s / 60) % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 "d%02" PRId64 "h", s / 86400, (s / 3600) % 24);
  }
  return text;
}

std::string clock(Nanos t) {
  const int64_t s = t / 1'000'000'000;
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 "d %02" PRId64 ":%02" PRId64 ":%02" PRId64,
                s / 86400, (s / 3600) % 24, (s / 60) % 60, s % 60);
  return text;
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

bool RunStatsCollector::onConsoleLine(const std::string &line) {
  if (line.find(" - DATA RX from: ") != std::string::npos ||
      line.find(" - init clk RX") != std::string::npos) {
    ++stats_.framesLogged;
  } else if (line.find("Pkt rxd - CRC Error") != std::string::npos) {
    ++stats_.crcErrorLines;
    return true;
  }
  return false;
}

void RunStatsCollector::onHalt(Nanos at, const std::string &message) {
  if (stats_.halts++ == 0) {
    stats_.haltAt = at;
    stats_.haltMessage = message;
  }
}

void RunStatsCollector::onNodeFrame(uint8_t type) {
  if (type == 0) ++stats_.dataFramesSent;
  if (type == 1) ++stats_.syncFramesSent;
}

void printRunSummary(const RunStats &s, std::FILE *out) {
  const double total = s.simulated > 0 ? seconds(s.simulated) : 1.0;
  auto share = [total](Nanos t) { return 100.0 * seconds(t) / total; };
  std::fprintf(out, "%s: %s, %s simulated, %s\n", s.program.c_str(), s.scenario.c_str(),
               clock(s.simulated).c_str(), s.ending.c_str());
  if (!s.controller.empty()) {
    std::fprintf(out, "  controller                  %10s\n", s.controller.c_str());
  }
  std::fprintf(out, "  passes                      %10" PRIu64 "\n", s.passes);
  std::fprintf(out, "    with data sent            %10" PRIu64 "\n", s.passesSent);
  std::fprintf(out, "    with data aggregated      %10" PRIu64 "\n", s.passesAggregated);
  std::fprintf(out, "    without energy            %10" PRIu64 "\n", s.passesWithoutEnergy);
  std::fprintf(out, "  frames sent: SYNC / DATA    %10" PRIu64 " / %" PRIu64 "\n",
               s.syncFramesSent, s.dataFramesSent);
  std::fprintf(out, "  frames heard by the node    %10" PRIu64 "\n", s.framesHeard);
  std::fprintf(out, "    damaged (bad CRC)         %10" PRIu64 "\n", s.framesDamaged);
  std::fprintf(out, "  frames lost to collisions   %10" PRIu64 "\n", s.collisions);
  std::fprintf(out, "  frames lost on the link     %10" PRIu64 "\n", s.framesLost);
  std::fprintf(out, "  frames received and logged  %10" PRIu64 "\n", s.framesLogged);
  std::fprintf(out, "  CRC-error lines printed     %10" PRIu64 "\n", s.crcErrorLines);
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
  std::fprintf(out, "  charge / energy drawn       %10.1f mC / %s (firmware model: %s)\n",
               s.chargeMicroCoulombs / 1000.0, formatEnergy(s.energyMicroJoules).c_str(),
               formatEnergy(s.modelMicroJoules).c_str());
  std::fprintf(out, "  halts                       %10" PRIu64 "\n", s.halts);
  if (s.halts > 0) {
    std::fprintf(out, "    first halt at             %s: %s\n", preciseClock(s.haltAt).c_str(),
                 s.haltMessage.c_str());
  }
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
               "%s: the node did not pass for %s from %s (%" PRIu64
               " stretch%s without a pass longer than 2 minutes)\n",
               s.program.c_str(), clock(s.longestWithoutPass).c_str(),
               clock(s.longestWithoutPassFrom).c_str(),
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
      {"crc_error_lines", decimal(s.crcErrorLines)},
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
      {"controller", csvField(s.controller)},
      {"frames_heard", decimal(s.framesHeard)},
      {"frames_damaged", decimal(s.framesDamaged)},
      {"collisions", decimal(s.collisions)},
      {"frames_lost", decimal(s.framesLost)},
      {"halt_ns", s.halts > 0 ? decimal(int64_t{s.haltAt}) : std::string()},
      {"stretches_without_pass", decimal(s.stretchesWithoutPass)},
      {"halt_message", csvField(s.haltMessage)},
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

std::string formatEnergy(double microJoules) {
  char text[48];
  if (microJoules >= 10e6 || microJoules <= -10e6) {
    std::snprintf(text, sizeof text, "%.3f J", microJoules / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3f mJ", microJoules / 1e3);
  }
  return text;
}

int ProgressBar::permille(Nanos now, Nanos total) {
  if (total <= 0 || now >= total) return 1000;
  if (now <= 0) return 0;
  // long double holds every int64 exactly: no product that could overflow.
  const long double share = static_cast<long double>(now) / static_cast<long double>(total);
  const auto p = static_cast<int>(share * 1000.0L);
  return p < 0 ? 0 : (p > 1000 ? 1000 : p);
}

void ProgressBar::update(Nanos now) {
  if (!enabled_ || total_ <= 0) return;
  const int p = permille(now, total_);
  if (p == lastPermille_) return;
  draw(now, p);
}

void ProgressBar::draw(Nanos now, int p) {
  lastPermille_ = p;
  constexpr int kWidth = 30;
  char bar[kWidth + 1];
  const int filled = p * kWidth / 1000;
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::string speed;
  if (hostClock_ != nullptr) {
    const double host = hostClock_();
    if (host > 0 && now > 0) {
      const double rate = seconds(now) / host;  // simulated seconds per host second
      char text[64];
      if (rate >= 86400.0) {
        std::snprintf(text, sizeof text, "  %.1f d/s", rate / 86400.0);
      } else {
        std::snprintf(text, sizeof text, "  %.1f h/s", rate / 3600.0);
      }
      speed = text;
      if (now < total_) speed += "  ETA " + shortDuration(seconds(total_ - now) / rate);
    }
  }
  // Clear to the end of the line: the text may get shorter.
  std::fprintf(out_, "\r[%s] %3d%%  %s of %s%s\033[K", bar, p / 10, clock(now).c_str(),
               clock(total_).c_str(), speed.c_str());
  std::fflush(out_);
}

void ProgressBar::finish(Nanos now) {
  if (!enabled_ || total_ <= 0) return;
  draw(now, permille(now, total_));
  std::fprintf(out_, "\n");
  std::fflush(out_);
}

}  // namespace velkor::world
