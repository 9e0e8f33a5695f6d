#include "xml/reader.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace {

// ---- Character classes ----
// Every set of characters the scanner stops at or skips over is a union of these classes, so
// one table answers every "is this character in the set" question.
enum CharClass : uint8_t {
  kBlank = 1 << 0,   // space, tab: trimmed from contents, they separate tokens
  kBreak = 1 << 1,   // CR, LF: end names and tokens but stay part of contents
  kEquals = 1 << 2,  // "=": ends an attribute name
  kClose = 1 << 3,   // ">": closes a start tag
  kDouble = 1 << 4,  // '"': ends the second part of a double-quoted value
  kSingle = 1 << 5,  // "'": ends the second part of a single-quoted value
};

constexpr std::array<uint8_t, 256> MakeClassTable() {
  std::array<uint8_t, 256> table{};
  table[' '] = kBlank;
  table['\t'] = kBlank;
  table['\r'] = kBreak;
  table['\n'] = kBreak;
  table['='] = kEquals;
  table['>'] = kClose;
  table['"'] = kDouble;
  table['\''] = kSingle;
  return table;
}

constexpr std::array<uint8_t, 256> kClasses = MakeClassTable();

inline bool Is(char c, uint8_t set) { return (kClasses[static_cast<unsigned char>(c)] & set) != 0; }

// The sets used by the steps below.
constexpr uint8_t kNameEnd = kBlank | kBreak | kClose;     // ends an element name
constexpr uint8_t kAttributeStart = kBlank | kClose;       // ends the name before attributes
constexpr uint8_t kWhite = kBlank | kBreak;                // trimmed from names and values
constexpr uint8_t kQuotes = kDouble | kSingle;             // stripped from the ends of values
constexpr uint8_t kNameSkip = kBlank;                      // before an attribute name
constexpr uint8_t kNameStop = kEquals | kBreak;            // after an attribute name
constexpr uint8_t kValueSkip = kBlank | kEquals | kBreak;  // before a value
constexpr uint8_t kValueStop = kBlank | kBreak;            // after a value

// The first index at or after `from` whose character is in `set`, or `end`.
std::size_t FindIn(std::string_view text, std::size_t from, std::size_t end, uint8_t set) {
  while (from < end && !Is(text[from], set)) ++from;
  return from;
}

// The first index at or after `from` whose character is not in `set`, or `end`.
std::size_t SkipIn(std::string_view text, std::size_t from, std::size_t end, uint8_t set) {
  while (from < end && Is(text[from], set)) ++from;
  return from;
}

// Removes the characters of `set` from both ends.
std::string_view Trim(std::string_view s, uint8_t set) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && Is(s[begin], set)) ++begin;
  while (end > begin && Is(s[end - 1], set)) --end;
  return s.substr(begin, end - begin);
}

// The index of the first "</name>" at or after `from`, or npos. Found even when an element of
// the same name is nested inside: that element's end tag then ends the outer one.
std::size_t FindEndTag(std::string_view text, std::size_t from, std::string_view name) {
  for (std::size_t at = text.find("</", from); at != std::string_view::npos;
       at = text.find("</", at + 1)) {
    const std::size_t after = at + 2;
    if (text.size() - after > name.size() && text.compare(after, name.size(), name) == 0 &&
        text[after + name.size()] == '>') {
      return at;
    }
  }
  return std::string_view::npos;
}

// The cursor over an attribute text; each call of Take reads one token.
class TokenCursor {
 public:
  explicit TokenCursor(std::string_view text) : text_(text) {}

