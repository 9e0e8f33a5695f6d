/*
 * Pins down how ToDate turns calendar fields and 1970-based second counts into one double of whole
 * seconds, counted from the start of year 0, plus a separate fraction. The field cases cover leap
 * years, months and days pulled back into range, and time fields that pass through unclamped.
 * FromFields and FromUnixSeconds must agree on one origin, 62167132800, which is 719527 days of
 * 86400 seconds.
 */
#include <gtest/gtest.h>

#include "plugin/typed_value.h"

namespace DataCache {
namespace {

struct FieldsCase {
  // The fields are 16 bits wide, so 32767 in the last case is the greatest second that can be
  // passed.
  int16_t year, month, day, hour, minute, second;
  double seconds;
  const char* why;
};

TEST(DateTest, FromCalendarFields) {
  const FieldsCase cases[] = {
      {1970, 1, 1, 0, 0, 0, 62167132800.0, "the start of 1970"},
      {2000, 2, 29, 12, 0, 0, 63118958400.0, "a leap day of a year divisible by 400"},
      {1601, 1, 1, 0, 0, 0, 50522659200.0, "the start of 1601"},
      {1900, 3, 1, 0, 0, 0, 59963241600.0, "1900 is no leap year"},
      {1999, 1, 31, 0, 0, 0, 63084873600.0, "the last day of January"},
      {2024, 12, 31, 23, 59, 59, 63902822399.0, "the last second of a leap year"},
      {2000, 13, 29, 12, 0, 0, 63145224000.0, "month 13 is December"},
      {2000, 2, 0, 12, 0, 0, 63116539200.0, "day 0 is the first day"},
      {2000, 2, 32, 12, 0, 0, 63119131200.0, "day 32 is day 31, not checked against February"},
      {1970, 0, 1, 0, 0, 0, 62167132800.0, "month 0 is January"},
      {1970, -3, -7, 0, 0, 0, 62167132800.0, "negative month and day are the first"},
      {-5, 1, 1, 0, 0, 0, 0.0, "a negative year is year 0, whose start is second 0"},
      {0, 3, 1, 0, 0, 0, 5184000.0, "year 0 is a leap year"},
      {1970, 1, 1, 25, 0, 0, 62167132800.0 + 90000.0, "hours beyond 23 enter unchanged"},
      {1970, 1, 1, 0, -1, 0, 62167132800.0 - 60.0, "negative minutes enter unchanged"},
      {1970, 1, 1, 0, 0, 32767, 62167132800.0 + 32767.0, "the largest second"},
  };
  for (const FieldsCase& c : cases) {
    SCOPED_TRACE(c.why);
    ToDate d = ToDate::FromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
    // Exact comparison works because whole seconds of this size are far below 2^53, where a double
    // still holds each integer.
    EXPECT_EQ(d.seconds(), c.seconds);
    EXPECT_EQ(d.fraction(), 0.0);
  }
}

TEST(DateTest, FractionIsTheSumOfItsPartsAndNotNormalised) {
  // Milli-, micro- and nanoseconds add up as 0.5 + 0.00025 + 0.000000125.
  ToDate d = ToDate::FromFields(1970, 1, 1, 0, 0, 0, 500, 250, 125);
  EXPECT_DOUBLE_EQ(d.fraction(), 0.500250125);
  EXPECT_EQ(d.seconds(), 62167132800.0);
  // 1500 milliseconds stay in the fraction as 1.5; no second is carried, so code reading a date
  // must add both parts.
  ToDate over = ToDate::FromFields(1970, 1, 1, 0, 0, 0, 1500);
  EXPECT_DOUBLE_EQ(over.fraction(), 1.5);
  EXPECT_EQ(over.seconds(), 62167132800.0);
}

TEST(DateTest, FromSecondsSince1970) {
  EXPECT_EQ(ToDate::FromUnixSeconds(0).seconds(),
            ToDate::FromFields(1970, 1, 1, 0, 0, 0).seconds());
  EXPECT_EQ(ToDate::FromUnixSeconds(0).fraction(), 0.0);
  EXPECT_EQ(ToDate::FromUnixSeconds(-1).seconds(), 62167132799.0);
  // 2000-02-29 12:00 is 951825600 seconds after 1970.
  EXPECT_EQ(ToDate::FromUnixSeconds(951825600).seconds(), 63118958400.0);
  // Far beyond 32-bit second counts.
  EXPECT_EQ(ToDate::FromUnixSeconds(int64_t{1} << 40).seconds(), 62167132800.0 + 1099511627776.0);
}

TEST(DateTest, TheZeroDateAndCopies) {
  ToDate zero;
  EXPECT_EQ(zero.seconds(), 0.0);
  EXPECT_EQ(zero.fraction(), 0.0);
  ToDate d(12.0, 0.25);
  ToDate copy = d;
  EXPECT_EQ(copy.seconds(), 12.0);
  EXPECT_EQ(copy.fraction(), 0.25);
  // A changed record size stops the build here instead of failing at run time.
  static_assert(sizeof(DateValue) == 16);
}

}  // namespace
}  // namespace DataCache
