// Numbers as text for the recorders' files, without a printf call per
// value. Each function writes at `out` and returns the end of what it
// wrote; none writes a terminating NUL. The text is the same, byte for
// byte, as the printf conversion named beside each function gives in the C
// locale: the files stay as they were when snprintf wrote them.
//
// Floating point: the decimal text of a double is rounded from its exact
// binary value, ties to even (as glibc's printf does in the default
// rounding mode). Values outside the range done here (huge magnitudes,
// exponent style of %g, infinities, NaN) are handed to snprintf itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velkor::world::text {

// Room that any one of the functions below may need ("%.9f" of -DBL_MAX
// has 320 characters).
inline constexpr std::size_t kMaxNumberText = 330;

// "%" PRIu64 and "%" PRId64.
char *putUnsigned(char *out, uint64_t value);
char *putSigned(char *out, int64_t value);
// "%08" PRIu32 of a value below 10^8: exactly eight digits, leading zeros
// included (inline: the waveforms' time lines use it some 400,000 times a
// simulated day).
inline char *putEightDigits(char *out, uint32_t value) {
  // All eight digits at once in one 64-bit word: four in each 32-bit half,
  // then two in each 16-bit quarter, then one in each byte, first digit in
  // the lowest byte. x / 100 for x < 10^4 is (x * 10486) >> 20 and x / 10
  // for x < 100 is (x * 103) >> 10; no lane's product reaches the next.
  const uint64_t v = value;
  const uint64_t fours = (v / 10000) | ((v % 10000) << 32);
  const uint64_t hundreds = ((fours * 10486) >> 20) & 0x0000007F0000007FULL;
  const uint64_t twos = hundreds | ((fours - 100 * hundreds) << 16);
  const uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000FULL;
  const uint64_t digits = (tens | ((twos - 10 * tens) << 8)) + 0x3030303030303030ULL;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &digits, 8);
  } else {
    for (unsigned i = 0; i < 8; ++i) out[i] = static_cast<char>(digits >> (8 * i));
  }
  return out + 8;
}

// "%04" PRIu32 of a value below 10^4: exactly four digits, the same way.
inline char *putFourDigits(char *out, uint32_t value) {
  const uint32_t hundreds = (value * 10486) >> 20;
  const uint32_t twos = hundreds | ((value - 100 * hundreds) << 16);
  const uint32_t tens = ((twos * 103) >> 10) & 0x000F000FU;
  const uint32_t digits = (tens | ((twos - 10 * tens) << 8)) + 0x30303030U;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &digits, 4);
  } else {
    for (unsigned i = 0; i < 4; ++i) out[i] = static_cast<char>(digits >> (8 * i));
  }
  return out + 4;
}

// "%08" PRIx32: eight lower-case hex digits.
char *putHex8(char *out, uint32_t value);
// "%.<decimals>f", decimals 0 to 9.
char *putFixed(char *out, double value, unsigned decimals);
// "%.<precision>g", precision 1 to 17.
char *putGeneral(char *out, double value, unsigned precision);

}  // namespace velkor::world::text
