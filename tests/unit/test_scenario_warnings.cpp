// What a scenario may do but most likely does not mean: warned about with
// the file, line and key, never refused; and a file with several problems
// has every one of them reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builtin_scenarios.h"
#include "scenario.h"

using namespace velkor::world;

namespace {

std::vector<std::string> warningsOf(const std::string &text) {
  const ScenarioFileResult read = readScenarioText(text, "w.toml");
  EXPECT_TRUE(read.scenario.has_value()) << (read.problems.empty() ? "" : read.problems[0]);
  std::vector<std::string> out;
  if (!read.scenario) return out;
  for (const ScenarioProblem &w : scenarioWarnings(*read.scenario)) {
    out.push_back(describeProblem(*read.scenario, w));
  }
  return out;
}

struct WarningCase {
  const char *what;
  const char *text;
  std::vector<std::string> expected;  // every warning, whole, in order
};

class ScenarioWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ScenarioWarnings, NameFileLineAndKey) {
  const WarningCase &c = GetParam();
  EXPECT_EQ(warningsOf(c.text), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioWarnings,
    ::testing::Values(
        WarningCase{"nothing to say", "duration = \"2h\"\n[[neighbour]]\nid = 3\ndc = 20\n", {}},
        WarningCase{"empty file", "", {"w.toml: the file sets nothing: the defaults run (a day, the sink alone)"}},
        WarningCase{"comments only", "# nothing\n\n", {"w.toml: the file sets nothing: the defaults run (a day, the sink alone)"}},
        WarningCase{"neighbour id 0",
                    "[[neighbour]]\nid = 0\ndc = 20\n",
                    {"w.toml:2: key 'neighbour[1].id': 0 marks an empty entry of the node's "
                     "neighbour table: this neighbour is never stored"}},
        WarningCase{"neighbour id 1", "[[neighbour]]\ndc = 20\nid = 1\n",
                    {"w.toml:3: key 'neighbour[1].id': 1 is the node's own identifier"}},
        WarningCase{"duplicate ids",
                    "[[neighbour]]\nid = 7\ndc = 20\n[[neighbour]]\nid = 8\ndc = 20\n"
                    "[[neighbour]]\nid = 7\ndc = 30\n",
                    {"w.toml:8: key 'neighbour[3].id': 7 is also the identifier of neighbour[1]"}},
        WarningCase{"link to a station that only sends",
                    "[[neighbour]]\nid = 3\ndc = 20\n[[link]]\nfrom = 1\nto = 3\n"
                    "[[link]]\nfrom = 3\nto = 1\n[[link]]\nfrom = 3\nto = 2\n",
                    {"w.toml:6: key 'link[1].to': station 3 only sends (only the nodes and the "
                     "sink listen): this link changes nothing"}},
        WarningCase{"frame at the end", "duration = \"1h\"\n[[frame]]\nat = \"1h\"\nbytes = \"01\"\n",
                    {"w.toml:3: key 'frame[1].at': sent at 1h, at the run's end (1h): it is "
                     "never sent"}},
        WarningCase{"frame after the end", "duration = \"1h\"\n[[frame]]\nat = \"2h\"\nbytes = \"01\"\n",
                    {"w.toml:3: key 'frame[1].at': sent at 2h, after the run's end (1h): it is "
                     "never sent"}},
        WarningCase{"frame just before the end",
                    "duration = \"1h\"\n[[frame]]\nat = \"59m59s\"\nbytes = \"01\"\n", {}},
        WarningCase{"sync after the end and negative time",
                    "duration = \"10m\"\n[[sync]]\nat = \"20m\"\ntime = -1\n",
                    {"w.toml:3: key 'sync[1].at': sent at 20m, after the run's end (10m): it "
                     "never reaches the node",
                     "w.toml:4: key 'sync[1].time': -1 is before 1970: a negative network time"}},
        WarningCase{"negative date-time", "[[sync]]\nat = \"2m\"\ntime = 1969-12-31T23:59:00Z\n",
                    {"w.toml:3: key 'sync[1].time': -60 is before 1970: a negative network "
                     "time"}}),
    [](const ::testing::TestParamInfo<WarningCase> &param) {
      std::string name;
      for (const char *c = param.param.what; *c != '\0'; ++c) name += (*c == ' ' || *c == '-') ? '_' : *c;
      return name;
    });

TEST(ScenarioWarnings, BuiltInScenariosHaveNone) {
  for (const BuiltinScenario &b : builtinScenarios()) {
    const auto s = builtinScenario(b.name);
    ASSERT_TRUE(s.has_value()) << b.name;
    EXPECT_TRUE(scenarioWarnings(*s).empty()) << b.name;
  }
}

TEST(ScenarioWarnings, ABuiltInScenarioIsNamedWithoutALine) {
  auto s = builtinScenario("default");
  ASSERT_TRUE(s.has_value());
  s->neighbours[0].id = 1;
  const auto warnings = scenarioWarnings(*s);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(describeProblem(*s, warnings[0]),
            "default: key 'neighbour[1].id': 1 is the node's own identifier");
}

// Every problem of the file, in the order found, each with its line; the
// reader's own refusals first, then the value rules.
TEST(ScenarioProblems, EveryOneIsReported) {
  const ScenarioFileResult read = readScenarioText(
      "duration = \"1x\"\nseed = -3\n[sensor]\nhumidity = 500.0\ncolour = \"red\"\n"
      "[[neighbour]]\ndc = 20\n",
      "p.toml");
  EXPECT_FALSE(read.scenario.has_value());
  EXPECT_FALSE(read.cannotOpen);
  // The humidity out of range is reported against its own key and line
  // alone, not once more as a daily curve against the swing it never set.
  ASSERT_EQ(read.problems.size(), 5U);
  const char *starts[] = {"p.toml:1: key 'duration'", "p.toml:2: key 'seed'",
                          "p.toml:5: key 'sensor.colour': unknown key",
                          "p.toml:6: key 'neighbour[1].id': missing",
                          "p.toml:4: key 'sensor.humidity': 500 is out of range"};
  for (std::size_t i = 0; i < read.problems.size(); ++i) {
    EXPECT_EQ(read.problems[i].rfind(starts[i], 0), 0U) << read.problems[i];
  }
  // The one-string form: the same problems, one a line.
  std::string error;
  EXPECT_FALSE(parseScenarioText("duration = \"1x\"\nseed = -3\n", "p.toml", error));
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

// A key the reader refused is not refused again by the value rules.
TEST(ScenarioProblems, AKeyIsReportedOnce) {
  const ScenarioFileResult read = readScenarioText("[[frame]]\nat = \"1m\"\nbytes = \"0g\"\n", "p.toml");
  ASSERT_EQ(read.problems.size(), 1U) << (read.problems.size() > 1 ? read.problems[1] : "");
  EXPECT_EQ(read.problems[0].rfind("p.toml:3: key 'frame[1].bytes'", 0), 0U);
}

TEST(ScenarioProblems, AFileThatCannotBeOpenedSaysWhy) {
  const ScenarioFileResult read = readScenarioFile("/nonexistent/velkor.toml");
  EXPECT_TRUE(read.cannotOpen);
  ASSERT_EQ(read.problems.size(), 1U);
  EXPECT_EQ(read.problems[0],
            "/nonexistent/velkor.toml: cannot open the scenario file: No such file or directory");
  const ScenarioFileResult directory = readScenarioFile("/");
  EXPECT_TRUE(directory.cannotOpen);
  ASSERT_EQ(directory.problems.size(), 1U);
  EXPECT_NE(directory.problems[0].find("/: cannot read the scenario file: Is a directory"),
            std::string::npos)
      << directory.problems[0];
}

}  // namespace
