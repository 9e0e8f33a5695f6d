/*
 * Checks the path, wildcard, attribute, time and lookup rules of the file tree from the outside,
 * mostly as tables of input and expected result. The table tests are pure and touch no disk. The
 * lookup tests go through FindFirstEntry, whose result is one of three kinds: kInvalidFind for
 * nothing found, kNullFind for a root answered without a search, or a handle that CloseFind must
 * end. Expectations that depend on the build are chosen by platform::kSeparator or _WIN32.
 */
#include "fstree/path_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

// One path and the parts expected of it. In the tables below, complete is true only in rows where
// drive, dir, title and extension are all non-empty.
struct SplitCase {
  const char* path;
  const char* drive;
  const char* dir;
  const char* title;
  const char* extension;
  bool complete;
};

// The first colon ends the drive, the last separator after it ends the dir, and the last dot of
// what remains starts the extension. Joined again, the parts give the path back, except for
// "C:run" and "a.b:c", where the text after the drive is dropped.
TEST(SplitPathTest, PartsOfPaths) {
  const SplitCase cases[] = {
      {"C:\\data\\run.1.dat", "C:", "\\data\\", "run.1", ".dat", true},
      {"\\data\\run.dat", "", "\\data\\", "run", ".dat", false},
      {"C:run.dat", "C:", "", "run", ".dat", false},
      {"run.dat", "", "", "run", ".dat", false},
      {"C:\\data\\run", "C:", "\\data\\", "run", "", false},
      // A dot in a folder name is no extension of the file.
      {"C:\\da.ta\\run", "C:", "\\da.ta\\", "run", "", false},
      {"C:\\data\\", "C:", "\\data\\", "", "", false},
      {"C:\\", "C:", "\\", "", "", false},
      {"C:", "C:", "", "", "", false},
      // After a drive without a separator only an extension makes a title.
      {"C:run", "C:", "", "", "", false},
      {"run", "", "", "run", "", false},
      {"", "", "", "", "", false},
      {".profile", "", "", "", ".profile", false},
      {"C:\\data\\.dat", "C:", "\\data\\", "", ".dat", false},
      {"/home/u/m.dat", "", "/home/u/", "m", ".dat", false},
      // The later of the two separators counts.
      {"C:\\data/run.dat", "C:", "\\data/", "run", ".dat", true},
      {"C:/data\\run.dat", "C:", "/data\\", "run", ".dat", true},
      {"\\\\srv\\data", "", "\\\\srv\\", "data", "", false},
      // A dot before the colon is no extension; a separator before it is no separator.
      {"a.b:c", "a.b:", "", "", "", false},
      {"x\\y:z.dat", "x\\y:", "", "z", ".dat", false},
      {"C:\\a:b\\c.d", "C:", "\\a:b\\", "c", ".d", true},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.title, c.title);
    EXPECT_EQ(parts.extension, c.extension);
    EXPECT_EQ(parts.complete, c.complete);
  }
}

// Paths of the disk: under Linux a path with "/" has no drive and splits at its last "/"
// alone; Windows texts split as SplitPath splits them, in both builds.
TEST(SplitPathTest, DiskPaths) {
  // Picks the expected parts per build. For "/data/run:1.dat" Linux expects dir "/data/" and title
  // "run:1"; elsewhere the colon ends a drive "/data/run:" and only "1" is left as title.
  const bool linux = platform::kSeparator == '/';
  const SplitCase cases[] = {
      {"C:\\data\\run.1.dat", "C:", "\\data\\", "run.1", ".dat", true},
      {"run.dat", "", "", "run", ".dat", false},
      {"/data/run:1.dat", linux ? "" : "/data/run:", linux ? "/data/" : "", linux ? "run:1" : "1",
       ".dat", false},
      {"/data/back\\slash.dat", "", linux ? "/data/" : "/data/back\\",
       linux ? "back\\slash" : "slash", ".dat", false},
      {"/d:x/in", linux ? "" : "/d:", linux ? "/d:x/" : "x/", "in", "", false},
      {"/data/.profile", "", "/data/", "", ".profile", false},
      {"/data.d/run", "", "/data.d/", "run", "", false},
      {"/", "", "/", "", "", false},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = SplitDiskPath(c.path);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.title, c.title);
    EXPECT_EQ(parts.extension, c.extension);
  }
}

struct MatchCase {
  const char* name;
  const char* pattern;
  bool match;
};

