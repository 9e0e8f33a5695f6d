/*
 * Translates a unit text by exact, case-sensitive comparison with a fixed table; a text without a
 * row comes back unchanged.
 */
#include "tools/vekorv/export/units.h"

namespace vekcli {

namespace {

// Spellings of test benches and the UDUNITS-2 unit each stands for.
const struct {
  // The degree sign stands in its own literal because C and F are hex digits and would extend the
  // \xB0 escape.
  const char* bench;
  const char* cf;
} kSpellings[] = {
    {"Nm", "N m"},
    {"kNm", "kN m"},
    {"U/min", "min-1"},
    {"rpm", "min-1"},
    {"U/s", "s-1"},
    {"-", "1"},
    {"\xC2\xB0"
     "C",
     "degC"},
    {"\xC2\xB0"
     "F",
     "degF"},
    {"grd C", "degC"},
    {"Grad C", "degC"},
    {"bar(g)", "bar"},
    {"barg", "bar"},
    {"bar(a)", "bar"},
    {"bara", "bar"},
    {"Sek", "s"},
    {"sek", "s"},
    {"Std", "h"},
    {"mWS", "mH2O"},
    {"Ohm", "ohm"},
};

}  // namespace

std::string MappedUnit(const std::string& text) {
  for (const auto& s : kSpellings)
    if (text == s.bench) return s.cf;
  return text;
}

}  // namespace vekcli
