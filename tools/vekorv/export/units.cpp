#include "tools/vekorv/export/units.h"

#include <udunits2.h>

#include <cmath>
#include <mutex>

namespace vekcli {

namespace {

// The time units of CF's "<unit> since <date>" by their seconds.
const struct {
  double seconds;
  const char* name;
} kTimeNames[] = {{1e-6, "microseconds"}, {1e-3, "milliseconds"}, {1, "seconds"},
                  {60, "minutes"},        {3600, "hours"},        {86400, "days"}};

// The unit system, read once from the XML database that UDUNITS-2 installs.
class Units {
 public:
  static Units& Get() {
    static Units units;
    return units;
  }
  // Parses text; false when it does not. seconds: of one unit when it is a time.
  bool Parse(const std::string& text, double* seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    *seconds = 0;
    if (!system_) return false;
    ut_unit* u = ut_parse(system_, text.c_str(), UT_UTF8);
    if (!u) return false;
    // A time unit converts to seconds by a factor alone (no offset, not a reciprocal).
    ut_unit* ratio = ut_divide(u, second_);
    if (ratio && ut_is_dimensionless(ratio)) {
      cv_converter* c = ut_get_converter(u, second_);
      if (c) {
        double one = cv_convert_double(c, 1.0), zero = cv_convert_double(c, 0.0);
        if (zero == 0 && one > 0) *seconds = one;
        cv_free(c);
      }
    }
    ut_free(ratio);
    ut_free(u);
    return true;
  }

 private:
  Units() {
    ut_set_error_message_handler(ut_ignore);
    system_ = ut_read_xml(nullptr);
    if (system_) second_ = ut_get_unit_by_name(system_, "second");
    if (!second_) system_ = nullptr;
  }
  std::mutex mutex_;
  ut_system* system_ = nullptr;
  ut_unit* second_ = nullptr;
};

}  // namespace

CfUnit ToCfUnit(const std::string& text) {
  CfUnit u;
  if (text.empty()) return u;
  u.units = MappedUnit(text);
  double seconds = 0;
  u.known = Units::Get().Parse(u.units, &seconds);
  if (!u.known) u.units = text;
  for (const auto& t : kTimeNames)
    if (seconds > 0 && std::fabs(seconds - t.seconds) <= 1e-12 * t.seconds) {
      u.seconds = t.seconds;
      u.timeName = t.name;
    }
  if (!u.timeName && seconds > 0) u.seconds = seconds;
  return u;
}

std::string TimeSince(const CfUnit& unit, const std::string& start) {
  return std::string(unit.timeName ? unit.timeName : "seconds") + " since " + start;
}

}  // namespace vekcli
