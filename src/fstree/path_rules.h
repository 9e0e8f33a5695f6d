// The path rules of the file-system tree: splitting a path into its parts, wildcard matching,
// attribute letters, file-time conversion, shell-link resolution and the first/next entry search
// with its synthetic entries for drive roots and share roots.
//
// Paths are split and joined at the platform separator ("\" on Windows, "/" on Linux), except
// that SplitPath separates at the later of the last "\" and the last "/" on every platform. Texts
// of Windows drive roots ("C:", "C:\") are understood in every build, so the rules can be checked
// with the same literals everywhere. None of these functions throws for a bad input; each gives
// an empty or false result instead.
#ifndef VEKORV_FSTREE_PATH_RULES_H_
#define VEKORV_FSTREE_PATH_RULES_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

// The four parts of a path. drive ends in its ":", dir begins after the drive and ends in its
// separator, extension begins with its ".". Each part may be empty; complete is true only when
// all four were found.
struct PathParts {
  std::string drive;
  std::string dir;
  std::string title;
  std::string extension;
  bool complete = false;
};

// Splits a path: the drive is the text up to and including the first ":", the separator is the
// later of the last "\" and the last "/", and the extension begins at the last "." when that dot
// stands after both the colon and the separator. Without a separator, a title after a drive is
// empty unless an extension follows it ("C:run" has the title "", "C:run.dat" the title "run").
// A separator that stands before the colon is not taken as one.
// "C:\data\run.1.dat" gives "C:", "\data\", "run.1", ".dat".
PathParts SplitPath(const std::string& path);

// Splits a path that names an entry of this machine's disk. Under Windows this is SplitPath.
// Under Linux a name may hold ":" and "\", so a path holding "/" is split at its last "/"
// alone and has no drive ("/data/run:1.dat" gives "", "/data/", "run:1", ".dat"); a path
// without "/" is split by SplitPath, so Windows texts keep their parts in both builds.
PathParts SplitDiskPath(const std::string& path);

// Whether a path is taken as it stands, without a search. Under Windows that is a path holding
// "?" (such as one with the "\\?\" prefix), which no search could look up; nothing is known of
// it. On Linux "?" is a character of a name as the disk holds it, and every path is looked up.
bool IsUnsearchedPath(const std::string& path);

// A drive text ("D:", "D:\", "D:/"): a drive root under Windows. Linux has no drive roots, so
// there such a text is never walked (walking it would walk a folder of the working folder).
bool IsBareDriveText(const std::string& path);

// Whether two full paths name the same place as this system compares paths: under Windows the
// whole path without regard to case, drive letter included; on Linux exactly.
bool SamePath(const std::string& a, const std::string& b);

// True when the whole name is matched by the whole pattern: "*" matches any run of characters
// (also an empty one), "?" exactly one character, every other character a character with the
// same lower-case form. An empty name matches only an empty pattern or one made of "*".
bool MatchWildcard(const std::string& name, const std::string& pattern);

// Eight letters for the attribute bits, in the order d a r c s h t n (directory, archive,
// read-only, compressed, system, hidden, temporary, normal), "-" for a bit that is not set.
std::string AttributeLetters(uint32_t attributes);

// Local hour minus universal hour of the current moment, corrected by 24 when the local
// calendar date differs from the universal one. Minutes of the offset are not counted.
int LocalHourOffset();
// The same rule for a given local and universal breakdown of one moment.
int HourOffsetOf(const platform::CalendarTime& local, const platform::CalendarTime& universal);

// Seconds since 1970-01-01 00:00 on the local clock for a file time in 100-ns ticks since 1601
// (universal): the division truncates toward zero, and the local offset is that of the moment
// of the call. The second form takes an offset in hours that the caller has already asked for.
int64_t EntrySeconds(int64_t fileTime);
int64_t EntrySeconds(int64_t fileTime, int hourOffset);

// The target of a shell link, followed by one blank and the link's arguments when it has any.
// ".lnk" is appended when the path does not end in it (any case). "" when the link cannot be
// read, and always where the platform has no shell links.
std::string ResolveLink(const std::string& path);

// Starts a search for a path or a wildcard text and fills *record with the first entry.
// One trailing separator is removed first. A drive root ("C:", "C:\" in every build; "/" on
// Linux, whose file-system root stands for a drive root) and, on Windows, a share root
// ("\\srv\data") are not searched: *record becomes a directory entry with zero times, named ""
// for a drive root and after the share for a share root, and the result is platform::kNullFind.
// Otherwise the result is the system's search handle, platform::kInvalidFind when nothing is
// found. A handle other than kInvalidFind and kNullFind must be given to CloseFind.
platform::FindHandle FindFirstEntry(const std::string& path, platform::FindRecord* record);

// The next entry of a search; false at its end and for kNullFind and kInvalidFind.
bool FindNextEntry(platform::FindHandle handle, platform::FindRecord* record);

// Ends a live search; does nothing for kNullFind and kInvalidFind.
void CloseFind(platform::FindHandle handle);

// True when text ends in suffix, letters compared by their lower-case form.
bool EndsWithNoCase(const std::string& text, const std::string& suffix);

// True when both texts are equal, letters compared by their lower-case form.
bool EqualNoCase(const std::string& a, const std::string& b);

#endif  // VEKORV_FSTREE_PATH_RULES_H_
