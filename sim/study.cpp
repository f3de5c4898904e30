#include "study.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

namespace velkor::study {

namespace {

bool isPlainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '+' || c == '-';
}

// A name that is one folder inside the study folder and one plain CSV field.
bool isPlainName(const std::string &name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), isPlainNameChar);
}

// Decimal digits only, without a leading zero ("010" is no seed: a scenario
// file and velkor-sim refuse it too, rather than read it as 10 or 8).
std::optional<uint64_t> parseSeed(const std::string &text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const char *end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

std::string trim(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string join(const std::vector<std::string> &fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csvField(fields[i]);
  }
  return line;
}

constexpr const char *kRunListHeader = "run,scenario,seed,builtin,file";

}  // namespace

std::optional<std::vector<uint64_t>> parseSeedList(const std::string &text, std::string &error) {
  std::vector<uint64_t> seeds;
  std::set<uint64_t> seen;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = trim(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                : comma - start));
    if (item.empty()) {
      error = "seed list '" + text + "': an empty item (give e.g. 7, 1..100 or 1,5,9)";
      return std::nullopt;
    }
    const size_t dots = item.find("..");
    const auto first = parseSeed(dots == std::string::npos ? item : item.substr(0, dots));
    const auto last = dots == std::string::npos ? first : parseSeed(item.substr(dots + 2));
    if (!first || !last) {
      error = "seed list '" + text + "': '" + item +
              "' is not a seed (a decimal number without leading zeros) or a range FIRST..LAST";
      return std::nullopt;
    }
    if (*last < *first) {
      error = "seed list '" + text + "': the range '" + item + "' runs backwards";
      return std::nullopt;
    }
    if (*last - *first >= kMaxRuns - seeds.size()) {
      error = "seed list '" + text + "': more than " + std::to_string(kMaxRuns) + " seeds";
      return std::nullopt;
    }
    for (uint64_t seed = *first;; ++seed) {
      if (!seen.insert(seed).second) {
        error = "seed list '" + text + "': seed " + std::to_string(seed) + " is given twice";
        return std::nullopt;
      }
      seeds.push_back(seed);
      if (seed == *last) break;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return seeds;
}

std::string scenarioName(const ScenarioSource &source) {
  std::string name = source.value;
  if (source.kind == ScenarioSource::Kind::File) {
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
  }
  if (name.empty()) return "scenario";
  for (char &c : name) {
    if (!isPlainNameChar(c)) c = '_';
  }
  if (name.front() == '.') name.front() = '_';
  return name;
}

std::optional<std::vector<StudyRun>> planStudy(const std::vector<ScenarioSource> &scenarios,
                                               const std::vector<uint64_t> &seeds,
                                               std::string &error) {
  if (scenarios.empty() || seeds.empty()) {
    error = scenarios.empty() ? "no scenario (give --builtin NAME or --scenario FILE)"
                              : "no seed (give --seeds LIST)";
    return std::nullopt;
  }
  if (scenarios.size() > kMaxRuns / seeds.size()) {
    error = "more than " + std::to_string(kMaxRuns) + " runs";
    return std::nullopt;
  }
  std::map<std::string, const ScenarioSource *> byName;
  std::vector<StudyRun> runs;
  runs.reserve(scenarios.size() * seeds.size());
  for (const ScenarioSource &source : scenarios) {
    const std::string name = scenarioName(source);
    const auto [at, fresh] = byName.emplace(name, &source);
    if (!fresh) {
      error = "'" + at->second->value + "' and '" + source.value +
              "' would share the run folders " + name + "-seed*: give each scenario once, " +
              "with file names that differ";
      return std::nullopt;
    }
    for (const uint64_t seed : seeds) {
      runs.push_back(StudyRun{name + "-seed" + std::to_string(seed), name, seed, source});
    }
  }
  return runs;
}

