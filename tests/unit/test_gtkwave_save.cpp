// signals.gtkw: every signal of signals.vcd shown once, under its group,
// with the names GTKWave gives the VCD's variables; the transceiver's state
// and the energy mode through translate filter files that name every value
// the recorder writes; paths relative to the save file.
#include <gtest/gtest.h>
#include <unistd.h>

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
    ASSERT_TRUE(writeGtkwaveSave(dir, error)) << error;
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
      if (line[0] == '[') {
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
  EXPECT_FALSE(writeGtkwaveSave("/nonexistent/velkor", error));
  EXPECT_NE(error.find("/nonexistent/velkor/"), std::string::npos) << error;
}

}  // namespace
