#include "fstree/path_rules.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <tuple>

namespace {

constexpr std::string::size_type kNone = std::string::npos;

// Ticks of 100 ns between 1601-01-01 and 1970-01-01, and ticks per second.
constexpr int64_t kEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

// The latest of two positions, either of which may be kNone.
std::string::size_type Later(std::string::size_type a, std::string::size_type b) {
  if (a == kNone) return b;
  if (b == kNone) return a;
  return std::max(a, b);
}

// A directory entry that no system search made: the drive and share roots.
void MakeSyntheticDirectory(const std::string& name, platform::FindRecord* record) {
  *record = platform::FindRecord{};
  record->attributes = platform::kAttrDirectory;
  const size_t n = std::min(name.size(), sizeof(record->name) - 1);
  std::memcpy(record->name, name.data(), n);
  record->name[n] = '\0';
}

// "\\server\share": two leading backslashes, then exactly one more backslash with text on both
// sides of it.
[[maybe_unused]] bool IsShareRoot(const std::string& path) {
  if (path.size() < 5 || path[0] != '\\' || path[1] != '\\') return false;
  const auto inner = path.find('\\', 2);
  if (inner == kNone || inner == 2 || inner + 1 == path.size()) return false;
  return path.find('\\', inner + 1) == kNone;
}

}  // namespace

PathParts SplitPath(const std::string& path) {
  PathParts parts;
  const auto colon = path.find(':');
  auto separator = Later(path.rfind('\\'), path.rfind('/'));
  // A separator before the drive's colon would make the directory overlap the drive.
  if (separator != kNone && colon != kNone && separator < colon) separator = kNone;
  auto dot = path.rfind('.');
  if (dot != kNone && ((colon != kNone && dot < colon) || (separator != kNone && dot < separator)))
    dot = kNone;

  const std::string::size_type restStart = colon == kNone ? 0 : colon + 1;
  if (colon != kNone) parts.drive = path.substr(0, colon + 1);
  if (separator != kNone) parts.dir = path.substr(restStart, separator + 1 - restStart);

  const std::string::size_type titleStart = separator != kNone ? separator + 1 : restStart;
  if (dot != kNone) {
    parts.title = path.substr(titleStart, dot - titleStart);
    parts.extension = path.substr(dot);
  } else if (separator != kNone || colon == kNone) {
    parts.title = path.substr(titleStart);
  }
  parts.complete = !parts.drive.empty() && !parts.dir.empty() && !parts.title.empty() &&
                   !parts.extension.empty();
  return parts;
}

PathParts SplitDiskPath(const std::string& path) {
  if (platform::kSeparator == '\\' || path.find('/') == kNone) return SplitPath(path);
  PathParts parts;
  const auto separator = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot != kNone && dot < separator) dot = kNone;
  parts.dir = path.substr(0, separator + 1);
  if (dot != kNone) {
    parts.title = path.substr(separator + 1, dot - separator - 1);
    parts.extension = path.substr(dot);
  } else {
    parts.title = path.substr(separator + 1);
  }
  return parts;
}

bool MatchWildcard(const std::string& name, const std::string& pattern) {
  // Greedy scan that remembers the last "*": on a mismatch the star takes one more character.
  // Linear in practice and never recursive, whatever the pattern.
  size_t n = 0;
  size_t p = 0;
  size_t starP = kNone;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || platform::LowerChar(pattern[p]) ==
                                                               platform::LowerChar(name[n]))) {
      ++p;
      ++n;
    } else if (starP != kNone) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string AttributeLetters(uint32_t attributes) {
  struct Letter {
    uint32_t bit;
    char letter;
  };
  static constexpr Letter kLetters[] = {
      {platform::kAttrDirectory, 'd'}, {platform::kAttrArchive, 'a'},
      {platform::kAttrReadOnly, 'r'},  {platform::kAttrCompressed, 'c'},
      {platform::kAttrSystem, 's'},    {platform::kAttrHidden, 'h'},
      {platform::kAttrTemporary, 't'}, {platform::kAttrNormal, 'n'},
  };
  std::string letters;
  letters.reserve(8);
  for (const Letter& l : kLetters) letters.push_back((attributes & l.bit) ? l.letter : '-');
  return letters;
}

