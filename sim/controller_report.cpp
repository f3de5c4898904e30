#include "controller_report.h"

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstddef>

namespace velkor::world {

namespace {

constexpr uint8_t kFirstPassDutyCycle = 10;
constexpr uint8_t kFloorDutyCycle = 4;
constexpr uint8_t kHighestDutyCycle = 99;
constexpr double kTarget = 0.65;
constexpr double kNearTarget = 0.05;

template <typename Decide>
PolicyRun runPolicy(const std::string &name, unsigned passes, double harvestScale,
                    Decide decide) {
  PolicyRun run{name, {}};
  run.passes.reserve(passes);
  StoreModel store(harvestScale);
  uint8_t previous = kFirstPassDutyCycle;
  for (unsigned i = 0; i < passes; ++i) {
    const StoreStep step = store.step(previous);
    uint8_t dc = 0;
    if (step.level > 0.0f) dc = decide(step.level);
    run.passes.push_back(PolicyPass{step.level, dc, step.full, step.clipped, step.harvested});
    previous = dc;
  }
  return run;
}

}  // namespace

PolicyRun runController(const std::string &name, Controller controller, unsigned passes,
                        double harvestScale) {
  return runPolicy(name, passes, harvestScale, controller);
}

PolicyRun runFixed(uint8_t dutyCycle, unsigned passes, double harvestScale) {
  return runPolicy("fixed " + std::to_string(dutyCycle) + " %", passes, harvestScale,
                   [dutyCycle](float) { return dutyCycle; });
}

namespace {

// Energy-neutral over the first day: the store ends the day with at least
// what it started with, and no pass of the day finds it empty.
bool keepsFirstDay(uint8_t dutyCycle, double harvestScale) {
  StoreModel store(harvestScale);
  const float start = store.energy();
  uint8_t previous = kFirstPassDutyCycle;
  for (unsigned i = 0; i < kPassesPerDay; ++i) {
    const StoreStep step = store.step(previous);
    if (step.level <= 0.0f) return false;
    previous = dutyCycle;
  }
  return store.energy() >= start;
}

}  // namespace

uint8_t breakEvenFixedDutyCycle(double harvestScale) {
  if (!keepsFirstDay(kFloorDutyCycle, harvestScale)) return 0;
  if (keepsFirstDay(kHighestDutyCycle, harvestScale)) return kHighestDutyCycle;
  uint8_t good = kFloorDutyCycle;  // keeps the day
  uint8_t bad = kHighestDutyCycle;  // does not
  while (bad - good > 1) {
    const auto middle = static_cast<uint8_t>((good + bad) / 2);
    if (keepsFirstDay(middle, harvestScale)) {
      good = middle;
    } else {
      bad = middle;
    }
  }
  return good;
}

double neutralDutyCycleBound(double harvestScale) {
  double harvested = 0;
  for (const uint16_t entry : harvestProfile()) {
    harvested += static_cast<double>(entry) * kStoreHarvestFactor * harvestScale;
  }
  harvested /= static_cast<double>(kProfileEntries);
  const double dc = (harvested - kStoreSleepPower) / (kStoreActivePower - kStoreSleepPower);
  return 100.0 * std::fmin(1.0, std::fmax(0.0, dc));
}

PolicyMetrics measure(const PolicyRun &run, std::size_t firstPass) {
  PolicyMetrics m;
  if (firstPass >= run.passes.size()) return m;
  const auto first = run.passes.begin() + static_cast<std::ptrdiff_t>(firstPass);
  m.passes = static_cast<unsigned>(run.passes.end() - first);
  double squares = 0, absolute = 0, dcSum = 0, dcSquares = 0;
  unsigned near = 0;
  m.minLevel = 1;
  m.maxLevel = 0;
  for (auto it = first; it != run.passes.end(); ++it) {
    const PolicyPass &p = *it;
    const double level = p.level;
    const double deviation = level - kTarget;
    squares += deviation * deviation;
    absolute += std::fabs(deviation);
    if (std::fabs(deviation) <= kNearTarget) ++near;
    if (p.dc == 0) {
      ++m.passesWithoutEnergy;
    } else if (p.dc <= kFloorDutyCycle) {
      ++m.passesAtFloor;
    }
    if (p.full) {
      ++m.minutesFull;
      m.wastedUnits += p.clipped;
    }
    dcSum += p.dc;
    dcSquares += static_cast<double>(p.dc) * p.dc;
    m.minLevel = std::fmin(m.minLevel, level);
    m.maxLevel = std::fmax(m.maxLevel, level);
  }
  const double n = m.passes;
  m.rmsDeviation = std::sqrt(squares / n);
  m.meanAbsDeviation = absolute / n;
  m.shareNearTarget = near / n;
  m.meanDutyCycle = dcSum / n;
  m.dutyCycleStdDev = std::sqrt(std::fmax(0.0, dcSquares / n - m.meanDutyCycle * m.meanDutyCycle));
  return m;
}

void writeSeries(const PolicyRun &run, std::FILE *out) {
  std::fprintf(out, "run %s\n", run.name.c_str());
  for (const PolicyPass &p : run.passes) {
    std::fprintf(out, "%08" PRIx32 " %u %u %08" PRIx32 " %08" PRIx32 "\n",
                 std::bit_cast<uint32_t>(p.level), p.dc, p.full ? 1U : 0U,
                 std::bit_cast<uint32_t>(p.clipped), std::bit_cast<uint32_t>(p.harvested));
  }
  std::fprintf(out, "end %zu\n", run.passes.size());
}

bool readSeries(std::FILE *in, PolicyRun &run, std::string &error) {
  char line[256];
  if (std::fgets(line, sizeof line, in) == nullptr || std::string(line).rfind("run ", 0) != 0) {
    error = "series does not start with 'run NAME'";
    return false;
  }
  std::string name(line + 4);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  run.name = name;
  run.passes.clear();
  while (std::fgets(line, sizeof line, in) != nullptr) {
    size_t count = 0;
    if (std::sscanf(line, "end %zu", &count) == 1) {
      if (count != run.passes.size()) {
        error = "series of " + std::to_string(run.passes.size()) + " passes, announced " +
                std::to_string(count);
        return false;
      }
      return true;
    }
    uint32_t level = 0, clipped = 0, harvested = 0;
    unsigned dc = 0, full = 0;
    if (std::sscanf(line, "%" SCNx32 " %u %u %" SCNx32 " %" SCNx32, &level, &dc, &full,
                    &clipped, &harvested) != 5 ||
        dc > 100 || full > 1) {
      error = "bad series line: " + std::string(line);
      return false;
    }
    run.passes.push_back(PolicyPass{std::bit_cast<float>(level), static_cast<uint8_t>(dc),
                                    full == 1, std::bit_cast<float>(clipped),
                                    std::bit_cast<float>(harvested)});
  }
  error = "series ends without 'end'";
  return false;
}

void printReport(const ReportHeader &header, const std::vector<PolicyRun> &runs,
                 std::FILE *out) {
  std::vector<PolicyMetrics> metrics;
  metrics.reserve(runs.size());
  const std::size_t firstPass = static_cast<std::size_t>(header.skipDays) * kPassesPerDay;
  for (const PolicyRun &run : runs) metrics.push_back(measure(run, firstPass));
  const double bound = neutralDutyCycleBound(header.harvestScale);

  if (header.skipDays == 0) {
    std::fprintf(out, "controller report: %s, %u day%s, harvest x%.2f\n", header.scenario.c_str(),
                 header.days, header.days == 1 ? "" : "s", header.harvestScale);
  } else {
    std::fprintf(out, "controller report: %s, days %u-%u of %u (the first %u left out), "
                 "harvest x%.2f\n",
                 header.scenario.c_str(), header.skipDays + 1, header.days, header.days,
                 header.skipDays, header.harvestScale);
  }
  std::fprintf(out, "target level 0.65; energy-neutral duty cycle of the harvest %.1f %%\n\n",
               bound);
  const int labelWidth = 34;
  const int columnWidth = 22;
  std::fprintf(out, "%-*s", labelWidth, "");
  for (const PolicyRun &run : runs) std::fprintf(out, "%*s", columnWidth, run.name.c_str());
  std::fprintf(out, "\n");

  auto row = [&](const char *label, auto value) {
    std::fprintf(out, "%-*s", labelWidth, label);
    for (const PolicyMetrics &m : metrics) {
      char cell[64];
      value(m, cell, sizeof cell);
      std::fprintf(out, "%*s", columnWidth, cell);
    }
    std::fprintf(out, "\n");
  };
  row("level RMS deviation from 0.65", [](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%.4f", m.rmsDeviation);
  });
  row("level mean |deviation|", [](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%.4f", m.meanAbsDeviation);
  });
  row("passes within 0.65 +/- 0.05", [](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%.1f %%", 100.0 * m.shareNearTarget);
  });
  row("level min .. max", [](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%.3f..%.3f", m.minLevel, m.maxLevel);
  });
  row("passes at the 4 % floor", [](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%u", m.passesAtFloor);
  });
  row("passes without energy", [](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%u", m.passesWithoutEnergy);
  });
  row("minutes at a full store", [](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%u", m.minutesFull);
  });
  row("energy wasted at the cap (units)", [](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%.1f", m.wastedUnits);
  });
  row("mean duty cycle", [bound](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%.2f %% (%.0f%%)", m.meanDutyCycle,
                  bound > 0 ? 100.0 * m.meanDutyCycle / bound : 0.0);
  });
  row("duty cycle standard deviation", [](const PolicyMetrics &m, char *c, size_t n) {
    std::snprintf(c, n, "%.2f %%", m.dutyCycleStdDev);
  });
  std::fprintf(out,
               "\n(mean duty cycle in brackets: share of the energy-neutral bound; one store "
               "unit is 1000 power-unit-seconds;\n break-even fixed: the largest fixed duty "
               "cycle that ends the first day with at least the store's starting content)\n");
}

}  // namespace velkor::world
