#include "run_invariants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace velkor::fuzz {
namespace {

using scenario_test::AirFrame;
using scenario_test::PassRow;
using world::Nanos;
using world::kMinute;
using world::kSecond;

// The C escapes the firmware's literals use.
std::string unescape(const std::string &literal) {
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      out.push_back(literal[i]);
      continue;
    }
    const char c = literal[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 'f': out.push_back('\f'); break;
      case 't': out.push_back('\t'); break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

std::string regexEscape(char c) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  return special.find(c) != std::string::npos ? std::string("\\") + c : std::string(1, c);
}

}  // namespace

std::string FirmwareTexts::formatPattern(const std::string &format) {
  std::string pattern;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      pattern += regexEscape(format[i]);
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::string("-+ #0123456789.lhz").find(format[j]) != std::string::npos) {
      ++j;
    }
    if (j == format.size()) break;
    switch (format[j]) {
      case 'd':
      case 'i':
      case 'u': pattern += "-?[0-9]+"; break;
      case 'x':
      case 'X': pattern += "[0-9a-fA-F]+"; break;
      case 'f':
      case 'g': pattern += "-?[0-9.e+-]+|nan|inf|-inf"; break;
      case 'c': pattern += "."; break;
      case '%': pattern += "%"; break;
      default: pattern += ".*"; break;
    }
    i = j;
  }
  return pattern;
}

