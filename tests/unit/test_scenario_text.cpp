// The first look at a scenario file: UTF-8, ASCII outside strings and
// comments, a key in every table header; refused before the TOML parser
// sees the text. This file is also built into a second program whose TOML
// parser has its assertions compiled in (see tests/CMakeLists.txt), so that
// an input reaching one of them aborts the test instead of passing by luck
// of the build flags.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"
#include "scenario_text_check.h"

#ifdef VELKOR_TOML_ASSERTS
#ifdef NDEBUG
#error "this program must build the TOML parser with its assertions"
#endif
#include <toml++/toml.h>
#endif

using namespace velkor::world;

namespace {

const std::string kCorpus = VELKOR_LOADER_CORPUS_DIR;

struct TextCase {
  const char *what;
  std::string text;
  int line;  // 0: accepted
  int column;
  const char *reason;
};

class ScenarioTextCheck : public ::testing::TestWithParam<TextCase> {};

TEST_P(ScenarioTextCheck, FindsTheFirstProblemAndItsPlace) {
  const TextCase &c = GetParam();
  const auto problem = checkScenarioText(c.text);
  if (c.line == 0) {
    EXPECT_FALSE(problem.has_value()) << c.what << ": " << problem->message;
    return;
  }
  ASSERT_TRUE(problem.has_value()) << c.what;
  EXPECT_EQ(problem->line, c.line) << c.what;
  EXPECT_EQ(problem->column, c.column) << c.what;
  EXPECT_NE(problem->message.find(c.reason), std::string::npos) << c.what << ": "
                                                                 << problem->message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioTextCheck,
    ::testing::Values(
        // Refused.
        TextCase{"U+FC26 after an integer", "a = 1\xef\xb0\xa6\n", 1, 6, "U+FC26 outside"},
        TextCase{"table header opened by an equals sign", "[= \"2h5m\"", 1, 1,
                 "table header needs a key after '[', saw '='"},
        TextCase{"array-of-tables header without a key", "seed = 1\n[[ = 1\n", 2, 1,
                 "saw '='"},
        TextCase{"header at the end of a line", "[\nseed = 1\n", 1, 1, "the end of the line"},
        TextCase{"header at the end of the file", "seed = 1\n  [", 2, 3, "the end of the file"},
        TextCase{"non-ASCII key", "[sensor]\nhumidit\xc3\xa9 = 3\n", 2, 8, "U+00E9 outside"},
        TextCase{"byte-order mark", "\xef\xbb\xbfseed = 1\n", 1, 1, "U+FEFF"},
        TextCase{"non-ASCII after a multi-line string",
                 "name = \"\"\"one\n\xc3\xbc \"\" two\n\"\"\"\xc2\xa0\n", 3, 4, "U+00A0"},
        TextCase{"sequence cut short in a comment", "# caf\xc3\nseed = 1\n", 1, 6,
                 "not valid UTF-8 (byte 0xC3)"},
        TextCase{"overlong form in a string", "name = \"\xc0\xaf\"\n", 1, 9, "byte 0xC0"},
        TextCase{"surrogate in a string", "name = \"\xed\xa0\x80\"\n", 1, 9, "byte 0xED"},
        TextCase{"beyond U+10FFFF", "# \xf4\x90\x80\x80\n", 1, 3, "byte 0xF4"},
        TextCase{"stray continuation byte", "seed = 1 # \x80\n", 1, 12, "byte 0x80"},
        // Accepted: non-ASCII where TOML allows any character, and the
        // brackets of values.
        TextCase{"non-ASCII in strings and comments",
                 "# caf\xc3\xa9 \xe2\x98\x95\nname = \"Z\xc3\xbcrich \\\" \xe2\x80\x93\" # \xc3\xa9\n"
                 "[sensor] # \xf0\x9f\x8c\xa1\n",
                 0, 0, ""},
        TextCase{"literal and multi-line strings",
                 "a = 'Stra\xc3\x9f\x65'\nb = '''it's\n\xc3\xbc'''\nc = \"\"\"x\\\"\"\"\xc3\xa4\"\"\"\"\n",
                 0, 0, ""},
        TextCase{"headers with blanks and quoted keys",
                 "[ sensor ]\n[\t\"radio\"]\n[[ 'sync' ]]\n[[neighbour]]\n", 0, 0, ""},
        TextCase{"brackets at the start of a line inside an array",
                 "a = [\n  [+1],\n  [{ b = 1 }],\n  [\n    2],\n]\n[chip]\n", 0, 0, ""},
        TextCase{"an empty header is left to the parser", "[]\n", 0, 0, ""}),
    [](const ::testing::TestParamInfo<TextCase> &param) {
      std::string name;
      for (const char *c = param.param.what; *c != '\0'; ++c) {
        name += (*c == ' ' || *c == '-' || *c == '+') ? '_' : *c;
      }
      return name;
    });

// The loader refuses the parser's known troublemakers with file, line and
// column before the parser runs: these two are the committed reproducers
// of the loader's fuzz corpus.
TEST(ScenarioLoader, RefusesTheCorpusReproducersBeforeParsing) {
  struct Reproducer {
    const char *file;
    const char *where;
    const char *reason;
  };
  for (const Reproducer &r :
       {Reproducer{"non_ascii_after_integer.toml", ":1:6: ", "non-ASCII character U+FC26"},
        Reproducer{"table_header_without_key.toml", ":1:1: ", "a table header needs a key"}}) {
    const std::string path = kCorpus + "/" + r.file;
    std::string error;
    EXPECT_FALSE(loadScenarioFile(path, error).has_value()) << r.file;
    EXPECT_EQ(error.rfind(path + r.where, 0), 0U) << error;
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
}

TEST(ScenarioLoader, ReadsAScenarioWithNonAsciiInItsStringsAndComments) {
  std::string error;
  const auto s = parseScenarioText(
      "# Zur\xc3\xbc\x63k \xe2\x80\x93 ein Tag\nname = \"Z\xc3\xbcrich\"\n[sensor] # \xc2\xb0\x43\n"
      "temperature = 18.5\n",
      "t.toml", error);
  ASSERT_TRUE(s.has_value()) << error;
  EXPECT_EQ(s->name, "Z\xc3\xbcrich");
  EXPECT_EQ(s->sensor.temperature, 18.5);
}

TEST(ScenarioLoader, ATableHeaderWithoutAKeyLaterInTheFileIsRefusedAtItsLine) {
  std::string error;
  EXPECT_FALSE(parseScenarioText("seed = 3\n[sensor]\nhumidity = 40\n\n[\t= 1\n", "s.toml", error));
  EXPECT_EQ(error.rfind("s.toml:5:1: a table header needs a key after '['", 0), 0U) << error;
}

#ifdef VELKOR_TOML_ASSERTS
// Without the first look, the header reproducer reaches the parser's
// assertion: the refusal above is the loader's own, not the parser's luck.
TEST(ScenarioLoaderDeathTest, TheParserAloneAssertsOnAHeaderWithoutAKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        try {
          (void)toml::parse(std::string_view("[= \"2h5m\""), std::string_view("t.toml"));
        } catch (const toml::parse_error &) {
        }
      },
      "is_bare_key_character");
}
#endif

}  // namespace
