// Parsing the global header and the channel header blocks of a DAT header file.
#include "datfile/header_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "datfile/channel_header.h"
#include "datfile/exception.h"
#include "datfile/matrix.h"
#include "datfile/numbers.h"

namespace ZelFile {
namespace {

constexpr const char* kBadLong = "Invalid long value!";
constexpr const char* kBadDouble = "Invalid double value!";

// A word or name that no table of its key lists.
[[noreturn]] void BadWord() { throw Exception{kBadWord, "Enumeration contains invalid value!"}; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || (c >= 10 && c <= 13); }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ToUpper(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The text without blanks at either end; a view into the same characters.
std::string_view Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Names and units lose their trailing spaces, but never their first character.
void AssignTrimmedTrailingSpaces(std::string& out, const std::string& s) {
  size_t e = s.size();
  while (e > 1 && s[e - 1] == ' ') --e;
  out.assign(s, 0, e);
}

// German header words and the English words the comparisons expect. No two words are equal
// without regard to case.
const std::pair<std::string, std::string> kKeywords[] = {
    {"BLOCK", "BLOCK"},
    {"EXPLIZIT", "EXPLICIT"},
    {"fallend", "decreasing"},
    {"IMPLIZIT", "IMPLICIT"},
    {"Ja", "Yes"},
    {"KANAL", "CHANNEL"},
    {"Nein", "No"},
    {"nicht berechnet", "not calculated"},
    {"nicht monoton", "not monotone"},
    {"Numerisch", "Numeric"},
    {"steigend", "increasing"},
    {"Zeit", "Time"},
};

// The table entry for a word, found without regard to case, or null.
const std::pair<std::string, std::string>* FindKeyword(std::string_view word) {
  for (const auto& entry : kKeywords)
    if (EqualNoCase(word, entry.first)) return &entry;
  return nullptr;
}

// The number after the first "{@R:" of a text; 0 without the tag.
int32_t RevisionTag(const std::string& text) {
  const size_t at = text.find("{@R:");
  return at == std::string::npos ? 0 : LeadingInteger(text.c_str() + at + 4);
}

int32_t ClampTo32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

void ApplyGlobal(TOZELMatrix& matrix, int32_t key, const std::string& value) {
  TOGlobalHeader& h = matrix.header();
  switch (key) {
    case 1: h.type = value; break;
    case 2: h.revision = RevisionTag(value); break;
    case 101: h.title = value; break;
    case 102: h.comments.push_back(value); break;
    case 103: h.author = value; break;
    case 104: h.date = value; break;
    case 105: h.time = value; break;
    case 106: h.comments2.push_back(value); break;
    case 110: h.timeFormat = (!value.empty() && value[0] == '#') ? value : "#" + value; break;
    case 111:
      h.noValue = ParseDoubleOrUndefined(value, h.noValue, h.noValue, "NoValue is no double value!");
      break;
    case 112: {
      h.byteOrder = std::string(Trim(value));
      if (EqualNoCase(h.byteOrder, "Low -> High")) {
        matrix.channelSet().setByteSwap(true);
      } else if (!EqualNoCase(h.byteOrder, "High -> Low")) {
        BadWord();
      }
      break;
    }
    case 120: h.fontName = value; break;
    case 121: h.fontSize = LeadingInteger(value.c_str()); break;
    case 122: h.propFontName = value; break;
    case 123: h.propFontSize = LeadingInteger(value.c_str()); break;
    case 130: case 131: case 132: case 133: h.addText[key - 130] = value; break;
    default: break;
  }
}

struct TypeName {
  const char* name;
  int32_t code;
  int32_t width;
};
constexpr TypeName kTypes[] = {
    {"INT16", kInt16, 2},   {"INT32", kInt32, 4},   {"WORD8", kWord8, 1},
    {"WORD16", kWord16, 2}, {"WORD32", kWord32, 4}, {"REAL48", kReal48, 6},
    {"REAL32", kReal32, 4}, {"REAL64", kReal64, 8}, {"ASCII", kAscii, 0},
    {"TWOC12", kTwoc12, 2}, {"TWOC16", kTwoc16, 2},
};

// One channel block key, applied to the record.
class ChannelKeys {
 public:
  ChannelKeys(TOZELMatrix& matrix, const std::string& prefix)
      : matrix_(matrix), prefix_(prefix), english_(matrix.header().english) {}

  void Apply(TOChannelHeader& r, int32_t key, const std::string& value) {
    const double undefined = matrix_.undefined();
    const double hdNov = matrix_.header().noValue;
    switch (key) {
      case 200: AssignTrimmedTrailingSpaces(r.name, value); break;
      case 201: AssignTrimmedTrailingSpaces(r.description, value); break;
      case 202: AssignTrimmedTrailingSpaces(r.unit, value); break;
      case 210: {
        const std::string_view w = Translated(value);
        if (EqualNoCase(w, "IMPLICIT")) {
          r.implicit = true;
        } else if (EqualNoCase(w, "EXPLICIT")) {
          r.implicit = false;
        } else {
          BadWord();
        }
        break;
      }
      case 211: r.dataFile = DataFilePath(value); break;
      case 213: {
        const std::string_view w = Translated(value);
        if (EqualNoCase(w, "BLOCK")) {
          r.saveType = kSaveBlock;
        } else if (EqualNoCase(w, "CHANNEL")) {
          r.saveType = kSaveChannel;
        } else {
          BadWord();
        }
        break;
      }
      case 214: {
        // The names are upper case, so matching them without regard to case is matching the
        // upper-cased word exactly.
        const std::string_view w = Trim(value);
        const TypeName* t = std::find_if(std::begin(kTypes), std::end(kTypes),
                                         [&](const TypeName& n) { return EqualNoCase(w, n.name); });
        if (t == std::end(kTypes)) BadWord();
        r.dataType = t->code;
        r.width = t->width;
        break;
      }
      case 215: {
        const int32_t n = ParseLong(value, "Illegal bitmask found!");
        if (n != 0) r.bitMask = n;
        break;
      }
      case 220:
        r.length = ParseLong(value, "Channel length not read correctly!");
        matrix_.channelSet().RaiseMaxLength(r.length);
        break;
      case 221: r.beginIndex = ClampTo32(int64_t{ParseLong(value, kBadLong)} - 1); break;
      // The stride counts values of the width known when this line is read.
      case 222: r.stride = ClampTo32(int64_t{ParseLong(value, kBadLong)} * r.width); break;
      case 223: r.asciiPtr = ParseLong(value, kBadLong); break;
      case 230: r.asciiSep = value; break;
      case 231: r.decChar = value; break;
      case 232: r.expChar = value; break;
      case 240: r.startValue = ParseDouble(value); break;
      case 241: r.increment = ParseDouble(value); break;
      case 250: r.minimum = ParseDoubleOrUndefined(value, undefined, hdNov, kBadDouble); break;
      case 251: r.maximum = ParseDoubleOrUndefined(value, undefined, hdNov, kBadDouble); break;
      case 252: {
        const std::string_view w = Translated(value);
        if (EqualNoCase(w, "not calculated")) {
          r.novKey = 2;
        } else if (EqualNoCase(w, "yes")) {
          r.novKey = 0;
        } else if (EqualNoCase(w, "no")) {
          r.novKey = 1;
        } else {
          BadWord();
        }
        break;
      }
      case 253: {
        const std::string_view w = Translated(value);
        if (EqualNoCase(w, "decreasing")) {
          r.momoKey = 3;
        } else if (EqualNoCase(w, "increasing")) {
          r.momoKey = 2;
        } else if (EqualNoCase(w, "not calculated")) {
          r.momoKey = 1;
        } else if (EqualNoCase(w, "not monotone")) {
          r.momoKey = 0;
        } else {
          BadWord();
        }
        break;
      }
      case 254:
        if (value != "NOVALUE") r.channelNoValue = ParseDouble(value);
        break;
      case 255: r.rawNoValueTest = ParseLong(value, kBadLong) != 0; break;
      case 260: r.timeFlag = EqualNoCase(Translated(value), "TIME") ? 1 : 0; break;
      case 270: case 271: case 272: case 273: case 274: case 275:
        r.attrVal[key - 270] = ParseDoubleOrUndefined(value, undefined, hdNov, kBadDouble);
        break;
      case 280: case 281: case 282: case 283: case 284:
        r.attrInt[key - 280] = ParseLong(value, kBadLong);
        break;
      case 300: r.attrTxt[0] = value; break;
      case 301: r.attrTxt[1] = value; break;
      default: break;
    }
  }

 private:
  // Trimmed, and without the English marker replaced by the English word. A view into the
  // value or into the keyword table.
  std::string_view Translated(const std::string& value) const {
    const std::string_view w = Trim(value);
    if (english_) return w;
    const auto* entry = FindKeyword(w);
    return entry == nullptr ? w : std::string_view(entry->second);
  }

  // A path written on another machine keeps only its file name; the data file then lies in the
  // header's folder. Forward slashes stay, so a relative path below that folder stays relative.
  std::string DataFilePath(const std::string& value) const {
    std::string_view p = Trim(value);
    const size_t slash = p.rfind('\\');
    if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
    std::string full;
    full.reserve(prefix_.size() + p.size());
    full.append(prefix_).append(p);
    const std::string_view trimmed = Trim(full);
    if (trimmed.size() != full.size()) return std::string(trimmed);
    return full;
  }

  TOZELMatrix& matrix_;
  const std::string& prefix_;
  bool english_;
};

// What a key of the header holds, for a word it does not know.
const char* WordOfKey(int32_t key) {
  switch (key) {
    case 112: return "byte order";
    case 210: return "channel kind";
    case 213: return "storage type";
    case 214: return "data type";
    case 252: return "NoValue setting";
    case 253: return "monotony";
    default: return "word";
  }
}

// The exception of a key line, told where it lies and what is wrong in it:
// "line 4: key 214: unknown data type "FLOAT"".
[[noreturn]] void RethrowAtLine(Exception e, const TOHeaderText& text, int32_t key,
                                const std::string& value) {
  if (e.detail.empty()) {
    const std::string shown(Trim(value));
    std::string what;
    if (e.code == kBadWord) {
      what = std::string("unknown ") + WordOfKey(key) + " \"" + shown + "\"";
    } else if (e.code == kBadNumber) {
      what = "invalid number \"" + shown + "\"";
    } else {
      what = e.message;
    }
    e.detail = "line " + std::to_string(text.LineNumber()) + ": key " + std::to_string(key) +
               ": " + what;
  }
  throw e;
}

}  // namespace

const std::string& TranslateKeyword(const std::string& word) {
  const auto* entry = FindKeyword(word);
  return entry == nullptr ? word : entry->second;
}

bool ReadGlobalHeader(TOZELMatrix& matrix, TOHeaderText& text) {
  TOGlobalHeader& h = matrix.header();
  const char* first = text.NextLine();
  if (first == nullptr) throw Exception{kNotAHeader, "Empty file!", "the file holds no line"};
  const std::string firstUpper = ToUpper(first);
  if (firstUpper.find("ZELEXTENDED") == std::string::npos)
    throw Exception{kNotAHeader, "Invalid Zelwin DAT file!",
                    "line " + std::to_string(text.LineNumber()) + ": no \"ZELEXTENDED\""};
  h.revision = RevisionTag(firstUpper);
  h.english = firstUpper.find("{@:ENGLISH") != std::string::npos;

  int32_t kind = 0;
  int32_t key = 0;
  std::string value;
  for (;;) {
    if (!text.NextEntry(&kind, &key, &value))
      throw Exception{kNotAHeader, "No #BEGINGLOBALHEADER line found!",
                      "no \"#BEGINGLOBALHEADER\" line"};
    if (kind == kBeginGlobal) break;
  }
  matrix.channelSet().setByteSwap(false);
  h.comments.clear();
  h.comments2.clear();
  bool decisionPending = true;
  for (;;) {
    if (!text.NextEntry(&kind, &key, &value))
      throw Exception{kNotAHeader, "No #ENDGLOBALHEADER line found!",
                      "no \"#ENDGLOBALHEADER\" line"};
    if (kind == kEndGlobal) break;
    if (decisionPending && key > 2) {
      decisionPending = false;
      // A header not written on Windows, outside the revisions 100 to 110, is in the OEM code
      // page: convert it and read the global header again from the first line. Text from a
      // UTF-16 file is in the ANSI code page already.
      const bool oem = ToUpper(h.type).find("WIN") == std::string::npos &&
                       (h.revision < 100 || h.revision > 110);
      if (oem && !text.IsAnsi()) {
        text.ConvertOem();
        continue;
      }
    }
    if (kind == kPlainLine || kind == kKeyLine) {
      try {
        ApplyGlobal(matrix, key, value);
      } catch (const Exception& e) {
        RethrowAtLine(e, text, key, value);
      }
    }
  }
  return true;
}

bool ReadChannelHeaders(TOZELMatrix& matrix, TOHeaderText& text) {
  const std::string headerPath = matrix.GetFileName();
  const size_t cut = headerPath.find_last_of("\\/");
  // The header's folder, with its separator; data files are named relative to it.
  const std::string prefix =
      cut == std::string::npos ? std::string() : headerPath.substr(0, cut + 1);
  ChannelKeys keys(matrix, prefix);
  TOChannelSet& set = matrix.channelSet();

  int32_t kind = 0;
  int32_t key = 0;
  std::string value;
  for (;;) {
    // Everything between blocks is ignored.
    do {
      if (!text.NextEntry(&kind, &key, &value)) return true;
    } while (kind != kBeginChannel);
    TOChannelHeader record = TOChannelHeader::Begin(matrix.header().noValue, matrix.undefined());
    for (;;) {
      // A block cut off by the end of the text is dropped.
      if (!text.NextEntry(&kind, &key, &value)) return true;
      if (kind == kEndChannel) break;
      if (kind == kKeyLine && key >= 200 && key <= 301) {
        try {
          keys.Apply(record, key, value);
        } catch (const Exception& e) {
          RethrowAtLine(e, text, key, value);
        }
      }
    }
    set.FinishChannel(std::move(record));
  }
}

}  // namespace ZelFile
