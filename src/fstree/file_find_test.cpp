/*
 * Checks path lookups, folder walks, link following and entry counts against real files in
 * temporary folders. Most walk tests run a search to its end, copy each entry into a plain record,
 * and compare sorted names, because the order in which the system lists a folder is not fixed.
 * Expectations that differ by platform branch at run time on the separator, while the tests that
 * need real shell links are built only for Windows. Each fixture test gets a freshly filled
 * folder, so the counts and sizes expected below depend directly on what SetUp writes.
 */
#include "fstree/file_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kSep = platform::kSeparator;

// One entry as a walk reported it.
struct Seen {
  std::string path;
  std::string link;
  bool linkPhase;
};

// Runs the search until Next gives false, so on return the caller's object stands past the end and
// can be checked for its cleared state. Path and link are copied because the accessors return
// references to strings that the next step overwrites.
std::vector<Seen> Walk(ToFileFind* find, const std::string& folder, const std::string& wildcard) {
  std::vector<Seen> seen;
  for (bool more = find->Start(folder, wildcard); more; more = find->Next())
    seen.push_back({find->Path(), find->Link(), find->InLinkPhase()});
  return seen;
}

// Takes the name from the path and not from Name(), so an entry reached through a link appears
// under its target's name: d.lnk leading to k.dat gives "k.dat" here, while Name() would give
// "d.dat".
std::vector<std::string> Names(const std::vector<Seen>& seen) {
  std::vector<std::string> names;
  for (const Seen& s : seen) names.push_back(SplitPath(s.path).title + SplitPath(s.path).extension);
  std::sort(names.begin(), names.end());
  return names;
}

using Strings = std::vector<std::string>;

// Seconds since 1970 on the local clock, as the entry times count.
int64_t NowLocalSeconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count() +
         static_cast<int64_t>(LocalHourOffset()) * 3600;
}

// The state End leaves behind. It does not fit an object after Reset, whose three times are the
// current time and not 0.
void ExpectCleared(const ToFileFind& find) {
  EXPECT_EQ(find.Path(), "");
  EXPECT_EQ(find.Link(), "");
  EXPECT_EQ(find.Attributes(), 0u);
  EXPECT_EQ(find.Size(), 0u);
  EXPECT_EQ(find.Created(), 0);
  EXPECT_EQ(find.Accessed(), 0);
  EXPECT_EQ(find.Modified(), 0);
}

// A folder holding a.dat, b.DAT, c.datx, e.txt, .hidden, a junk d.lnk and the folder sub.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("a.dat", "12345");
    dir_.Write("b.DAT", "");
    dir_.Write("c.datx", "");
    dir_.Write("e.txt", "");
    dir_.Write(".hidden", "");
    // Not a readable link anywhere: it must stay a plain entry.
    dir_.Write("d.lnk", "not a link");
    dir_.MakeDir("sub");
    // Walks stay in one folder, so this file must never turn up, although its name matches
    // "*.dat".
    dir_.Write("sub/inner.dat", "");
  }
  testsupport::TempDir dir_;
};

TEST_F(WalkTest, WildcardChoosesNames) {
  // The "*" case also guards the link phase: the pattern has no extension, so links to targets
  // without one are wanted. The junk d.lnk resolves to an empty target, and only the check for an
  // empty target keeps it from being listed a second time. The ".*" case shows that "." and ".."
  // are skipped even where the pattern fits them.
  const struct {
    const char* wildcard;
    Strings names;
  } cases[] = {
      {"*.dat", {"a.dat", "b.DAT"}},
      {"*.DAT", {"a.dat", "b.DAT"}},
      {"?.dat", {"a.dat", "b.DAT"}},
      {"*.*", {".hidden", "a.dat", "b.DAT", "c.datx", "d.lnk", "e.txt", "sub"}},
      {"*", {".hidden", "a.dat", "b.DAT", "c.datx", "d.lnk", "e.txt", "sub"}},
      {".*", {".hidden"}},
      {"*.lnk", {"d.lnk"}},
      {"*.none", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wildcard);
    ToFileFind find;
    const std::vector<Seen> seen = Walk(&find, dir_.path(), c.wildcard);
    Strings names = Names(seen);
    Strings want = c.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    for (const Seen& s : seen) {
      // The length plus one takes in the separator, so a path joined without one fails here.
      EXPECT_EQ(s.path.substr(0, dir_.path().size() + 1), dir_.path() + kSep);
      EXPECT_EQ(s.link, "");
    }
    ExpectCleared(find);
    // The end is final.
    EXPECT_FALSE(find.Next());
  }
}

