// signals.gtkw: every signal of signals.vcd shown once, under its group,
// with the names GTKWave gives the VCD's variables; the transceiver's state
// and the energy mode through translate filter files that name every value
// the recorder writes; paths relative to the save file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtkwave_save.h"
#include "vcd_recorder.h"

namespace {

using namespace velkor::world;

std::string tempDirectory() {
  const std::string dir = ::testing::TempDir() + "velkor_gtkw_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                          std::to_string(static_cast<long>(::getpid()));
  std::string command = "mkdir -p '" + dir + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return dir;
}

std::vector<std::string> linesOf(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Trace {
  std::string group;
  std::string flags;
  std::string filterFile;  // empty: none
};

class GtkwaveSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tempDirectory();
    std::string error;
    ASSERT_TRUE(writeGtkwaveSave(dir, GtkwaveView{}, error)) << error;
    save = linesOf(dir + "/signals.gtkw");
    ASSERT_FALSE(save.empty());
    // Walk the trace list: flags apply until the next "@" line, a "^N
    // FILE" line to the trace after it, groups nest between begin and end.
    std::string flags;
    std::string filter;
    std::vector<std::string> groups;
    std::string pendingGroup;  // "@800200" or "@1000200" waiting for "-NAME"
    for (const std::string &line : save) {
      if (line.empty()) continue;
      if (line[0] == '*') {
        zoomLine = line;
      } else if (line[0] == '[') {
        const auto space = line.find(' ');
        settings[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
      } else if (line[0] == '@') {
        flags = line.substr(1);
        if (flags == "800200" || flags == "1000200") pendingGroup = flags;
      } else if (line[0] == '-') {
        ASSERT_FALSE(pendingGroup.empty()) << "a name without a group flag: " << line;
        if (pendingGroup == "800200") {
          groups.push_back(line.substr(1));
          groupNames.push_back(line.substr(1));
        } else {
          ASSERT_FALSE(groups.empty()) << "group end without a start: " << line;
          EXPECT_EQ(groups.back(), line.substr(1)) << "groups end in the order they began";
          groups.pop_back();
        }
        pendingGroup.clear();
      } else if (line[0] == '^') {
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        filter = line.substr(space + 1);
      } else {
        ASSERT_FALSE(groups.empty()) << line << " outside every group";
        EXPECT_EQ(traces.count(line), 0U) << line << " shown twice";
        traces[line] = {groups.back(), flags, filter};
        filter.clear();
      }
    }
    EXPECT_TRUE(groups.empty()) << "a group left open";
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir + "'";
    (void)std::system(command.c_str());
  }

  std::string dir;
  std::vector<std::string> save;
  std::map<std::string, std::string> settings;
  std::map<std::string, Trace> traces;
  std::vector<std::string> groupNames;
  std::string zoomLine;
};

TEST_F(GtkwaveSave, ShowsEverySignalOfTheDumpOnceInAGroup) {
  EXPECT_EQ(settings["[dumpfile]"], "\"signals.vcd\"");
  EXPECT_EQ(settings["[savefile]"], "\"signals.gtkw\"") << "paths resolve beside the save file";
  EXPECT_EQ(groupNames, (std::vector<std::string>{"port F pins", "transceiver", "core and buses"}));
  ASSERT_EQ(traces.size(), kVcdSignals);
  for (unsigned i = 0; i < kVcdSignals; ++i) {
    const VcdSignalInfo &info = vcdSignalInfo(static_cast<VcdSignal>(i));
    // GTKWave names a VCD variable scope.name, a vector with its range.
    std::string name = std::string("node.") + info.name;
    if (info.width > 1) name.append("[").append(std::to_string(info.width - 1)).append(":0]");
    ASSERT_EQ(traces.count(name), 1U) << name;
    const unsigned long flags = std::stoul(traces[name].flags, nullptr, 16);
    if (info.width == 1) {
      EXPECT_EQ(flags, 0x28U) << name << ": binary, right-justified";
    } else {
      EXPECT_NE(flags & 0x4U, 0U) << name << ": decimal, as the filter files write the values";
    }
  }
  EXPECT_EQ(traces["node.radio_state[3:0]"].group, "transceiver");
  EXPECT_EQ(traces["node.energy_mode[1:0]"].group, "core and buses");
  EXPECT_EQ(traces["node.led7"].group, "port F pins");
}

struct FilterCase {
  const char *trace;
  std::map<std::string, std::string> names;  // value as GTKWave prints it -> shown
};

TEST_F(GtkwaveSave, StatesAndModesAreShownByName) {
  const FilterCase cases[] = {
      {"node.radio_state[3:0]",
       {{"0", "OFF"}, {"1", "SLEEP"}, {"2", "SPI_ACTIVE"}, {"3", "READY"}, {"4", "READY2"},
        {"5", "TX_TUNE"}, {"6", "RX_TUNE"}, {"7", "TX"}, {"8", "RX"}}},
      {"node.energy_mode[1:0]", {{"0", "EM0"}, {"1", "EM1"}, {"2", "EM2"}}},
  };
  std::set<std::string> files;
  for (const FilterCase &c : cases) {
    const Trace &trace = traces[c.trace];
    const unsigned long flags = std::stoul(trace.flags, nullptr, 16);
    EXPECT_NE(flags & 0x2000U, 0U) << c.trace << ": the translate filter file is on";
    ASSERT_FALSE(trace.filterFile.empty()) << c.trace;
    EXPECT_EQ(trace.filterFile.find('/'), std::string::npos) << "relative to the save file";
    files.insert(trace.filterFile);
    std::map<std::string, std::string> names;
    for (const std::string &line : linesOf(dir + "/" + trace.filterFile)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string value, name;
      fields >> value >> name;
      names[value] = name;
    }
    EXPECT_EQ(names, c.names) << trace.filterFile;
  }
  EXPECT_EQ(files.size(), 2U) << "one filter file per signal";
  // Only those two are translated.
  for (const auto &[name, trace] : traces) {
    if (name != "node.radio_state[3:0]" && name != "node.energy_mode[1:0]") {
      EXPECT_TRUE(trace.filterFile.empty()) << name;
    }
  }
}

TEST(GtkwaveSaveFailure, ReportsADirectoryItCannotWriteInto) {
  std::string error;
  EXPECT_FALSE(writeGtkwaveSave("/nonexistent/velkor", GtkwaveView{}, error));
  EXPECT_NE(error.find("/nonexistent/velkor/"), std::string::npos) << error;
}

}  // namespace

