// A measurement's date and time as the header writes them: the driver's method HeaderDateGet.
// The attributes "date" and "time" are dates read with the header's format (key 110); a header
// without that key gives a date that stands for nothing, and its own texts are what to show.
#ifndef VEKORV_TOOLS_VEKORV_CORE_HEADER_DATE_H_
#define VEKORV_TOOLS_VEKORV_CORE_HEADER_DATE_H_

#include <optional>
#include <string>

#include "tools/vekorv/core/session.h"

namespace vekcli {

// The texts of keys 104, 105 and 110, in UTF-8.
struct HeaderDates {
  bool known = false;  // the driver answered with them
  std::string date, time, format;
  // Known, and no format to read the texts with: the texts stand for the date.
  bool WithoutFormat() const { return known && format.empty(); }
  // The date text and the time text, with one space between them when both are there.
  std::string Joined() const;
};

// A civil date and time as the header's texts write it, in the header's own (local) time.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
};

// The texts of a header without a date format read in the common form that test benches write:
// the date "DD.MM.YYYY" (day and month of one or two digits), the time "hh:mm", "hh:mm:ss" or
// "hh:mm:ss.fff", blanks around either ignored; an empty time is midnight. Nothing when the date
// is empty, either text has another form, or a field is out of its range (31.02., 24:00).
std::optional<CivilTime> ReadCommonForm(const std::string& date, const std::string& time);

// What an answer text of HeaderDateGet holds (entities decoded); not known when it holds no
// answer of that method (an empty one, or the request back from a driver that lacks it).
HeaderDates ParseHeaderDates(const std::string& answer);

// The texts for a ZELMatrix; not known when the driver gives none.
HeaderDates AskHeaderDates(Session& s, const Reference& matrix);

// How text output marks a date shown as the header writes it.
constexpr const char* kAsWritten = "(as the header writes it; no time format, key 110)";

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_HEADER_DATE_H_