// The whole name must match, case ignored: "*" takes zero or more characters, "?" exactly one. For
// "abcbc" against "*bc" the first "bc" leaves text over, so the star has to grow from "a" to "abc"
// before the match succeeds.
TEST(MatchWildcardTest, NamesAgainstPatterns) {
  const MatchCase cases[] = {
      {"Data.DAT", "*.dat", true},
      {"data.dat", "*.DAT", true},
      {"x", "?", true},
      {"xy", "?", false},
      {"a1.dat", "*?.dat", true},
      {".dat", "*?.dat", false},
      {"", "**", true},
      {"", "", true},
      {"", "*", true},
      {"", "?", false},
      {"", "*.*", false},
      {"x", "", false},
      {"c.datx", "*.dat", false},
      {"run.1.dat", "*.dat", true},
      {"abc", "a*c", true},
      {"abc", "a*b", false},
      {"abc", "abc*", true},
      {"abc", "abc**", true},
      {"ab", "abc", false},
      {"abc", "ab", false},
      {"abcbc", "*bc", true},
      {"aXbXc", "a*b*c", true},
      {"a*b", "a?b", true},
      // Backtracking over many stars stays correct on a long miss.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*b", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*b", true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " vs " + c.pattern);
    EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.match);
  }
}

// Each letter has a fixed place in the order d, a, r, c, s, h, t, n, and a missing attribute
// leaves "-" there. The text is thus always eight characters long: directory, read-only and hidden
// fill places 1, 3 and 6 and give "d-r--h--".
TEST(AttributeLettersTest, LettersInOrder) {
  using namespace platform;
  const struct {
    uint32_t attributes;
    const char* letters;
  } cases[] = {
      {kAttrArchive, "-a------"},
      {kAttrDirectory | kAttrReadOnly | kAttrHidden, "d-r--h--"},
      {0, "--------"},
      {kAttrNormal, "-------n"},
      {kAttrCompressed | kAttrSystem | kAttrTemporary, "---cs-t-"},
      {kAttrDirectory | kAttrArchive | kAttrReadOnly | kAttrCompressed | kAttrSystem | kAttrHidden |
           kAttrTemporary | kAttrNormal,
       "darcshtn"},
      // Bits without a letter change nothing.
      {0x40000u | 0x8u | kAttrArchive, "-a------"},
  };
  for (const auto& c : cases) EXPECT_EQ(AttributeLetters(c.attributes), c.letters);
}

TEST(EntrySecondsTest, TicksSince1601ToSecondsSince1970) {
  // The start of 1970 counted in 100-nanosecond ticks from 1601; one second is 10000000 ticks.
  constexpr int64_t kEpoch = 116444736000000000LL;
  EXPECT_EQ(EntrySeconds(kEpoch, 0), 0);
  EXPECT_EQ(EntrySeconds(kEpoch + 86400LL * 10000000, 0), 86400);
  // 1.9999999 seconds are cut to 1, not rounded to 2.
  EXPECT_EQ(EntrySeconds(kEpoch + 19999999, 0), 1);
  // Truncation toward zero before 1970.
  EXPECT_EQ(EntrySeconds(kEpoch - 5, 0), 0);
  // Minus 1.5 seconds gives -1; rounding down would give -2.
  EXPECT_EQ(EntrySeconds(kEpoch - 15000000, 0), -1);
  // The second argument is an offset in whole hours that is added to the result: 2 * 3600 = 7200.
  EXPECT_EQ(EntrySeconds(kEpoch, 2), 7200);
  EXPECT_EQ(EntrySeconds(kEpoch, -5), -18000);
  // Extreme record values give a number, not an overflow.
  EXPECT_LT(EntrySeconds(std::numeric_limits<int64_t>::min(), -12), 0);
  // The order of the arithmetic matters at both ends: the smallest value minus kEpoch does not fit
  // in 64 bits, nor does the largest value plus 14 hours of ticks.
  EXPECT_GT(EntrySeconds(std::numeric_limits<int64_t>::max(), 14), 0);
  // Far past the 32-bit second range.
  EXPECT_EQ(EntrySeconds(kEpoch + 5000000000LL * 10000000, 0), 5000000000LL);
}

