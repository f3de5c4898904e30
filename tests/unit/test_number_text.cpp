// Numbers formatted by hand for the recorders' files give the bytes that
// snprintf gives with the same conversion: edge values (zero, negative
// zero, negatives, exact ties, carries into a new digit, values next to
// powers of ten, large and tiny magnitudes, infinities and NaN) and a
// seeded spread of bit patterns.
#include "number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace text = velkor::world::text;

std::string printedFixed(int decimals, double value) {
  char buffer[400];
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return std::string(buffer, static_cast<size_t>(n));
}

std::string printedGeneral(int precision, double value) {
  char buffer[400];
  const int n = std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
  return std::string(buffer, static_cast<size_t>(n));
}

std::string fixed(double value, unsigned decimals) {
  char buffer[text::kMaxNumberText];
  return std::string(buffer, text::putFixed(buffer, value, decimals));
}

std::string general(double value, unsigned precision) {
  char buffer[text::kMaxNumberText];
  return std::string(buffer, text::putGeneral(buffer, value, precision));
}

const std::vector<double> &edgeValues() {
  static const std::vector<double> values = {
      0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5,  // ties at %.0f go to even
      0.125, 0.375,                               // ties at %.2f
      0.0078125, 0.0234375, -0.0078125,           // ties at %.6f
      0.0000005, 0.00000049999999999999994, 0.0000015,
      0.9999995, 0.99999949999999994, 9.9999995, 999999.9999995,  // carries
      0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 3.14159265358979, -273.15,
      0.928541839, 0.660000026, 5305.065966, 233684.774067, 877750.039,
      1e-4, 9.9999999999999991e-5, 0.00010000000000000002, 1e-5, 1e-7, 1e-300,
      std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
      9.99999999, 9.999999995, 99999999.5, 999999999.0, 999999999.5, 1e9, 1e15, 1e17,
      123456789012.0, 9007199254740993.0, 18446744073709551615.0, 1e20, -1e22, 1e300,
      std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
      static_cast<double>(0.877750039f), static_cast<double>(1.1f),
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN()};
  return values;
}

// Bit patterns from a fixed LCG, kept to magnitudes a recorder writes and
// beyond (1e-12 .. 1e16), both signs.
std::vector<double> spreadValues() {
  std::vector<double> values;
  uint64_t state = 1;
  while (values.size() < 20000) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double v = std::bit_cast<double>(state);
    const double m = std::fabs(v);
    if (std::isfinite(v) && m > 1e-12 && m < 1e16) values.push_back(v);
  }
  return values;
}

TEST(NumberText, FixedMatchesPrintfOnEdgeValues) {
  for (const unsigned decimals : {0U, 1U, 2U, 3U, 6U, 9U}) {
    for (const double v : edgeValues()) {
      EXPECT_EQ(fixed(v, decimals), printedFixed(static_cast<int>(decimals), v))
          << "%." << decimals << "f of " << std::hexfloat << v;
    }
  }
}

TEST(NumberText, GeneralMatchesPrintfOnEdgeValues) {
  for (const unsigned precision : {1U, 3U, 6U, 9U, 17U}) {
    for (const double v : edgeValues()) {
      EXPECT_EQ(general(v, precision), printedGeneral(static_cast<int>(precision), v))
          << "%." << precision << "g of " << std::hexfloat << v;
    }
  }
}

TEST(NumberText, FixedAndGeneralMatchPrintfOnASpreadOfValues) {
  size_t mismatches = 0;
  for (const double v : spreadValues()) {
    for (const unsigned decimals : {3U, 6U}) {
      if (fixed(v, decimals) != printedFixed(static_cast<int>(decimals), v)) ++mismatches;
    }
    const double asFloat = static_cast<double>(static_cast<float>(v));
    if (general(asFloat, 9) != printedGeneral(9, asFloat)) ++mismatches;
    if (general(v, 9) != printedGeneral(9, v)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0U);
}

constexpr uint32_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

TEST(NumberText, IntegersAndHexMatchPrintf) {
  char buffer[text::kMaxNumberText];
  const uint64_t unsignedCases[] = {0,         9,          10,         99,
                                    100,       4294967295, 4294967296, 99999999,
                                    100000000, 9999999999999999ULL, 10000000000000000ULL,
                                    UINT64_MAX};
  for (const uint64_t v : unsignedCases) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%" PRIu64, v);
    EXPECT_EQ(std::string(buffer, text::putUnsigned(buffer, v)), expected);
  }
  const int64_t signedCases[] = {0, -1, 1, -1000000007, INT64_MAX, INT64_MIN};
  for (const int64_t v : signedCases) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%" PRId64, v);
    EXPECT_EQ(std::string(buffer, text::putSigned(buffer, v)), expected);
  }
  const uint32_t hexCases[] = {0, 0x3f6db4eb, 0xFFFFFFFF, 0xA};
  for (const uint32_t v : hexCases) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08" PRIx32, v);
    EXPECT_EQ(std::string(buffer, text::putHex8(buffer, v)), expected);
  }
  const uint32_t eightDigitCases[] = {0, 7, 10, 99, 100, 9999, 10000, 1234567, 10000000, 99999999};
  for (const uint32_t v : eightDigitCases) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08" PRIu32, v);
    EXPECT_EQ(std::string(buffer, text::putEightDigits(buffer, v)), expected);
  }
  for (uint32_t v = 0; v < 10000; ++v) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%04" PRIu32, v);
    ASSERT_EQ(std::string(buffer, text::putFourDigits(buffer, v)), expected) << v;
  }
  // Every digit in every place, and a seeded spread.
  uint32_t state = 12345;
  for (unsigned i = 0; i < 100000; ++i) {
    state = state * 1664525U + 1013904223U;
    const uint32_t v = i < 80 ? (i % 10) * kPowers[i / 10] : state % 100000000U;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08" PRIu32, v);
    ASSERT_EQ(std::string(buffer, text::putEightDigits(buffer, v)), expected) << v;
  }
}

}  // namespace
