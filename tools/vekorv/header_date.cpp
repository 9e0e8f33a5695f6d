#include "tools/vekorv/header_date.h"

#include "tools/vekorv/text.h"

namespace vekcli {

namespace {

// "&amp;", "&lt;" and "&gt;" back to their characters; any other text as it stands.
std::string Unescaped(const std::string& escaped) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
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

}  // namespace

std::string HeaderDates::Joined() const {
  return date + (!date.empty() && !time.empty() ? " " : "") + time;
}

HeaderDates ParseHeaderDates(const std::string& answer) {
  HeaderDates d;
  const std::string head = "<HeaderDateGetresponse>", tail = "</HeaderDateGetresponse>";
  const size_t a = answer.find(head), b = answer.rfind(tail);
  if (a == std::string::npos || b == std::string::npos || b < a + head.size()) return d;
  const std::string body = answer.substr(a + head.size(), b - a - head.size());
  d.known = Element(body, "date", &d.date) && Element(body, "time", &d.time) &&
            Element(body, "format", &d.format);
  if (!d.known) d = HeaderDates();
  return d;
}

HeaderDates AskHeaderDates(Session& s, const Reference& matrix) {
  std::string key;
  if (!s.client().GetPersistentKey(matrix, &key).ok() || key.empty()) return HeaderDates();
  // The key stands in the call as it is: the driver takes the text up to the closing tag and
  // decodes no entities there.
  std::string text =
      "<method><HeaderDateGet><instkey>" + key + "</instkey></HeaderDateGet></method>";
  if (!s.client().GetParameter(&text).ok()) return HeaderDates();
  return ParseHeaderDates(text);
}

}  // namespace vekcli