// The offset is the difference of the hours, corrected by 24 when the dates differ. Local 9:00 on
// January 1 against 20:00 on December 31 is 9 - 20 + 24 = 13. The day number alone cannot tell
// which date is later, since July 1 follows June 30, so month and year have to be compared too.
TEST(HourOffsetTest, DateChangesAcrossMidnight) {
  using platform::CalendarTime;
  const struct {
    CalendarTime local;
    CalendarTime universal;
    int offset;
  } cases[] = {
      {{2026, 6, 15, 14}, {2026, 6, 15, 12}, 2},
      {{2026, 6, 15, 7}, {2026, 6, 15, 12}, -5},
      {{2026, 6, 15, 12}, {2026, 6, 15, 12}, 0},
      // Local time is already on the next day.
      {{2026, 6, 16, 1}, {2026, 6, 15, 23}, 2},
      // Local time is still on the day before.
      {{2026, 6, 14, 22}, {2026, 6, 15, 3}, -5},
      // Across the end of a month and of a year.
      {{2026, 7, 1, 0}, {2026, 6, 30, 22}, 2},
      {{2027, 1, 1, 9}, {2026, 12, 31, 20}, 13},
      {{2026, 12, 31, 14}, {2027, 1, 1, 2}, -12},
  };
  for (const auto& c : cases) EXPECT_EQ(HourOffsetOf(c.local, c.universal), c.offset);
}

// Without an offset argument EntrySeconds must give the same result as with the current
// LocalHourOffset.
TEST(EntrySecondsTest, UsesTheCurrentOffset) {
  constexpr int64_t kTicks = 133000000000000000LL;
  const int before = LocalHourOffset();
  const int64_t seconds = EntrySeconds(kTicks);
  // A daylight-saving change between the two readings would make the comparison below meaningless,
  // so the test is skipped then.
  if (LocalHourOffset() != before) GTEST_SKIP() << "the offset changed during the test";
  EXPECT_EQ(seconds, EntrySeconds(kTicks, before));
  // Local zones lie between 12 hours behind and 14 hours ahead of universal time.
  EXPECT_GE(before, -12);
  EXPECT_LE(before, 14);
}

// A bare drive has no directory entry to search for, so the call fills the record itself and
// answers kNullFind, which here means success.
TEST(FindFirstEntryTest, DriveRootsAreSyntheticDirectories) {
  std::vector<std::string> roots = {"C:", "C:\\", "Z:/"};
  if (platform::kSeparator == '/') roots.push_back("/");
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    platform::FindRecord record;
    // Old values are put in first, so that the zeros and the empty name below prove that the call
    // overwrites them.
    record.creation = record.access = record.write = 42;
    std::strcpy(record.name, "stale");
    EXPECT_EQ(FindFirstEntry(root, &record), platform::kNullFind);
    EXPECT_EQ(record.attributes, platform::kAttrDirectory);
    EXPECT_STREQ(record.name, "");
    EXPECT_EQ(record.creation, 0);
    EXPECT_EQ(record.access, 0);
    EXPECT_EQ(record.write, 0);
    EXPECT_EQ(record.size, 0u);
    // The null handle has no further entries, and closing it must be harmless, so callers can
    // treat it like a handle from a search.
    EXPECT_FALSE(FindNextEntry(platform::kNullFind, &record));
    CloseFind(platform::kNullFind);
  }
}

// A share root is answered without asking the server, so "srv" need not exist. Unlike a drive root
// it has a name, the share's own, with or without the trailing separator.
TEST(FindFirstEntryTest, ShareRoots) {
  if (platform::kSeparator != '\\') GTEST_SKIP() << "share roots exist only on Windows";
  for (const char* share : {"\\\\srv\\data", "\\\\srv\\data\\"}) {
    SCOPED_TRACE(share);
    platform::FindRecord record;
    EXPECT_EQ(FindFirstEntry(share, &record), platform::kNullFind);
    EXPECT_EQ(record.attributes, platform::kAttrDirectory);
    EXPECT_STREQ(record.name, "data");
    EXPECT_EQ(record.creation, 0);
  }
  // A path below the share, a server alone and an empty server or share name are searched.
  for (const char* other :
       {"\\\\srv\\data\\x", "\\\\srv", "\\\\srv\\", "\\\\\\data", "\\\\srv\\\\"}) {
    SCOPED_TRACE(other);
    platform::FindRecord record;
    const platform::FindHandle h = FindFirstEntry(other, &record);
    // Only the synthetic answer is ruled out here. The search itself may well fail, and CloseFind
    // accepts kInvalidFind too.
    EXPECT_NE(h, platform::kNullFind);
    CloseFind(h);
  }
}