FirmwareTexts FirmwareTexts::fromSources(const std::vector<std::string> &directories) {
  FirmwareTexts texts;
  // printf("...") and haltWithMessage("...") with their first literal; a
  // printf("%s", message) prints a halt's message, taken from its call.
  const std::regex call(R"re((printf|haltWithMessage)\(\s*"((?:[^"\\]|\\.)*)")re");
  for (const std::string &directory : directories) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
      if (entry.path().extension() == ".cpp") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
      const std::string source = scenario_test::readFile(file.string());
      for (auto it = std::sregex_iterator(source.begin(), source.end(), call);
           it != std::sregex_iterator(); ++it) {
        const std::string format = unescape((*it)[2].str());
        if (format == "%s") continue;
        // Each piece between line ends stands on its own; the form feed
        // that clears the terminal at start-up is not part of a line.
        size_t begin = 0;
        while (begin <= format.size()) {
          size_t end = format.find('\n', begin);
          if (end == std::string::npos) end = format.size();
          std::string piece = format.substr(begin, end - begin);
          piece.erase(std::remove(piece.begin(), piece.end(), '\f'), piece.end());
          if (!piece.empty() &&
              std::find(texts.pieces_.begin(), texts.pieces_.end(), piece) == texts.pieces_.end()) {
            texts.pieces_.push_back(piece);
          }
          begin = end + 1;
        }
      }
    }
  }
  std::string alternatives;
  for (const std::string &piece : texts.pieces_) {
    if (!alternatives.empty()) alternatives += "|";
    alternatives += "(?:" + formatPattern(piece) + ")";
  }
  texts.line_ = std::regex("(?:" + alternatives + ")+", std::regex::nosubs);
  return texts;
}

bool FirmwareTexts::isFirmwareLine(const std::string &line) const {
  std::string text = line;
  text.erase(std::remove(text.begin(), text.end(), '\f'), text.end());
  if (text.empty()) return true;
  return std::regex_match(text, line_);
}

std::vector<Violation> checkRun(const world::Scenario &scenario,
                                const scenario_test::RunOutput &output, const RunEndFacts &end,
                                const FirmwareTexts &texts) {
  std::vector<Violation> found;
  const auto report = [&](const char *kind, std::string detail) {
    found.push_back({kind, std::move(detail)});
  };

  // Sanitizer reports and crashes come first: the other checks read the
  // files of a run that may have been cut short.
  for (const char *mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "ERROR: UndefinedBehaviorSanitizer"}) {
    if (end.stderrText.find(mark) != std::string::npos) {
      report("sanitizer", end.stderrText.substr(end.stderrText.find(mark), 300));
    }
  }

  // While the transceiver does not answer (no CTS) or refuses its
  // configuration, the node stays in its configuration retry: no pass
  // until the part answers again.
  const auto radioDown = [&](Nanos from, Nanos to) {
    for (const world::RadioFault &fault : scenario.radio.faults) {
      if (fault.kind != world::RadioFaultKind::NoCts &&
          fault.kind != world::RadioFaultKind::ConfigRefused) {
        continue;
      }
      const Nanos until = fault.until == world::kForever ? world::kForever : fault.until + kMinute;
      if (fault.at < to && from < until) return true;
    }
    return false;
  };

  // How it ended. The node halts only when it cannot find its sensor at
  // start-up: no sensor, or a fault of the sensor from the first second on.
  // It looks for the sensor once its transceiver is configured: with the
  // transceiver down from the start, that moment is later (or never), and
  // any fault of the sensor may be the one it meets.
  const bool radioDownAtStart = radioDown(0, kSecond);
  bool sensorMissingAtStart = !scenario.sensor.present;
  for (const world::SensorFault &fault : scenario.sensor.faults) {
    if ((fault.at <= kSecond || radioDownAtStart) && fault.until > 0) sensorMissingAtStart = true;
  }
  const bool halted = end.exitStatus == 2;
  if (!(end.exitStatus == 0 || (halted && sensorMissingAtStart)) ||
      (!scenario.sensor.present && !halted && !radioDownAtStart)) {
    report("exit-status", "ended with " + std::to_string(end.exitStatus));
  }
  if (halted) {
    const std::vector<std::string> haltLines = output.linesContaining("Failed to detect sensor!!");
    if (haltLines.empty()) report("exit-status", "halted without the sensor's message");
  }

  // Console: the firmware's own texts only. A last line without its line
  // end was cut by the end of the run, in the middle of its characters.
  size_t wholeLines = output.lines.size();
  const bool cutShort = !output.console.empty() && output.console.back() != '\n';
  if (cutShort && wholeLines > 0) --wholeLines;
  for (size_t i = 0; i < wholeLines; ++i) {
    if (!texts.isFirmwareLine(output.lines[i])) {
      report("console-text", "line " + std::to_string(i + 1) + ": '" + output.lines[i] + "'");
    }
  }

  // Passes: numbered 1, 2, 3, ... and a minute apart (the node's minute:
  // the crystal's error stretches it; a SYNC that sets the clock may begin
  // the next minute sooner, never later). 2 s allow for a pass held up by a
  // sensor transfer ended by its time guard.
  const double minute = static_cast<double>(kMinute) * (1.0 + std::fabs(scenario.chip.crystal_ppm) * 1e-6);
  const auto longestGap = static_cast<Nanos>(minute) + 2 * kSecond;
  for (size_t i = 0; i < output.passes.size(); ++i) {
    const PassRow &pass = output.passes[i];
    if (pass.pass != i + 1) {
      report("pass-number", "row " + std::to_string(i + 1) + " is pass " + std::to_string(pass.pass));
    }
    if (i > 0) {
      const Nanos gap = pass.start - output.passes[i - 1].start;
      if (gap <= 0 || (gap > longestGap && !radioDown(pass.start - gap, pass.start))) {
        report("pass-gap", "pass " + std::to_string(pass.pass) + " " + std::to_string(gap) +
                               " ns after the one before");
      }
    }
  }
  if (!halted && end.exitStatus == 0) {
    // The join wait lasts 30 minutes at most; from the first pass on the
    // node passes until the end.
    const Nanos joinWait = 30 * kMinute + 2 * kMinute;
    if (output.passes.empty()) {
      if (scenario.duration > joinWait && !radioDown(0, joinWait)) {
        report("pass-gap", "no pass in the whole run");
      }
    } else if (scenario.duration - output.passes.back().start > longestGap &&
               !radioDown(output.passes.back().start, scenario.duration)) {
      report("pass-gap", "no pass in the last " +
                             std::to_string((scenario.duration - output.passes.back().start) / kSecond) +
                             " s of the run");
    }
  }

  // The node's DATA frames: the layout of a DATA packet to the sink, sent in
  // the active window of the pass it belongs to, carrying that pass's duty
  // cycle; one for each pass that says it sent.
  // DATA frames per pass (index into output.passes).
  std::vector<int> framesOfPass(output.passes.size(), 0);
  for (const AirFrame &frame : output.frames) {
    if (frame.bytes.size() < 4 || frame.bytes[2] != 1) continue;
    // The air also carries what others send with src 1: the scenario's raw
    // frames, a SYNC sender or neighbour given id 1 (their packets go to the
    // node, id 1, not to the sink).
    if (frame.bytes[0] == 1) continue;
    if (frame.bytes[3] == 1 && frame.bytes.size() == 8) continue;
    const bool raw = std::any_of(scenario.frames.begin(), scenario.frames.end(),
                                 [&](const world::RawFrame &f) {
                                   return f.at == frame.start && f.bytes == frame.bytes;
                                 });
    if (raw) continue;
    const PassRow *pass = output.passAt(frame.start);
    if (pass == nullptr) {
      report("data-window", "DATA at " + std::to_string(frame.start) + " ns before the first pass");
      continue;
    }
    ++framesOfPass[static_cast<size_t>(pass - output.passes.data())];
    if (!(frame.bytes.size() == 13 && frame.bytes[0] == 2 && frame.bytes[1] == 13 &&
          frame.bytes[3] == 0)) {
      report("data-layout", std::to_string(frame.bytes.size()) + " bytes at " +
                                std::to_string(frame.start) + " ns");
      continue;
    }
    // A pass held up in the configuration retry sends once the part
    // answers again, past its window.
    if (pass->activePeriod >= 0 && !radioDown(pass->start, frame.start)) {
      const auto window = static_cast<Nanos>(static_cast<double>(pass->activePeriod) *
                                             static_cast<double>(kSecond) *
                                             (1.0 + std::fabs(scenario.chip.crystal_ppm) * 1e-6));
      if (frame.start - pass->start > window) {
        report("data-window", "DATA at " + std::to_string(frame.start) + " ns, " +
                                  std::to_string(frame.start - pass->start) +
                                  " ns into pass " + std::to_string(pass->pass) + " of " +
                                  std::to_string(pass->activePeriod) + " s");
      }
    }
    if (pass->dutyCycle >= 0 && frame.dutyCycle() != pass->dutyCycle) {
      report("data-duty-cycle", "DATA of pass " + std::to_string(pass->pass) + " carries " +
                                    std::to_string(frame.dutyCycle()) + " %, the pass has " +
                                    std::to_string(pass->dutyCycle) + " %");
    }
  }
  // As many DATA frames as the pass says it sent (0 or 1). The pass the
  // run ended in has not told yet: it may have sent one.
  for (size_t i = 0; i < output.passes.size(); ++i) {
    const PassRow &pass = output.passes[i];
    const Nanos passEnd = i + 1 < output.passes.size() ? output.passes[i + 1].start : scenario.duration;
    const int expected = pass.sent;
    const bool agrees = expected < 0 ? framesOfPass[i] <= 1 : framesOfPass[i] == expected;
    if (!agrees && !radioDown(pass.start, passEnd)) {
      report("data-count", "pass " + std::to_string(pass.pass) + ": " +
                               std::to_string(framesOfPass[i]) + " DATA frames, sent " +
                               std::to_string(expected));
    }
  }
  return found;
}

}  // namespace velkor::fuzz
