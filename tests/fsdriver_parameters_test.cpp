// The parameter text of the file-system driver as a host sees its effect: the roots listed, their
// names and paths, the wildcards and the driver's methods.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/fsdriver_fixture.h"
#include "tests/support/temp_dir.h"

namespace vekhost {
namespace {

using testsupport::TempDir;

// Linux takes the documents folder from $HOME; Windows asks its shell.
void SetHome(const std::string& home) {
#if defined(_WIN32)
  (void)home;
#else
  // The last argument lets setenv replace a HOME that is already set; with 0 the old value would
  // stay and the tree's Documents folder would not be found.
  setenv("HOME", home.c_str(), 1);
#endif
}

// Each test starts with an initialized driver, because the methods reached through Call answer
// with an empty text before Initialize. Roots add up over several Set calls, so a test that needs
// a bare driver deletes it and creates it again, and must then call Initialize itself before it
// uses a method.
class ParameterTest : public FsDriverTest {
 protected:
  void SetUp() override {
    FsDriverTest::SetUp();
    ASSERT_EQ(client().Initialize().code, 0);
  }
  TempDir tree_;
};

TEST_F(ParameterTest, PlainTextGivesAliasedRootDirRootFileAndWildcards) {
  const std::string data = tree_.MakeDir("data");
  const std::string file = tree_.Write("data/a.dat", "x");
  // In the plain form "|" parts the entries and "<...>" after a path is its alias. The FileWldCrd
  // entry sets the file wildcards and gives no root, so two of the three entries are listed.
  Set(data + "<Data>|" + file + "|FileWldCrd<*.dat>");
  std::vector<Reference> dirs = Roots("rootdir");
  std::vector<Reference> files = Roots("rootfile");
  ASSERT_EQ(dirs.size(), 1u);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(dirs[0].name(), "Data");
  EXPECT_EQ(dirs[0].entity(), "rootdir");
  EXPECT_EQ(Text(dirs[0], "fullpath"), data);
  // For a root dir the "alias" attribute is the path; the alias written in the parameter comes
  // back as the name instead.
  EXPECT_EQ(Text(dirs[0], "alias"), data);
  EXPECT_EQ(files[0].name(), file);
  EXPECT_EQ(Text(files[0], "fullpath"), file);
  EXPECT_EQ(Call("WldCrdGet"),
            Response("WldCrdGet", "<FileWldCrd>*.dat</FileWldCrd><DirWldCrd>*.*</DirWldCrd>"));
}

// Each plain entry, its kind and the name and full path of the root it gives.
struct PlainCase {
  const char* why;
  std::string entry;
  const char* kind;
  std::string name;
  std::string alias;  // the "alias" attribute: a root dir's path, a root file's name; "" unchecked
};

TEST_F(ParameterTest, PlainEntriesTable) {
  const std::string dir = tree_.MakeDir("d");
  const std::string file = tree_.Write("f.txt", "abc");
  // Where an entry has a "<", the path ends there and the alias runs to the next ">": "x>y<A>z>"
  // gives path "x>y" and alias "A", and "z>" is dropped. "p<q" has no closing ">", so its alias is
  // empty and the name falls back to the path "p". "D:\" keeps its separator in the name but not
  // in the alias attribute.
  std::vector<PlainCase> cases = {
      {"a drive root", "D:", "rootdir", "D:", "D:"},
      {"a drive root with its separator", "D:\\", "rootdir", "D:\\", "D:"},
      {"a directory", dir, "rootdir", dir, dir},
      {"a file", file, "rootfile", file, "f.txt"},
      {"a path naming nothing", tree_.Join("missing"), "rootdir", tree_.Join("missing"),
       tree_.Join("missing")},
      {"an alias with &", dir + "<A & B>", "rootdir", "A & B", dir},
      {"the alias ends at the first > after its <", "x>y<A>z>", "rootdir", "A", "x>y"},
      {"a < without > gives an empty alias", "p<q", "rootdir", "p", "p"},
      {"blanks around the entry", "  " + file + "\t", "rootfile", file, "f.txt"},
  };
  if (platform::kSeparator == '/') {
    cases.push_back({"the file-system root", "/", "rootdir", "/", "/"});
    // An empty expected alias turns off the alias check for this case. The file must exist, since
    // a path naming nothing would become a rootdir.
    const std::string colon = tree_.Write("run:1.dat", "x");
    cases.push_back({"a name holding : is no drive", colon, "rootfile", colon, ""});
  }
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.why);
    Result made = client().Create();
    ASSERT_EQ(made.code, 0);
    Set(c.entry);
    std::vector<Reference> roots = Roots(c.kind);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].name(), c.name);
    if (!c.alias.empty()) {
      EXPECT_EQ(Text(roots[0], "alias"), c.alias);
    }
    // The references are dropped before the driver that handed them out is deleted.
    roots.clear();
    client().Delete();
  }
  client().Create();
}

