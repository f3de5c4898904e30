// Runs a built-in scenario for a given time with every recorder and
// instrument on, writing into a directory; the tools tests check the files.
// Usage: instrumented_run SCENARIO DURATION OUTDIR
// OUTDIR "-" runs with no recorder and no instrument (the baseline of the
// recorders' cost).
#include <cstdio>
#include <string>

#include "builtin_scenarios.h"
#include "instruments.h"
#include "scenario.h"
#include "world.h"
#include "../support/help_request.h"

int main(int argc, char **argv) {
  if (velkor::helpers::helpRequested(argc, argv)) {
    return velkor::helpers::printHelp(
        "usage: instrumented_run SCENARIO DURATION OUTDIR\n"
        "  runs a built-in scenario with every recorder and instrument into OUTDIR\n"
        "  (OUTDIR \"-\": no recorder, no instrument)\n");
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SCENARIO DURATION OUTDIR\n", argv[0]);
    return 2;
  }
  auto scenario = velkor::world::builtinScenario(argv[1]);
  std::string error;
  const auto duration = velkor::world::parseDuration(argv[2], error);
  if (!scenario || !duration) {
    std::fprintf(stderr, "bad scenario or duration: %s\n", error.c_str());
    return 2;
  }
  scenario->duration = *duration;
  const std::string out = argv[3];
  velkor::world::WorldOptions options;
  if (out != "-") options.outputDirectory = out;
  static velkor::world::World world(*scenario, options);
  if (out == "-") world.run();
  if (!world.openRecorders(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  velkor::world::InstrumentOptions instrumentOptions;
  instrumentOptions.outputDirectory = argv[3];
  instrumentOptions.summary = stdout;
  static velkor::world::Instruments instruments(instrumentOptions);
  if (!instruments.open(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  instruments.attach(world);
  world.run();
}
