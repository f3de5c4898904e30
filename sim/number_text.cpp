#include "number_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velkor::world::text {
namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Exactly `count` digits of value (< 10^count), with leading zeros, ending
// at `end`.
void putDigitsBackwards(char *end, uint32_t value, unsigned count) {
  while (count >= 2) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
    count -= 2;
  }
  if (count == 1) *--end = static_cast<char>('0' + value % 10);
}

constexpr uint32_t kPowers32[] = {1,      10,      100,      1000,      10000,
                                  100000, 1000000, 10000000, 100000000, 1000000000};

unsigned digitCount(uint32_t value) {
  // floor(log10) from the bit length (1233 / 4096 ~ log10(2)), then one
  // correction.
  const auto bits = static_cast<unsigned>(32 - __builtin_clz(value | 1U));
  const unsigned guess = (bits * 1233U) >> 12;
  return value == 0 ? 1U : guess + (value >= kPowers32[guess] ? 1U : 0U);
}

char *putUnsigned32(char *out, uint32_t value) {
  const unsigned n = digitCount(value);
  putDigitsBackwards(out + n, value, n);
  return out + n;
}

enum class Style : uint8_t { Fixed, General };

char *fallback(char *out, Style style, unsigned digits, double value) {
  char text[kMaxNumberText + 1];
  const int n = style == Style::Fixed
                    ? std::snprintf(text, sizeof text, "%.*f", static_cast<int>(digits), value)
                    : std::snprintf(text, sizeof text, "%.*g", static_cast<int>(digits), value);
  const std::size_t length =
      n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof text - 1);
  std::memcpy(out, text, length);
  return out + length;
}

#if defined(__SIZEOF_INT128__)
using Wide = unsigned __int128;

constexpr Wide powerOfTen(unsigned n) {
  Wide p = 1;
  for (unsigned i = 0; i < n; ++i) p *= 10;
  return p;
}

constexpr unsigned kMaxScale = 22;
struct PowersOfTen {
  Wide value[kMaxScale + 1];
  constexpr PowersOfTen() : value{} {
    for (unsigned i = 0; i <= kMaxScale; ++i) value[i] = powerOfTen(i);
  }
};
constexpr PowersOfTen kPowers{};

// A finite, non-negative double as mantissa * 2^exponent.
struct Binary {
  uint64_t mantissa;
  int exponent;
};

Binary decompose(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) return {fraction, -1074};
  return {fraction | (uint64_t{1} << 52), biased - 1075};
}

// value * 10^scale rounded to an integer, ties to even; false when the
// result would not fit (the caller then lets snprintf do it).
bool scaledRound(const Binary &b, unsigned scale, Wide &result) {
  if (scale > kMaxScale) return false;
  // mantissa < 2^53 and 10^22 < 2^74: the product fits in 127 bits.
  const Wide product = static_cast<Wide>(b.mantissa) * kPowers.value[scale];
  if (b.exponent >= 0) {
    if (b.exponent >= 64 || (b.exponent > 0 && (product >> (128 - b.exponent)) != 0)) return false;
    result = product << b.exponent;
    return true;
  }
  const int shift = -b.exponent;
  if (shift >= 128) {
    result = 0;  // below one half: product < 2^127 <= 2^(shift - 1)
    return true;
  }
  Wide quotient = product >> shift;
  const Wide remainder = product - (quotient << shift);
  const Wide half = Wide{1} << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
  result = quotient;
  return true;
}

// floor(value * 10^scale) < limit?
bool scaledBelow(const Binary &b, unsigned scale, uint64_t limit) {
  const Wide product = static_cast<Wide>(b.mantissa) * kPowers.value[scale];
  if (b.exponent >= 0) return (product << b.exponent) < limit;
  const int shift = -b.exponent;
  if (shift >= 128) return true;
  return (product >> shift) < limit;
}
#endif

}  // namespace

char *putUnsigned(char *out, uint64_t value) {
  if (value <= UINT32_MAX) return putUnsigned32(out, static_cast<uint32_t>(value));
  constexpr uint64_t kEight = 100'000'000;
  const auto low = static_cast<uint32_t>(value % kEight);
  value /= kEight;
  if (value < kEight) {
    out = putUnsigned32(out, static_cast<uint32_t>(value));
  } else {
    out = putUnsigned32(out, static_cast<uint32_t>(value / kEight));
    putDigitsBackwards(out + 8, static_cast<uint32_t>(value % kEight), 8);
    out += 8;
  }
  putDigitsBackwards(out + 8, low, 8);
  return out + 8;
}

char *putSigned(char *out, int64_t value) {
  if (value >= 0) return putUnsigned(out, static_cast<uint64_t>(value));
  *out++ = '-';
  return putUnsigned(out, 0 - static_cast<uint64_t>(value));
}