TEST_F(ParameterTest, DriveRootsAreDirectoriesWithoutTimes) {
  std::vector<std::string> drives = {"D:", "D:\\"};
  if (platform::kSeparator == '/') drives.push_back("/");
  for (const std::string& d : drives) {
    SCOPED_TRACE(d);
    // A new driver for each text: roots add up, so index 0 would otherwise still be the root of
    // the first text.
    client().Delete();
    ASSERT_EQ(client().Create().code, 0);
    Set(d);
    Reference root = Root("rootdir", 0);
    ASSERT_TRUE(root);
    // The text has eight places, and the first holds the directory mark. An empty root, by
    // contrast, shows eight dashes.
    EXPECT_EQ(Text(root, "attributes"), "d-------");
    EXPECT_EQ(Count(root, "created"), 0);
    Result r;
    Values v = Get(root, "created", 1, 1, &r);
    // Asking for a time the root does not have gives 150, although the count already said 0; a
    // caller has to look at the count first.
    EXPECT_EQ(r.code, 150);
    EXPECT_EQ(v.count, 0);
  }
}

// An empty root keeps its place but names nothing: it must not stand for the current folder.
TEST_F(ParameterTest, EmptyRootsListAndCountNothing) {
  // These entries are the bait: if an empty path were read as the current folder, "files" would
  // count here.dat and "children" would count the subfolders.
  tree_.Write("here.dat", "x");
  tree_.MakeDir("sub");
  // The current folder belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(tree_.path());
  const std::string dir = tree_.MakeDir("real");
  // Three ways to an empty root: no text at all, nothing after the last "|", and an element
  // without content. In the second the real folder is listed first, which is why the loop looks at
  // roots.back().
  for (const std::string& parameter :
       {std::string(""), dir + "|", std::string("<rootdir></rootdir>")}) {
    SCOPED_TRACE("parameter \"" + parameter + "\"");
    client().Delete();
    ASSERT_EQ(client().Create().code, 0);
    Set(parameter);
    std::vector<Reference> roots = Roots("rootdir");
    ASSERT_FALSE(roots.empty());
    const Reference& empty = roots.back();
    EXPECT_EQ(empty.name(), "");
    EXPECT_EQ(Count(empty, "children"), 0);
    EXPECT_EQ(Count(empty, "files"), 0);
    Result r;
    EXPECT_TRUE(Get(empty, "children", 1, 10, &r).references.empty());
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Get(empty, "files", 1, 10, &r).references.empty());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Text(empty, "fullpath"), "");
    EXPECT_EQ(Text(empty, "attributes"), "--------");
    EXPECT_EQ(Count(empty, "created"), 0);
  }
  std::filesystem::current_path(saved);
}

TEST_F(ParameterTest, DocumentsFolderComesFirst) {
  std::string home;
  if (platform::kSeparator == '/') {
    const char* was = std::getenv("HOME");
    // The text is copied because a later setenv may make the pointer from getenv invalid.
    home = was ? was : "";
    tree_.MakeDir("Documents");
    SetHome(tree_.path());
  }
  std::string folder;
  std::string display;
  // The test asks the platform for the same folder while HOME points into the tree, so path and
  // display name can be compared without fixed texts.
  const bool found = platform::DocumentsFolder(&folder, &display);
  const std::string other = tree_.MakeDir("other");
  // PERSONAL stands last in the text but its root must come out first, and "floppy" adds no root
  // between them.
  Set("<rootdir alias=\"O\">" + other + "</rootdir><drives>floppy</drives>" +
      "<special>PERSONAL</special>");
  // HOME is put back before the roots are listed, so the documents path has to be settled while
  // the parameter is being set.
  if (platform::kSeparator == '/') SetHome(home);
  std::vector<Reference> roots = Roots("rootdir");
  if (!found) {
    EXPECT_EQ(Names(roots), std::vector<std::string>{"O"});
    GTEST_SKIP() << "no documents folder here";
  }
  ASSERT_EQ(roots.size(), 2u);
  // Two blanks, then the display name (the driver's own string where the shell has none).
  EXPECT_EQ(roots[0].name().substr(0, 2), "  ");
  EXPECT_GT(roots[0].name().size(), 2u);
  if (!display.empty()) {
    EXPECT_EQ(roots[0].name(), "  " + display);
  }
  EXPECT_EQ(Text(roots[0], "alias"), folder);
  EXPECT_EQ(roots[1].name(), "O");
}

