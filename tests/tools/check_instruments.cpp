// Checks the instruments' files of a run against each other and against
// the world's per-pass table. Usage: check_instruments OUTDIR DURATION_NS
// Prints one line per failed check and exits 1 when any failed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vcd_test_reader.h"
#include "../support/help_request.h"

namespace {

int failures = 0;

void check(bool ok, const std::string &what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
  }
}

std::vector<std::vector<std::string>> readCsv(const std::string &path, std::string &header) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::getline(in, header);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    rows.push_back(cells);
  }
  return rows;
}

std::vector<std::string> split(const std::string &header) {
  std::vector<std::string> names;
  std::stringstream s(header);
  std::string cell;
  while (std::getline(s, cell, ',')) names.push_back(cell);
  return names;
}

}  // namespace

int main(int argc, char **argv) {
  if (velkor::helpers::helpRequested(argc, argv)) {
    return velkor::helpers::printHelp(
        "usage: check_instruments OUTDIR DURATION_NS\n"
        "  checks the instruments' files of a run in OUTDIR of DURATION_NS nanoseconds\n");
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTDIR DURATION_NS\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int64_t duration = std::strtoll(argv[2], nullptr, 10);

  // passes.csv from the world.
  std::string passesHeader;
  const auto passes = readCsv(dir + "/passes.csv", passesHeader);
  check(passes.size() >= 3, "at least three passes in passes.csv");

  // signals.vcd: well formed, and LED 7 lights at each pass's start and
  // stays lit for the pass's window.
  const velkor::testing::VcdFile vcd = velkor::testing::readVcd(dir + "/signals.vcd");
  check(vcd.error.empty(), "signals.vcd is well formed: " + vcd.error);
  check(vcd.timescale == "1 us", "timescale 1 us");
  check(vcd.lastTime == duration / 1000, "the VCD ends at the run's end");
  const auto led7 = vcd.changes.count("led7") ? vcd.changes.at("led7")
                                              : std::vector<velkor::testing::VcdChange>{};
  std::vector<int64_t> rises, falls;
  for (const auto &c : led7) (c.value ? rises : falls).push_back(c.time);
  check(rises.size() == passes.size(),
        "one LED 7 rise per pass: " + std::to_string(rises.size()) + " rises, " +
            std::to_string(passes.size()) + " passes");
  for (size_t i = 0; i < passes.size() && i < rises.size(); ++i) {
    const int64_t start = std::strtoll(passes[i][1].c_str(), nullptr, 10) / 1000;
    check(rises[i] == start, "pass " + passes[i][0] + " starts with LED 7 at " +
                                 std::to_string(start) + " us, VCD says " +
                                 std::to_string(rises[i]));
    if (i < falls.size() && passes[i].size() >= 8 && passes[i][6] == "1") {
      // A pass that ran the data slot keeps LED 7 lit until its window
      // closes: active_period seconds after the minute began (the first
      // window after the clock is set is one second shorter).
      const int64_t period = std::strtoll(passes[i][5].c_str(), nullptr, 10) * 1'000'000;
      const int64_t lit = falls[i] - rises[i];
      check(lit > period - 1'000'000 - 5'000 && lit < period + 5'000,
            "pass " + passes[i][0] + ": LED 7 lit " + std::to_string(lit) + " us for a window of " +
                passes[i][5] + " s");
    }
  }
  for (const char *name : {"radio_sdn", "radio_state", "energy_mode", "i2c_busy", "console_tx",
                           "radio_nirq", "led6"}) {
    check(vcd.changes.count(name) == 1 && vcd.changes.at(name).size() >= 2,
          std::string("signal ") + name + " moves");
  }

  // ledger.csv: every part's time adds up to each row's span and the rows
  // to the run.
  std::string ledgerHeader;
  const auto ledger = readCsv(dir + "/ledger.csv", ledgerHeader);
  const auto names = split(ledgerHeader);
  check(ledger.size() == passes.size() + 1, "ledger rows: start-up plus one per pass");
  int64_t covered = 0;
  for (const auto &row : ledger) {
    check(row.size() == names.size(), "ledger row has every column");
    if (row.size() != names.size()) continue;
    const int64_t span = std::strtoll(row[2].c_str(), nullptr, 10) - std::strtoll(row[1].c_str(), nullptr, 10);
    covered += span;
    std::map<std::string, int64_t> part;
    double charge = 0;
    for (size_t c = 0; c < names.size(); ++c) {
      const std::string &n = names[c];
      if (n.size() > 3 && n.compare(n.size() - 3, 3, "_ns") == 0 && n != "start_ns" && n != "end_ns") {
        part[n.substr(0, n.find('_'))] += std::strtoll(row[c].c_str(), nullptr, 10);
      }
      if (n.size() > 3 && n.compare(n.size() - 3, 3, "_uC") == 0 && n != "charge_uC") {
        charge += std::strtod(row[c].c_str(), nullptr);
      }
      if (n == "charge_uC") {
        const double total = std::strtod(row[c].c_str(), nullptr);
        check(total - charge < 1e-3 * (1 + total) && charge - total < 1e-3 * (1 + total),
              "row " + row[0] + ": charge is the sum of the states'");
      }
    }
    for (const auto &[name, time] : part) {
      check(time == span, "row " + row[0] + ": " + name + " time " + std::to_string(time) +
                              " covers the span " + std::to_string(span));
    }
  }
  check(covered == duration, "the ledger covers the run");

  // events.csv and energy.csv.
  std::string eventsHeader, energyHeader;
  const auto events = readCsv(dir + "/events.csv", eventsHeader);
  const auto energy = readCsv(dir + "/energy.csv", energyHeader);
  check(eventsHeader == "t_ns,kind,end_ns,src,dest,type,length", "events.csv header");
  check(energyHeader == "pass,t_ns,t_h,battery,duty_cycle,harvested", "energy.csv header");
  size_t opens = 0, nodeFrames = 0;
  int64_t last = 0;
  for (const auto &e : events) {
    if (e.size() > 1 && e[1] == "window_open") ++opens;
    if (e.size() > 1 && e[1] == "node_tx") ++nodeFrames;
    const int64_t t = std::strtoll(e[0].c_str(), nullptr, 10);
    check(t >= last, "events in time order at " + e[0]);
    last = t;
  }
  check(opens == passes.size(), "one window_open per pass");
  check(nodeFrames >= passes.size() - 1, "the node's frames are in events.csv");
  check(energy.size() == passes.size(), "one energy.csv row per pass");
  for (size_t i = 0; i < energy.size() && i < passes.size(); ++i) {
    check(energy[i][1] == passes[i][1] && energy[i][4] == passes[i][4],
          "energy.csv row " + energy[i][0] + " agrees with passes.csv");
  }
  if (failures == 0) std::printf("instruments ok: %zu passes\n", passes.size());
  return failures == 0 ? 0 : 1;
}
