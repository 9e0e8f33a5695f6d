// Header dates and times read with the format of key 110, and the driver's NoValue test.
#include "datdriver/header_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "datdriver/no_value.h"

namespace ZelDriv {
namespace {

// Traced for "12:34:56": the format's tokens run from 0 ("#") to 11 ("ss"). The first ':' moves
// the cursor to token 8 and the pieces are padded to 7, so "12" lands on token 7, "hh"; "34"
// follows on 9 and "56" on 11. The date tokens get empty pieces, which leaves year 0, month 1 and
// day 1.
TEST(HeaderDate, FieldsSetByTheFormatTokensTheTextReaches) {
  struct Case {
    const char* text;
    const char* format;
    HeaderDateFields want;
  } const kCases[] = {
      {"17.03.2021", "#dd.mm.yyyy hh:nn:ss", {2021, 3, 17, 0, 0, 0}},
      {"12:34:56", "#dd.mm.yyyy hh:nn:ss", {0, 1, 1, 12, 34, 56}},
      {"2021/3/7", "#yyyy/mm/dd", {2021, 3, 7, 0, 0, 0}},
      {"17.03.21", "#dd.mm.yy", {21, 3, 17, 0, 0, 0}},  // a two-digit year stays as it is
      {"03/17/2021", "#mm/dd/yyyy", {2021, 3, 17, 0, 0, 0}},
      {"", "#dd.mm.yyyy", {0, 1, 1, 0, 0, 0}},
      {"17.03.2021", "", {0, 1, 1, 0, 0, 0}},
      {"17-03-2021", "#dd.mm.yyyy", {0, 1, 1, 0, 0, 0}},          // no token matches the separator
      {"1999999.03.2021", "#dd.mm.yyyy", {2021, 3, 1, 0, 0, 0}},  // no 16-bit number
      {"17.03.2021 08:05:09", "#dd.mm.yyyy hh:nn:ss", {2021, 3, 17, 8, 5, 9}},
  };
  for (const Case& c : kCases) {
    const HeaderDateFields f = ParseHeaderDateTime(c.text, c.format);
    EXPECT_EQ(f.year, c.want.year) << c.text << " " << c.format;
    EXPECT_EQ(f.month, c.want.month) << c.text << " " << c.format;
    EXPECT_EQ(f.day, c.want.day) << c.text << " " << c.format;
    EXPECT_EQ(f.hour, c.want.hour) << c.text << " " << c.format;
    EXPECT_EQ(f.minute, c.want.minute) << c.text << " " << c.format;
    EXPECT_EQ(f.second, c.want.second) << c.text << " " << c.format;
  }
}

TEST(NoValueTest, EqualOrRelativelyCloseValuesBecomeUndefined) {
  const double u = 1.1111111e+300;
  const double w = -1000.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // v[1] is the double next to -1000 on the side of zero, so a plain equality test would miss it;
  // -999 differs by a thousandth and has to stay.
  double v[] = {w, std::nextafter(w, 0.0), -999.0, 0.0, nan, 1000.0};
  ReplaceNoValue(v, 6, w, u);
  EXPECT_EQ(v[0], u);
  EXPECT_EQ(v[1], u) << "one step away is within the relative distance";
  EXPECT_EQ(v[2], -999.0);
  EXPECT_EQ(v[3], 0.0);
  EXPECT_TRUE(std::isnan(v[4])) << "a value that is no number stays";
  EXPECT_EQ(v[5], 1000.0);
  // With NaN as the NoValue nothing matches, not even another NaN, because NaN compares unequal to
  // itself.
  double n[] = {nan};
  ReplaceNoValue(n, 1, nan, u);
  EXPECT_TRUE(std::isnan(n[0]));
}

}  // namespace
}  // namespace ZelDriv
