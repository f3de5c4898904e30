// The chip's console formatter (platform/ezr32lg/console_format.c) gives
// what the C library's printf gives, for the conversions it supports.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "console_format.h"

namespace {

void appendChar(void *context, char c) { static_cast<std::string *>(context)->push_back(c); }

struct Formatted {
  std::string text;
  int returned;
};

Formatted viaChipFormatter(const char *format, ...) {
  Formatted out{{}, 0};
  va_list arguments;
  va_start(arguments, format);
  out.returned = velkor_format(appendChar, &out.text, format, arguments);
  va_end(arguments);
  return out;
}

// The cases pass formats on purpose that a compile-time check would refuse
// (short and char conversions of int arguments, a dangling '%'): both
// formatters take them as they come.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
Formatted viaHostLibrary(const char *format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int returned = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return {std::string(buffer), returned};
}
#pragma GCC diagnostic pop

// Both formatters on the same format and arguments.
#define EXPECT_SAME_AS_PRINTF(...)                                   \
  do {                                                               \
    const Formatted chip = viaChipFormatter(__VA_ARGS__);            \
    const Formatted host = viaHostLibrary(__VA_ARGS__);              \
    EXPECT_EQ(chip.text, host.text) << "format " << #__VA_ARGS__;    \
    EXPECT_EQ(chip.returned, host.returned) << "format " << #__VA_ARGS__; \
  } while (false)

TEST(ConsoleFormat, ConsoleLinesOfTheNode) {
  EXPECT_SAME_AS_PRINTF("%02d:%02d:%02d - init clk RX\n", 0, 0, 0);
  EXPECT_SAME_AS_PRINTF("%02d:%02d:%02d - DATA TX to: %02d\n", 23, 59, 59, 2);
  EXPECT_SAME_AS_PRINTF("%02d:%02d:%02d - SYNC TX to: %02d\n", 7, 5, 9, 2);
  EXPECT_SAME_AS_PRINTF("%02d:%02d:%02d - DATA RX from: %02d ", 12, 30, 1, 113);
  EXPECT_SAME_AS_PRINTF("-> (%05d, %05d)\n", 45123, 21500);
  EXPECT_SAME_AS_PRINTF("-> (%05d, %05d)\n", 123456, -2150);
  EXPECT_SAME_AS_PRINTF("\f");
  EXPECT_SAME_AS_PRINTF("Clock set\n");
  EXPECT_SAME_AS_PRINTF("Failed to detect sensor!!");
}

TEST(ConsoleFormat, SignedIntegersAtTheirLimits) {
  for (const int value : {0, 1, -1, 9, -9, 10, 99, -100, 12345, INT_MAX, INT_MIN}) {
    EXPECT_SAME_AS_PRINTF("%d|%i|%5d|%-5d|%05d|%+d|% d|%.3d|%8.3d|%-+8.3d|%08.3d", value, value,
                          value, value, value, value, value, value, value, value, value);
  }
  EXPECT_SAME_AS_PRINTF("%ld %lld %hd %hhd", LONG_MIN, LLONG_MIN, SHRT_MIN, SCHAR_MIN);
  EXPECT_SAME_AS_PRINTF("%ld %lld %hd %hhd", LONG_MAX, LLONG_MAX, 70000, 300);
  EXPECT_SAME_AS_PRINTF("%jd %zd %td", INTMAX_MIN, static_cast<size_t>(77), PTRDIFF_MIN);
}

TEST(ConsoleFormat, UnsignedOctalAndHex) {
  for (const unsigned value : {0U, 1U, 7U, 8U, 15U, 16U, 255U, 4096U, UINT_MAX}) {
    EXPECT_SAME_AS_PRINTF("%u|%o|%#o|%x|%#x|%X|%#X|%08x|%#08x|%-#8x|%.0x|%#.0o|%.5u", value, value,
                          value, value, value, value, value, value, value, value, value, value,
                          value);
  }
  EXPECT_SAME_AS_PRINTF("%llu %llx %llo", ULLONG_MAX, ULLONG_MAX, ULLONG_MAX);
  EXPECT_SAME_AS_PRINTF("%lu %lx %hu %hhx", ULONG_MAX, 0xDEADBEEFUL, 70000U, 0x1FFU);
  EXPECT_SAME_AS_PRINTF("%" PRIu64 " %" PRIx64, UINT64_C(4294967296), UINT64_C(0x100000000));
}

TEST(ConsoleFormat, PrecisionZeroOnZeroPrintsNoDigits) {
  EXPECT_SAME_AS_PRINTF("[%.0d] [%.0u] [%.0x] [%5.0d] [%-3.0d]", 0, 0U, 0U, 0, 0);
  EXPECT_SAME_AS_PRINTF("[%+.0d] [% .0d] [%#.0x]", 0, 0, 0U);
}

TEST(ConsoleFormat, WidthAndPrecisionFromArguments) {
  EXPECT_SAME_AS_PRINTF("[%*d] [%-*d] [%*d] [%.*d] [%.*d] [%*.*s]", 6, 42, 6, 42, -6, 42, 4, 7,
                        -1, 7, 8, 3, "abcdef");
}

TEST(ConsoleFormat, CharactersAndStrings) {
  EXPECT_SAME_AS_PRINTF("[%c] [%3c] [%-3c]", 'a', 'b', 'c');
  EXPECT_SAME_AS_PRINTF("[%s] [%8s] [%-8s] [%.2s] [%8.2s] [%s]", "node", "node", "node", "node",
                        "node", "");
  EXPECT_SAME_AS_PRINTF("100%%");
}

TEST(ConsoleFormat, PointerIsHexWithPrefix) {
  int object = 0;
  const Formatted chip = viaChipFormatter("%p", static_cast<void *>(&object));
  char expected[32];
  std::snprintf(expected, sizeof expected, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(&object));
  EXPECT_EQ(chip.text, expected);
}

TEST(ConsoleFormat, NullStringIsShownNotFollowed) {
  const Formatted chip = viaChipFormatter("[%s]", static_cast<const char *>(nullptr));
  EXPECT_EQ(chip.text, "[(null)]");
  EXPECT_EQ(chip.returned, 8);
}

TEST(ConsoleFormat, UnsupportedDirectivesAreSentAsTheyStand) {
  // No floating point and no %n on the chip: the directive text goes out
  // and nothing is written through a pointer.
  int untouched = 5;
  const Formatted chip = viaChipFormatter("a%nb %5.2f c", &untouched);
  EXPECT_EQ(chip.text, "a%nb %5.2f c");
  EXPECT_EQ(untouched, 5);
  const Formatted trailing = viaChipFormatter("50%");
  EXPECT_EQ(trailing.text, "50%");
}

TEST(ConsoleFormat, ReturnsTheNumberOfCharactersSent) {
  const Formatted chip = viaChipFormatter("%s=%d\n", "dc", 42);
  EXPECT_EQ(chip.returned, 6);
  EXPECT_EQ(chip.text.size(), 6U);
}

}  // namespace