TEST_F(ParameterTest, DrivesWithAnUnknownWordAddNothingAndLeaveTheLabel) {
  // With an accepted word such as LOCAL the label becomes "Drives(Local)"; here it is still made
  // from the root names alone.
  Set("<drives>floppy</drives><rootdir alias=\"A\">x</rootdir>");
  EXPECT_EQ(Names(Roots("rootdir")), std::vector<std::string>{"A"});
  EXPECT_EQ(Call("NiceDescriptionGet"),
            Response("NiceDescriptionGet", "<nicename>A</nicename><nicenamelong>A</nicenamelong>"));
}

TEST_F(ParameterTest, LocalDrivesAreListedAndLabelled) {
  Set("<drives>LOCAL</drives>");
  std::vector<Reference> roots = Roots("rootdir");
  std::vector<std::string> expected;
  // The expected list is built from the platform's own drives. Remote, unknown and rootless ones
  // are left out, and whatever other type there is counts as local, in the platform's order.
  for (const platform::DriveRoot& d : platform::ListDriveRoots())
    if (d.type != platform::DriveType::kRemote && d.type != platform::DriveType::kUnknown &&
        d.type != platform::DriveType::kNoRootDir)
      expected.push_back(d.root);
  EXPECT_EQ(Names(roots), expected);
  const std::string text = Call("NiceDescriptionGet");
  // The first nicename element must be exactly this label; with another label the two searches
  // would end at different positions.
  EXPECT_EQ(text.find("<nicename>Drives(Local)</nicename>"), text.find("<nicename>")) << text;
}

TEST_F(ParameterTest, NiceDescriptionJoinsRootDirsThenRootFiles) {
  Set("<rootfile alias=\"F\">f</rootfile><rootdir alias=\"A\">a</rootdir>");
  // The second Set adds to the first. B therefore follows A among the root dirs, and F comes last
  // although it was given first.
  Set("<rootdir alias=\"B\">b</rootdir>");
  EXPECT_EQ(Call("NiceDescriptionGet"),
            Response("NiceDescriptionGet",
                     "<nicename>A | B | F</nicename><nicenamelong>A | B | F</nicenamelong>"));
}

TEST_F(ParameterTest, WildcardListsDropRepeatsWithoutCase) {
  // "*.DAT" equals "*.dat" when case is ignored, so the first spelling stays and the second is
  // dropped; the blank after ";" is not part of a wildcard.
  Set("<FileWldCrd>*.dat; *.DAT;*.txt</FileWldCrd>");
  EXPECT_EQ(
      Call("WldCrdGet"),
      Response("WldCrdGet", "<FileWldCrd>*.dat;*.txt</FileWldCrd><DirWldCrd>*.*</DirWldCrd>"));
  // A later parameter without a wildcard element keeps the list.
  Set("<rootdir>x</rootdir>");
  EXPECT_EQ(
      Call("WldCrdGet"),
      Response("WldCrdGet", "<FileWldCrd>*.dat;*.txt</FileWldCrd><DirWldCrd>*.*</DirWldCrd>"));
}

TEST_F(ParameterTest, EmptyFileWildcardsEmptyTheFiles) {
  const std::string dir = tree_.MakeDir("d");
  tree_.Write("d/a.dat", "x");
  // An empty list is not the same as no list: a driver that was given none uses *.dat, which would
  // match a.dat here.
  Set(dir + "|FileWldCrd<>");
  Reference root = Root("rootdir", 0);
  EXPECT_EQ(Count(root, "files"), 0);
  EXPECT_TRUE(Below(root, "files").empty());
  EXPECT_EQ(Call("WldCrdGet"),
            Response("WldCrdGet", "<FileWldCrd></FileWldCrd><DirWldCrd>*.*</DirWldCrd>"));
}

// skip, maximum -> names, out skipped.
struct WindowCase {
  int32_t skip;
  int32_t max;
  std::vector<std::string> names;
  // How many roots were really passed over, never more than there are: skip 3 of two roots gives
  // 2.
  int32_t skipped;
};

