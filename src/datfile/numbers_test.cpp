/*
 * Runs the number parsers and the approximate comparison over tables of inputs and expected
 * results. The loops trace the current input, so a failure names its row and the rows after it
 * still run. Rows that must be refused catch the exception and compare its code and message.
 * Together the tables pin the limits of the rules: 17 kept digits, the exponent range, the 32-bit
 * range and the floating-point classes.
 */
#include "datfile/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "datfile/exception.h"

namespace ZelFile {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct DoubleCase {
  const char* text;
  double expected;
};

TEST(ParseDouble, ReadsTheDecimalForms) {
  // Of the 21 digits before the point 17 are kept and the exponent rises by 4, giving
  // 12345678901234567e4. The row with e-340 has the lowest exponent that is still converted, and
  // its 17 digits lift it to 5e-324; 1e-341 becomes 0 by its exponent alone.
  const DoubleCase cases[] = {
      {"1,5", 1.5},
      {".5", 0.5},
      {",25", 0.25},
      {"-.5", -0.5},
      {"+2.", 2.0},
      {"1.5d3", 1500.0},
      {"1.5D-3", 0.0015},
      {"2E+2", 200.0},
      {"12abc", 12.0},
      {".", 0.0},  // the leading point gets a "0" in front
      {"  7.25  ", 7.25},
      {"3e", 3.0},        // the letter needs a digit to belong to the number
      {"3e+", 3.0},
      {"0.1", 0.1},
      {"1e308", 1e308},
      {"1e309", kInf},
      {"-1e309", -kInf},
      {"50000000000000000e-340", 4.9406564584124654e-324},  // the smallest denormal
      {"1e-341", 0.0},
      {"0e999", 0.0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", kInf},  // rounds past the largest double
      {"1e99999999999999999999", kInf},
      // Only 17 significant digits count: more digits before the point raise the exponent,
      // more after it are dropped.
      {"123456789012345678901", 1.2345678901234567e20},
      {"0.000123456789012345678999", 1.2345678901234567e-4},
      {"000000000000000000000000001.5", 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // An exact comparison, so a result one bit off fails; it does not tell 0.0 from -0.0.
    EXPECT_EQ(ParseDouble(c.text), c.expected);
  }
}

// A lone point reads as 0, but in "-.e1" the sign comes first, so no "0" is implied and no digit
// is found.
TEST(ParseDouble, RejectsTextsWithoutDigits) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "Empty string is an invalid double value!"},
      {"   ", "Empty string is an invalid double value!"},
      {"abc", "Invalid double value!"},
      {"-", "Invalid double value!"},
      {"e5", "Invalid double value!"},
      {"-.e1", "Invalid double value!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseDouble(c.text);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code, kBadNumber);
      EXPECT_EQ(e.message, c.message);
    }
  }
}

TEST(ParseDoubleOrUndefined, GivesTheUndefinedValueForMissingNumbers) {
  // Differs from the other numbers the table expects, so this result can only come from a branch
  // that returns undefined.
  const double undefined = -123.0;
  const double noValue = 1e30;
  // At 1e30 the tolerance is about 2.2e14: the row about 1e14 away counts as the NoValue, the row
  // 1e25 away stays a number.
  const DoubleCase cases[] = {
      {"", undefined},
      {"  ", undefined},
      {"NOVALUE", undefined},
      {" NOVALUE_X", undefined},
      {"1e30", undefined},
      {"1.0000000000000001e30", undefined},  // within one relative epsilon
      {"1.00001e30", 1.00001e30},
      {"2,5", 2.5},
      {".5", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDoubleOrUndefined(c.text, undefined, noValue, "msg"), c.expected);
  }
  try {
    // The word test is case-sensitive, so this text reaches the scan, which finds no digit and
    // throws with the caller's message.
    ParseDoubleOrUndefined("novalue", undefined, noValue, "Invalid double value!");
    ADD_FAILURE() << "lower-case novalue is no number";
  } catch (const Exception& e) {
    EXPECT_EQ(e.code, kBadNumber);
    EXPECT_EQ(e.message, "Invalid double value!");
  }
}

TEST(ParseLong, ReadsTheLeadingInteger) {
  // The two ends differ: values below the 32-bit range are clamped to its minimum, while values
  // above it throw, as the next test shows.
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"0", 0},
      {" 42 ", 42},
      {"+7", 7},
      {"-13xyz", -13},
      {"12.9", 12},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"-2147483649", std::numeric_limits<int32_t>::min()},
      {"-99999999999999999999999", std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLong(c.text, "m"), c.expected);
  }
}

TEST(ParseLong, RejectsNoDigitsAndTooLarge) {
  for (const char* text : {"", "x1", "- 1", "2147483648", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    try {
      ParseLong(text, "Channel length not read correctly!");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code, kBadNumber);
      EXPECT_EQ(e.message, "Channel length not read correctly!");
    }
  }
}

TEST(ApproxEqual, ComparesClassesThenOneEpsilon) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double snan = std::numeric_limits<double>::signaling_NaN();
  const double denorm = std::numeric_limits<double>::denorm_min();
  const double eps = std::numeric_limits<double>::epsilon();
  // Zeros of opposite sign are equal for == but differ in class. For denorm against 2 * denorm the
  // tolerance underflows to 0, so only identical denormals match.
  const struct {
    double a, b;
    bool expected;
  } cases[] = {
      {1.0, 1.0, true},
      {1.0, 1.0 + eps, true},
      {1.0, 1.0 + 2 * eps, false},
      {-5.0, -5.0, true},
      {5.0, -5.0, false},
      {0.0, 0.0, true},
      {0.0, -0.0, false},
      {kInf, kInf, true},
      {kInf, -kInf, false},
      {nan, nan, true},
      {snan, snan, true},
      {denorm, denorm, true},
      {denorm, 2 * denorm, false},
      {denorm, 0.0, false},
      {1e300, 1e300 * (1 + eps), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(ApproxEqual(c.a, c.b), c.expected);
  }
  // The x87 unit of the 32-bit build quiets a signalling NaN on every copy, so the two NaN
  // classes can only be told apart where a copy keeps the signalling bit.
  volatile double copy = snan;
  // Bit 51 is set in a quiet NaN, so a clear bit shows that the copy is still signalling.
  if ((std::bit_cast<uint64_t>(static_cast<double>(copy)) & (uint64_t{1} << 51)) == 0) {
    EXPECT_FALSE(ApproxEqual(nan, snan));
  }
}

}  // namespace
}  // namespace ZelFile
