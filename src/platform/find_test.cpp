// Directory searches and attributes over trees the tests make.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Every name a search yields, "." and ".." left out as the path object leaves them out.
std::multiset<std::string> Walk(const std::string& search) {
  // A multiset keeps duplicates, so a search that yields one name twice fails the comparison
  // instead of being hidden by the container.
  std::multiset<std::string> names;
  FindRecord record;
  FindHandle h = FindFirst(search, &record);
  if (h == kInvalidFind) return names;
  // FindFirst has already put the first entry into the record, so the body runs before FindNext; a
  // plain while loop would lose that entry.
  do {
    std::string name = record.name;
    if (name != "." && name != "..") names.insert(name);
  } while (FindNext(h, &record));
  FindClose(h);
  return names;
}

TEST(FindTest, WalkReturnsEveryEntryOnce) {
  testsupport::TempDir dir;
  dir.Write("one.dat", "1");
  dir.Write("Two.txt", "22");
  dir.MakeDir("sub");
  std::multiset<std::string> expected = {"one.dat", "Two.txt", "sub"};
  EXPECT_EQ(Walk(dir.Join("*")), expected);
  // "*.*" must also give "sub", which has no dot.
  EXPECT_EQ(Walk(dir.Join("*.*")), expected);
}

TEST(FindTest, WildcardMatchesWithoutCaseAndWholeNames) {
  testsupport::TempDir dir;
  dir.Write("a.dat", "");
  dir.Write("B.DAT", "");
  dir.Write("c.datx", "");
  dir.Write("x1.dat", "");
  std::multiset<std::string> found = Walk(dir.Join("*.dat"));
  EXPECT_EQ(found.count("a.dat"), 1u);
  EXPECT_EQ(found.count("B.DAT"), 1u);
  EXPECT_EQ(found.count("x1.dat"), 1u);
#if !defined(_WIN32)
  // The Windows search may also give c.datx through its short name; the path object filters
  // that again. Here the names are matched exactly.
  EXPECT_EQ(found.count("c.datx"), 0u);
  EXPECT_EQ(found.size(), 3u);
#endif
  // "?" stands for exactly one character, so x1.dat stays out; the upper-case pattern still finds
  // a.dat.
  EXPECT_EQ(Walk(dir.Join("?.DAT")), (std::multiset<std::string>{"a.dat", "B.DAT"}));
  EXPECT_EQ(Walk(dir.Join("x?.dat")), (std::multiset<std::string>{"x1.dat"}));
  EXPECT_TRUE(Walk(dir.Join("*.none")).empty());
}

// Without a wildcard the search looks up one path, and the handle it returns is still live and
// must be closed.
TEST(FindTest, LookupOfOnePathGivesThatEntry) {
  testsupport::TempDir dir;
  std::string file = dir.Write("run.dat", "12345");
  std::string sub = dir.MakeDir("Folder");

  FindRecord record;
  FindHandle h = FindFirst(file, &record);
  ASSERT_NE(h, kInvalidFind);
  EXPECT_STREQ(record.name, "run.dat");
  EXPECT_EQ(record.size, 5u);
  EXPECT_EQ(record.attributes & kAttrDirectory, 0u);
  EXPECT_NE(record.attributes & kAttrArchive, 0u);
  // A lookup has no second entry. The false answer does not end the search, so FindClose still
  // follows.
  EXPECT_FALSE(FindNext(h, &record));
  FindClose(h);

  h = FindFirst(sub, &record);
  ASSERT_NE(h, kInvalidFind);
  EXPECT_STREQ(record.name, "Folder");
  EXPECT_NE(record.attributes & kAttrDirectory, 0u);
  // A folder's size is reported as 0 even where the file system gives it one.
  EXPECT_EQ(record.size, 0u);
  FindClose(h);
}

TEST(FindTest, MissingPathsFindNothing) {
  testsupport::TempDir dir;
  dir.Write("here.dat", "");
  // The explicit length 3 keeps the NUL inside the text; such a text must be refused whole, not
  // cut down to "a". The 5000-character name is longer than a file system accepts for one
  // component.
  const std::string cases[] = {
      dir.Join("missing.dat"),
      dir.Join("missing/*.dat"),
      dir.Join("missing/deeper/x"),
      dir.Join("here.dat/x"),  // a file used as a folder
      "",
      std::string("a\0b", 3),
      dir.Join(std::string(5000, 'n')),
  };
  for (const std::string& search : cases) {
    FindRecord record;
    FindHandle h = FindFirst(search, &record);
    EXPECT_EQ(h, kInvalidFind) << search;
    // Closing kInvalidFind does nothing, so the loop needs no check before it.
    FindClose(h);
    EXPECT_EQ(FileAttributes(search), kNoAttributes) << search;
  }
  // here.dat exists, so only the null record can make this search fail.
  EXPECT_EQ(FindFirst(dir.Join("here.dat"), nullptr), kInvalidFind);
}

TEST(FindTest, HandlesWithoutSearchAreHarmless) {
  FindRecord record;
  EXPECT_FALSE(FindNext(kInvalidFind, &record));
  EXPECT_FALSE(FindNext(kNullFind, &record));
  FindClose(kInvalidFind);
  FindClose(kNullFind);
}

