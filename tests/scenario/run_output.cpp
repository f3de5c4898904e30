#include "run_output.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace velkor::scenario_test {

uint32_t AirFrame::u32(std::size_t offset) const {
  if (bytes.size() < offset + 4) return 0;
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

std::string readFile(const std::string &path) {
  std::string text;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  std::fclose(f);
  return text;
}

namespace {

uint32_t le32(const std::string &d, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}

std::vector<AirFrame> parsePcap(const std::string &d) {
  std::vector<AirFrame> frames;
  if (d.size() < 24 || le32(d, 0) != 0xA1B23C4DU || le32(d, 20) != 147U) return frames;
  std::size_t at = 24;
  while (at + 16 <= d.size()) {
    const uint32_t seconds = le32(d, at);
    const uint32_t nanos = le32(d, at + 4);
    const uint32_t kept = le32(d, at + 8);
    at += 16;
    if (at + kept > d.size()) break;
    AirFrame f;
    f.start = static_cast<Nanos>(seconds) * kS + nanos;
    f.bytes.assign(d.begin() + static_cast<std::ptrdiff_t>(at),
                   d.begin() + static_cast<std::ptrdiff_t>(at + kept));
    frames.push_back(std::move(f));
    at += kept;
  }
  return frames;
}

std::vector<PassRow> parsePasses(const std::string &csv) {
  std::vector<PassRow> rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream fields(line);
    while (std::getline(fields, field, ',')) f.push_back(field);
    if (line.back() == ',') f.emplace_back();
    if (f.size() != 8) continue;
    auto number = [](const std::string &s) { return s.empty() ? -1 : std::stoi(s); };
    PassRow r;
    r.pass = std::stoull(f[0]);
    r.start = std::stoll(f[1]);
    r.batteryBits = f[2];
    r.battery = f[3].empty() ? 0.0 : std::stod(f[3]);
    r.dutyCycle = number(f[4]);
    r.activePeriod = number(f[5]);
    r.sent = number(f[6]);
    r.aggregated = number(f[7]);
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> splitConsole(const std::string &console) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = console.find("\r\n", from);
    if (end == std::string::npos) {
      if (from < console.size()) lines.push_back(console.substr(from));
      return lines;
    }
    lines.push_back(console.substr(from, end - from));
    from = end + 2;
  }
}

}  // namespace

RunOutput readOutput(const std::string &directory) {
  RunOutput out;
  out.console = readFile(directory + "/console.log");
  out.lines = splitConsole(out.console);
  out.pcapBytes = readFile(directory + "/frames.pcap");
  out.frames = parsePcap(out.pcapBytes);
  out.passesCsv = readFile(directory + "/passes.csv");
  out.passes = parsePasses(out.passesCsv);
  out.stderrText = readFile(directory + "/stderr.txt");
  return out;
}

std::vector<AirFrame> RunOutput::nodeFrames(bool data) const {
  std::vector<AirFrame> out;
  for (const AirFrame &f : frames) {
    if (f.fromNode() && (data ? f.isData() : f.isSync())) out.push_back(f);
  }
  return out;
}

std::vector<std::string> RunOutput::linesContaining(const std::string &text) const {
  std::vector<std::string> out;
  for (const std::string &l : lines) {
    if (l.find(text) != std::string::npos) out.push_back(l);
  }
  return out;
}

const PassRow *RunOutput::passAt(Nanos t) const {
  const PassRow *found = nullptr;
  for (const PassRow &p : passes) {
    if (p.start <= t) found = &p;
  }
  return found;
}

int runCommand(const std::string &commandLine, const std::string &stderrPath,
               const std::string &stdoutPath) {
  const std::string full = commandLine + " >'" + stdoutPath + "' 2>'" + stderrPath + "'";
  const int status = std::system(full.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int lineSecondOfDay(const std::string &line) {
  int h = 0;
  int m = 0;
  int s = 0;
  char dash = 0;
  if (std::sscanf(line.c_str(), "%2d:%2d:%2d %c", &h, &m, &s, &dash) != 4 || dash != '-') return -1;
  return h * 3600 + m * 60 + s;
}

}  // namespace velkor::scenario_test