  // Skips the characters of `skip`, then reads up to the first character of `stop` (or the
  // end) and moves past that character. A stop character right at the cursor gives the empty
  // token when the two sets differ (so an "=" alone still counts as a name), else no token.
  // Every token consumes at least one character, so a loop over Take always ends.
  bool Take(uint8_t skip, uint8_t stop, std::string_view* token) {
    pos_ = SkipIn(text_, pos_, text_.size(), skip);
    if (pos_ >= text_.size()) return false;
    const std::size_t end = FindIn(text_, pos_, text_.size(), stop);
    if (end == pos_ && skip == stop) return false;
    *token = text_.substr(pos_, end - pos_);
    pos_ = end < text_.size() ? end + 1 : end;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool AttributeNameLess::operator()(const std::string& a, const std::string& b) const {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

AttributeMap ParseAttributes(const std::string& text) {
  AttributeMap map;
  TokenCursor cursor(text);
  std::string_view name_token;
  // Each round reads one name and, when there is one, its value.
  while (cursor.Take(kNameSkip, kNameStop, &name_token)) {
    const std::string name(Trim(name_token, kWhite));
    std::string_view value_token;
    if (!cursor.Take(kValueSkip, kValueStop, &value_token)) {
      map[name].clear();
      continue;
    }
    std::string value(value_token);
    // A quoted value with a blank inside was cut at that blank: take the rest up to the
    // closing quote, and put one space back for the blank.
    const char quote = value.empty() ? '\0' : value.front();
    if ((quote == '"' || quote == '\'') && (value.size() == 1 || value.back() != quote)) {
      std::string_view rest;
      if (cursor.Take(0, quote == '"' ? kDouble : kSingle, &rest)) {
        value += ' ';
        value += rest;
      }
    }
    map[name] = std::string(Trim(Trim(value, kWhite), kQuotes));
  }
  return map;
}

ToXMLReader::ToXMLReader(const std::string& text, bool first_element) { Init(text, first_element); }

void ToXMLReader::Init(const std::string& text, bool first_element) {
  text_ = text;
  scan_ = tag_start_ = tag_length_ = content_start_ = content_length_ = 0;
  first_element_ = first_element;
  if (first_element_ && !Next()) {
    // No first element: leave every position at the end so that Name and Content are empty.
    scan_ = tag_start_ = content_start_ = text_.size();
    tag_length_ = content_length_ = 0;
  }
}

bool ToXMLReader::Next() {
  const std::string_view text(text_);
  // The start tag: from the next "<" to the first ">" after it.
  const std::size_t open = text.find('<', scan_);
  if (open == std::string_view::npos) return false;
  tag_start_ = open + 1;
  const std::size_t close = text.find('>', tag_start_);
  if (close == std::string_view::npos) return false;
  tag_length_ = close - tag_start_;

  // The end tag, then the content between the tags.
  const std::size_t name_end = FindIn(text, tag_start_, close + 1, kNameEnd);
  const std::string_view name = text.substr(tag_start_, name_end - tag_start_);
  const std::size_t end_tag = FindEndTag(text, close + 1, name);
  if (end_tag == std::string_view::npos) return false;
  const std::string_view content = Trim(text.substr(close + 1, end_tag - close - 1), kBlank);
  content_start_ = static_cast<std::size_t>(content.data() - text.data());
  content_length_ = content.size();
  scan_ = end_tag + 2 + name.size() + 1;
  return true;
}

std::string ToXMLReader::Name() const {
  if (tag_start_ >= text_.size()) return std::string();
  const std::size_t end = FindIn(text_, tag_start_, text_.size(), kNameEnd);
  if (end >= text_.size()) return std::string();
  return text_.substr(tag_start_, end - tag_start_);
}

std::string ToXMLReader::AttributeText() const {
  // After a failed Next the tag length may belong to an older tag: never go past the text.
  std::size_t tag_end = tag_start_ + tag_length_;
  if (tag_end > text_.size() || tag_end < tag_start_) tag_end = text_.size();
  const std::size_t mark = FindIn(text_, tag_start_, text_.size(), kAttributeStart);
  if (mark >= tag_end) return std::string();
  return text_.substr(mark + 1, tag_end - mark - 1);
}

AttributeMap ToXMLReader::Attributes() const { return ParseAttributes(AttributeText()); }

std::string ToXMLReader::Content() const {
  if (content_start_ >= text_.size()) return std::string();
  return text_.substr(content_start_, content_length_);
}

bool ToXMLReader::Find(const std::string& name, std::string* content,
                       std::string* attribute_text) const {
  ToXMLReader top(text_, true);
  for (;;) {
    const std::string current = top.Name();
    if (current.empty()) return false;
    if (current == name) {
      if (content != nullptr) *content = top.Content();
      if (attribute_text != nullptr) *attribute_text = top.AttributeText();
      return true;
    }
    if (!top.Next()) return false;
  }
}

std::string ToXMLReader::FindContent(const std::string& name) const {
  std::string content;
  if (!Find(name, &content, nullptr)) return std::string();
  return content;
}