TEST(FindTest, RecordCarriesTimesSince1601AndFullSize) {
  testsupport::TempDir dir;
  std::string file = dir.Write("t.dat", std::string(70000, 'x'));
  FindRecord record;
  FindHandle h = FindFirst(file, &record);
  ASSERT_NE(h, kInvalidFind);
  // The record is the caller's own copy and stays readable after the search is closed.
  FindClose(h);
  EXPECT_EQ(record.size, 70000u);
  // Ticks of now since 1601: seconds since 1970 plus the distance of the two epochs.
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                        .count() *
                    10000000LL +
                116444736000000000LL;
  // One day is 864,000,000,000 ticks. Times counted from 1970 by mistake would be 134,774 days
  // off, far outside this margin.
  const int64_t day = 86400LL * 10000000LL;
  for (int64_t t : {record.creation, record.access, record.write}) {
    EXPECT_GT(t, now - day);
    EXPECT_LT(t, now + day);
  }
}

TEST(FindTest, AttributesFollowTheEntry) {
  testsupport::TempDir dir;
  std::string file = dir.Write("plain.dat", "x");
  std::string sub = dir.MakeDir("sub");
  std::string locked = dir.Write("locked.dat", "x");
  namespace fs = std::filesystem;
  // All three write bits go; on Linux the owner's bit alone decides kAttrReadOnly, so the result
  // holds even for a user who may write regardless.
  fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  // The mask drops bits that depend on the file system, such as kAttrCompressed, and leaves just
  // the three under test.
  EXPECT_EQ(FileAttributes(file) & (kAttrDirectory | kAttrReadOnly | kAttrArchive), kAttrArchive);
  EXPECT_NE(FileAttributes(sub) & kAttrDirectory, 0u);
  EXPECT_NE(FileAttributes(locked) & kAttrReadOnly, 0u);
  // A folder given with its trailing separator is still that folder.
  EXPECT_NE(FileAttributes(sub + kSeparator) & kAttrDirectory, 0u);

  FindRecord record;
  FindHandle h = FindFirst(locked, &record);
  ASSERT_NE(h, kInvalidFind);
  EXPECT_NE(record.attributes & kAttrReadOnly, 0u);
  FindClose(h);
  // Write permission comes back before the folder is cleaned up, because Windows refuses to delete
  // a read-only file.
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
}

#if !defined(_WIN32)
TEST(FindTest, DotNamesAreHiddenOnLinux) {
  testsupport::TempDir dir;
  std::string hidden = dir.Write(".profile", "x");
  // Compared without a mask: 0x2 | 0x20 = 0x22, so a stray read-only or directory bit fails too.
  EXPECT_EQ(FileAttributes(hidden), kAttrHidden | kAttrArchive);
  EXPECT_EQ(FileAttributes(dir.path()) & kAttrHidden, 0u);
  // A symbolic link whose target is missing is still an entry of the folder.
  std::filesystem::create_symlink(dir.Join("gone"), dir.Join("dangling.dat"));
  // The stat of the missing target fails with ENOENT and is repeated on the link itself, which
  // keeps the entry in the walk.
  EXPECT_EQ(Walk(dir.Join("*.dat")), (std::multiset<std::string>{"dangling.dat"}));
}

TEST(FindTest, WildcardRulesOnLinux) {
  testsupport::TempDir dir;
  for (const char* name : {"Data.DAT", "x", "xy", "a1.dat", "noext", "two.parts.dat"})
    dir.Write(name, "");
  struct Case {
    const char* pattern;
    std::multiset<std::string> names;
  };
  // Several patterns make the matcher go back to its last "*". For "*.dat" on two.parts.dat, the
  // first dot matches but "d" meets "p", so the star takes one more character at a time until
  // ".dat" is left. "**" is not one of the two match-all patterns and goes through the same loop.
  const Case cases[] = {
      {"*.dat", {"Data.DAT", "a1.dat", "two.parts.dat"}},
      {"?", {"x"}},
      {"??", {"xy"}},
      {"*?.dat", {"Data.DAT", "a1.dat", "two.parts.dat"}},
      {"**", {"Data.DAT", "x", "xy", "a1.dat", "noext", "two.parts.dat"}},
      {"*.*", {"Data.DAT", "x", "xy", "a1.dat", "noext", "two.parts.dat"}},
      {"N*T", {"noext"}},
      {"*.parts.*", {"two.parts.dat"}},
      {"x*y", {"xy"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(dir.Join(c.pattern)), c.names) << c.pattern;
}
#endif

TEST(DriveTest, RootsAndTypes) {
  std::vector<DriveRoot> roots = ListDriveRoots();
  ASSERT_FALSE(roots.empty());
#if defined(_WIN32)
  bool hasC = false;
  for (const DriveRoot& r : roots) {
    // Roots are listed as "C:" without a backslash, while DriveTypeOf is asked below with "C:\".
    EXPECT_EQ(r.root.size(), 2u);
    EXPECT_EQ(r.root[1], ':');
    if (r.root == "C:") hasC = true;
  }
  EXPECT_TRUE(hasC);
  EXPECT_EQ(DriveTypeOf("C:\\"), DriveType::kFixed);
#else
  EXPECT_EQ(roots[0].root, "/");
  // "/" stays kFixed whatever its mount type says, for example an overlay in a container.
  EXPECT_EQ(roots[0].type, DriveType::kFixed);
  std::set<std::string> seen;
  for (const DriveRoot& r : roots) {
    // The mount table can name one point twice; insert reports false for the repeat.
    EXPECT_TRUE(seen.insert(r.root).second) << r.root;
    EXPECT_NE(r.type, DriveType::kUnknown) << r.root;
    EXPECT_NE(r.root, "/proc");
  }
  // The type of "/" depends on the machine, so the test only rules out a missing root.
  EXPECT_NE(DriveTypeOf("/"), DriveType::kNoRootDir);
  EXPECT_EQ(DriveTypeOf("/no/such/mount/here"), DriveType::kNoRootDir);
#endif
  EXPECT_EQ(DriveTypeOf(""), DriveType::kNoRootDir);
}

}  // namespace
}  // namespace platform
