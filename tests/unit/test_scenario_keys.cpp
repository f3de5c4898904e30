// The one list of scenario keys (velkor-sim --help prints it) holds the
// keys the loader accepts, section by section, and docs/scenarios.md
// documents the same keys.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "scenario.h"
#include "scenario_keys.h"

using namespace velkor::world;

namespace {

// Sections as the table names them, and the tables the loader reads within
// each (they appear among its known keys beside the plain keys).
const std::map<std::string, std::set<std::string>> kSubTables = {
    {"", {"chip", "console", "sensor", "radio", "sync", "neighbour", "frame", "link", "node"}},
    {"[[node]]", {"sensor", "radio"}},
    {"[sensor]", {"fault"}},
    {"[radio]", {"fault"}},
};

std::map<std::string, std::set<std::string>> tableKeys() {
  std::map<std::string, std::set<std::string>> keys;
  for (const ScenarioKey &k : scenarioKeys()) keys[k.section].insert(k.key);
  return keys;
}

// The keys the loader knows in a section, from its refusal of an unknown
// one there: "unknown key (known here: a, b, c)".
std::set<std::string> loaderKeys(const std::string &section) {
  const std::string text = section + (section.empty() ? "" : "\n") + "zz_unknown = 1\n";
  const ScenarioFileResult read = readScenarioText(text, "k.toml");
  for (const std::string &problem : read.problems) {
    const std::size_t at = problem.find("unknown key (known here: ");
    if (at == std::string::npos) continue;
    std::set<std::string> keys;
    std::stringstream list(problem.substr(at + 25, problem.rfind(')') - at - 25));
    std::string key;
    while (std::getline(list, key, ',')) keys.insert(key.substr(key.find_first_not_of(' ')));
    return keys;
  }
  ADD_FAILURE() << section << ": no unknown-key refusal";
  return {};
}

TEST(ScenarioKeys, TheListHoldsWhatTheLoaderAccepts) {
  for (const auto &[section, keys] : tableKeys()) {
    std::set<std::string> known = loaderKeys(section);
    const auto sub = kSubTables.find(section);
    if (sub != kSubTables.end()) {
      for (const std::string &table : sub->second) EXPECT_EQ(known.erase(table), 1U) << table;
    }
    EXPECT_EQ(known, keys) << "section '" << section << "'";
  }
}

TEST(ScenarioKeys, HelpListsEveryKeyAligned) {
  const std::string help = scenarioKeysHelp();
  std::size_t column = 0;
  for (const ScenarioKey &k : scenarioKeys()) {
    const std::string start = std::string("  ") + k.key + " = " + k.example;
    const std::size_t at = help.find(start);
    ASSERT_NE(at, std::string::npos) << k.key;
    const std::size_t helpAt = help.find_first_not_of(' ', at + start.size()) - at;
    if (column == 0) column = helpAt;
    EXPECT_EQ(helpAt, column) << k.key << ": the help does not start in the common column";
  }
}

// docs/scenarios.md: a "### `[section]`" heading (or "### Top level") per
// section, one "| `key` |" row per key under it.
std::map<std::string, std::set<std::string>> documentedKeys() {
  std::ifstream in(std::string(VELKOR_DOCS_DIR) + "/scenarios.md");
  EXPECT_TRUE(in.good());
  std::map<std::string, std::set<std::string>> keys;
  std::string section;
  bool inKeys = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inKeys = line == "## Keys";
    if (!inKeys) continue;
    if (line.rfind("### ", 0) == 0) {
      const std::size_t open = line.find('`');
      section = open == std::string::npos ? "" : line.substr(open + 1, line.find('`', open + 1) - open - 1);
    } else if (line.rfind("| `", 0) == 0) {
      const std::string key = line.substr(3, line.find('`', 3) - 3);
      if (key.front() != '[') keys[section].insert(key);  // a row naming a sub-table
    }
  }
  return keys;
}

TEST(ScenarioKeys, TheDocumentationHasTheSameKeys) {
  EXPECT_EQ(documentedKeys(), tableKeys());
}

}  // namespace