TEST_F(WalkTest, AllEntriesWalkHasNoLinkPhase) {
  ToFileFind find;
  for (bool more = find.Start(dir_.path(), "*.*"); more; more = find.Next())
    EXPECT_FALSE(find.InLinkPhase()) << find.Path();
  // End leaves the phase flag as it was. This check therefore also catches a link phase that was
  // entered but yielded no entry, which the loop above could not see.
  EXPECT_FALSE(find.InLinkPhase());
}

TEST_F(WalkTest, EntryValues) {
  ToFileFind find;
  // The flags prove that the checks inside the loop ran; a walk that missed either entry would
  // otherwise pass unnoticed.
  bool sawFile = false;
  bool sawFolder = false;
  const int64_t now = NowLocalSeconds();
  for (bool more = find.Start(dir_.path(), "*"); more; more = find.Next()) {
    if (find.Name() == "a.dat") {
      sawFile = true;
      EXPECT_EQ(find.Size(), 5u);
      EXPECT_EQ(find.FullSize(), 5u);
      EXPECT_FALSE(find.IsDirectory());
      EXPECT_EQ(find.Title(), "a");
      EXPECT_EQ(find.Extension(), ".dat");
      EXPECT_EQ(find.Root(), dir_.path() + kSep);
      EXPECT_EQ(find.Drive() + find.Dir(), find.Root());
      EXPECT_EQ(find.Path(), dir_.Join("a.dat"));
      // Ten minutes leave room for a slow run but stay below 3600 seconds, so a local hour offset
      // left out or added twice shows up wherever the offset is not 0.
      EXPECT_NEAR(static_cast<double>(find.Modified()), static_cast<double>(now), 600.0);
      EXPECT_NE(find.Created(), 0);
      EXPECT_NE(find.Accessed(), 0);
    }
    if (find.Name() == "sub") {
      sawFolder = true;
      EXPECT_TRUE(find.IsDirectory());
      EXPECT_EQ(AttributeLetters(find.Attributes())[0], 'd');
    }
  }
  EXPECT_TRUE(sawFile);
  EXPECT_TRUE(sawFolder);
}

TEST_F(WalkTest, LooksUpOnePath) {
  ToFileFind find;
  ASSERT_TRUE(find.Start(dir_.Join("sub"), ""));
  EXPECT_EQ(find.Path(), dir_.Join("sub"));
  EXPECT_TRUE(find.IsDirectory());
  EXPECT_EQ(find.Name(), "sub");
  EXPECT_EQ(find.Pattern(), "sub");
  EXPECT_EQ(find.Folder(), dir_.path() + kSep);
  // A lookup has one entry.
  EXPECT_FALSE(find.Next());
  ExpectCleared(find);

  // The same object can be used again after its end, because Start resets it first and so clears
  // the ended flag.
  ASSERT_TRUE(find.Start(dir_.Join("a.dat"), ""));
  EXPECT_EQ(find.Path(), dir_.Join("a.dat"));
  EXPECT_EQ(find.Size(), 5u);

  // The file-system root takes no second separator before a wildcard.
  ASSERT_TRUE(find.Start(dir_.path() + kSep, "*.dat"));
  EXPECT_EQ(find.SearchText(), dir_.path() + kSep + "*.dat");
}

TEST_F(WalkTest, QuestionMarkNeverSearches) {
  // "?.dat" would match a.dat and b.DAT as a wildcard.
  const std::string path = dir_.Join("?.dat");
  ToFileFind find;
  if (kSep != '\\') {
    // On Linux "?" is a character of a name: the name is looked up as it stands, and the folder
    // holds no entry of that name.
    EXPECT_FALSE(find.Start(path, ""));
    // The name is compared exactly on this path, so a.dat does not pass for "?.dat". The pattern
    // still counts as a wildcard and opens the link phase, but the only link in the folder is
    // unreadable and adds nothing.
    ExpectCleared(find);
    return;
  }
  ASSERT_TRUE(find.Start(path, ""));
  EXPECT_EQ(find.Path(), path);
  EXPECT_EQ(find.Attributes(), 0u);
  EXPECT_FALSE(find.Next());
  // With a wildcard, the folder itself would have to be searched, so Start ends at once instead of
  // taking the text as it stands.
  EXPECT_FALSE(find.Start(dir_.Join("?"), "*.dat"));
}

