#include "gtkwave_save.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#include "recorders.h"
#include "vcd_recorder.h"

namespace velkor::world {

namespace {

// A translate filter file: each line the value as GTKWave prints it (here
// in decimal) and the text shown in its place.
struct ValueName {
  unsigned value;
  const char *name;
};

// REQUEST_DEVICE_STATE's main states, and the recorder's 0 for a
// transceiver shut down or reset and not yet powered up.
constexpr ValueName kRadioStates[] = {{0, "OFF"},     {1, "SLEEP"},   {2, "SPI_ACTIVE"},
                                      {3, "READY"},   {4, "READY2"},  {5, "TX_TUNE"},
                                      {6, "RX_TUNE"}, {7, "TX"},      {8, "RX"}};
constexpr ValueName kEnergyModes[] = {{0, "EM0"}, {1, "EM1"}, {2, "EM2"}};

struct Filter {
  VcdSignal signal;
  const char *file;
  const ValueName *names;
  std::size_t count;
};
constexpr Filter kFilters[] = {
    {VcdSignal::RadioState, "signals-radio_state.txt", kRadioStates, std::size(kRadioStates)},
    {VcdSignal::EnergyMode, "signals-energy_mode.txt", kEnergyModes, std::size(kEnergyModes)},
};

struct Group {
  const char *name;
  VcdSignal signals[4];
  std::size_t count;
};
constexpr Group kGroups[] = {
    {"port F pins", {VcdSignal::Led6, VcdSignal::Led7, VcdSignal::Pf8}, 3},
    {"transceiver", {VcdSignal::RadioSdn, VcdSignal::RadioNirq, VcdSignal::RadioState}, 3},
    {"core and buses", {VcdSignal::EnergyMode, VcdSignal::I2cBusy, VcdSignal::ConsoleTx}, 3},
};

// Trace flags of GTKWave's save files.
constexpr const char *kFlagsBit = "@28";          // binary, right-justified
constexpr const char *kFlagsNamedValue = "@2024";  // decimal, right-justified, file filter
constexpr const char *kFlagsGroupBegin = "@800200";
constexpr const char *kFlagsGroupEnd = "@1000200";

void put(OutputFile &file, std::string_view text) { file.write(text.data(), text.size()); }

bool writeFilter(const std::string &directory, const Filter &filter, std::string &error) {
  OutputFile file;
  const std::string path = joinPath(directory, filter.file);
  if (!file.open(path)) {
    error = "cannot create " + path;
    return false;
  }
  put(file, "# GTKWave translate filter for ");
  put(file, vcdSignalInfo(filter.signal).name);
  put(file, " in signals.vcd\n");
  for (std::size_t i = 0; i < filter.count; ++i) {
    put(file, std::to_string(filter.names[i].value) + " " + filter.names[i].name + "\n");
  }
  if (!file.close()) {
    error = "writing " + path + " failed";
    return false;
  }
  return true;
}

// The trace's name as GTKWave lists it: scope, name and, for a vector,
// its bit range.
std::string traceName(VcdSignal signal) {
  const VcdSignalInfo &info = vcdSignalInfo(signal);
  std::string name = std::string("node.") + info.name;
  if (info.width > 1) name.append("[").append(std::to_string(info.width - 1)).append(":0]");
  return name;
}

}  // namespace

int gtkwaveZoomFor(std::int64_t spanNs) {
  // 4.4 us times 2^-z, in ns: 4400 << -z.
  constexpr std::int64_t kMinuteNs = 60'000'000'000;
  const std::int64_t want = spanNs < kMinuteNs ? spanNs : kMinuteNs;
  int zoom = 0;
  while (zoom > -40 && (std::int64_t{4400} << -zoom) < want) --zoom;
  return zoom;
}

bool writeGtkwaveSave(const std::string &directory, const GtkwaveView &view, std::string &error) {
  for (const Filter &filter : kFilters) {
    if (!writeFilter(directory, filter, error)) return false;
  }
  OutputFile file;
  const std::string path = joinPath(directory, kGtkwaveSaveFile);
  if (!file.open(path)) {
    error = "cannot create " + path;
    return false;
  }
  put(file,
      std::string("[*] velkor-sim: the node's pins and states in ") + view.dumpFile + "\n" +
          "[dumpfile] \"" + view.dumpFile + "\"\n"
      // With the save file's own name beside it, GTKWave looks for the
      // dump and the filter files next to the save file, wherever that is.
      "[savefile] \"signals.gtkw\"\n"
      "[timestart] " + std::to_string(view.fromNs / 1000) + "\n"
      "[size] 1400 640\n"
      "[pos] -1 -1\n"
      "[treeopen] node.\n"
      "[signals_width] 220\n");
  // The zoom line: the zoom, then the primary marker and the 26 named
  // markers, none of them placed (-1).
  std::string zoomLine = "*" + std::to_string(gtkwaveZoomFor(view.toNs - view.fromNs)) + ".000000 -1";
  for (int i = 0; i < 26; ++i) zoomLine += " -1";
  put(file, zoomLine + "\n");
  for (const Group &group : kGroups) {
    put(file, std::string(kFlagsGroupBegin) + "\n-" + group.name + "\n");
    for (std::size_t i = 0; i < group.count; ++i) {
      const VcdSignal signal = group.signals[i];
      int filter = 0;
      for (std::size_t f = 0; f < std::size(kFilters); ++f) {
        if (kFilters[f].signal == signal) filter = static_cast<int>(f) + 1;
      }
      if (filter > 0) {
        put(file, std::string(kFlagsNamedValue) + "\n^" + std::to_string(filter) + " " +
                      kFilters[filter - 1].file + "\n");
      } else {
        put(file, std::string(vcdSignalInfo(signal).width == 1 ? kFlagsBit : "@24") + "\n");
      }
      put(file, traceName(signal) + "\n");
    }
    put(file, std::string(kFlagsGroupEnd).append("\n-").append(group.name).append("\n"));
  }
  if (!file.close()) {
    error = "writing " + path + " failed";
    return false;
  }
  return true;
}

}  // namespace velkor::world
