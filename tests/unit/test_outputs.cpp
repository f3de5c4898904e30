// The outputs by name (--outputs), the files each writes, the size
// estimate before a run, and hourly.csv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "hourly_recorder.h"
#include "outputs.h"
#include "temp_file_support.h"

using namespace velkor::world;

namespace {

struct ListCase {
  const char *text;
  std::vector<Output> chosen;
  const char *error;  // a part of the reason when refused; empty: accepted
};

class OutputList : public ::testing::TestWithParam<ListCase> {};

TEST_P(OutputList, ReadsNamesOrRefuses) {
  const ListCase &c = GetParam();
  std::string error;
  const auto set = parseOutputList(c.text, error);
  if (c.error[0] != '\0') {
    EXPECT_FALSE(set.has_value()) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(set.has_value()) << c.text << ": " << error;
  for (const OutputInfo &info : outputCatalogue()) {
    const bool wanted =
        std::find(c.chosen.begin(), c.chosen.end(), info.output) != c.chosen.end();
    EXPECT_EQ(set->has(info.output), wanted) << c.text << ": " << info.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputList,
    ::testing::Values(
        ListCase{"console", {Output::Console}, ""},
        ListCase{"console,passes,summary,plots",
                 {Output::Console, Output::Passes, Output::Summary, Output::Plots}, ""},
        ListCase{"vcd,vcd", {Output::Vcd}, ""},
        ListCase{"pcap,passes,vcd,ledger,events,energy",
                 {Output::Pcap, Output::Passes, Output::Vcd, Output::Ledger, Output::Events,
                  Output::Energy},
                 ""},
        ListCase{"console,bogus", {}, "unknown output 'bogus' (known: console, pcap, passes"},
        ListCase{"Console", {}, "unknown output 'Console'"},
        ListCase{"", {}, "an empty name"},
        ListCase{"console,", {}, "an empty name"},
        ListCase{"console, passes", {}, "unknown output ' passes'"},
        ListCase{"none", {}, ""},
        ListCase{"all",
                 {Output::Console, Output::Pcap, Output::Passes, Output::Vcd, Output::Ledger,
                  Output::Events, Output::Energy, Output::Summary, Output::Plots},
                 ""},
        ListCase{"vcd,all",
                 {Output::Console, Output::Pcap, Output::Passes, Output::Vcd, Output::Ledger,
                  Output::Events, Output::Energy, Output::Summary, Output::Plots},
                 ""},
        // fst is not in all: asked for by name, beside all or alone.
        ListCase{"fst", {Output::Fst}, ""},
        ListCase{"all,fst",
                 {Output::Console, Output::Pcap, Output::Passes, Output::Vcd, Output::Ledger,
                  Output::Events, Output::Energy, Output::Summary, Output::Plots, Output::Fst},
                 ""},
        ListCase{"none,console", {}, "'none' stands alone"},
        ListCase{"console,none", {}, "'none' stands alone"},
        // The network's outputs are not in all either; all beside a name
        // adds to it, wherever it stands.
        ListCase{"network,timeline", {Output::Network, Output::Timeline}, ""},
        ListCase{"timeline,all",
                 {Output::Console, Output::Pcap, Output::Passes, Output::Vcd, Output::Ledger,
                  Output::Events, Output::Energy, Output::Summary, Output::Plots,
                  Output::Timeline},
                 ""},
        ListCase{"fst,all,network",
                 {Output::Console, Output::Pcap, Output::Passes, Output::Vcd, Output::Ledger,
                  Output::Events, Output::Energy, Output::Summary, Output::Plots, Output::Fst,
                  Output::Network},
                 ""},
        ListCase{"bogus", {}, "known: console, pcap, passes, vcd, ledger, events, energy, "
                              "summary, plots, fst, network, timeline, all, none)"}));

// Every file of every output is cleared before a run, beside the plots.
TEST(Outputs, EveryFileIsAKnownOutput) {
  const auto &known = knownOutputFiles();
  auto isKnown = [&known](const std::string &name) {
    return std::any_of(known.begin(), known.end(),
                       [&name](const char *k) { return name == k; });
  };
  for (const OutputInfo &info : outputCatalogue()) {
    std::istringstream files(info.files);
    std::string file;
    while (files >> file) EXPECT_TRUE(isKnown(file)) << file;
  }
  EXPECT_TRUE(isKnown("energy.png"));
  EXPECT_TRUE(isKnown("day.png"));
}

TEST(Outputs, EstimateScalesWithTheRunAndTheWaveformWindow) {
  const OutputSet all = OutputSet::all();
  const OutputEstimate day = estimateOutputs(all, kDay, {});
  const OutputEstimate year = estimateOutputs(all, 365 * kDay, {});
  EXPECT_GT(day.totalBytes, 5'000'000U);
  EXPECT_LT(day.totalBytes, 20'000'000U);
  EXPECT_EQ(year.largest, Output::Vcd);
  EXPECT_GT(year.totalBytes, kLargeOutputBytes);
  // An hour of waveforms out of the year.
  const OutputEstimate windowed = estimateOutputs(all, 365 * kDay, {10 * kDay, 10 * kDay + kHour});
  EXPECT_LT(windowed.totalBytes, year.totalBytes - 2'000'000'000ULL);
  // A window past the end of the run holds nothing.
  OutputSet vcd = OutputSet::none();
  vcd.add(Output::Vcd);
  EXPECT_EQ(estimateOutputs(vcd, kDay, {2 * kDay, 3 * kDay}).totalBytes,
            outputInfo(Output::Vcd).fixedBytes);
  // The outputs for a year that must stay under 100 MB.
  std::string error;
  const auto few = parseOutputList("console,passes,summary,plots", error);
  ASSERT_TRUE(few.has_value());
  EXPECT_LT(estimateOutputs(*few, 365 * kDay, {}).totalBytes, 100'000'000U);
  // The longest run does not overflow.
  const OutputEstimate century = estimateOutputs(all, kLongestRun, {});
  EXPECT_GT(century.totalBytes, 100 * year.totalBytes - year.totalBytes);
}

TEST(Outputs, SizesReadAsPeopleReadThem) {
  const std::pair<uint64_t, const char *> cases[] = {
      {512, "512 B"}, {12'345, "12 kB"}, {340'000'000, "340 MB"}, {2'630'000'000, "2.6 GB"}};
  for (const auto &[bytes, text] : cases) EXPECT_EQ(formatBytes(bytes), text);
}

using temp_file::readText;
using temp_file::tempPath;

// Rows for every hour, the empty ones included; figures over the passes
// that began in the hour; receiver totals turned into the hour's counts.
TEST(HourlyRecorder, OneRowPerHourOfTheRun) {
  const std::string path = tempPath("hourly");
  HourlyRecorder h;
  ASSERT_TRUE(h.open(path));
  // Hour 0: two passes.
  h.onPassBegin(0, 0, 0);
  h.onWindowOpen(0);
  h.onPassLevel(0.5F, 40);
  h.onNodeFrame(10 * kSecond);
  h.onPassBegin(kMinute, 3, 1);
  h.onWindowOpen(kMinute);
  h.onPassLevel(0.25F, 20);
  h.onCrcErrorLine(kMinute + kSecond);
  // Hour 1: nothing (the node is silent). Hour 2: one pass, the run ends in it.
  h.onPassBegin(2 * kHour, 5, 1);
  h.onPassLevel(1.0F, 99);
  ASSERT_TRUE(h.close(2 * kHour + 30 * kMinute, 9, 4));
  EXPECT_EQ(h.rows(), 3U);
  const std::string text = readText(path);
  std::remove(path.c_str());
  std::istringstream lines(text);
  std::string header, hour0, hour1, hour2, extra;
  std::getline(lines, header);
  std::getline(lines, hour0);
  std::getline(lines, hour1);
  std::getline(lines, hour2);
  EXPECT_FALSE(std::getline(lines, extra)) << extra;
  EXPECT_EQ(header + "\n", HourlyRecorder::kHeader);
  // Level 0.25/0.375/0.5, duty 20/30/40; the mean harvest of passes 1 and 2.
  EXPECT_EQ(hour0.rfind("0,0,2,0.25,0.375,0.5,20,30,40,", 0), 0U) << hour0;
  // windows, sent, heard (5 - 0), damaged (1 - 0), CRC-error lines.
  EXPECT_EQ(hour0.substr(hour0.size() - 10), ",2,1,5,1,1") << hour0;
  EXPECT_EQ(hour1, "1,3600000000000,0,,,,,,,,0,0,0,0,0");
  EXPECT_EQ(hour2.rfind("2,7200000000000,1,1,1,1,99,99,99,", 0), 0U) << hour2;
  EXPECT_EQ(hour2.substr(hour2.size() - 10), ",0,0,4,3,0") << hour2;
}

TEST(HourlyRecorder, ARunEndingOnAnHourHasNoEmptyLastRow) {
  const std::string path = tempPath("hourly_end");
  HourlyRecorder h;
  ASSERT_TRUE(h.open(path));
  h.onPassBegin(0, 0, 0);
  ASSERT_TRUE(h.close(2 * kHour, 0, 0));
  EXPECT_EQ(h.rows(), 2U);
  std::remove(path.c_str());
}

}  // namespace
