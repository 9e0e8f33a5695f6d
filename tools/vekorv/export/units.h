// Units as the CF conventions want them: a text that UDUNITS-2 parses. A unit the header writes
// in a spelling of the test benches that UDUNITS-2 does not know (or knows as something else:
// "bar(g)" would be bar times gram) is mapped through a table; any other unit is taken as it is
// when it parses. The Python package keeps the same table in vekorv/_units.py.
#ifndef VEKORV_TOOLS_VEKORV_EXPORT_UNITS_H_
#define VEKORV_TOOLS_VEKORV_EXPORT_UNITS_H_

#include <string>

namespace vekcli {

struct CfUnit {
  std::string units;   // what a netCDF file's "units" holds: mapped, else the text as it is
  bool known = false;  // units parses (false: the header's text, which it does not parse)
  double seconds = 0;  // a time unit: the seconds of one unit; 0 for every other unit
  const char* timeName = nullptr;  // a time unit of CF's "<unit> since" form: "seconds", ...
};

// The UDUNITS-2 unit that a test bench's spelling stands for ("Nm" is "N m"), else text as it
// is. Every build has it (the catalogue's cf_unit); the rest of this header needs UDUNITS-2.
std::string MappedUnit(const std::string& text);

// The CF form of a unit text (UTF-8). An empty text is no unit: units stays empty, known false.
CfUnit ToCfUnit(const std::string& text);

// "<timeName> since <start>" for a time unit, e.g. "milliseconds since 2026-12-22 09:30:00".
std::string TimeSince(const CfUnit& unit, const std::string& start);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_EXPORT_UNITS_H_
