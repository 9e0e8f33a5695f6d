// The driver's NoValue test over long ranges, where whole blocks are screened before they are
// tested exactly: the screen must never pass over a value the exact test takes.
#include "datdriver/no_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ZelDriv {
namespace {

constexpr double kUndefined = 1.1111111e+300;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(NoValueScreenTest, EveryValueTheRuleTakesIsTakenInWholeBlocksAndInTheTail) {
  const double below = std::nextafter(-9999.0, -kInf);
  const struct Case {
    const char* what;
    double noValue;
    double value;
    bool replaced;
  } cases[] = {
      {"equal", -9999, -9999, true},
      {"one step away", -9999, below, true},
      {"two steps away", -9999, std::nextafter(below, -kInf), false},
      {"next integer", -9999, -9998, false},
      {"infinite, finite NoValue", -9999, kInf, false},
      {"minus infinite, finite NoValue", -9999, -kInf, false},
      {"not a number", -9999, kNan, false},
      {"zero NoValue, zero", 0, 0, true},
      {"zero NoValue, minus zero", 0, -0.0, true},
      {"zero NoValue, smallest subnormal", 0, 5e-324, false},
      {"subnormal NoValue, equal", 1e-310, 1e-310, true},
      {"subnormal NoValue, one step away", 1e-310, std::nextafter(1e-310, 1.0), false},
      {"huge NoValue, one step away", 1e308, std::nextafter(1e308, kInf), true},
      {"huge NoValue, infinite", 1e308, kInf, false},
      {"huge NoValue, a difference that overflows", -1e308, 1e308, false},
      {"infinite NoValue, equal", kInf, kInf, true},
      {"infinite NoValue, minus infinite", kInf, -kInf, false},
      {"infinite NoValue, finite", kInf, 1e308, false},
      {"NaN NoValue, NaN", kNan, kNan, false},
      {"NaN NoValue, number", kNan, 1.0, false},
  };
  // 37 values: two whole blocks of 16 and a tail of 5; the value under test stands at the
  // edges of both blocks and in the tail, among values far from every NoValue above.
  const int kPositions[] = {0, 15, 16, 31, 32, 36};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int at : kPositions) {
      SCOPED_TRACE(at);
      std::vector<double> v(37, 12.5);
      v[at] = c.value;
      ReplaceNoValue(v.data(), static_cast<int64_t>(v.size()), c.noValue, kUndefined);
      for (int i = 0; i < 37; ++i) {
        if (i != at) {
          EXPECT_EQ(v[i], 12.5) << i;
        } else if (c.replaced) {
          EXPECT_EQ(v[i], kUndefined);
        } else if (std::isnan(c.value)) {
          EXPECT_TRUE(std::isnan(v[i]));
        } else {
          EXPECT_EQ(v[i], c.value);
          EXPECT_EQ(std::signbit(v[i]), std::signbit(c.value));
        }
      }
    }
  }
}

// A block of sixteen NoValues and blocks in which every value lies just outside the rule's
// reach: the first all become undefined, the others all stay.
TEST(NoValueScreenTest, BlocksFullOfNoValuesAndOfNearMisses) {
  const double w = -9999.0;
  const double miss = std::nextafter(std::nextafter(w, -kInf), -kInf);
  std::vector<double> v(48, miss);
  for (int i = 16; i < 32; ++i) v[i] = w;
  ReplaceNoValue(v.data(), 48, w, kUndefined);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(v[i], i >= 16 && i < 32 ? kUndefined : miss) << i;
}

}  // namespace
}  // namespace ZelDriv
