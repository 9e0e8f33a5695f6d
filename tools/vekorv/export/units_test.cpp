#include "tools/vekorv/export/units.h"

#include <gtest/gtest.h>

namespace vekcli {
namespace {

TEST(UnitsTest, CfFormOfTheHeadersUnits) {
  const struct {
    const char* text;
    const char* units;
    bool known;
    double seconds;
    const char* timeName;  // nullptr: no time unit of CF's "since" form
  } cases[] = {
      // Spellings of the test benches that UDUNITS-2 does not read, or reads as another unit.
      {"Nm", "N m", true, 0, nullptr},
      {"U/min", "min-1", true, 0, nullptr},
      {"rpm", "min-1", true, 0, nullptr},
      {"-", "1", true, 0, nullptr},
      {"\xC2\xB0"
       "C",
       "degC", true, 0, nullptr},
      {"bar(g)", "bar", true, 0, nullptr},  // read as it is, it would be bar times gram
      {"Sek", "s", true, 1, "seconds"},
      // Units UDUNITS-2 reads as they are.
      {"1/min", "1/min", true, 0, nullptr},  // a reciprocal time is no time
      {"\xC2\xB5m", "\xC2\xB5m", true, 0, nullptr},
      {"V", "V", true, 0, nullptr},
      {"%", "%", true, 0, nullptr},
      {"m/s^2", "m/s^2", true, 0, nullptr},
      {"degC", "degC", true, 0, nullptr},
      // Time units, with the seconds of one unit.
      {"s", "s", true, 1, "seconds"},
      {"ms", "ms", true, 1e-3, "milliseconds"},
      {"min", "min", true, 60, "minutes"},
      {"h", "h", true, 3600, "hours"},
      {"us", "us", true, 1e-6, "microseconds"},
      {"ks", "ks", true, 1000, nullptr},  // a time, but no unit of the "since" form
      // Neither read nor mapped: the text as it is.
      {"dB", "dB", false, 0, nullptr},
      {"u_int16", "u_int16", false, 0, nullptr},
      {"", "", false, 0, nullptr},
  };
  for (const auto& c : cases) {
    CfUnit u = ToCfUnit(c.text);
    EXPECT_EQ(u.units, c.units) << c.text;
    EXPECT_EQ(u.known, c.known) << c.text;
    EXPECT_DOUBLE_EQ(u.seconds, c.seconds) << c.text;
    EXPECT_STREQ(u.timeName ? u.timeName : "", c.timeName ? c.timeName : "") << c.text;
  }
  EXPECT_EQ(TimeSince(ToCfUnit("ms"), "2026-12-22 09:30:00.5"),
            "milliseconds since 2026-12-22 09:30:00.5");
}

}  // namespace
}  // namespace vekcli
