// Texts the command-line host prints: numbers, dates, type names, paths.
#ifndef VEKORV_TOOLS_VEKORV_TEXT_H_
#define VEKORV_TOOLS_VEKORV_TEXT_H_

#include <cstdint>
#include <string>

#include "vekorv/abi.h"

namespace vekcli {

// The value the driver puts where a channel has no value (unless a host sets another one).
inline constexpr double kUndefined = 1.1111111e+300;

// The shortest decimal text that reads back (strtod) to exactly v: "0.25", "1e+300", "-0",
// "nan", "inf". Appends to out; returns the number of characters appended.
size_t AppendShortest(double v, std::string* out);
std::string Shortest(double v);

// The name of a type code of a typed value: "DT_DOUBLE" for 6; "reference" for 9.
std::string TypeName(int32_t type);

// A date value as "YYYY-MM-DD hh:mm:ss" (with ".fff..." when it has a fraction); "" for the
// zero date, which stands for a missing one. Years before 1 print as 0000.
std::string DateText(const DateValue& d);

// Reads a whole decimal number (an optional sign, digits only); false for anything else.
bool ParseInteger(const std::string& text, int64_t* value);

// Texts of the driver are in the ANSI code page (Windows-1252); what the tool prints is UTF-8.
// A text that is valid UTF-8 already (file names on Linux, plain ASCII) stays as it is.
std::string ToUtf8(const std::string& text);
bool IsUtf8(const std::string& text);

// The columns a terminal gives a UTF-8 text: one per character (continuation bytes count
// nothing).
size_t DisplayWidth(const std::string& text);

// Lower-case ASCII copy.
std::string Lower(std::string s);
// True when s ends with suffix, ASCII case ignored.
bool EndsWithNoCase(const std::string& s, const std::string& suffix);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_TEXT_H_
