// Loading a DAT header file and cutting it into lines and entries.
#include "datfile/header_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "datfile/exception.h"
#include "platform/platform.h"

namespace ZelFile {
namespace {

// Codes 10 to 13 are LF, VT, FF and CR. NUL is not blank, so skipping blanks stops at the end of a
// line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || (c >= 10 && c <= 13); }

[[noreturn]] void Fail(int32_t code, const char* message, std::string detail = std::string()) {
  throw Exception{code, message, std::move(detail)};
}

}  // namespace

int32_t LeadingInteger(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t magnitude = 0;
  // Digits beyond 2^33 are passed over without being added, so the magnitude stays below 10^11 and
  // cannot overflow. It is then already outside the 32-bit range: 99999999999 stops at 9999999999
  // and is clamped to 2147483647.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (magnitude <= (int64_t{1} << 33)) magnitude = magnitude * 10 + (*p - '0');
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void TOHeaderText::Load(const std::string& path) {
  text_.clear();
  cursor_ = 0;
  oemConverted_ = false;
  std::unique_ptr<platform::ReadFile> file = platform::ReadFile::Open(path);
  if (!file) Fail(kHeaderIo, "Unable to open dat header file!", platform::OpenFailureText(path));
  const int64_t size = file->Size();
  if (size < 0) Fail(kHeaderIo, "Unable to open dat header file!");
  if (size == 0) Fail(kHeaderIo, "Header file has size 0 and is not opened!", "the file is empty");
  if (size > kMaxBytes) Fail(kNoMemory, "Memory allocation failed!");

  // One read of the whole file; the byte-order mark is looked at in memory.
  std::vector<char> raw;
  try {
    // The extra byte leaves room for the closing NUL: shrinking and moving the vector keep its
    // capacity, so a plain file needs no second allocation for it.
    raw.resize(static_cast<size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    Fail(kNoMemory, "Memory allocation failed!");
  }
  const int64_t got = file->ReadAt(0, raw.data(), size);
  if (got < 0) Fail(kHeaderIo, "Unable to open dat header file!");
  // A file that shrank since its size was taken gives what it still holds.
  raw.resize(static_cast<size_t>(got));
  if (raw.empty()) Fail(kHeaderIo, "Header file has size 0 and is not opened!", "the file is empty");

  // FF FE is the byte-order mark of little-endian UTF-16. The casts matter where char is signed,
  // since 0xFF would compare as -1 there.
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
      static_cast<unsigned char>(raw[1]) == 0xFE) {
    // Counts whole 16-bit units, so an odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2
    // units.
    const size_t units = (raw.size() - 2) / 2;
    std::string ansi =
        platform::Utf16ToAnsi(reinterpret_cast<const unsigned char*>(raw.data()) + 2, units * 2);
    if (ansi.empty() || ansi.size() > units)
      Fail(kHeaderIo, "Unicode conversion delivered no characters!");
    text_.assign(ansi.begin(), ansi.end());
    // The conversion from UTF-16 already gave the ANSI code page; an OEM conversion on top
    // would garble every character beyond ASCII.
    oemConverted_ = true;
  } else {
    text_ = std::move(raw);
  }
  // Must run before the loop that overwrites the line breaks, because afterwards CR and LF can no
  // longer be told apart.
  const void* lf = std::memchr(text_.data(), '\n', text_.size());
  crlf_ = lf != nullptr && lf != text_.data() && static_cast<const char*>(lf)[-1] == '\r';
  // Written without a branch, so that the compiler can turn the loop into vector code.
  for (char& c : text_) c = (c == '\r') | (c == '\n') ? '\0' : c;
  text_.push_back('\0');
  Rewind();
}

void TOHeaderText::Rewind() {
  cursor_ = 0;
  while (cursor_ < text_.size() && text_[cursor_] == '\0') ++cursor_;
}

const char* TOHeaderText::NextLine() {
  size_t length = 0;
  return NextLine(&length);
}

// Relies on the cursor standing either on the first character of a non-empty line or at the end of
// the text. Rewind and the skip below keep it so, and a line of length 0 is never returned.
const char* TOHeaderText::NextLine(size_t* length) {
  if (cursor_ >= text_.size()) return nullptr;
  line_ = cursor_;
  const char* line = text_.data() + cursor_;
  // The text ends in a NUL byte, so the line's end lies inside it.
  *length = std::strlen(line);
  cursor_ += *length;
  while (cursor_ < text_.size() && text_[cursor_] == '\0') ++cursor_;
  return line;
}

// A marker counts anywhere in a line that starts with '#'; such a line without a marker is treated
// like other text and gets key 0. The value begins after the first comma, so "240,1,5" gives key
// 240 and "1,5". The key is also set for a line without a comma.
bool TOHeaderText::NextEntry(int32_t* kind, int32_t* key, std::string* value) {
  size_t length = 0;
  const char* line = NextLine(&length);
  if (line == nullptr) return false;
  value->clear();
  *key = 0;
  if (line[0] == '#') {
    static const struct {
      const char* marker;
      EntryKind kind;
    } kMarkers[] = {{"#BEGINCHANNELHEADER", kBeginChannel},
                    {"#ENDCHANNELHEADER", kEndChannel},
                    {"#BEGINGLOBALHEADER", kBeginGlobal},
                    {"#ENDGLOBALHEADER", kEndGlobal}};
    for (const auto& m : kMarkers) {
      if (std::strstr(line, m.marker) != nullptr) {
        *kind = m.kind;
        return true;
      }
    }
  }
  *key = LeadingInteger(line);
  const char* comma = static_cast<const char*>(std::memchr(line, ',', length));
  if (comma != nullptr) {
    value->assign(comma + 1, line + length);
    *kind = kKeyLine;
  } else {
    *kind = kPlainLine;
  }
  return true;
}

int32_t TOHeaderText::LineNumber() const {
  const size_t end = std::min(line_, text_.size());
  const size_t breaks = static_cast<size_t>(std::count(text_.begin(), text_.begin() + end, '\0'));
  return static_cast<int32_t>(
      std::min<size_t>(1 + breaks / (crlf_ ? 2 : 1), std::numeric_limits<int32_t>::max()));
}

void TOHeaderText::ConvertOem() {
  // A second conversion would change characters that are ANSI already. Returning here also leaves
  // the cursor where it is, so the caller is not sent back to the first line again.
  if (oemConverted_) return;
  oemConverted_ = true;
  // Works in place with the length unchanged, so pointers from NextLine stay valid, but the
  // characters they show may change. Values copied earlier keep the old code page and must be read
  // again.
  platform::OemToAnsiInPlace(text_.data(), text_.size());
  Rewind();
}

}  // namespace ZelFile
