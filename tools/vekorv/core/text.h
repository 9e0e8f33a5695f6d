// Texts the command-line host prints: numbers, dates, type names, paths.
#ifndef VEKORV_TOOLS_VEKORV_CORE_TEXT_H_
#define VEKORV_TOOLS_VEKORV_CORE_TEXT_H_

#include <cstdint>
#include <ostream>
#include <streambuf>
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

// A text with its control characters escaped, so that a header's text cannot steer the
// terminal it is printed on: the C0 controls but the line feed, and DEL, become "\x1b"; the C1
// controls (U+0080 to U+009F in UTF-8) become "\u009b". Everything else stays byte for byte.
std::string EscapeControls(const std::string& text);

// A stream that writes to another one with its control characters escaped as EscapeControls
// escapes them (the line feed passes). to must outlive it.
class ControlEscapingStream : public std::ostream {
 public:
  explicit ControlEscapingStream(std::ostream& to);
  ~ControlEscapingStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::streambuf* to) : to_(to) {}
    ~Buffer() override;

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    void Put(const std::string& s) { to_->sputn(s.data(), static_cast<std::streamsize>(s.size())); }
    std::streambuf* to_;
    bool lead_ = false;  // a 0xC2 byte held back: the next one may make it a C1 control
  };
  Buffer buffer_;
};

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_TEXT_H_