// GTKWave opens at the start of the dump, about a minute wide: the zoom
// line holds the zoom, the primary marker and 26 named markers, all unset.
TEST_F(GtkwaveSave, OpensAMinuteWideAtTheStartOfTheDump) {
  EXPECT_EQ(settings["[timestart]"], "0");
  std::string expected = "*-24.000000 -1";
  for (int i = 0; i < 26; ++i) expected += " -1";
  EXPECT_EQ(zoomLine, expected);
}

TEST(GtkwaveSaveView, StartsWhereAWindowOfTheDumpStarts) {
  const std::string dir = tempDirectory();
  std::string error;
  // --vcd-from 10d --vcd-to 10d0h0m2s: the dump's first instant, in its
  // time unit (us), and a view that holds the two seconds.
  ASSERT_TRUE(writeGtkwaveSave(dir, GtkwaveView{864'000'000'000'000, 864'002'000'000'000}, error)) << error;
  const std::vector<std::string> lines = linesOf(dir + "/signals.gtkw");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[timestart] 864000000000"), lines.end());
  const auto zoom = std::find_if(lines.begin(), lines.end(), [](const std::string &l) { return !l.empty() && l[0] == '*'; });
  ASSERT_NE(zoom, lines.end());
  EXPECT_EQ(zoom->substr(0, 11), "*-19.000000");
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(GtkwaveSaveView, ZoomHoldsTheSpanUpToAMinute) {
  struct Case {
    std::int64_t spanNs;
    int zoom;
  };
  // 4.4 us * 2^-z must hold the span: 1 ms needs 2^8 (1.13 ms), 2 s 2^19
  // (2.31 s), a minute 2^24 (73.8 s; 2^23 is 36.9 s); longer views stay a
  // minute wide.
  for (const Case c : {Case{0, 0}, Case{4'400, 0}, Case{4'401, -1}, Case{1'000'000, -8},
                       Case{2'000'000'000, -19}, Case{60'000'000'000, -24},
                       Case{86'400'000'000'000, -24}, Case{INT64_MAX, -24}}) {
    EXPECT_EQ(gtkwaveZoomFor(c.spanNs), c.zoom) << c.spanNs;
  }
}
