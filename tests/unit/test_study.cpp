// Study: seed lists, the runs of a plan and their folder names, the run list
// read back, the job-array script run by bash with a stand-in simulator,
// and the merge of the runs' folders into one table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "study.h"

namespace {

namespace fs = std::filesystem;
using namespace velkor::study;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velkor-study-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void writeText(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Study, SeedListsExpandInTheOrderGiven) {
  struct Case {
    const char *text;
    std::vector<uint64_t> seeds;
  };
  const Case cases[] = {
      {"7", {7}},
      {"1..4", {1, 2, 3, 4}},
      {"1,5,9", {1, 5, 9}},
      {"10..12,1..2, 5", {10, 11, 12, 1, 2, 5}},
      {"3..3", {3}},
      {"0", {0}},
      {"18446744073709551614..18446744073709551615", {18446744073709551614ULL, 18446744073709551615ULL}},
  };
  for (const Case &c : cases) {
    std::string error;
    const auto seeds = parseSeedList(c.text, error);
    ASSERT_TRUE(seeds.has_value()) << c.text << ": " << error;
    EXPECT_EQ(*seeds, c.seeds) << c.text;
  }
}

TEST(Study, SeedListsRefuseWhatIsNotAListOfDistinctSeeds) {
  struct Case {
    const char *text;
    const char *because;
  };
  const Case cases[] = {
      {"", "an empty item"},
      {"1,,2", "an empty item"},
      {"1,", "an empty item"},
      {"x", "is not a seed"},
      {"-1", "is not a seed"},
      {"1..", "is not a seed"},
      {"..3", "is not a seed"},
      {"1...3", "is not a seed"},
      {"0x10", "is not a seed"},
      {"010", "is not a seed"},
      {"1..010", "is not a seed"},
      {"+5", "is not a seed"},
      {"18446744073709551616", "is not a seed"},
      {"5..1", "runs backwards"},
      {"1..3,2", "seed 2 is given twice"},
      {"1..100001", "more than 100000 seeds"},
      {"1..60000,70000..130000", "more than 100000 seeds"},
      {"0..18446744073709551615", "more than 100000 seeds"},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_FALSE(parseSeedList(c.text, error).has_value()) << c.text;
    EXPECT_NE(error.find(c.because), std::string::npos) << c.text << ": " << error;
  }
}

TEST(Study, RunsAreEveryScenarioWithEverySeedInPlainFolders) {
  using Kind = ScenarioSource::Kind;
  struct Case {
    ScenarioSource source;
    const char *name;
  };
  const Case cases[] = {
      {{Kind::Builtin, "default"}, "default"},
      {{Kind::File, "/data/day.toml"}, "day"},
      {{Kind::File, "/data/my day's $(touch x).v2.toml"}, "my_day_s___touch_x_.v2"},
      {{Kind::File, "/data/.hidden"}, "_hidden"},
      {{Kind::File, "/data/..toml"}, "_"},
      {{Kind::File, "relative/plain"}, "plain"},
  };
  for (const Case &c : cases) EXPECT_EQ(scenarioName(c.source), c.name) << c.source.value;

  std::string error;
  const auto runs = planStudy({{Kind::File, "/data/day.toml"}, {Kind::Builtin, "alone"}}, {3, 1},
                              error);
  ASSERT_TRUE(runs.has_value()) << error;
  ASSERT_EQ(runs->size(), 4U);
  const char *names[] = {"day-seed3", "day-seed1", "alone-seed3", "alone-seed1"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ((*runs)[i].name, names[i]);
  EXPECT_EQ((*runs)[1].scenario, "day");
  EXPECT_EQ((*runs)[1].seed, 1U);

  const std::vector<std::string> args =
      simArguments((*runs)[1], SimSettings{"3d", {"--outputs=summary"}});
  EXPECT_EQ(args, (std::vector<std::string>{"--scenario", "/data/day.toml", "--seed", "1",
                                            "--duration=3d", "--outputs=summary"}));
  EXPECT_EQ(simArguments((*runs)[2], SimSettings{}),
            (std::vector<std::string>{"--builtin", "alone", "--seed", "3"}));
}

TEST(Study, RunsThatWouldShareAFolderAreRefused) {
  using Kind = ScenarioSource::Kind;
  std::string error;
  EXPECT_FALSE(planStudy({{Kind::File, "/a/day.toml"}, {Kind::File, "/b/day.toml"}}, {1}, error));
  EXPECT_NE(error.find("/a/day.toml' and '/b/day.toml' would share"), std::string::npos) << error;
  EXPECT_FALSE(planStudy({{Kind::Builtin, "default"}, {Kind::Builtin, "default"}}, {1}, error));
  // A file named like a built-in lands in the built-in's folders.
  EXPECT_FALSE(planStudy({{Kind::Builtin, "alone"}, {Kind::File, "/x/alone.toml"}}, {1}, error));
  EXPECT_FALSE(planStudy({}, {1}, error));
  EXPECT_FALSE(planStudy({{Kind::Builtin, "default"}}, {}, error));
}

TEST(Study, CsvFieldsReadBackWhateverTheyHold) {
  const std::vector<std::string> fields = {"plain", "", "a,b", "say \"hi\"", "two\nlines",
                                           "cr\r\nlf", ",", "\""};
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line.append(i ? "," : "").append(csvField(fields[i]));
  const auto records = parseCsv(line + "\n" + "x,y\r\n" + "last");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 3U);
  EXPECT_EQ((*records)[0], fields);
  EXPECT_EQ((*records)[1], (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ((*records)[2], (std::vector<std::string>{"last"}));
  EXPECT_EQ(csvField("plain"), "plain");
  EXPECT_FALSE(parseCsv("a,\"open\n").has_value());
}

TEST(Study, RunListReadsBackAndRefusesNamesOutsideTheStudy) {
  using Kind = ScenarioSource::Kind;
  std::string error;
  const auto runs =
      planStudy({{Kind::File, "/data/a, \"b\"\nc.toml"}, {Kind::Builtin, "default"}}, {2, 9}, error);
  ASSERT_TRUE(runs.has_value()) << error;
  const auto back = parseRunList(runListCsv(*runs), error);
  ASSERT_TRUE(back.has_value()) << error;
  ASSERT_EQ(back->size(), runs->size());
  for (size_t i = 0; i < runs->size(); ++i) {
    EXPECT_EQ((*back)[i].name, (*runs)[i].name);
    EXPECT_EQ((*back)[i].scenario, (*runs)[i].scenario);
    EXPECT_EQ((*back)[i].seed, (*runs)[i].seed);
    EXPECT_EQ((*back)[i].source.kind, (*runs)[i].source.kind);
    EXPECT_EQ((*back)[i].source.value, (*runs)[i].source.value);
  }

  const std::string header = "run,scenario,seed,builtin,file\n";
  const char *bad[] = {
      "run,seed\nx-seed1,1\n",                        // another file
      "run,scenario,seed,builtin,file\n../up,x,1,default,\n",  // leaves the study folder
      "run,scenario,seed,builtin,file\na/b,x,1,default,\n",
      "run,scenario,seed,builtin,file\n.,x,1,default,\n",
      "run,scenario,seed,builtin,file\nx-seed1,x,1,default,\nx-seed1,x,1,default,\n",
      "run,scenario,seed,builtin,file\nx-seed1,x,one,default,\n",
      "run,scenario,seed,builtin,file\nx-seed1,x,1,,\n",  // neither built-in nor file
      "run,scenario,seed,builtin,file\nx-seed1,x,1,default,/f.toml\n",
      "run,scenario,seed,builtin,file\nx-seed1,x,1\n",
  };
  for (const char *text : bad) {
    EXPECT_FALSE(parseRunList(text, error).has_value()) << text;
  }
  EXPECT_TRUE(parseRunList(header, error).has_value()) << error;
}

TEST(Study, ShellQuotingKeepsEveryByte) {
  struct Case {
    const char *word;
    const char *quoted;
  };
  const Case cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"$(x) `y` \"z\"", "'$(x) `y` \"z\"'"},
  };
  for (const Case &c : cases) EXPECT_EQ(shellQuote(c.word), c.quoted);
}

// Runs the job-array script as Slurm would for one array task, with a
// stand-in simulator that records its arguments.
int runTask(const fs::path &script, const std::string &task, const fs::path &cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(125);
    if (task.empty()) {
      unsetenv("SLURM_ARRAY_TASK_ID");
    } else {
      setenv("SLURM_ARRAY_TASK_ID", task.c_str(), 1);
    }
    execlp("bash", "bash", script.c_str(), static_cast<char *>(nullptr));
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Study, JobArrayScriptRunsEachTaskIntoItsFolderWithTheArgumentsAsGiven) {
  TempDir dir;
  // Names and paths a shell would read as code if they were pasted in.
  const fs::path study = dir.path / "my study $(touch INJECTED) 'q'";
  const fs::path cwd = dir.path / "elsewhere";
  fs::create_directories(cwd);
  const fs::path scenario = dir.path / "it's a `touch INJECTED` $HOME.toml";
  writeText(scenario, "");
  const fs::path sim = dir.path / "fake sim";
  // The stand-in prints each argument on a line of its own, and exits with
  // the status its seed asks for.
  writeText(sim,
            "#!/bin/bash\n"
            "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n"
            "echo to-stderr >&2\n"
            "prev=; for a in \"$@\"; do [ \"$prev\" = --seed ] && seed=$a; prev=$a; done\n"
            "[ \"$seed\" = 3 ] && exit 2\n"
            "echo 'x' > \"${@: -1}/summary.csv\"\n"
            "exit 0\n");
  fs::permissions(sim, fs::perms::owner_all);

  using Kind = ScenarioSource::Kind;
  std::string error;
  const auto runs =
      planStudy({{Kind::File, scenario.string()}, {Kind::Builtin, "default"}}, {1, 3}, error);
  ASSERT_TRUE(runs.has_value()) << error;
  const SimSettings settings{"-1h $(touch INJECTED)", {"--outputs=summary", "--x='$(touch INJECTED)'"}};
  const std::string text = jobArrayScript(*runs, study.string(), sim.string(), settings);
  EXPECT_NE(text.find("#SBATCH --array=0-3\n"), std::string::npos) << text;
  const fs::path script = dir.path / "study.sbatch";
  writeText(script, text);

  // A stale result of an earlier study is cleared before the task runs.
  writeText(study / (*runs)[0].name / kSummaryCsvFile, "stale");
  writeText(study / (*runs)[0].name / kExitStatusFile, "0\n");
  writeText(study / (*runs)[0].name / kNetworkCsvFile, "station,sent\n1,9\n");

  const int expected[] = {0, 2, 0, 2};
  for (size_t i = 0; i < runs->size(); ++i) {
    EXPECT_EQ(runTask(script, std::to_string(i), cwd), expected[i]) << i;
    const fs::path folder = study / (*runs)[i].name;
    std::string want;
    for (const std::string &arg : simArguments((*runs)[i], settings)) want += "<" + arg + ">\n";
    want += "<--out>\n<" + folder.string() + ">\n";
    EXPECT_EQ(readText(folder / kSimStdoutFile), want) << i;
    EXPECT_EQ(readText(folder / kSimStderrFile), "to-stderr\n");
    EXPECT_EQ(readText(folder / kExitStatusFile), std::to_string(expected[i]) + "\n");
    EXPECT_EQ(fs::exists(folder / kSummaryCsvFile), expected[i] == 0) << i;
  }
  EXPECT_EQ(readText(study / (*runs)[0].name / kSummaryCsvFile), "x\n");
  EXPECT_FALSE(fs::exists(study / (*runs)[0].name / kNetworkCsvFile));
  // A task the array does not have, or none at all: usage, nothing run.
  EXPECT_EQ(runTask(script, "4", cwd), 64);
  EXPECT_EQ(runTask(script, "", cwd), 64);
  // Nothing of the names was ever run as a command.
  for (const auto &entry : fs::recursive_directory_iterator(dir.path)) {
    EXPECT_NE(entry.path().filename(), "INJECTED") << entry.path();
  }
}

TEST(Study, MergeTabulatesEveryRunInOrderAndShowsWhatIsMissing) {
  TempDir dir;
  using Kind = ScenarioSource::Kind;
  std::string error;
  const auto runs = planStudy({{Kind::Builtin, "default"}}, {1, 2, 3, 4, 5, 6}, error);
  ASSERT_TRUE(runs.has_value()) << error;
  const fs::path &study = dir.path;
  const auto folder = [&](size_t i) { return study / (*runs)[i].name; };
  // 1: ended well. 2: halted, with its figures. 3: refused before running
  // (no summary). 4: still running. 5: a newer simulator with one column
  // more, its own copy of a study column, and a name that needs quotes.
  // 6: a cut summary file.
  writeText(folder(0) / kExitStatusFile, "0\n");
  writeText(folder(0) / kSummaryCsvFile, "scenario,passes,battery_min\ndefault,59,0.5\n");
  writeText(folder(1) / kExitStatusFile, "2\n");
  writeText(folder(1) / kSummaryCsvFile, "scenario,passes,battery_min\ndefault,3,\n");
  writeText(folder(2) / kExitStatusFile, "65\n");
  fs::create_directories(folder(3));
  writeText(folder(4) / kExitStatusFile, "0\n");
  writeText(folder(4) / kSummaryCsvFile,
            "scenario,passes,seed,collisions,battery_min\n\"de,fault\",60,999,4,0.25\n");
  writeText(folder(5) / kExitStatusFile, "0\n");
  writeText(folder(5) / kSummaryCsvFile, "scenario,passes,battery_min\ndefault,59\n");

  MergeReport report;
  const std::string table = mergeStudy(study.string(), *runs, report);
  EXPECT_EQ(table,
            "run,scenario,seed,exit_status,passes,battery_min,collisions\n"
            "default-seed1,default,1,0,59,0.5,\n"
            "default-seed2,default,2,2,3,,\n"
            "default-seed3,default,3,65,,,\n"
            "default-seed4,default,4,,,,\n"
            "default-seed5,default,5,0,60,0.25,4\n"
            "default-seed6,default,6,0,,,\n");
  EXPECT_EQ(report.runs, 6U);
  EXPECT_EQ(report.failed, 2U);
  EXPECT_EQ(report.unfinished, 1U);
  EXPECT_EQ(report.withoutSummary, 3U);
  ASSERT_EQ(report.problems.size(), 1U);
  EXPECT_NE(report.problems[0].find("default-seed6/summary.csv"), std::string::npos);

  // The same folders give the same bytes.
  MergeReport again;
  EXPECT_EQ(mergeStudy(study.string(), *runs, again), table);
}

// Runs of networks: each station of a run's network.csv becomes columns
// node<ID>.<figure>, the stations by identifier whatever the file's order,
// the union of stations and figures over the runs, empty fields where a run
// lacks a station or is a run of one node; a broken network.csv is a
// problem of that run alone.
TEST(Study, MergeAddsEveryStationOfTheNetworkRunsByIdentifier) {
  TempDir dir;
  using Kind = ScenarioSource::Kind;
  std::string error;
  const auto runs =
      planStudy({{Kind::File, "/x/pair.toml"}, {Kind::Builtin, "default"}}, {1, 2, 3}, error);
  ASSERT_TRUE(runs.has_value()) << error;
  const auto folder = [&](size_t i) { return dir.path / (*runs)[i].name; };
  struct Run {
    const char *status;
    const char *summary;  // nullptr: none
    const char *network;  // nullptr: none
  };
  const Run given[] = {
      // Two real nodes and the scripted sink, the file's rows out of order.
      {"0\n", nullptr, "station,kind,sent,delivery_ratio\n12,node,30,0.9\n1,node,31,\"1,0\"\n2,sink,0,\n"},
      // Node 12 has not powered up in this one; a newer engine's column.
      {"0\n", "scenario,passes\npair,7\n", "station,kind,sent,delivery_ratio,energy_uj\n1,node,29,0.8,5.5\n2,sink,0,,\n"},
      // A station twice: the file is not read.
      {"6\n", nullptr, "station,kind,sent,delivery_ratio\n1,node,3,1\n1,node,3,1\n"},
      // Runs of one node: their summary alone.
      {"0\n", "scenario,passes\ndefault,59\n", nullptr},
      // A station 0 and a short row: not read, the summary still is.
      {"0\n", "scenario,passes\ndefault,58\n", "station,kind,sent,delivery_ratio\n0,node,1,1\n"},
      {"0\n", "scenario,passes\ndefault,57\n", "station,kind,sent,delivery_ratio\n3,node,1\n"},
  };
  ASSERT_EQ(std::size(given), runs->size());
  for (size_t i = 0; i < runs->size(); ++i) {
    writeText(folder(i) / kExitStatusFile, given[i].status);
    if (given[i].summary != nullptr) writeText(folder(i) / kSummaryCsvFile, given[i].summary);
    if (given[i].network != nullptr) writeText(folder(i) / kNetworkCsvFile, given[i].network);
  }

  MergeReport report;
  const std::string table = mergeStudy(dir.path.string(), *runs, report);
  EXPECT_EQ(table,
            "run,scenario,seed,exit_status,passes,"
            "node1.kind,node1.sent,node1.delivery_ratio,node1.energy_uj,"
            "node2.kind,node2.sent,node2.delivery_ratio,node2.energy_uj,"
            "node12.kind,node12.sent,node12.delivery_ratio\n"
            "pair-seed1,pair,1,0,,node,31,\"1,0\",,sink,0,,,node,30,0.9\n"
            "pair-seed2,pair,2,0,7,node,29,0.8,5.5,sink,0,,,,,\n"
            "pair-seed3,pair,3,6,,,,,,,,,,,,\n"
            "default-seed1,default,1,0,59,,,,,,,,,,,\n"
            "default-seed2,default,2,0,58,,,,,,,,,,,\n"
            "default-seed3,default,3,0,57,,,,,,,,,,,\n");
  EXPECT_EQ(report.networks, 2U);
  EXPECT_EQ(report.failed, 1U);
  // The first run has no summary.csv but its network's figures.
  EXPECT_EQ(report.withoutSummary, 1U);
  ASSERT_EQ(report.problems.size(), 3U);
  for (size_t i = 0; i < 3; ++i) {
    const size_t run = i == 0 ? 2 : i + 3;
    EXPECT_NE(report.problems[i].find((*runs)[run].name + "/network.csv"), std::string::npos)
        << report.problems[i];
  }
  EXPECT_NE(report.problems[0].find("given twice"), std::string::npos) << report.problems[0];
}

// A run stopped from outside (velkor-sim's interrupted status, or its end by
// SIGINT or SIGTERM) is neither failed nor ended: the merge counts it
// apart, and a resumed study runs it again; every other status has ended.
TEST(Study, InterruptedRunsAreNotFailedAndNotEnded) {
  TempDir dir;
  using Kind = ScenarioSource::Kind;
  std::string error;
  const std::vector<uint64_t> statuses = {0, 2, 5, 130, 143, 137, 65};
  const std::vector<bool> interrupted = {false, false, true, true, true, false, false};
  std::vector<uint64_t> seeds;
  for (size_t i = 0; i < statuses.size(); ++i) seeds.push_back(i + 1);
  const auto runs = planStudy({{Kind::Builtin, "default"}}, seeds, error);
  ASSERT_TRUE(runs.has_value()) << error;
  for (size_t i = 0; i < statuses.size(); ++i) {
    const fs::path folder = dir.path / (*runs)[i].name;
    EXPECT_FALSE(runEnded(folder.string())) << "no exit status yet";
    writeText(folder / kExitStatusFile, std::to_string(statuses[i]) + "\n");
    EXPECT_EQ(interruptedStatus(statuses[i]), interrupted[i]) << statuses[i];
    EXPECT_EQ(runEnded(folder.string()), !interrupted[i]) << statuses[i];
  }
  MergeReport report;
  mergeStudy(dir.path.string(), *runs, report);
  EXPECT_EQ(report.failed, 3U);  // 2, 137 (SIGKILL) and 65
  EXPECT_EQ(report.interrupted, 3U);
  EXPECT_EQ(report.unfinished, 0U);
}

TEST(Study, PlotScriptDrawsTheColumnsItFinds) {
  const std::vector<std::string> header = {"run",         "scenario",     "seed",       "exit_status",
                                           "data_sent",   "battery_min",  "battery_mean",
                                           "battery_max", "duty_min",     "duty_mean",  "duty_max"};
  const std::string script = plotScript(header, 3, "png");
  EXPECT_NE(script.find("set multiplot layout 3,1"), std::string::npos) << script;
  EXPECT_NE(script.find("using 0:7:6:8:xticlabels(1) with yerrorbars"), std::string::npos) << script;
  EXPECT_NE(script.find("using 0:10:9:11:xticlabels(1) with yerrorbars"), std::string::npos);
  EXPECT_NE(script.find("using 0:5:(0.7000):xticlabels(1) with boxes"), std::string::npos);
  // Read and written in the folder gnuplot runs in.
  EXPECT_NE(script.find("set output 'study.png'"), std::string::npos);
  EXPECT_NE(script.find("plot 'study.csv' skip 1"), std::string::npos);

  // Without the duty-cycle columns, two panels; many runs: numbers, not names.
  const std::vector<std::string> fewer(header.begin(), header.begin() + 8);
  const std::string two = plotScript(fewer, 500, "png");
  EXPECT_NE(two.find("set multiplot layout 2,1"), std::string::npos) << two;
  EXPECT_EQ(two.find("xticlabels"), std::string::npos);
  EXPECT_EQ(two.find("duty"), std::string::npos);
  // A study of networks: one more panel, a series per station's delivery
  // ratio; a column that only looks like one is not drawn.
  std::vector<std::string> network = header;
  for (const char *name : {"node1.sent", "node1.delivery_ratio", "node12.delivery_ratio",
                           "nodex.delivery_ratio", "node.delivery_ratio"}) {
    network.emplace_back(name);
  }
  const std::string four = plotScript(network, 3, "png");
  EXPECT_NE(four.find("set multiplot layout 4,1"), std::string::npos) << four;
  EXPECT_NE(four.find("using (column(0)-0.1750):13:xticlabels(1) with points"), std::string::npos)
      << four;
  EXPECT_NE(four.find("using (column(0)+0.1750):14 with points"), std::string::npos)
      << four;
  EXPECT_NE(four.find("title 'node12'"), std::string::npos);
  EXPECT_EQ(four.find("nodex"), std::string::npos);
  EXPECT_EQ(four.find(":15:"), std::string::npos);
  EXPECT_EQ(four.find(":16:"), std::string::npos);
  // Nothing to draw yet (no run has ended): a page that says so.
  const std::vector<std::string> none(header.begin(), header.begin() + 4);
  EXPECT_NE(plotScript(none, 2, "png").find("no figures to plot"), std::string::npos);
}

// Beyond 40 runs the runs stand at their seeds (column 3), on an axis from
// the lowest to the highest seed with a seed's room at each end; with
// several scenarios each is a series of its own, named in the key, the
// runs of one seed side by side.
TEST(Study, ManyRunsStandAtTheirSeeds) {
  const std::vector<std::string> header = {"run",         "scenario",     "seed",       "exit_status",
                                           "data_sent",   "battery_min",  "battery_mean",
                                           "battery_max"};
  const std::string one = plotScript(header, 100, "png", {"default"});
  EXPECT_NE(one.find("using 3:7:6:8 with yerrorbars"), std::string::npos) << one;
  EXPECT_NE(one.find("using 3:5:(0.7000) with boxes"), std::string::npos) << one;
  EXPECT_NE(one.find("stats 'study.csv' skip 1 using 3 nooutput\nset xrange [STATS_min - 1:STATS_max + 1]"),
            std::string::npos) << one;
  EXPECT_NE(one.find("set xlabel 'seed'"), std::string::npos);

  const std::string two = plotScript(header, 100, "png", {"default", "alone"});
  EXPECT_NE(two.find("using ((strcol(2) eq 'default' ? column(3) : NaN)-0.1750):7:6:8 with yerrorbars"),
            std::string::npos) << two;
  EXPECT_NE(two.find("using ((strcol(2) eq 'alone' ? column(3) : NaN)+0.1750):5:(0.3500) with boxes"),
            std::string::npos) << two;
  EXPECT_NE(two.find("title 'alone'"), std::string::npos);
}

// A scenario is named by its file: a quote in the name is gnuplot's doubled
// quote, a line break a '?', so that the name stays one string on one line.
TEST(Study, AScenarioNameNeverBecomesGnuplotSyntax) {
  const std::vector<std::string> header = {"run", "scenario", "seed", "exit_status", "data_sent"};
  const std::string script =
      plotScript(header, 50, "png", {"a", "x'; system('touch INJECTED'); y='\nplot 1"});
  EXPECT_NE(script.find("eq 'x''; system(''touch INJECTED''); y=''?plot 1'"), std::string::npos) << script;
  EXPECT_EQ(script.find("\nplot 1"), std::string::npos);
}

}  // namespace
