// QEMU image: the chip's heap-free printf, puts, putchar, rand, srand and
// localtime (platform/ezr32lg, linked here under velkor_chip_* names) give
// what newlib's own give, on the Cortex-M3. Prints every mismatch and exits
// with the number of failed checks (0: all agree).
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern "C" {
int velkor_chip_printf(const char *format, ...);
int velkor_chip_puts(const char *text);
int velkor_chip_putchar(int c);
int velkor_chip_rand(void);
void velkor_chip_srand(unsigned seed);
struct tm *velkor_chip_localtime(const time_t *timer);

// The chip's console output lands here instead of the USART.
int RETARGET_WriteChar(char c);
}

namespace {

std::string consoleText;
int failures = 0;

void fail(const std::string &what) {
  ++failures;
  std::printf("MISMATCH %s\n", what.c_str());
}

// The formats are the table's, handed through to both formatters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... Args>
void checkPrintf(const char *format, Args... args) {
  char expected[256];
  const int expectedLength = std::snprintf(expected, sizeof expected, format, args...);
  consoleText.clear();
  const int length = velkor_chip_printf(format, args...);
  if (consoleText != expected || length != expectedLength) {
    fail(std::string("printf \"") + format + "\": chip \"" + consoleText + "\" (" +
         std::to_string(length) + "), newlib \"" + expected + "\" (" +
         std::to_string(expectedLength) + ")");
  }
}
#pragma GCC diagnostic pop

void checkFormatting() {
  const int integers[] = {0, 1, -1, 7, -42, 59, 100, 99999, -99999, 123456, INT_MAX, INT_MIN};
  for (const int v : integers) {
    checkPrintf("%02d:%02d:%02d - init clk RX\n", v, v, v);
    checkPrintf("%02d:%02d:%02d - DATA RX from: %02d ", v, 5, 9, v);
    checkPrintf("-> (%05d, %05d)\n", v, -v);
    checkPrintf("[%d|%5d|%-5d|%+d|% d|%.3d|%8.3d|%-+8.3d]", v, v, v, v, v, v, v, v);
    checkPrintf("[%u|%x|%X|%o|%#x|%#o|%08x|%.0u]", static_cast<unsigned>(v),
                static_cast<unsigned>(v), static_cast<unsigned>(v), static_cast<unsigned>(v),
                static_cast<unsigned>(v), static_cast<unsigned>(v), static_cast<unsigned>(v),
                static_cast<unsigned>(v));
    // (hh is left to the host test: this newlib is built without the C99
    // formats and reads %hhu as %hu.)
    checkPrintf("[%ld|%lu|%hd|%hu]", static_cast<long>(v), static_cast<unsigned long>(v), v, v);
    checkPrintf("[%lld|%llx]", static_cast<long long>(v) * 1000003LL,
                static_cast<unsigned long long>(v) * 0x100000001ULL);
  }
  checkPrintf("[%s|%8s|%-8s|%.2s|%c|%3c]", "node", "node", "node", "node", 'x', 'y');
  checkPrintf("[%*d|%-*d|%.*d]", 6, 42, 6, 42, 4, 7);
  checkPrintf("%s", "NO ENERGY FOR TX - DATA AGGREGATED\n");
  checkPrintf("\f");
  checkPrintf("100%%");

  consoleText.clear();
  const int putsResult = velkor_chip_puts("Clock set");
  if (consoleText != "Clock set\n" || putsResult < 0) {
    fail("puts: \"" + consoleText + "\"");
  }
  consoleText.clear();
  const int putcharResult = velkor_chip_putchar('\f');
  if (consoleText != "\f" || putcharResult != '\f') {
    fail("putchar: " + std::to_string(putcharResult));
  }
}

void checkRandom() {
  // Before any srand both generators start from state 1.
  for (int i = 0; i < 1000; ++i) {
    const int newlib = std::rand();
    const int chip = velkor_chip_rand();
    if (newlib != chip) {
      fail("rand before srand, draw " + std::to_string(i) + ": chip " + std::to_string(chip) +
           ", newlib " + std::to_string(newlib));
      return;
    }
  }
  for (const unsigned seed : {1U, 0U, 12345U, 0xFFFFFFFFU}) {
    std::srand(seed);
    velkor_chip_srand(seed);
    for (int i = 0; i < 20000; ++i) {
      const int newlib = std::rand();
      const int chip = velkor_chip_rand();
      if (newlib != chip) {
        fail("rand after srand(" + std::to_string(seed) + "), draw " + std::to_string(i) +
             ": chip " + std::to_string(chip) + ", newlib " + std::to_string(newlib));
        return;
      }
    }
  }
}

bool sameTime(const struct tm &a, const struct tm &b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
         a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

void checkTime(time_t t) {
  const struct tm *newlib = std::localtime(&t);
  if (newlib == nullptr) {
    fail("newlib localtime returned null for " + std::to_string(static_cast<long long>(t)));
    return;
  }
  const struct tm expected = *newlib;
  const struct tm *chip = velkor_chip_localtime(&t);
  if (chip == nullptr || !sameTime(*chip, expected)) {
    char text[96];
    std::snprintf(text, sizeof text, "localtime(%lld): chip %s, newlib %04d-%02d-%02d %02d:%02d:%02d",
                  static_cast<long long>(t), chip == nullptr ? "null" : "differs",
                  expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday,
                  expected.tm_hour, expected.tm_min, expected.tm_sec);
    fail(text);
  }
}

void checkCalendar() {
  const long long fixed[] = {0,          -1,         1,          59,         86399,
                             86400,      951782400,  951868800,  1420070400, 1420070399,
                             1709164800, 2147483647, 2147483648LL, 4102444800LL, -2208988800LL};
  for (const long long t : fixed) {
    checkTime(static_cast<time_t>(t));
  }
  // A walk over 1970 to 2106 with a step that visits every hour of the
  // day, month day and leap-year case.
  for (long long t = 0; t < 4294967296LL; t += 7919LL * 3607LL) {
    checkTime(static_cast<time_t>(t));
  }
  // The minutes after the node's reset time, as the console shows them.
  for (long long t = 1420070400LL; t < 1420070400LL + 2 * 86400; t += 61) {
    checkTime(static_cast<time_t>(t));
  }
}

}  // namespace

extern "C" int RETARGET_WriteChar(char c) {
  consoleText.push_back(c);
  return static_cast<unsigned char>(c);
}

int main() {
  checkRandom();  // first: the state before any srand is part of the check
  checkFormatting();
  checkCalendar();
  std::printf("chip C library against newlib: %d mismatches\n", failures);
  return failures == 0 ? 0 : 1;
}
