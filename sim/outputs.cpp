#include "outputs.h"

#include <cstdio>

namespace velkor::world {

namespace {

// The sizes per day are those of a default day (1 d, the sink, SYNC at
// 2 m, neighbours 3 and 7): a quieter scenario writes less, one with more
// neighbours more.
const std::vector<OutputInfo> kCatalogue = {
    {Output::Console, "console", "console.log", 171'000, 0,
     "the bytes the node's console sent, exactly"},
    {Output::Pcap, "pcap", "frames.pcap frames.pcapng", 640'000, 200, "every frame on the air"},
    {Output::Passes, "passes", "passes.csv", 70'000, 80, "one row per pass of the main cycle"},
    {Output::Vcd, "vcd", "signals.vcd signals.gtkw signals-radio_state.txt signals-energy_mode.txt",
     6'150'000, 2'000, "pins and states as waveforms, and a GTKWave save file for them"},
    {Output::Ledger, "ledger", "ledger.csv", 519'000, 200, "time and charge per state, per pass"},
    {Output::Events, "events", "events.csv", 378'000, 40, "windows, frames, logged receptions"},
    {Output::Energy, "energy", "energy.csv", 74'000, 45,
     "level, duty cycle and harvest per pass"},
    {Output::Summary, "summary", "summary.txt summary.csv", 0, 5'000,
     "the summary table and energy totals"},
    {Output::Plots, "plots", "hourly.csv", 3'000, 150,
     "per hour: level, duty cycle, harvest, windows, frames (for the plots of long runs)"},
    // Measured as for vcd: a default day's waveforms through vcd2fst (its
    // default LZ4 packing) take 55 kB against 6.15 MB of VCD.
    {Output::Fst, "fst", "signals.fst signals.gtkw signals-radio_state.txt signals-energy_mode.txt",
     55'500, 2'000,
     "the waveforms in GTKWave's compact FST format (through vcd2fst, not in the default set)"},
    {Output::Network, "network", "readings.csv network.txt network.csv network-hourly.csv",
     111'000, 2'500,
     "the sink's decoded readings and the per-station summary of the air (not in the default set)"},
    {Output::Timeline, "timeline", "timeline.html", 459'000, 12'000,
     "one page with a lane per station: windows, frames, receptions, console lines (not in the "
     "default set)"},
};

const std::vector<const char *> kKnownFiles = {
    "console.log", "frames.pcap", "frames.pcapng", "passes.csv", "signals.vcd", "signals.fst",
    "signals.gtkw",
    "signals-radio_state.txt", "signals-energy_mode.txt",
    "ledger.csv",  "events.csv",  "energy.csv",    "summary.txt", "summary.csv", "hourly.csv",
    "energy.png",  "day.png",
    "readings.csv", "network.txt", "network.csv", "network-hourly.csv", "network.png",
    "timeline.html",
};

}  // namespace

const std::vector<OutputInfo> &outputCatalogue() { return kCatalogue; }

const OutputInfo &outputInfo(Output output) { return kCatalogue[static_cast<unsigned>(output)]; }

std::optional<OutputSet> parseOutputList(std::string_view text, std::string &error) {
  // "none": no file at all (the summary is still printed); it stands alone.
  if (text == "none") return OutputSet::none();
  OutputSet set = OutputSet::none();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view name = text.substr(start, comma - start);
    if (name == "none") {
      error = "'none' stands alone (no other output beside it)";
      return std::nullopt;
    }
    bool known = false;
    if (name == "all") {
      // Beside the outputs named before it, not in their place.
      for (const OutputInfo &info : kCatalogue) {
        if (OutputSet::all().has(info.output)) set.add(info.output);
      }
      known = true;
    }
    for (const OutputInfo &info : kCatalogue) {
      if (name == info.name) {
        set.add(info.output);
        known = true;
      }
    }
    if (!known) {
      std::string names;
      for (const OutputInfo &info : kCatalogue) names += (names.empty() ? "" : ", ") + std::string(info.name);
      error = (name.empty() ? std::string("an empty name") : "unknown output '" + std::string(name) + "'") +
              " (known: " + names + ", all, none)";
      return std::nullopt;
    }
    start = comma + 1;
  }
  return set;
}

const std::vector<const char *> &knownOutputFiles() { return kKnownFiles; }

OutputEstimate estimateOutputs(const OutputSet &outputs, Nanos duration, const VcdWindow &vcd) {
  OutputEstimate estimate;
  for (const OutputInfo &info : kCatalogue) {
    if (!outputs.has(info.output)) continue;
    Nanos covered = duration;
    if (info.output == Output::Vcd || info.output == Output::Fst) {
      const Nanos to = vcd.to < duration ? vcd.to : duration;
      covered = to > vcd.from ? to - vcd.from : 0;
    }
    // In long double: a century of waveforms is some 2e11 bytes, exact.
    const auto bytes = static_cast<uint64_t>(static_cast<long double>(info.bytesPerDay) *
                                             static_cast<long double>(covered) /
                                             static_cast<long double>(kDay)) +
                       info.fixedBytes;
    estimate.totalBytes += bytes;
    if (bytes > estimate.largestBytes) {
      estimate.largestBytes = bytes;
      estimate.largest = info.output;
    }
  }
  return estimate;
}

std::string formatBytes(uint64_t bytes) {
  char text[32];
  if (bytes >= 1'000'000'000ULL) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1'000'000ULL) {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1'000ULL) {
    std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return text;
}

}  // namespace velkor::world
