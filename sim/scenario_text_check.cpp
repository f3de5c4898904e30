#include "scenario_text_check.h"

#include <cstdio>

namespace velkor::world {
namespace {

// One character of UTF-8: its code point and its length in bytes, or a
// length of 0 where the bytes are not UTF-8 (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
struct Character {
  char32_t code = 0;
  std::size_t length = 0;
};

Character decodeAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t code;
  char32_t lowest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1FU;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0FU;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07U;
    lowest = 0x10000;
  } else {
    return {};
  }
  if (text.size() - at < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[at + k]);
    if ((next & 0xC0U) != 0x80U) return {};
    code = code << 6 | (next & 0x3FU);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// A key begins with a bare-key character or a quote.
bool startsKey(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '"' || c == '\'';
}

std::string hexByte(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
  return text;
}

std::string codePoint(char32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
  return text;
}

// Walks the text once, character by character, knowing whether it stands
// in a string, a comment or the TOML structure around them.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<ScenarioTextProblem> run() {
    while (at_ < text_.size() && !problem_) step();
    return problem_;
  }

 private:
  enum class Mode : uint8_t { Structure, Comment, Basic, Literal, MultiLineBasic, MultiLineLiteral };

  void step() {
    const Character c = current();
    if (c.length == 0) return;
    switch (mode_) {
      case Mode::Structure:
        structure(c.code);
        break;
      case Mode::Comment:
        if (c.code == '\n') mode_ = Mode::Structure;
        consume(c);
        if (mode_ == Mode::Structure) lineStart_ = true;
        break;
      case Mode::Basic:
      case Mode::Literal:
        singleLineString(c);
        break;
      case Mode::MultiLineBasic:
      case Mode::MultiLineLiteral:
        multiLineString(c);
        break;
    }
  }

  // The character at the scan position, with a problem raised where the
  // bytes are not UTF-8.
  Character current() {
    const Character c = decodeAt(text_, at_);
    if (c.length == 0) {
      fail(line_, column_,
           "not valid UTF-8 (byte " + hexByte(static_cast<uint8_t>(text_[at_])) + ")");
    }
    return c;
  }

  void consume(const Character &c) {
    at_ += c.length;
    if (c.code == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
  }

  bool ahead(std::string_view what) const { return text_.substr(at_, what.size()) == what; }

  void structure(char32_t code) {
    if (code >= 0x80) {
      fail(line_, column_, "non-ASCII character " + codePoint(code) +
                               " outside a string or comment (keys and values are ASCII)");
      return;
    }
    const char c = static_cast<char>(code);
    const int line = line_;
    const int column = column_;
    consume({code, 1});
    switch (c) {
      case '#':
        mode_ = Mode::Comment;
        break;
      case '"':
      case '\'':
        if (ahead(std::string(2, c))) {
          consume({code, 1});
          consume({code, 1});
          mode_ = c == '"' ? Mode::MultiLineBasic : Mode::MultiLineLiteral;
        } else {
          mode_ = c == '"' ? Mode::Basic : Mode::Literal;
        }
        break;
      case '[':
        if (lineStart_ && depth_ == 0 && !inHeader_) {
          tableHeader(line, column);
        } else if (!inHeader_) {
          ++depth_;
        }
        break;
      case '{':
        if (!inHeader_) ++depth_;
        break;
      case ']':
      case '}':
        if (inHeader_) {
          inHeader_ = c != ']';
        } else if (depth_ > 0) {
          --depth_;
        }
        break;
      case '\n':
        inHeader_ = false;
        break;
      default:
        break;
    }
    if (c == '\n') {
      lineStart_ = true;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      lineStart_ = false;
    }
  }

  // "[" or "[[" at the start of a line outside any value opens a table
  // header: blanks, then a key, or "]" (a header without a key, which the
  // parser reports itself).
  void tableHeader(int line, int column) {
    inHeader_ = true;
    if (ahead("[")) consume({'[', 1});
    while (ahead(" ") || ahead("\t")) consume({' ', 1});
    if (at_ < text_.size() && (startsKey(text_[at_]) || text_[at_] == ']')) return;
    std::string saw = "the end of the file";
    if (at_ < text_.size()) {
      const auto byte = static_cast<uint8_t>(text_[at_]);
      if (byte == '\n' || byte == '\r') {
        saw = "the end of the line";
      } else if (byte >= 0x20 && byte < 0x7F) {
        saw = std::string("'") + static_cast<char>(byte) + "'";
      } else {
        saw = "byte " + hexByte(byte);
      }
    }
    fail(line, column, "a table header needs a key after '[', saw " + saw);
  }

  void singleLineString(const Character &c) {
    consume(c);
    if (c.code == '\n') {
      // Unterminated: the parser says so; the scan goes on with the next
      // line as structure.
      mode_ = Mode::Structure;
      lineStart_ = true;
      return;
    }
    if (mode_ == Mode::Basic && c.code == '\\') {
      escapedCharacter();
      return;
    }
    if ((mode_ == Mode::Basic && c.code == '"') || (mode_ == Mode::Literal && c.code == '\'')) {
      mode_ = Mode::Structure;
    }
  }

  void multiLineString(const Character &c) {
    const bool basic = mode_ == Mode::MultiLineBasic;
    const char quote = basic ? '"' : '\'';
    if (basic && c.code == '\\') {
      consume(c);
      escapedCharacter();
      return;
    }
    if (c.code == static_cast<char32_t>(quote) && ahead(std::string(3, quote))) {
      for (int i = 0; i < 3; ++i) consume({c.code, 1});
      // Up to two more quotes belong to the string's content.
      for (int i = 0; i < 2 && ahead(std::string(1, quote)); ++i) consume({c.code, 1});
      mode_ = Mode::Structure;
      return;
    }
    consume(c);
  }

  // The character after a backslash in a basic string never ends it.
  void escapedCharacter() {
    if (at_ >= text_.size()) return;
    const Character next = current();
    if (next.length == 0) return;
    if (next.code == '\n' && mode_ == Mode::Basic) {
      consume(next);
      mode_ = Mode::Structure;
      lineStart_ = true;
      return;
    }
    consume(next);
  }

  void fail(int line, int column, std::string message) {
    if (!problem_) problem_ = ScenarioTextProblem{line, column, std::move(message)};
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  int column_ = 1;
  Mode mode_ = Mode::Structure;
  bool lineStart_ = true;
  bool inHeader_ = false;
  unsigned depth_ = 0;  // open arrays and inline tables of the value being read
  std::optional<ScenarioTextProblem> problem_;
};

}  // namespace

std::optional<ScenarioTextProblem> checkScenarioText(std::string_view text) {
  return Scanner(text).run();
}

}  // namespace velkor::world