TEST_F(ParameterTest, RootsListedWithSkipAndMaximum) {
  Set("<rootdir alias=\"A\">a</rootdir><rootdir alias=\"B\">b</rootdir>");
  // A negative skip counts as 0, so {-3, 1} gives A with 0 skipped. A maximum of 0 lists nothing
  // but still reports the skip, as {2, 0} does with 2. The last case has both at INT_MAX, where a
  // 32-bit sum of the two would overflow.
  const std::vector<WindowCase> cases = {
      {0, 5, {"A", "B"}, 0}, {1, 5, {"B"}, 1},       {3, 5, {}, 2},
      {0, 1, {"A"}, 0},      {0, 0, {}, 0},          {2, 0, {}, 2},
      {-3, 1, {"A"}, 0},     {1, INT_MAX, {"B"}, 1}, {INT_MAX, INT_MAX, {}, 2},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE("skip " + std::to_string(c.skip) + " max " + std::to_string(c.max));
    int32_t skipped = -1;
    Result r;
    // The client's list has max words; an enormous maximum is asked with a list of three.
    std::vector<Reference> refs;
    if (c.max == INT_MAX) {
      // Three words are enough for the two roots, although the driver is told it may write
      // INT_MAX; it has to stop at the roots it has.
      std::vector<uintptr_t> list(3, 0);
      int32_t count = 0;
      HostText entity("rootdir");
      HostText second;
      Status st;
      exports().IndGetInstance(driver(), entity.get(), second.get(), c.skip, c.max, &skipped,
                               list.data(), &count, st.get());
      r = st.result();
      for (int32_t i = 0; i < count; ++i)
        refs.emplace_back(reinterpret_cast<ToInstExIdDa*>(list[i]));
    } else {
      refs = Roots("rootdir", c.skip, c.max, &skipped, &r);
    }
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Names(refs), c.names);
    EXPECT_EQ(skipped, c.skipped);
  }
  // The same root is one instance however often it is listed.
  EXPECT_EQ(Root("rootdir", 1).id(), Root("rootdir", 1).id());
}

TEST_F(ParameterTest, CountsOfRootsAndOtherEntities) {
  Set("<rootdir>a</rootdir><rootdir>b</rootdir><rootfile>c</rootfile>");
  // Entity names are compared with case, so "RootDir" counts 0. "dir" is the entity of folders
  // below a root, which are not listed from the top. Neither is an error: the code stays 0.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"rootdir", 2}, {"rootfile", 1}, {"dir", 0}, {"RootDir", 0}, {"", 0}};
  for (const auto& [entity, expected] : cases) {
    int32_t count = -1;
    Result r = client().CountInstances(entity, &count);
    EXPECT_EQ(r.code, 0) << entity;
    EXPECT_EQ(count, expected) << entity;
  }
  int32_t skipped = -1;
  Result r;
  EXPECT_TRUE(Roots("dir", 0, 5, &skipped, &r).empty());
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(r.code, 0);
}

TEST_F(ParameterTest, FileNameAndPathFromTheKeyText) {
  // The key holds the path in quotes with "|" for the separators. The name is what follows the
  // last "|", so run.1.dat keeps its inner dot; the path is everything up to and including it,
  // turned back into C:\data\. The file need not exist, as the answer comes from the key text.
  const std::string key = "<instkey>file 12 \"C:|data|run.1.dat\" 3</instkey>";
  EXPECT_EQ(Call("FileNameGet", key), Response("FileNameGet", "<filename>run.1.dat</filename>"));
  EXPECT_EQ(Call("FilePathGet", key), Response("FilePathGet", "<filepath>C:\\data\\</filepath>"));
  // A key without a quoted path still gets its element, only empty.
  EXPECT_EQ(Call("FileNameGet", "<instkey>file 12</instkey>"),
            Response("FileNameGet", "<filename></filename>"));
  EXPECT_EQ(Call("FilePathGet"), Response("FilePathGet", "<filepath></filepath>"));
}

TEST_F(ParameterTest, MethodsAnswerOnlyAfterInitialize) {
  // SetUp has already initialized its driver, so the state before Initialize needs a new one.
  client().Delete();
  ASSERT_EQ(client().Create().code, 0);
  std::string text = "<method><WldCrdGet></WldCrdGet></method>";
  EXPECT_EQ(client().GetParameter(&text).code, 0);
  EXPECT_EQ(text, "");
  ASSERT_EQ(client().Initialize().code, 0);
  // A second Initialize is accepted, and the methods answer after it as usual.
  ASSERT_EQ(client().Initialize().code, 0);
  EXPECT_EQ(Call("WldCrdGet"),
            Response("WldCrdGet", "<FileWldCrd>*.dat</FileWldCrd><DirWldCrd>*.*</DirWldCrd>"));
}

}  // namespace
}  // namespace vekhost