std::vector<std::string> simArguments(const StudyRun &run, const SimSettings &settings) {
  std::vector<std::string> args;
  args.emplace_back(run.source.kind == ScenarioSource::Kind::Builtin ? "--builtin" : "--scenario");
  args.push_back(run.source.value);
  args.emplace_back("--seed");
  args.push_back(std::to_string(run.seed));
  // One word, so that the value is read as the value whatever it starts with.
  if (!settings.duration.empty()) args.push_back("--duration=" + settings.duration);
  args.insert(args.end(), settings.extra.begin(), settings.extra.end());
  return args;
}

std::optional<std::vector<std::vector<std::string>>> parseCsv(const std::string &text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  bool any = false;  // something of the current record was read
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      record.push_back(field);
      field.clear();
      records.push_back(record);
      record.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (quoted) return std::nullopt;
  if (any) {
    record.push_back(field);
    records.push_back(record);
  }
  return records;
}

std::string runListCsv(const std::vector<StudyRun> &runs) {
  std::string text = std::string(kRunListHeader) + "\n";
  for (const StudyRun &run : runs) {
    const bool builtin = run.source.kind == ScenarioSource::Kind::Builtin;
    text += join({run.name, run.scenario, std::to_string(run.seed), builtin ? run.source.value : "",
                  builtin ? "" : run.source.value}) +
            "\n";
  }
  return text;
}

std::optional<std::vector<StudyRun>> parseRunList(const std::string &text, std::string &error) {
  const auto records = parseCsv(text);
  if (!records || records->empty() || join(records->front()) != kRunListHeader) {
    error = std::string("not a list of runs (its first line should be ") + kRunListHeader + ")";
    return std::nullopt;
  }
  std::vector<StudyRun> runs;
  std::set<std::string> names;
  for (size_t i = 1; i < records->size(); ++i) {
    const std::vector<std::string> &r = (*records)[i];
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    const auto seed = r.size() == 5 ? parseSeed(r[2]) : std::nullopt;
    if (!seed || r[3].empty() == r[4].empty()) {
      error = where + "expected run,scenario,seed and one of builtin or file";
      return std::nullopt;
    }
    // The run's name is a folder of the study: nothing that leaves it.
    if (!isPlainName(r[0]) || !names.insert(r[0]).second) {
      error = where + "the run name '" + r[0] + "' is not a plain folder name or is given twice";
      return std::nullopt;
    }
    StudyRun run;
    run.name = r[0];
    run.scenario = r[1];
    run.seed = *seed;
    run.source.kind = r[3].empty() ? ScenarioSource::Kind::File : ScenarioSource::Kind::Builtin;
    run.source.value = r[3].empty() ? r[4] : r[3];
    runs.push_back(run);
  }
  return runs;
}

