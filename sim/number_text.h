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

#include <cstddef>
#include <cstdint>

namespace velkor::world::text {

// Room that any one of the functions below may need ("%.9f" of -DBL_MAX
// has 320 characters).
inline constexpr std::size_t kMaxNumberText = 330;

// "%" PRIu64 and "%" PRId64.
char *putUnsigned(char *out, uint64_t value);
char *putSigned(char *out, int64_t value);
// "%08" PRIu32 of a value below 10^8: exactly eight digits, leading zeros
// included.
char *putEightDigits(char *out, uint32_t value);
// "%08" PRIx32: eight lower-case hex digits.
char *putHex8(char *out, uint32_t value);
// "%.<decimals>f", decimals 0 to 9.
char *putFixed(char *out, double value, unsigned decimals);
// "%.<precision>g", precision 1 to 17.
char *putGeneral(char *out, double value, unsigned precision);

}  // namespace velkor::world::text