int LocalHourOffset() {
  // Every entry of a walk asks; within one second of the clock the answer cannot change, so the
  // calendar breakdown is made once per second. Plain data: the host calls on one thread.
  static int64_t askedAt = -1;
  static int offset = 0;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (now != askedAt) {
    platform::CalendarTime local;
    platform::CalendarTime universal;
    platform::NowLocalAndUniversal(&local, &universal);
    offset = HourOffsetOf(local, universal);
    askedAt = now;
  }
  return offset;
}

int HourOffsetOf(const platform::CalendarTime& local, const platform::CalendarTime& universal) {
  int offset = local.hour - universal.hour;
  const auto localDate = std::tie(local.year, local.month, local.day);
  const auto universalDate = std::tie(universal.year, universal.month, universal.day);
  if (localDate > universalDate) offset += 24;
  if (localDate < universalDate) offset -= 24;
  return offset;
}

int64_t EntrySeconds(int64_t fileTime) { return EntrySeconds(fileTime, LocalHourOffset()); }

int64_t EntrySeconds(int64_t fileTime, int hourOffset) {
  // A time that no system gives (before the year -27000) is held at the lowest one that can be
  // counted back to 1970 without overflow.
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min() + kEpochTicks;
  if (fileTime < kLowest) fileTime = kLowest;
  // Built-in division truncates toward zero, also for times before 1970.
  return (fileTime - kEpochTicks) / kTicksPerSecond + static_cast<int64_t>(hourOffset) * 3600;
}

std::string ResolveLink(const std::string& path) {
  if (path.empty()) return std::string();
  if (EndsWithNoCase(path, ".lnk")) return platform::ShellLinkTarget(path);
  return platform::ShellLinkTarget(path + ".lnk");
}

platform::FindHandle FindFirstEntry(const std::string& path, platform::FindRecord* record) {
  if (record == nullptr) return platform::kInvalidFind;
  std::string text = path;
  // One trailing separator goes. A Windows drive root keeps its literal form in every build, so
  // "C:\" and "C:/" lose theirs even where the separator is another character.
  if (!text.empty() && text.back() == platform::kSeparator) {
    text.pop_back();
  } else if (text.size() >= 2 && (text.back() == '\\' || text.back() == '/') &&
             text[text.size() - 2] == ':') {
    text.pop_back();
  }

  // Drive root: the last ":" is the last character. On Linux, where a name may end in ":",
  // only a drive letter with its colon is one.
  const bool driveRoot =
      platform::kSeparator == '\\'
          ? (!text.empty() && text.back() == ':')
          : (text.size() == 2 && text[1] == ':' &&
             ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')));
  if (driveRoot) {
    MakeSyntheticDirectory(std::string(), record);
    return platform::kNullFind;
  }
  if constexpr (platform::kSeparator == '/') {
    // The file-system root "/" stands where Windows has a drive root.
    if (text.empty() && !path.empty()) {
      MakeSyntheticDirectory(std::string(), record);
      return platform::kNullFind;
    }
  } else {
    if (IsShareRoot(text)) {
      const PathParts parts = SplitPath(text);
      MakeSyntheticDirectory(parts.title + parts.extension, record);
      return platform::kNullFind;
    }
  }
  if (text.empty()) return platform::kInvalidFind;
  return platform::FindFirst(text, record);
}

bool FindNextEntry(platform::FindHandle handle, platform::FindRecord* record) {
  if (handle == platform::kNullFind || handle == platform::kInvalidFind || record == nullptr)
    return false;
  return platform::FindNext(handle, record);
}

void CloseFind(platform::FindHandle handle) {
  if (handle == platform::kNullFind || handle == platform::kInvalidFind) return;
  platform::FindClose(handle);
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  const size_t start = text.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i)
    if (platform::LowerChar(text[start + i]) != platform::LowerChar(suffix[i])) return false;
  return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (platform::LowerChar(a[i]) != platform::LowerChar(b[i])) return false;
  return true;
}

bool IsUnsearchedPath(const std::string& path) {
  if constexpr (platform::kSeparator == '/') return false;
  return path.find('?') != std::string::npos;
}

bool IsBareDriveText(const std::string& path) {
  if (path.size() < 2 || path.size() > 3 || path[1] != ':') return false;
  const char letter = path[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
  return path.size() == 2 || path[2] == '\\' || path[2] == '/';
}

bool SamePath(const std::string& a, const std::string& b) {
  if constexpr (platform::kSeparator == '/') return a == b;
  return EqualNoCase(a, b);
}