TEST_F(WalkTest, MissingPathFindsNothing) {
  ToFileFind find;
  // Also "c.dat" is not found through c.datx, nor through the links of the folder.
  for (const std::string& path : {dir_.Join("missing"), dir_.Join("c.dat"), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(find.Start(path, ""));
    ExpectCleared(find);
    EXPECT_FALSE(find.Next());
  }
  // Both searches fail here: first the one for "*.dat", then the one for links that a wildcard
  // walk adds.
  EXPECT_FALSE(find.Start(dir_.Join("missing"), "*.dat"));
  ExpectCleared(find);
}

TEST(FileFindTest, DriveRootsWithoutSearch) {
  std::vector<std::string> roots = {"C:", "C:\\"};
  if (kSep == '/') roots.push_back("/");
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    ToFileFind find;
    ASSERT_TRUE(find.Start(root, ""));
    EXPECT_EQ(find.Path(), root);
    // Compared as a whole and not through IsDirectory, so an extra attribute bit would fail.
    EXPECT_EQ(find.Attributes(), platform::kAttrDirectory);
    EXPECT_EQ(find.Created(), 0);
    EXPECT_EQ(find.Accessed(), 0);
    EXPECT_EQ(find.Modified(), 0);
    EXPECT_EQ(find.Link(), "");
    EXPECT_FALSE(find.Next());
    ExpectCleared(find);
  }
}

// A relative text without a separator names an entry of the current folder; its path is the
// text itself, and a walk below it joins the names once.
TEST(FileFindTest, RelativeTextWithoutSeparator) {
  testsupport::TempDir dir;
  dir.Write("rel/a.dat", "1");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ToFileFind find;
  // The current folder belongs to the whole process. Until it is restored, only checks that do not
  // leave the function are used, and results are copied for later comparison; an ASSERT failing
  // here would leave later tests running in the temporary folder.
  EXPECT_TRUE(find.Start("rel", ""));
  const std::string looked = find.Path();
  const bool isDirectory = find.IsDirectory();
  EXPECT_TRUE(find.Start("rel", "*.dat"));
  const std::string walked = find.Path();
  const bool missing = find.Start("nothing", "");
  std::filesystem::current_path(before);
  EXPECT_EQ(looked, "rel");
  EXPECT_TRUE(isDirectory);
  // The search text is "rel", one separator and "*.dat"; the folder part up to that separator is
  // put before the name found, so "rel" appears once.
  EXPECT_EQ(walked, std::string("rel") + kSep + "a.dat");
  EXPECT_FALSE(missing);
}

TEST(FileFindTest, FileSystemRootWalkHasSingleSeparators) {
  if (kSep != '/') GTEST_SKIP() << "the file-system root stands for a drive only on Linux";
  ToFileFind find;
  ASSERT_TRUE(find.Start("/", "*"));
  EXPECT_EQ(find.SearchText(), "/*");
  // The last separator being at position 0 means that it is the only one, so "//name" would fail.
  EXPECT_EQ(find.Path().rfind('/'), 0u) << find.Path();
  EXPECT_NE(find.Path(), "/");
}

TEST(FileFindTest, ShareRootWithoutSearch) {
  if (kSep != '\\') GTEST_SKIP() << "share roots exist only on Windows";
  ToFileFind find;
  // No server of this name is needed: the share root is expected as a directory with zero times,
  // like a drive root.
  ASSERT_TRUE(find.Start("\\\\srv\\data", ""));
  EXPECT_EQ(find.Path(), "\\\\srv\\data");
  EXPECT_EQ(find.Name(), "data");
  EXPECT_TRUE(find.IsDirectory());
  EXPECT_EQ(find.Modified(), 0);
  EXPECT_FALSE(find.Next());
}

