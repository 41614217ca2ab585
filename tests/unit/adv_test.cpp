// Tavix_ADV, compared bit for bit: the rounding of each step is part of the
// result, so no tolerance is allowed.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "tavix.h"

namespace {

std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

struct Range {
  std::int32_t range;
  std::int64_t offset;
  double scale, divisor;
};

constexpr Range kRanges[] = {
    {0, 0, 5000.0, 65535.0},
    {1, 0, 10000.0, 65535.0},
    {2, 32767, 5000.0, 32768.0},
    {3, 32767, 10000.0, 32768.0},
};

// The conversion written out step by step; volatile keeps the compiler from
// contracting or reordering the two roundings.
double MultiplyThenDivide(const Range& r, std::int64_t code) {
  volatile double x = static_cast<double>(code - r.offset);
  volatile double product = x * r.scale;
  volatile double quotient = product / r.divisor;
  return quotient;
}

double DivideThenMultiply(const Range& r, std::int64_t code) {
  volatile double x = static_cast<double>(code - r.offset);
  volatile double quotient = x / r.divisor;
  volatile double product = quotient * r.scale;
  return product;
}

TEST(AdvTest, KnownValues) {
  const struct {
    std::int32_t range, code;
    double mv;
  } cases[] = {
      {0, 0, 0.0},
      {0, 65535, 5000.0},
      {0, 32767, 2499.961852445258},
      {0, 32768, 2500.038147554742},
      {0, -1, -0.07629510948348212},
      {1, 0, 0.0},
      {1, 32767, 4999.923704890516},
      {1, 65535, 10000.0},
      {2, 0, -4999.847412109375},
      {2, 32767, 0.0},
      {2, 65535, 5000.0},
      {3, 0, -9999.69482421875},
      {3, 32767, 0.0},
      {3, 32768, 0.30517578125},
      {3, 65535, 10000.0},
  };
  for (const auto& c : cases) {
    const double got = Tavix_ADV(c.range, c.code);
    EXPECT_EQ(Bits(got), Bits(c.mv))
        << "range " << c.range << " code " << c.code << ": " << got;
  }
}

TEST(AdvTest, RangesOutsideZeroToThreeConvertAsRangeZero) {
  const std::int32_t ranges[] = {4, 5, 7, 256, -1, -4, INT_MIN, INT_MAX};
  const std::int32_t codes[] = {0,     1,  32767,   32768,
                                65535, -1, INT_MIN, INT_MAX};
  for (const std::int32_t range : ranges) {
    for (const std::int32_t code : codes) {
      EXPECT_EQ(Bits(Tavix_ADV(range, code)), Bits(Tavix_ADV(0, code)))
          << "range " << range << " code " << code;
    }
  }
}

TEST(AdvTest, EveryCodeMultipliesThenDivides) {
  for (const Range& r : kRanges) {
    int mismatches = 0;
    for (std::int32_t code = 0; code <= 65535; ++code) {
      const double want = MultiplyThenDivide(r, code);
      const double got = Tavix_ADV(r.range, code);
      if (Bits(got) != Bits(want) && ++mismatches <= 3) {
        ADD_FAILURE() << "range " << r.range << " code " << code << ": got "
                      << got << ", want " << want;
      }
    }
    EXPECT_EQ(mismatches, 0) << "range " << r.range;
  }
}

// Without this, the exhaustive check above could not tell the two orders
// apart.
TEST(AdvTest, OrderOfTheStepsChangesTheResult) {
  for (const Range& r : {kRanges[0], kRanges[1]}) {
    int differ = 0;
    for (std::int32_t code = 0; code <= 65535; ++code) {
      if (Bits(MultiplyThenDivide(r, code)) !=
          Bits(DivideThenMultiply(r, code))) {
        ++differ;
      }
    }
    EXPECT_GT(differ, 0) << "range " << r.range;
  }
}

// Codes outside 0 to 65535 use the same formulas. In the bipolar ranges the
// offset is taken in a wider integer, so the codes at the bottom of the 32-bit
// range do not overflow.
TEST(AdvTest, CodesAtTheEndsOfTheIntegerRange) {
  const std::int32_t codes[] = {INT_MIN, INT_MIN + 1, -2147450882, -2147450881,
                                INT_MAX};
  for (const Range& r : kRanges) {
    for (const std::int32_t code : codes) {
      EXPECT_EQ(Bits(Tavix_ADV(r.range, code)),
                Bits(MultiplyThenDivide(r, code)))
          << "range " << r.range << " code " << code;
    }
  }
  EXPECT_EQ(Tavix_ADV(2, INT_MIN),
            (-2147483648.0 - 32767.0) * 5000.0 / 32768.0);
  EXPECT_EQ(Tavix_ADV(3, INT_MIN),
            (-2147483648.0 - 32767.0) * 10000.0 / 32768.0);
}

}  // namespace