std::string shellQuote(const std::string &word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string jobArrayScript(const std::vector<StudyRun> &runs, const std::string &studyDir,
                           const std::string &simPath, const SimSettings &settings) {
  std::string s;
  s += "#!/bin/bash\n";
  s += "# A velkor study as a Slurm job array: array task i runs velkor-sim for the\n";
  s += "# i-th run of runs.csv into the run's folder, and writes its exit status\n";
  s += "# there when it ends. Afterwards: velkor-study --merge STUDY_DIR.\n";
  s += "#SBATCH --job-name=velkor-study\n";
  s += "#SBATCH --array=0-" + std::to_string(runs.empty() ? 0 : runs.size() - 1) + "\n";
  s += "#SBATCH --ntasks=1\n";
  s += "#SBATCH --cpus-per-task=1\n";
  s += "#SBATCH --output=slurm-%A_%a.out\n";
  s += "set -u\n";
  s += "sim=" + shellQuote(simPath) + "\n";
  s += "study=" + shellQuote(studyDir) + "\n";
  s += "case \"${SLURM_ARRAY_TASK_ID:-}\" in\n";
  for (size_t i = 0; i < runs.size(); ++i) {
    s += "  " + std::to_string(i) + ") run=" + shellQuote(runs[i].name) + "; set --";
    for (const std::string &arg : simArguments(runs[i], settings)) s.append(" ").append(shellQuote(arg));
    s += " ;;\n";
  }
  s += "  *) echo \"velkor-study: no run for array task '${SLURM_ARRAY_TASK_ID:-}'\" >&2; "
       "exit 64 ;;\n";
  s += "esac\n";
  s += "dir=\"$study/$run\"\n";
  s += "mkdir -p -- \"$dir\" || exit 73\n";
  s += std::string("rm -f -- \"$dir/") + kExitStatusFile + "\" \"$dir/" + kSummaryCsvFile +
       "\" \"$dir/" + kNetworkCsvFile + "\"\n";
  s += std::string("\"$sim\" \"$@\" --out \"$dir\" </dev/null >\"$dir/") + kSimStdoutFile +
       "\" 2>\"$dir/" + kSimStderrFile + "\"\n";
  s += "status=$?\n";
  s += std::string("printf '%d\\n' \"$status\" >\"$dir/") + kExitStatusFile +
       ".part\" && mv -f -- \"$dir/" + kExitStatusFile + ".part\" \"$dir/" + kExitStatusFile +
       "\"\n";
  s += "exit \"$status\"\n";
  return s;
}

bool interruptedStatus(uint64_t status) {
  constexpr uint64_t kInterrupted = 5;            // velkor-sim's own
  constexpr uint64_t kSignalled = 128;            // the shell's 128 + signal
  return status == kInterrupted || status == kSignalled + SIGINT || status == kSignalled + SIGTERM;
}

bool runEnded(const std::string &folder) {
  const auto status = readFile(folder + "/" + kExitStatusFile);
  if (!status) return false;
  const auto value = parseSeed(trim(status->substr(0, status->find('\n'))));
  return value && *value <= 255 + 128 && !interruptedStatus(*value);
}

namespace {

// A station's identifier as network.csv writes it: 1 to 255, decimal,
// without a leading zero.
std::optional<unsigned> stationId(const std::string &text) {
  const auto value = parseSeed(text);
  if (!value || *value == 0 || *value > 255) return std::nullopt;
  return static_cast<unsigned>(*value);
}

// One run's network.csv: its figures by station and column name, and the
// columns in the file's order. Refuses what is not a header beginning with
// "station" and rows of as many fields, each station once.
struct NetworkFigures {
  std::vector<std::string> columns;  // without "station"
  std::map<unsigned, std::map<std::string, std::string>> byStation;
};

std::optional<NetworkFigures> readNetworkCsv(const std::string &text, std::string &why) {
  const auto records = parseCsv(text);
  if (!records || records->empty() || records->front().empty() ||
      records->front().front() != "station") {
    why = "not a table of stations (its first column should be station)";
    return std::nullopt;
  }
  const std::vector<std::string> &header = records->front();
  NetworkFigures figures;
  for (size_t c = 1; c < header.size(); ++c) {
    if (header[c].empty() || std::find(figures.columns.begin(), figures.columns.end(),
                                       header[c]) != figures.columns.end()) {
      why = "the column '" + header[c] + "' is empty or given twice";
      return std::nullopt;
    }
    figures.columns.push_back(header[c]);
  }
  for (size_t r = 1; r < records->size(); ++r) {
    const std::vector<std::string> &row = (*records)[r];
    const std::string where = "line " + std::to_string(r + 1) + ": ";
    if (row.size() != header.size()) {
      why = where + std::to_string(row.size()) + " fields, not " + std::to_string(header.size());
      return std::nullopt;
    }
    const auto id = stationId(row[0]);
    if (!id || figures.byStation.count(*id) != 0) {
      why = where + "the station '" + row[0] + "' is not an identifier 1..255, or is given twice";
      return std::nullopt;
    }
    auto &station = figures.byStation[*id];
    for (size_t c = 1; c < header.size(); ++c) station[header[c]] = row[c];
  }
  return figures;
}

}  // namespace

std::string mergeStudy(const std::string &studyDir, const std::vector<StudyRun> &runs,
                       MergeReport &report) {
  report = MergeReport{};
  report.runs = runs.size();
  const std::vector<std::string> studyColumns = {"run", "scenario", "seed", "exit_status"};
  std::vector<std::string> columns;  // from the runs' summary.csv
  std::vector<std::map<std::string, std::string>> figures(runs.size());
  std::vector<std::string> statuses(runs.size());
  // From the runs' network.csv: every station's columns, in the order the
  // runs first name them, and each run's figures by station.
  std::map<unsigned, std::vector<std::string>> stationColumns;
  std::vector<std::map<unsigned, std::map<std::string, std::string>>> stations(runs.size());

  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string folder = studyDir + "/" + runs[i].name + "/";
    const auto status = readFile(folder + kExitStatusFile);
    if (!status) {
      ++report.unfinished;
    } else {
      const auto value = parseSeed(trim(status->substr(0, status->find('\n'))));
      if (!value || *value > 255 + 128) {
        report.problems.push_back(folder + kExitStatusFile + ": not an exit status");
        ++report.unfinished;
      } else {
        statuses[i] = std::to_string(*value);
        if (interruptedStatus(*value)) {
          ++report.interrupted;
        } else if (*value != 0) {
          ++report.failed;
        }
      }
    }

    bool anyFigures = false;
    const std::string networkPath = folder + kNetworkCsvFile;
    if (const auto network = readFile(networkPath)) {
      std::string why;
      if (const auto read = readNetworkCsv(*network, why)) {
        anyFigures = true;
        ++report.networks;
        for (const auto &[id, values] : read->byStation) {
          std::vector<std::string> &named = stationColumns[id];
          for (const std::string &column : read->columns) {
            if (std::find(named.begin(), named.end(), column) == named.end()) {
              named.push_back(column);
            }
          }
          stations[i][id] = values;
        }
      } else {
        report.problems.push_back(networkPath + ": " + why);
      }
    }

    const std::string summaryPath = folder + kSummaryCsvFile;
    const auto text = readFile(summaryPath);
    const auto records = text ? parseCsv(*text) : std::nullopt;
    if (text && (!records || records->size() != 2 || (*records)[0].size() != (*records)[1].size())) {
      report.problems.push_back(summaryPath + ": not a header and one row of the same fields");
    } else if (text) {
      anyFigures = true;
      const std::vector<std::string> &header = (*records)[0];
      const std::vector<std::string> &row = (*records)[1];
      for (size_t c = 0; c < header.size(); ++c) {
        const std::string &name = header[c];
        // The study's own columns come first; the run's copy of one is dropped.
        if (std::find(studyColumns.begin(), studyColumns.end(), name) != studyColumns.end()) {
          continue;
        }
        if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
          columns.push_back(name);
        }
        figures[i][name] = row[c];
      }
    }
    if (!anyFigures) ++report.withoutSummary;
  }

  std::vector<std::string> header = studyColumns;
  header.insert(header.end(), columns.begin(), columns.end());
  for (const auto &[id, named] : stationColumns) {
    for (const std::string &column : named) {
      header.push_back("node" + std::to_string(id) + "." + column);
    }
  }
  std::string table = join(header) + "\n";
  for (size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::string> row = {runs[i].name, runs[i].scenario, std::to_string(runs[i].seed),
                                    statuses[i]};
    for (const std::string &column : columns) {
      const auto found = figures[i].find(column);
      row.push_back(found != figures[i].end() ? found->second : "");
    }
    for (const auto &[id, named] : stationColumns) {
      const auto station = stations[i].find(id);
      for (const std::string &column : named) {
        std::string value;
        if (station != stations[i].end()) {
          const auto found = station->second.find(column);
          if (found != station->second.end()) value = found->second;
        }
        row.push_back(value);
      }
    }
    table += join(row) + "\n";
  }
  return table;
}

