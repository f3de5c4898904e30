// velkor-qemu: the node's firmware with the simulated chip and its world,
// on the Cortex-M3 of QEMU's mps2-an385 board.
//
//   qemu-system-arm -M mps2-an385 -nographic -kernel velkor-qemu.elf
//     -semihosting-config enable=on,target=native,arg=velkor-qemu,arg=--out,arg=DIR
//
// Command line (through semihosting): [--builtin NAME] [--out DIR]. NAME is
// one of the built-in scenarios, "qemu-parity" by default; DIR must exist
// and receives console.log, passes.csv and frames.pcap on the host side,
// through semihosting. The exit status is the run's, as with velkor-sim.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "builtin_scenarios.h"
#include "semihosting.h"
#include "world.h"

namespace {

constexpr int kExitUsage = 64;
constexpr int kMaxWords = 16;
constexpr const char *kDefaultScenario = "qemu-parity";

struct Options {
  std::string scenario = kDefaultScenario;
  std::string outputDirectory;
  // This image's ELF file, for the names of the firmware's functions.
  std::string image;
};

bool parseCommandLine(Options &options) {
  static char storage[1024];
  char *words[kMaxWords];
  const int count = velkor_qemu_command_line(storage, sizeof storage, words, kMaxWords);
  // words[0] is the program name.
  for (int i = 1; i < count; ++i) {
    const bool hasValue = i + 1 < count;
    if (std::strcmp(words[i], "--builtin") == 0 && hasValue) {
      options.scenario = words[++i];
    } else if (std::strcmp(words[i], "--out") == 0 && hasValue) {
      options.outputDirectory = words[++i];
    } else if (std::strcmp(words[i], "--image") == 0 && hasValue) {
      options.image = words[++i];
    } else {
      std::fprintf(stderr, "velkor-qemu: unknown or incomplete argument '%s'\n", words[i]);
      std::fprintf(stderr, "usage: velkor-qemu [--builtin NAME] [--out DIR] [--image ELF]\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  Options options;
  if (!parseCommandLine(options)) {
    return kExitUsage;
  }
  const std::optional<velkor::world::Scenario> scenario =
      velkor::world::builtinScenario(options.scenario);
  if (!scenario) {
    std::fprintf(stderr, "velkor-qemu: no built-in scenario '%s'; there are:",
                 options.scenario.c_str());
    for (const auto &builtin : velkor::world::builtinScenarios()) {
      std::fprintf(stderr, " %s", builtin.name);
    }
    std::fprintf(stderr, "\n");
    return kExitUsage;
  }

  velkor::world::WorldOptions worldOptions;
  worldOptions.outputDirectory = options.outputDirectory;
  worldOptions.programImage = options.image;
  // One world for the whole run. The process exits from inside the
  // firmware's last platform call, so the world is never destroyed (as a
  // local of main is not, on the host).
  auto *world = new velkor::world::World(*scenario, worldOptions);
  std::string error;
  if (!world->openRecorders(error)) {
    std::fprintf(stderr, "velkor-qemu: %s\n", error.c_str());
    return velkor::world::kExitCannotWrite;
  }
  world->run();
}
