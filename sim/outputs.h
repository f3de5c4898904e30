// The outputs of a run, by name: what `--outputs` chooses from, the files
// each one writes, and an estimate of their size before the run starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace velkor::world {

enum class Output : uint8_t {
  Console,  // console.log
  Pcap,     // frames.pcap, frames.pcapng
  Passes,   // passes.csv
  Vcd,      // signals.vcd
  Ledger,   // ledger.csv
  Events,   // events.csv
  Energy,   // energy.csv
  Summary,  // summary.txt, summary.csv
  Plots,    // hourly.csv
  Fst,      // signals.fst: the waveforms of signals.vcd in GTKWave's compact format
  Network,  // readings.csv, network.txt, network.csv, network-hourly.csv
  Timeline,  // timeline.html
};
inline constexpr unsigned kOutputs = 12;

struct OutputInfo {
  Output output;
  const char *name;  // as --outputs spells it
  const char *files;  // the files it writes, separated by spaces
  // Bytes per simulated day, measured on the default scenario (a sink,
  // two neighbours, a SYNC every 30 minutes): the basis of the estimate.
  uint64_t bytesPerDay;
  uint64_t fixedBytes;  // headers and the like, once per run
  const char *description;
};

// Every output, in the order --help lists them.
const std::vector<OutputInfo> &outputCatalogue();
const OutputInfo &outputInfo(Output output);

// A choice of outputs. The default is every output but fst, network and
// timeline: the waveforms once, as VCD; fst is asked for by name (alone, it
// takes the place of the VCD file; with vcd, both are written). The
// network's outputs are asked for by name too, so that a run of one node
// writes the files it always wrote.
class OutputSet {
 public:
  static OutputSet all() {
    return OutputSet(((1U << kOutputs) - 1U) & ~bit(Output::Fst) & ~bit(Output::Network) &
                     ~bit(Output::Timeline));
  }
  static OutputSet none() { return OutputSet(0); }
  [[nodiscard]] bool has(Output o) const { return (bits_ & bit(o)) != 0; }
  void add(Output o) { bits_ |= bit(o); }
  void remove(Output o) { bits_ &= ~bit(o); }
  [[nodiscard]] bool empty() const { return bits_ == 0; }

 private:
  explicit OutputSet(uint32_t bits) : bits_(bits) {}
  static uint32_t bit(Output o) { return 1U << static_cast<unsigned>(o); }
  uint32_t bits_;
};

// "console,passes,summary": names separated by commas, each known, at
// least one; "all" stands for every output, "none" (alone) for none.
// Nothing, with the reason in `error`, otherwise.
std::optional<OutputSet> parseOutputList(std::string_view text, std::string &error);

// Every file a run may leave in its output directory, those of outputs
// turned off and the plots drawn from them included: cleared before a run
// so that no file of an earlier run stays beside the new ones.
const std::vector<const char *> &knownOutputFiles();

// The part of a run the waveforms cover: [from, to) in virtual time.
struct VcdWindow {
  Nanos from = 0;
  Nanos to = kForever;
};

struct OutputEstimate {
  uint64_t totalBytes = 0;
  Output largest = Output::Console;
  uint64_t largestBytes = 0;
};
// What the chosen outputs will write for a run of `duration`, the
// waveforms for the part of it their window covers.
OutputEstimate estimateOutputs(const OutputSet &outputs, Nanos duration, const VcdWindow &vcd);
inline constexpr uint64_t kLargeOutputBytes = 1ULL << 30;  // 1 GiB: warn above

// "1.2 GB", "340 MB", "12 kB", "512 B" (powers of 1000).
std::string formatBytes(uint64_t bytes);

}  // namespace velkor::world
