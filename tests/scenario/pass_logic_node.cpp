// The node's firmware with a scripted energy model and controller in place
// of the built-in ones, in the simulated world: the main cycle's pass logic
// (aggregation at duty cycle 4, passes without energy, a SYNC request
// waiting for a pass with energy) under battery levels and duty cycles the
// harvest profile never produces. Everything else is the real firmware:
// main, radio, protocol, I2C master and sensor driver.
//
// Usage: pass_logic_node DIR
// Writes console.log, frames.pcap, passes.csv and energy_calls.csv (the
// duty cycle handed to the energy model in each pass) into DIR.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "duty_cycling.h"
#include "energy_harvesting.h"
#include "scenario.h"
#include "sim_kernel.h"
#include "sim_trace.h"
#include "world.h"
#include "../support/help_request.h"

using namespace velkor::world;

namespace {

// The climates the passes read, one per letter; the temperatures below zero
// show the aggregate's truncation towards zero.
constexpr Climate kA{31.7, -10.3};
constexpr Climate kB{55.2, 5.1};
constexpr Climate kC{72.9, -0.7};
constexpr Climate kD{44.4, 12.0};
constexpr Climate kE{63.3, 30.0};

struct ScriptedPass {
  float battery;
  uint8_t dutyCycle;
  Climate climate;
};

// Pass n (from 1) runs with script[n - 1]; later passes with the last entry.
// The clock was set by a SYNC, so its 30th minute boundary opens pass 31
// with a SYNC request, and its 60th opens pass 61.
std::vector<ScriptedPass> makeScript() {
  std::vector<ScriptedPass> s = {
      {0.5F, 50, kA}, {0.5F, 50, kB}, {0.5F, 50, kC}, {0.5F, 50, kD},  // 1-4 send
      {0.1F, 4, kA},  {0.1F, 4, kB},  {0.1F, 4, kC},                   // 5-7 kept
      {0.5F, 50, kD},                                                  // 8 sends the aggregate
      {0.5F, 50, kE},                                                  // 9 sends its own
      {0.1F, 4, kA},                                                   // 10 starts anew
      {0.0F, 77, kE},                                                  // 11 no energy
      {0.5F, 50, kB},                                                  // 12 sends (A + B) / 2
  };
  while (s.size() < 30) s.push_back({0.5F, 50, kC});
  s.push_back({0.0F, 77, kC});  // 31: SYNC due, no energy
  s.push_back({-1.0F, 77, kC});  // 32: below zero, no energy either
  s.push_back({0.5F, 50, kD});   // 33: serves the SYNC request
  while (s.size() < 60) s.push_back({0.5F, 50, kC});
  s.push_back({0.1F, 4, kA});    // 61: SYNC due and duty cycle 4
  s.push_back({0.5F, 50, kE});   // 62: sends (A + E) / 2
  return s;
}

const std::vector<ScriptedPass> &script() {
  static const std::vector<ScriptedPass> s = makeScript();
  return s;
}

uint64_t passNumber = 0;  // of the pass running, from its LED 7 on
std::vector<unsigned> energyCalls;

const ScriptedPass &currentPass() {
  const auto &s = script();
  const std::size_t i = passNumber == 0 ? 0 : static_cast<std::size_t>(passNumber - 1);
  return s[i < s.size() ? i : s.size() - 1];
}

class ScriptedEnvironment final : public Environment {
 public:
  [[nodiscard]] Climate climateAt(Nanos) const override { return currentPass().climate; }
};

std::string outputDirectory;

void writeEnergyCalls(void *, velkor::sim::RunEnd) {
  std::FILE *f = std::fopen((outputDirectory + "/energy_calls.csv").c_str(), "wb");
  if (f == nullptr) return;
  std::fprintf(f, "pass,duty_cycle\n");
  for (std::size_t i = 0; i < energyCalls.size(); ++i) {
    std::fprintf(f, "%zu,%u\n", i + 1, energyCalls[i]);
  }
  std::fclose(f);
}

}  // namespace

// The energy model and the controller, scripted.
extern "C" float ENERGY_HARVESTING_getBatteryLevel(uint8_t duty_cycle) {
  energyCalls.push_back(duty_cycle);
  return currentPass().battery;
}

extern "C" uint8_t DUTY_CYCLING_GetDC(float bat_level) {
  (void)bat_level;
  return currentPass().dutyCycle;
}

int main(int argc, char **argv) {
  if (velkor::helpers::helpRequested(argc, argv)) {
    return velkor::helpers::printHelp(
        "usage: pass_logic_node DIR\n"
        "  runs the node with a scripted energy model and controller, its outputs in DIR\n");
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 64;
  }
  outputDirectory = argv[1];
  std::filesystem::create_directories(outputDirectory);

  Scenario scenario;
  scenario.name = "pass-logic";
  scenario.duration = 65 * kMinute;
  scenario.syncs.push_back({.at = 10 * kSecond, .time = 1420070410, .src = 2});

  static ScriptedEnvironment environment;
  WorldOptions options;
  options.outputDirectory = outputDirectory;
  options.environment = &environment;
  static World world(scenario, options);
  std::string error;
  if (!world.openRecorders(error)) {
    std::fprintf(stderr, "pass_logic_node: %s\n", error.c_str());
    return 73;
  }

  velkor::sim::TraceObserver observer;
  observer.passBegin = [](void *, velkor::sim::Nanos) { ++passNumber; };
  // The pass number moves on as LED 7 lights, before the pass asks the
  // energy model or reads the sensor.
  velkor::sim::addTraceObserver(observer);
  velkor::sim::Kernel::instance().addEndHook(writeEnergyCalls, nullptr);
  world.run();
}
