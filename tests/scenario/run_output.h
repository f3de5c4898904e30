// Reading back what a run of the node wrote: console.log, frames.pcap and
// passes.csv, and running the programs that write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::scenario_test {

using Nanos = int64_t;
inline constexpr Nanos kMs = 1'000'000;
inline constexpr Nanos kS = 1'000'000'000;

struct AirFrame {
  Nanos start = 0;
  std::vector<uint8_t> bytes;

  [[nodiscard]] bool fromNode() const { return bytes.size() > 3 && bytes[2] == 1 && bytes[0] == 2; }
  [[nodiscard]] bool isData() const { return bytes.size() == 13 && bytes[3] == 0; }
  [[nodiscard]] bool isSync() const { return bytes.size() == 8 && bytes[3] == 1; }
  [[nodiscard]] uint32_t u32(std::size_t offset) const;
  [[nodiscard]] uint32_t rhData() const { return u32(4); }
  [[nodiscard]] int32_t tempData() const { return static_cast<int32_t>(u32(8)); }
  [[nodiscard]] int32_t syncTime() const { return static_cast<int32_t>(u32(4)); }
  [[nodiscard]] uint8_t dutyCycle() const { return bytes[12]; }
};

struct PassRow {
  uint64_t pass = 0;
  Nanos start = 0;
  std::string batteryBits;
  double battery = 0.0;
  int dutyCycle = -1;
  int activePeriod = -1;
  int sent = -1;
  int aggregated = -1;
};

struct RunOutput {
  int exitStatus = -1;
  std::string stderrText;
  std::string console;              // raw bytes
  std::vector<std::string> lines;   // console split at CR LF (the last may be unterminated)
  std::vector<AirFrame> frames;
  std::vector<PassRow> passes;
  std::string passesCsv;            // raw
  std::string pcapBytes;            // raw

  [[nodiscard]] std::vector<AirFrame> nodeFrames(bool data) const;
  [[nodiscard]] std::vector<std::string> linesContaining(const std::string &text) const;
  // The pass that was running at t (the last one begun at or before t).
  [[nodiscard]] const PassRow *passAt(Nanos t) const;
};

// Reads the three files of an output directory.
RunOutput readOutput(const std::string &directory);
std::string readFile(const std::string &path);

// Runs a command line with stderr (and stdout, when a path is given)
// captured into files and returns its exit status (-1 when it did not exit
// normally).
int runCommand(const std::string &commandLine, const std::string &stderrPath,
               const std::string &stdoutPath = "/dev/null");

// Seconds of the day of a log line "HH:MM:SS - ...", or -1.
int lineSecondOfDay(const std::string &line);

}  // namespace velkor::scenario_test
