/*
 * Turns doubles, dates and type codes into text, reads integers, and makes byte strings fit for
 * UTF-8 output. AppendShortest is the base of the number formatting, and DateText uses it for
 * fractions too. ToUtf8 asks IsUtf8 first and converts only what fails that check. EscapeControls
 * works on a whole string and ControlEscapingStream on single bytes as they arrive; both build
 * their escapes with the same helpers, so their output agrees.
 */
#include "tools/vekorv/core/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vekcli {

size_t AppendShortest(double v, std::string* out) {
  // The longest shortest form of a double has 24 characters, such as -1.7976931348623157e+308, so
  // the conversion cannot run out of room and its error code is not looked at.
  char buffer[64];
  // std::to_chars without a format gives the shortest text that reads back exactly.
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
  size_t n = static_cast<size_t>(r.ptr - buffer);
  out->append(buffer, n);
  return n;
}

std::string Shortest(double v) {
  std::string s;
  AppendShortest(v, &s);
  return s;
}

std::string TypeName(int32_t type) {
  switch (type) {
    case kDtUnknown:
      return "DT_UNKNOWN";
    case kDtByte:
      return "DT_BYTE";
    case kDtShort:
      return "DT_SHORT";
    case kDtLong:
      return "DT_LONG";
    case kDtLongLong:
      return "DT_LONGLONG";
    case kDtFloat:
      return "DT_FLOAT";
    case kDtDouble:
      return "DT_DOUBLE";
    case kDtDate:
      return "DT_DATE";
    case kDtString:
      return "DT_STRING";
    case kDtReference:
      return "reference";
    case kDtBlob:
      return "DT_BLOB";
    default:
      return "type " + std::to_string(type);
  }
}