char *putHex8(char *out, uint32_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 7; i >= 0; --i) {
    out[i] = kHex[value & 0xF];
    value >>= 4;
  }
  return out + 8;
}

char *putFixed(char *out, double value, unsigned decimals) {
#if defined(__SIZEOF_INT128__)
  if (decimals > 9 || !std::isfinite(value)) return fallback(out, Style::Fixed, decimals, value);
  const bool negative = std::signbit(value);
  if (value == 0.0) {  // "0.000000", "-0.000000": a fifth of the ledger's charges
    if (negative) *out++ = '-';
    *out++ = '0';
    if (decimals > 0) {
      *out++ = '.';
      std::memset(out, '0', decimals);
      out += decimals;
    }
    return out;
  }
  const Binary b = decompose(negative ? -value : value);
  Wide scaled = 0;
  // The whole part must fit in 64 bits.
  if (b.exponent > 10 || !scaledRound(b, decimals, scaled)) {
    return fallback(out, Style::Fixed, decimals, value);
  }
  const auto unit = static_cast<uint64_t>(kPowers.value[decimals]);
  uint64_t whole = 0;
  uint32_t fraction = 0;
  if ((scaled >> 64) == 0) {  // nearly always: a 64-bit division, not a 128-bit one
    const auto narrow = static_cast<uint64_t>(scaled);
    whole = narrow / unit;
    fraction = static_cast<uint32_t>(narrow % unit);
  } else {
    whole = static_cast<uint64_t>(scaled / unit);
    fraction = static_cast<uint32_t>(scaled % unit);
  }
  if (negative) *out++ = '-';
  out = putUnsigned(out, whole);
  if (decimals > 0) {
    *out++ = '.';
    putDigitsBackwards(out + decimals, fraction, decimals);
    out += decimals;
  }
  return out;
#else
  return fallback(out, Style::Fixed, decimals, value);
#endif
}

char *putGeneral(char *out, double value, unsigned precision) {
#if defined(__SIZEOF_INT128__)
  if (precision < 1 || precision > 17 || !std::isfinite(value)) {
    return fallback(out, Style::General, precision, value);
  }
  const bool negative = std::signbit(value);
  const double magnitude = negative ? -value : value;
  if (magnitude == 0.0) {
    if (negative) *out++ = '-';
    *out++ = '0';
    return out;
  }
  const Binary b = decompose(magnitude);
  // X, the decimal exponent of the value rounded to `precision` digits,
  // decides the style: fixed for -4 <= X < precision (done here), else
  // the exponent style (left to snprintf).
  int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
  const auto low = static_cast<uint64_t>(kPowers.value[precision - 1]);
  const auto high = static_cast<uint64_t>(kPowers.value[precision]);
  Wide digits = 0;
  for (int attempt = 0;; ++attempt) {
    const int scale = static_cast<int>(precision) - 1 - exponent;
    if (exponent < -5 || scale < 0 || scale > static_cast<int>(kMaxScale) || attempt > 2) {
      return fallback(out, Style::General, precision, value);
    }
    // log10 may be off by one next to a power of ten: floor(value *
    // 10^scale) must have exactly `precision` digits.
    const auto s = static_cast<unsigned>(scale);
    if (scaledBelow(b, s, low)) {
      --exponent;
      continue;
    }
    if (!scaledBelow(b, s, high)) {
      ++exponent;
      continue;
    }
    if (!scaledRound(b, s, digits)) return fallback(out, Style::General, precision, value);
    break;
  }
  if (digits == high) {  // rounded up to the next power of ten
    digits = low;
    ++exponent;
  }
  if (exponent < -4 || exponent >= static_cast<int>(precision)) {
    return fallback(out, Style::General, precision, value);
  }
  // The `precision` digits, and without the fraction's trailing zeros.
  char text[20];
  auto rest = static_cast<uint64_t>(digits);
  unsigned count = precision;
  while (count > 0 && rest % 10 == 0) {
    rest /= 10;
    --count;
  }
  for (unsigned i = count; i > 0; --i) {
    text[i - 1] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  if (negative) *out++ = '-';
  if (exponent >= 0) {
    const auto whole = static_cast<unsigned>(exponent) + 1;
    for (unsigned i = 0; i < whole; ++i) *out++ = i < count ? text[i] : '0';
    if (count > whole) {
      *out++ = '.';
      std::memcpy(out, text + whole, count - whole);
      out += count - whole;
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > exponent; --i) *out++ = '0';
    std::memcpy(out, text, count);
    out += count;
  }
  return out;
#else
  return fallback(out, Style::General, precision, value);
#endif
}

}  // namespace velkor::world::text