TEST(FileFindTest, QuestionMarkPathIsTakenAsItStands) {
  const std::string path = std::string("C:") + kSep + "d?ta";
  ToFileFind find;
  if (kSep != '\\') {
    // On Linux the name is looked up as it stands, and there is no such entry.
    EXPECT_FALSE(find.Start(path, ""));
    EXPECT_FALSE(find.QuestionMark());
    return;
  }
  ASSERT_TRUE(find.Start(path, ""));
  EXPECT_TRUE(find.QuestionMark());
  EXPECT_EQ(find.Path(), path);
  EXPECT_EQ(find.Attributes(), 0u);
  // Nothing is known of it: no times, never the clock of the call.
  EXPECT_EQ(find.Created(), 0);
  EXPECT_EQ(find.Accessed(), 0);
  EXPECT_EQ(find.Modified(), 0);
  // The question mark is checked before the attributes. Attributes of 0 alone would let the path
  // be walked like a directory.
  EXPECT_EQ(CountEntries(find, {"*.dat"}, EntryKind::kFiles), 0u);
  // The one entry is all there is: no search follows.
  EXPECT_FALSE(find.Next());
  ExpectCleared(find);

  EXPECT_FALSE(find.Start(path, "*.dat"));
  // Start sets this flag before it ends the search, and End clears only the entry, so the flag
  // outlives the failed start while the path does not.
  EXPECT_TRUE(find.QuestionMark());
  EXPECT_EQ(find.Path(), "");
}

TEST(FileFindTest, FilterIsTheWildcardOtherThanAll) {
  ToFileFind find;
  const struct {
    const char* wildcard;
    const char* filter;
  } cases[] = {{"*.*", ""}, {"*", ""}, {"*.dat", "*.dat"}, {"", ""}, {"*.DAT", "*.DAT"}};
  for (const auto& c : cases) {
    // The result is ignored on purpose: the filter is set before any search and kept by End, so it
    // can be read whether or not the drive has matching entries.
    find.Start("C:", c.wildcard);
    EXPECT_EQ(find.Filter(), c.filter) << c.wildcard;
  }
}

TEST(FileFindTest, RecordWithoutCreationTimeHasNoTimes) {
  // The creation time is left at its default, which the first half of the test needs to be 0.
  // Access and write times are set to show that they are dropped with it.
  platform::FindRecord record;
  record.attributes = platform::kAttrArchive;
  record.access = 133000000000000000LL;
  record.write = 133000000000000000LL;
  record.size = 0x140000005ull;  // beyond 32 bits
  std::strcpy(record.name, "x.dat");
  ToFileFind find;
  find.TakeRecord("D:\\m\\", record, 1);
  EXPECT_EQ(find.Path(), "D:\\m\\x.dat");
  EXPECT_EQ(find.Created(), 0);
  EXPECT_EQ(find.Accessed(), 0);
  EXPECT_EQ(find.Modified(), 0);
  // The size is 0x100000000 + 0x40000005; the 32-bit accessor drops the first part.
  EXPECT_EQ(find.Size(), 0x40000005u);
  EXPECT_EQ(find.FullSize(), 0x140000005ull);

  record.creation = 132000000000000000LL;
  find.TakeRecord("D:\\m\\", record, 1);
  EXPECT_EQ(find.Created(), EntrySeconds(record.creation, 1));
  EXPECT_EQ(find.Accessed(), EntrySeconds(record.access, 1));
  EXPECT_EQ(find.Modified(), EntrySeconds(record.write, 1));
}

TEST(FileFindTest, ResetClearsAndStampsNow) {
  ToFileFind find;
  find.Start("C:", "");
  find.Reset();
  EXPECT_EQ(find.Path(), "");
  EXPECT_EQ(find.Attributes(), 0u);
  EXPECT_NEAR(static_cast<double>(find.Modified()), static_cast<double>(NowLocalSeconds()), 5.0);
  // Exact equality holds because Reset reads the clock once for all three times.
  EXPECT_EQ(find.Created(), find.Modified());
}