namespace {

// A text inside a single-quoted gnuplot string: a quote doubled (gnuplot's
// own escape), control characters shown as '?', so that no scenario name
// can end the string or the line and become a command.
std::string gnuplotQuoted(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\'') {
      out += "''";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string plotScript(const std::vector<std::string> &header, size_t runs,
                       const std::string &terminal, const std::vector<std::string> &scenarios) {
  // gnuplot counts columns from 1.
  const auto column = [&header](const char *name) -> size_t {
    const auto at = std::find(header.begin(), header.end(), name);
    return at == header.end() ? 0 : static_cast<size_t>(at - header.begin()) + 1;
  };
  struct Spread {
    const char *label;
    size_t min, mean, max;
    const char *colour;
  };
  std::vector<Spread> spreads;
  const Spread battery{"battery level", column("battery_min"), column("battery_mean"),
                       column("battery_max"), "#c0392b"};
  const Spread duty{"duty cycle (%)", column("duty_min"), column("duty_mean"), column("duty_max"),
                    "#2b7bb9"};
  for (const Spread &spread : {battery, duty}) {
    if (spread.min != 0 && spread.mean != 0 && spread.max != 0) spreads.push_back(spread);
  }
  const size_t dataSent = column("data_sent");
  const size_t seed = column("seed");
  const size_t scenario = column("scenario");
  // A study of networks: each station's delivery ratio (node<ID>.delivery_ratio,
  // the stations in the table's order, by identifier), one series each.
  struct Station {
    std::string name;
    size_t column;
  };
  std::vector<Station> ratios;
  static constexpr std::string_view kRatio = ".delivery_ratio";
  for (size_t i = 0; i < header.size(); ++i) {
    const std::string &name = header[i];
    if (name.size() > 4 + kRatio.size() && name.compare(0, 4, "node") == 0 &&
        name.compare(name.size() - kRatio.size(), kRatio.size(), kRatio) == 0) {
      const std::string id = name.substr(4, name.size() - 4 - kRatio.size());
      if (std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        ratios.push_back({name.substr(0, name.size() - kRatio.size()), i + 1});
      }
    }
  }
  const size_t panels = spreads.size() + (dataSent != 0 ? 1 : 0) + (ratios.empty() ? 0 : 1);
  const std::string n = std::to_string(runs);
  // Run names under the x axis while they can be read. Beyond, the runs
  // stand at their seeds, one series (a colour of its own) per scenario.
  const bool names = runs <= 40 || seed == 0;
  const bool bySeed = !names;
  const bool series = bySeed && scenario != 0 && scenarios.size() > 1;
  const std::string ticks = names ? ":xticlabels(1)" : "";
  static constexpr const char *kSeriesColours[] = {"#c0392b", "#2b7bb9", "#27ae60", "#8e44ad",
                                                   "#d35400", "#16a085", "#7f8c8d", "#2c3e50"};
  const auto seriesColour = [](size_t i) {
    return kSeriesColours[i % (sizeof kSeriesColours / sizeof kSeriesColours[0])];
  };
  // The x of a row: its index, its seed, or its seed where it belongs to
  // scenario i and nothing (NaN) elsewhere.
  const auto x = [&](size_t i) -> std::string {
    if (!bySeed) return "0";
    if (!series) return std::to_string(seed);
    return "(strcol(" + std::to_string(scenario) + ") eq '" + gnuplotQuoted(scenarios[i]) +
           "' ? column(" + std::to_string(seed) + ") : NaN)";
  };
  const size_t seriesCount = series ? scenarios.size() : 1;
  // Between scenarios that share a seed, side by side within 0.7 of a seed.
  const double width = 0.7 / static_cast<double>(seriesCount);
  const auto shifted = [&](size_t i) -> std::string {
    if (!series) return x(i);
    char shift[32];
    std::snprintf(shift, sizeof shift, "%+.4f", (static_cast<double>(i) + 0.5) * width - 0.35);
    return "(" + x(i) + shift + ")";
  };

  std::string s;
  s += "# study.png: the spread of a study's runs, one point per run, from study.csv.\n";
  s += "# Rendered by velkor-study in the study folder: gnuplot study.gp\n";
  s += "set terminal " + terminal + " size 1200," + std::to_string(160 + 260 * std::max<size_t>(panels, 1)) + "\n";
  s += "set output 'study.png'\n";
  s += "set datafile separator ','\n";
  s += "set grid ytics lc rgb '#dddddd'\n";
  // The key right of the plot, its text ending inside the page.
  s += "set key at screen 0.99, graph 1 right top Right samplen 2\n";
  // The same plot area in every panel, whatever the width of its key.
  s += "set lmargin 10\n";
  s += "set rmargin at screen 0.80\n";
  // A little room above and below, so that a bar ending at a limit shows,
  // and half a run's room left and right, so that the first and the last
  // run's bar are whole.
  if (bySeed) {
    s += "set offsets 0, 0, graph 0.05, graph 0.05\n";
    s += "stats 'study.csv' skip 1 using " + std::to_string(seed) + " nooutput\n";
    s += "set xrange [STATS_min - 1:STATS_max + 1]\n";
    s += "set xlabel 'seed'\n";
  } else {
    s += "set offsets 0, 0, graph 0.05, graph 0.05\n";
    s += "set xrange [-1:" + n + "]\n";
    s += "set xtics rotate by -45 font ',8'\n";
  }
  s += "set multiplot layout " + std::to_string(std::max<size_t>(panels, 1)) +
       ",1 title 'velkor study: " + n + " runs, min / mean / max per run'\n";
  const auto title = [&](size_t i, const char *what) -> std::string {
    return series ? gnuplotQuoted(scenarios[i]) : what;
  };
  for (const Spread &spread : spreads) {
    s += std::string("set ylabel '") + spread.label + "'\n";
    s += "plot ";
    for (size_t i = 0; i < seriesCount; ++i) {
      if (i > 0) s += ", \\\n     ";
      s += "'study.csv' skip 1 using " + shifted(i) + ":" + std::to_string(spread.mean) + ":" +
           std::to_string(spread.min) + ":" + std::to_string(spread.max) + ticks +
           " with yerrorbars pt 7 ps 0.6 lc rgb '" + (series ? seriesColour(i) : spread.colour) +
           "' title '" + title(i, "min / mean / max") + "'";
    }
    s += "\n";
  }
  if (dataSent != 0) {
    s += "set ylabel 'DATA frames sent'\n";
    s += "set yrange [0:*]\n";
    s += "set style fill solid 0.6\n";
    // Boxes narrower than the gap between runs.
    s += "plot ";
    for (size_t i = 0; i < seriesCount; ++i) {
      if (i > 0) s += ", \\\n     ";
      const std::string at = shifted(i);
      char boxWidth[32];
      std::snprintf(boxWidth, sizeof boxWidth, "(%.4f)", width);
      s += "'study.csv' skip 1 using " + at + ":" + std::to_string(dataSent) + ":" + boxWidth +
           ticks + " with boxes lc rgb '" + (series ? seriesColour(i) : "#27ae60") + "' title '" +
           title(i, "DATA sent") + "'";
    }
    s += "\n";
  }
  if (!ratios.empty()) {
    s += "set ylabel 'delivery ratio to the sink'\n";
    s += "set yrange [0:1.05]\n";
    s += "plot ";
    // Side by side within 0.7 of a run, as the scenarios' series are; the
    // run's name under the first.
    const double step = 0.7 / static_cast<double>(ratios.size());
    const std::string at = bySeed ? std::to_string(seed) : "0";
    for (size_t i = 0; i < ratios.size(); ++i) {
      if (i > 0) s += ", \\\n     ";
      char shift[32];
      std::snprintf(shift, sizeof shift, "%+.4f", (static_cast<double>(i) + 0.5) * step - 0.35);
      s += "'study.csv' skip 1 using (column(" + at + ")" + shift + "):" +
           std::to_string(ratios[i].column) + (i == 0 ? ticks : "") +
           " with points pt 7 ps 0.8 lc rgb '" +
           seriesColour(i) + "' title '" + ratios[i].name + "'";
    }
    s += "\n";
  }
  if (panels == 0) {
    s += "set yrange [0:1]\n";
    s += "set label 1 'no figures to plot' at graph 0.5, 0.5 center\n";
    s += "plot 2 notitle\n";
  }
  s += "unset multiplot\n";
  return s;
}

}  // namespace velkor::study