namespace {

// Days since 0000-03-01 of the proleptic Gregorian calendar to year, month, day.
void CivilFromDays(int64_t days, int64_t* y, int* m, int* d) {
  // An era is 400 years or 146097 days. The shift for negative days makes the division round down:
  // day -1 gives era -1 and day 146096 of that era, where plain division would leave a negative
  // day of the era.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  // The terms take out the leap days before dividing by 365, which keeps the year of the era
  // within 0 to 399; the last term matters only for day 146096.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start on 1 March here, so a leap day comes last and month lengths follow one formula.
  // Day 31 of the year gives mp 1 and day 1, which is 1 April; mp 10 and 11 are January and
  // February of the next calendar year.
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

}  // namespace

std::string DateText(const DateValue& d) {
  if (d.seconds == 0 && d.fraction == 0) return "";
  // Day 0 of the epoch is 59 days before 0000-03-01 (1970-01-01 is day 719527). A value within
  // the first day carries a time of day only (a header time without a date).
  double whole = std::floor(d.seconds);
  // Converting NaN, an infinity or a value beyond int64_t to an integer is undefined, so such
  // seconds are printed as a plain number instead.
  if (!std::isfinite(whole) || std::fabs(whole) > 9.0e15) return Shortest(d.seconds);
  int64_t s = static_cast<int64_t>(whole);
  // Rounds down for negative seconds as well, so rest stays within 0 to 86399: second -1 is day -1
  // with rest 86399, or 23:59:59.
  int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  int64_t rest = s - days * 86400;
  int64_t y;
  int m, day;
  CivilFromDays(days - 59, &y, &m, &day);
  char text[96];
  if (days == 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  } else {
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d",
                  static_cast<long long>(y < 0 ? 0 : y), m, day, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  }
  std::string out = text;
  double fraction = d.fraction + (d.seconds - whole);
  if (fraction > 0 && fraction < 1) {
    std::string f = Shortest(fraction);  // "0.25"
    if (f.size() > 1 && f[0] == '0') out += f.substr(1);
  }
  return out;
}

bool ParseInteger(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over here.
  if (*begin == '+') ++begin;
  std::from_chars_result r = std::from_chars(begin, end, *value);
  // The whole text must be consumed. For "3a" the result is false although *value already holds 3,
  // so callers must check the result before using the value.
  return r.ec == std::errc() && r.ptr == end && begin != end;
}

bool IsUtf8(const std::string& text) {
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow; 9 marks a byte that cannot start a
    // character, such as a lone 0x80.
    size_t follow = c < 0x80           ? 0
                    : (c >> 5) == 0x6  ? 1
                    : (c >> 4) == 0xE  ? 2
                    : (c >> 3) == 0x1E ? 3
                                       : 9;
    // C0 and C1 could only start overlong forms of ASCII, and lead bytes above F4 lie past
    // U+10FFFF.
    if (follow == 9 || (follow == 1 && c < 0xC2) || c > 0xF4) return false;
    // Refuses a character cut off by the end of the text before its missing bytes are read.
    if (follow > 0 && i + follow >= n) return false;
    for (size_t k = 1; k <= follow; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    // The second byte rules out overlong forms (E0, F0), surrogates (ED) and code points past
    // U+10FFFF (F4), as a strict decoder does, so both hosts take the same bytes as UTF-8.
    unsigned char second = follow > 0 ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
        (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
      return false;
    i += follow + 1;
  }
  return true;
}

std::string ToUtf8(const std::string& text) {
  // The choice holds for the whole text: one invalid byte makes every byte count as Windows-1252,
  // including runs that would be valid UTF-8 by themselves.
  if (IsUtf8(text)) return text;
  // Windows-1252 0x80..0x9F, the five bytes it leaves undefined kept as the control characters
  // of the same number; the rest of the upper half is Latin-1.
  static const uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    uint32_t u = c < 0x80 ? c : c < 0xA0 ? kHigh[c - 0x80] : c;
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // Three bytes are enough, as no table entry exceeds 0x2122. The euro sign, byte 0x80,
      // becomes 0x20AC and then E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

size_t DisplayWidth(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && Lower(s.substr(s.size() - suffix.size())) == Lower(suffix);
}

namespace {

const char kHex[] = "0123456789abcdef";

std::string ByteEscape(unsigned char b) { return std::string("\\x") + kHex[b >> 4] + kHex[b & 15]; }

std::string C1Escape(unsigned char b) { return std::string("\\u00") + kHex[b >> 4] + kHex[b & 15]; }

// Tab and carriage return count as controls here; only the line feed is let through.
bool IsC0(unsigned char b) { return (b < 0x20 && b != '\n') || b == 0x7F; }

}  // namespace

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (IsC0(b)) {
      out += ByteEscape(b);
    } else if (b == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += C1Escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

ControlEscapingStream::ControlEscapingStream(std::ostream& to)
    : std::ostream(nullptr), buffer_(to.rdbuf()) {
  // The base class is built before buffer_ exists, so it starts with a null buffer and the bad
  // state that brings; setting the buffer here also clears that state.
  rdbuf(&buffer_);
}

ControlEscapingStream::~ControlEscapingStream() { flush(); }

// A held 0xC2 with no successor is still written when the stream ends, so the target's buffer must
// be alive at this point.
ControlEscapingStream::Buffer::~Buffer() {
  if (lead_) to_->sputc(static_cast<char>(0xC2));
}

// The buffer has no put area, so each character comes through here and lead_ carries over from one
// write to the next. A held 0xC2 is either merged into an escape or written ahead of the current
// byte, which is then handled as usual and may itself be held.
ControlEscapingStream::Buffer::int_type ControlEscapingStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const unsigned char b = static_cast<unsigned char>(traits_type::to_char_type(c));
  if (lead_) {
    lead_ = false;
    if (b >= 0x80 && b <= 0x9F) {
      Put(C1Escape(b));
      return c;
    }
    to_->sputc(static_cast<char>(0xC2));
  }
  if (b == 0xC2) {
    lead_ = true;
  } else if (IsC0(b)) {
    Put(ByteEscape(b));
  } else {
    to_->sputc(static_cast<char>(b));
  }
  return c;
}

// A held 0xC2 stays held across a flush, since its second byte may come with the next write.
int ControlEscapingStream::Buffer::sync() { return to_->pubsync(); }

}  // namespace vekcli
