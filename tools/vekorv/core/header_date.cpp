/*
 * Gets a measurement's date texts from the driver and reads them as a civil time. AskHeaderDates
 * sends a request with the measurement's persistent key, and ParseHeaderDates cuts date, time and
 * format out of the answer, giving all three or none. ReadCommonForm is a separate strict parser:
 * its helpers move one shared position through the text, and whatever is left over makes the text
 * invalid.
 */
#include "tools/vekorv/core/header_date.h"

#include "tools/vekorv/core/text.h"

namespace vekcli {

namespace {

// "&amp;", "&lt;" and "&gt;" back to their characters; any other text as it stands.
std::string Unescaped(const std::string& escaped) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // One pass decodes each entity once, so "&amp;lt;" becomes "&lt;" and not "<". The index skips
    // one less than the entity's length because the loop adds the last step.
    if (escaped.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 4;
    } else if (escaped.compare(i, 4, "&lt;") == 0) {
      out += '<';
      i += 3;
    } else if (escaped.compare(i, 4, "&gt;") == 0) {
      out += '>';
      i += 3;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

// The content of <name>...</name> in text from at on; false when there is none.
bool Element(const std::string& text, const std::string& name, std::string* content) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t a = text.find(open);
  if (a == std::string::npos) return false;
  const size_t b = text.find(close, a + open.size());
  if (b == std::string::npos) return false;
  *content = ToUtf8(Unescaped(text.substr(a + open.size(), b - a - open.size())));
  return true;
}

// The text without blanks at either end.
std::string Trimmed(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return text.substr(a, text.find_last_not_of(" \t") - a + 1);
}

// A number of min to max digits at text[*at]; advances *at past it.
bool Digits(const std::string& text, size_t* at, size_t min, size_t max, int* value) {
  size_t n = 0;
  *value = 0;
  // Stops at max digits even if more follow; the caller's next Literal or end check then rejects
  // the rest. With max at most 9 the value fits an int.
  while (*at + n < text.size() && n < max && text[*at + n] >= '0' && text[*at + n] <= '9') {
    *value = *value * 10 + (text[*at + n] - '0');
    ++n;
  }
  *at += n;
  return n >= min;
}

bool Literal(const std::string& text, size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month must be 1 to 12 here, as it indexes the table; ReadCommonForm checks it first.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<CivilTime> ReadCommonForm(const std::string& date_text,
                                        const std::string& time_text) {
  const std::string date = Trimmed(date_text), time = Trimmed(time_text);
  CivilTime t;
  size_t at = 0;
  if (!Digits(date, &at, 1, 2, &t.day) || !Literal(date, &at, '.') ||
      !Digits(date, &at, 1, 2, &t.month) || !Literal(date, &at, '.') ||
      !Digits(date, &at, 4, 4, &t.year) || at != date.size())
    return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month))
    return std::nullopt;
  if (time.empty()) return t;
  at = 0;
  int whole = 0;
  if (!Digits(time, &at, 1, 2, &t.hour) || !Literal(time, &at, ':') ||
      !Digits(time, &at, 2, 2, &t.minute))
    return std::nullopt;
  if (Literal(time, &at, ':')) {
    if (!Digits(time, &at, 2, 2, &whole)) return std::nullopt;
    t.second = whole;
    if (Literal(time, &at, '.')) {
      const size_t from = at;
      int fraction = 0;
      if (!Digits(time, &at, 1, 9, &fraction)) return std::nullopt;
      double scale = 1;
      // Scaling by the digits read, not by the value, keeps leading zeros: "05" is 5 / 100 = 0.05,
      // while "5" is 5 / 10 = 0.5.
      for (size_t i = from; i < at; ++i) scale *= 10;
      t.second += fraction / scale;
    }
  }
  // The position must be at the end, which rejects trailing text such as " PM". The whole seconds
  // are checked, so 59.25 passes and a leap second 60 does not.
  if (at != time.size() || t.hour > 23 || t.minute > 59 || whole > 59) return std::nullopt;
  return t;
}

std::string HeaderDates::Joined() const {
  return date + (!date.empty() && !time.empty() ? " " : "") + time;
}

HeaderDates ParseHeaderDates(const std::string& answer) {
  HeaderDates d;
  const std::string head = "<HeaderDateGetresponse>", tail = "</HeaderDateGetresponse>";
  const size_t a = answer.find(head), b = answer.rfind(tail);
  // A request sent back has <HeaderDateGet> but not the response tag, so it ends here. The last
  // test keeps the length below from wrapping when the closing tag comes first.
  if (a == std::string::npos || b == std::string::npos || b < a + head.size()) return d;
  const std::string body = answer.substr(a + head.size(), b - a - head.size());
  d.known = Element(body, "date", &d.date) && Element(body, "time", &d.time) &&
            Element(body, "format", &d.format);
  // A missing element may leave earlier fields filled; the reset clears them, so an unknown result
  // carries no texts.
  if (!d.known) d = HeaderDates();
  return d;
}

HeaderDates AskHeaderDates(Session& s, const Reference& matrix) {
  std::string key;
  // Without a key there is no measurement to ask for, so the driver is not called.
  if (!s.client().GetPersistentKey(matrix, &key).ok() || key.empty()) return HeaderDates();
  // The key stands in the call as it is: the driver takes the text up to the closing tag and
  // decodes no entities there.
  std::string text =
      "<method><HeaderDateGet><instkey>" + key + "</instkey></HeaderDateGet></method>";
  if (!s.client().GetParameter(&text).ok()) return HeaderDates();
  return ParseHeaderDates(text);
}

}  // namespace vekcli
