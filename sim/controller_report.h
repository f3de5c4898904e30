// Controller report: how well a duty-cycle policy keeps the store at its
// 65 % target over a number of days.
//
// A policy turns the level of each pass into the duty cycle of that pass,
// the way the node's main cycle does: a pass whose level is not above 0 runs
// nothing and charges duty cycle 0 on the next pass; the first pass charges
// 10 %. The store is the bench copy of the firmware's model (store_model.h),
// so a run of the firmware's own controller at a harvest scale of 1 yields
// exactly the levels the node reports pass by pass. The controllers keep
// private state from reset and a program links one of them, so each
// controller run happens in a fresh process (velkor-report starts itself or
// velkor-report-lqt); fixed duty cycles need no process of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "store_model.h"

namespace velkor::world {

// One pass of a run.
struct PolicyPass {
  float level;      // level returned by the store model for the pass
  uint8_t dc;       // duty cycle the pass ran with (0: no energy)
  bool full;        // the store hit its cap in this pass
  float clipped;    // store units cut off by the cap
  float harvested;  // harvested power of the pass
};

struct PolicyRun {
  std::string name;
  std::vector<PolicyPass> passes;
};

// Runs `passes` passes with a controller (a function of the level) or a
// fixed duty cycle.
using Controller = uint8_t (*)(float level);
PolicyRun runController(const std::string &name, Controller controller, unsigned passes,
                        double harvestScale);
PolicyRun runFixed(uint8_t dutyCycle, unsigned passes, double harvestScale);

// The store's break-even fixed duty cycle: the largest fixed duty cycle
// (4..99 %) whose first day leaves at least the store it started with,
// found by bisection; 0 when not even 4 % does. It is a baseline, not the
// energy-neutral duty cycle of the harvest (below): the cap of a full store
// throws some of the harvest away.
uint8_t breakEvenFixedDutyCycle(double harvestScale);

// Mean duty cycle (%) at which a pass consumes what the day's profile
// harvests on average: the energy-neutral bound of the harvest.
double neutralDutyCycleBound(double harvestScale);

struct PolicyMetrics {
  unsigned passes = 0;
  double rmsDeviation = 0;       // RMS of (level - 0.65)
  double meanAbsDeviation = 0;   // mean |level - 0.65|
  double shareNearTarget = 0;    // share of passes with |level - 0.65| <= 0.05
  unsigned passesAtFloor = 0;    // passes run at 4 % (reading aggregated)
  unsigned passesWithoutEnergy = 0;
  unsigned minutesFull = 0;      // passes in which the store hit its cap
  double wastedUnits = 0;        // store units cut off by the cap
  double meanDutyCycle = 0;      // %
  double dutyCycleStdDev = 0;    // %
  double minLevel = 0;
  double maxLevel = 0;
};
// The figures of the passes from firstPass on (0: the whole run), so that a
// report can leave the start-up transient out.
PolicyMetrics measure(const PolicyRun &run, std::size_t firstPass = 0);

// The series of a run as text, one pass per line ("level_bits dc"), for
// handing a run from a child process to the report.
void writeSeries(const PolicyRun &run, std::FILE *out);
bool readSeries(std::FILE *in, PolicyRun &run, std::string &error);

// The side-by-side table.
struct ReportHeader {
  std::string scenario;
  unsigned days;
  double harvestScale;
  // Days left out at the start of every run: the figures cover days
  // skipDays + 1 to days.
  unsigned skipDays = 0;
};
void printReport(const ReportHeader &header, const std::vector<PolicyRun> &runs,
                 std::FILE *out);

}  // namespace velkor::world