TEST(FindFirstEntryTest, NothingFound) {
  testsupport::TempDir dir;
  platform::FindRecord record;
  EXPECT_EQ(FindFirstEntry("", &record), platform::kInvalidFind);
  EXPECT_EQ(FindFirstEntry(dir.Join("missing.dat"), &record), platform::kInvalidFind);
  EXPECT_EQ(FindFirstEntry(dir.Join("*.none"), &record), platform::kInvalidFind);
  // The folder exists; the missing record alone makes the call fail.
  EXPECT_EQ(FindFirstEntry(dir.path(), nullptr), platform::kInvalidFind);
  EXPECT_FALSE(FindNextEntry(platform::kInvalidFind, &record));
  CloseFind(platform::kInvalidFind);
}

TEST(FindFirstEntryTest, LooksUpAFolderWithItsTrailingSeparator) {
  testsupport::TempDir dir;
  dir.Write("a.dat", "12345");
  platform::FindRecord record;
  // The separator must not turn the lookup into a listing: the record describes the folder itself,
  // not "a.dat" inside it.
  platform::FindHandle h = FindFirstEntry(dir.path() + platform::kSeparator, &record);
  ASSERT_NE(h, platform::kInvalidFind);
  ASSERT_NE(h, platform::kNullFind);
  EXPECT_TRUE(record.attributes & platform::kAttrDirectory);
  // Title and extension are joined because a folder name may hold a dot, which SplitPath would
  // take as the start of an extension.
  EXPECT_EQ(std::string(record.name),
            SplitPath(dir.path()).title + SplitPath(dir.path()).extension);
  CloseFind(h);

  // Both the handle and the record are used again, which is possible because the first search was
  // closed above.
  h = FindFirstEntry(dir.Join("a.dat"), &record);
  ASSERT_NE(h, platform::kInvalidFind);
  EXPECT_STREQ(record.name, "a.dat");
  EXPECT_EQ(record.size, 5u);
  EXPECT_FALSE(record.attributes & platform::kAttrDirectory);
  EXPECT_NE(record.creation, 0);
  CloseFind(h);
}

// A file with the wrong content, a missing file and an empty path all give the empty text, so
// callers need no separate error check.
TEST(ResolveLinkTest, UnreadableLinksGiveNoTarget) {
  testsupport::TempDir dir;
  const std::string junk = dir.Write("junk.lnk", "not a link");
  EXPECT_EQ(ResolveLink(junk), "");
  EXPECT_EQ(ResolveLink(dir.Join("missing")), "");
  EXPECT_EQ(ResolveLink(""), "");
}

#ifdef _WIN32
// Arguments follow the target after one blank; a link without arguments gives the bare target with
// no blank at its end. The comparisons ignore case because Windows paths do.
TEST(ResolveLinkTest, TargetAndArguments) {
  testsupport::TempDir dir;
  const std::string target = dir.Write("m/k.dat", "x");
  ASSERT_TRUE(platform::CreateShellLink(dir.Join("plain.lnk"), target, ""));
  ASSERT_TRUE(platform::CreateShellLink(dir.Join("args.lnk"), target, "-v 2"));
  // ".lnk" is added when missing, in any case it is written.
  EXPECT_TRUE(EqualNoCase(ResolveLink(dir.Join("plain")), target));
  EXPECT_TRUE(EqualNoCase(ResolveLink(dir.Join("plain.LNK")), target));
  EXPECT_TRUE(EqualNoCase(ResolveLink(dir.Join("args.lnk")), target + " -v 2"));
}
#endif

TEST(NoCaseTest, SuffixAndEquality) {
  EXPECT_TRUE(EndsWithNoCase("A.LNK", ".lnk"));
  EXPECT_TRUE(EndsWithNoCase("x", ""));
  // A text shorter than the suffix cannot end with it, so the lengths have to be compared before
  // the characters.
  EXPECT_FALSE(EndsWithNoCase("lnk", ".lnk"));
  EXPECT_FALSE(EndsWithNoCase("a.lnkx", ".lnk"));
  EXPECT_TRUE(EqualNoCase(".Dat", ".dAT"));
  // Equality needs equal lengths; a common beginning is not enough.
  EXPECT_FALSE(EqualNoCase(".dat", ".da"));
}

}  // namespace