TEST_F(WalkTest, MovedWalkContinues) {
  ToFileFind first;
  ASSERT_TRUE(first.Start(dir_.path(), "*.*"));
  Strings names = {first.Name()};
  ToFileFind second(std::move(first));
  // The source has lost its handle, and Next takes a missing handle as a search not yet begun; the
  // ended flag set by the move is what stops it.
  EXPECT_FALSE(first.Next());  // NOLINT(bugprone-use-after-move): the source is over
  while (second.Next()) names.push_back(second.Name());
  ToFileFind third;
  // The ended state must move along too, or the finished walk would start over in its new owner.
  // The sorted list below would likewise show a name twice if the first move had restarted the
  // search.
  third = std::move(second);
  EXPECT_FALSE(third.Next());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{".hidden", "a.dat", "b.DAT", "c.datx", "d.lnk", "e.txt", "sub"}));
}

TEST_F(WalkTest, CountsEachEntryOnce) {
  ToFileFind folder;
  ASSERT_TRUE(folder.Start(dir_.path(), ""));
  // Each wildcard matches both a.dat and b.DAT, giving four hits but two distinct paths.
  EXPECT_EQ(CountEntries(folder, {"*.dat", "*.DAT"}, EntryKind::kFiles), 2u);
  EXPECT_EQ(CountEntries(folder, {"*.dat", "*.txt"}, EntryKind::kFiles), 3u);
  EXPECT_EQ(CountEntries(folder, {"*.*"}, EntryKind::kDirectories), 1u);
  // The six are .hidden, a.dat, b.DAT, c.datx, d.lnk and e.txt; sub is left out as a directory.
  EXPECT_EQ(CountEntries(folder, {"*.*", "*"}, EntryKind::kFiles), 6u);
  EXPECT_EQ(CountEntries(folder, {}, EntryKind::kFiles), 0u);
  EXPECT_EQ(CountEntries(folder, {"*.none"}, EntryKind::kFiles), 0u);

  ToFileFind file;
  ASSERT_TRUE(file.Start(dir_.Join("a.dat"), ""));
  EXPECT_EQ(CountEntries(file, {"*.*"}, EntryKind::kFiles), 0u);

  // A lookup that found nothing counts nothing, not the entries of some other folder.
  ToFileFind missing;
  EXPECT_FALSE(missing.Start(dir_.Join("missing"), ""));
  // A failed lookup has attributes 0 and so passes the directory check; the empty path is what
  // stops the count.
  EXPECT_EQ(CountEntries(missing, {"*.*"}, EntryKind::kFiles), 0u);
}

#ifdef _WIN32
// A folder L with a.dat, b.DAT, c.datx, d.lnk to m\k.dat, gone.lnk to a file that was removed,
// and folder.lnk to the folder m.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("L/a.dat", "");
    dir_.Write("L/b.DAT", "");
    dir_.Write("L/c.datx", "");
    target_ = dir_.Write("m/k.dat", "1234567");
    const std::string gone = dir_.Write("m/gone.dat", "");
    ASSERT_TRUE(platform::CreateShellLink(dir_.Join("L/d.lnk"), target_, ""));
    ASSERT_TRUE(platform::CreateShellLink(dir_.Join("L/gone.lnk"), gone, ""));
    // Removed only after its link was made, so gone.lnk names a target that no longer exists.
    ASSERT_TRUE(platform::RemoveFile(gone));
    ASSERT_TRUE(platform::CreateShellLink(dir_.Join("L/folder.lnk"), dir_.Join("m"), ""));
    folder_ = dir_.Join("L");
  }
  testsupport::TempDir dir_;
  std::string target_;
  std::string folder_;
};

TEST_F(LinkTest, LinkPhaseFollowsThePlainEntries) {
  ToFileFind find;
  const std::vector<Seen> seen = Walk(&find, folder_, "*.dat");
  // gone.lnk is among the four because its target's name still ends in ".dat", though following it
  // then fails. folder.lnk is left out, as its target has no extension.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(Names({seen[0], seen[1]}), (Strings{"a.dat", "b.DAT"}));
  EXPECT_FALSE(seen[0].linkPhase);
  EXPECT_FALSE(seen[1].linkPhase);
  // The link phase: the target of d.lnk, and gone.lnk as itself.
  std::vector<Seen> links = {seen[2], seen[3]};
  // The order inside the phase is not fixed. Under the shared parent folder, "L" sorts before "m",
  // which puts gone.lnk ahead of the target k.dat.
  std::sort(links.begin(), links.end(),
            [](const Seen& a, const Seen& b) { return a.path < b.path; });
  EXPECT_TRUE(EqualNoCase(links[0].path, folder_ + "\\gone.lnk"));
  EXPECT_EQ(links[0].link, "");
  EXPECT_TRUE(EqualNoCase(links[1].path, target_));
  EXPECT_EQ(links[1].link, folder_ + "\\d.lnk");
  EXPECT_TRUE(seen[2].linkPhase && seen[3].linkPhase);
}

TEST_F(LinkTest, AllEntriesWalkResolvesInPlace) {
  ToFileFind find;
  std::vector<Seen> seen = Walk(&find, folder_, "*.*");
  ASSERT_EQ(seen.size(), 6u);
  int linked = 0;
  for (const Seen& s : seen) {
    EXPECT_FALSE(s.linkPhase);
    if (s.link == folder_ + "\\d.lnk") {
      ++linked;
      EXPECT_TRUE(EqualNoCase(s.path, target_));
    }
    if (s.link == folder_ + "\\folder.lnk") {
      ++linked;
      EXPECT_TRUE(EqualNoCase(s.path, dir_.Join("m")));
    }
  }
  EXPECT_EQ(linked, 2);
  EXPECT_EQ(Names(seen), (Strings{"a.dat", "b.DAT", "c.datx", "gone.lnk", "k.dat", "m"}));
}

TEST_F(LinkTest, AnyNameWalkLinksFolders) {
  // "*" has a link phase for targets without an extension: the linked folder, never k.dat.
  ToFileFind find;
  bool sawFolder = false;
  for (bool more = find.Start(folder_, "*"); more; more = find.Next()) {
    // The plain entries are skipped because folder.lnk is followed there as well; with "*" it is
    // reported once in its place and again in the link phase.
    if (!find.InLinkPhase()) continue;
    EXPECT_EQ(find.Link(), folder_ + "\\folder.lnk");
    EXPECT_TRUE(EqualNoCase(find.Path(), dir_.Join("m")));
    EXPECT_TRUE(find.IsDirectory());
    sawFolder = true;
  }
  EXPECT_TRUE(sawFolder);
}

TEST_F(LinkTest, TargetValuesComeFromTheTarget) {
  ToFileFind find;
  ASSERT_TRUE(find.Start(folder_ + "\\d.lnk", ""));
  EXPECT_TRUE(EqualNoCase(find.Path(), target_));
  EXPECT_EQ(find.Link(), folder_ + "\\d.lnk");
  EXPECT_EQ(find.Size(), 7u);
  EXPECT_NE(find.Created(), 0);
  // The title comes from the link file and the extension from its target.
  EXPECT_EQ(find.Name(), "d.dat");
}

TEST_F(LinkTest, LinkNamesKeepOneExtension) {
  dir_.MakeDir("N");
  ASSERT_TRUE(platform::CreateShellLink(dir_.Join("N/Run 1.dat.lnk"), target_, ""));
  ASSERT_TRUE(platform::CreateShellLink(dir_.Join("N/Run 1.lnk"), target_, ""));
  ToFileFind find;
  int seen = 0;
  // No plain name in N matches "*.dat", so the first search yields nothing and both entries come
  // from the link phase. The title "Run 1.dat" loses its extension because it equals the target's;
  // "Run 1" has none to lose.
  for (bool more = find.Start(dir_.Join("N"), "*.dat"); more; more = find.Next()) {
    ++seen;
    EXPECT_EQ(find.Name(), "Run 1.dat") << find.Link();
    EXPECT_EQ(find.Title(), "Run 1");
  }
  EXPECT_EQ(seen, 2);
}

TEST_F(LinkTest, CountsLinksByTheirOwnPath) {
  ToFileFind folder;
  ASSERT_TRUE(folder.Start(folder_, ""));
  // a.dat, b.DAT, d.lnk (by its link path) and gone.lnk.
  EXPECT_EQ(CountEntries(folder, {"*.dat", "*.DAT"}, EntryKind::kFiles), 4u);
}
#endif

}  // namespace
