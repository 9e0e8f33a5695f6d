// The instances below the roots and their attributes, as a host walks them: children and files
// with their windows, ids, names, paths, sizes, times and parents, and the failures of the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/services.h"
#include "platform/platform.h"
#include "tests/fsdriver_fixture.h"
#include "tests/support/temp_dir.h"

namespace vekhost {
namespace {

using testsupport::TempDir;

// Unlike the parameter tests, no Initialize is called here: roots, counts and values are answered
// without it. A test that uses Call or a persistent key has to initialize the driver itself.
class ValuesTest : public FsDriverTest {
 protected:
  TempDir tree_;
};

// Instances are compared by id, because two different instances may carry the same name.
std::vector<uint32_t> Ids(const std::vector<Reference>& refs) {
  std::vector<uint32_t> ids;
  for (const Reference& r : refs) ids.push_back(r.id());
  return ids;
}

// Every attribute of every instance of a tree, walked to the bottom; the fixture then checks
// that the driver left no host object behind.
TEST_F(ValuesTest, FullWalkAnswersEveryAttribute) {
  tree_.Write("top/a.dat", "12345");
  // No wildcard is set, so the default *.dat applies: b.txt is left out and "files" of the root
  // counts 1. Only direct entries count, so c.dat and deeper do not show up at this level.
  tree_.Write("top/b.txt", "x");
  tree_.Write("top/sub/c.dat", "123");
  tree_.MakeDir("top/sub/deeper");
  Set(tree_.Join("top") + "<Top>");
  Reference root = Root("rootdir", 0);
  ASSERT_TRUE(root);
  EXPECT_EQ(Text(root, "name"), "Top");
  EXPECT_EQ(Text(root, "attributes").substr(0, 1), "d");
  EXPECT_EQ(Count(root, "children"), 1);
  EXPECT_EQ(Count(root, "files"), 1);

  std::vector<Reference> files = Below(root, "files");
  ASSERT_EQ(Names(files), std::vector<std::string>{"a.dat"});
  EXPECT_EQ(files[0].entity(), "file");
  EXPECT_EQ(Text(files[0], "fullpath"), tree_.Join("top/a.dat"));
  EXPECT_EQ(Text(files[0], "alias"), "a.dat");
  EXPECT_EQ(Text(files[0], "attributes").substr(0, 2), "-a");
  Values size = Get(files[0], "size");
  // Size and id both arrive in the integers list but under different types: kDtLong for the size,
  // kDtLongLong for the id.
  EXPECT_EQ(size.type, kDtLong);
  EXPECT_EQ(size.integers, std::vector<int64_t>{5});
  for (const char* time : {"created", "accessed", "modified"}) {
    EXPECT_EQ(Count(files[0], time), 1) << time;
    Values t = Get(files[0], time);
    ASSERT_EQ(t.dates.size(), 1u) << time;
    EXPECT_GT(t.dates[0].seconds, 62167132800.0 + 1.0e9) << time;  // after 2001
    // Times are delivered in whole seconds.
    EXPECT_EQ(t.dates[0].fraction, 0.0);
  }
  Values id = Get(files[0], "id");
  EXPECT_EQ(id.type, kDtLongLong);
  EXPECT_EQ(id.integers, std::vector<int64_t>{files[0].id()});
  // A file may be asked for children and files like a folder; the answer is nothing with code 0,
  // so a host can walk without checking the entity first.
  EXPECT_EQ(Count(files[0], "children"), 0);
  EXPECT_EQ(Count(files[0], "files"), 0);
  Result r;
  EXPECT_TRUE(Get(files[0], "files", 1, 5, &r).references.empty());
  EXPECT_EQ(r.code, 0);

  std::vector<Reference> dirs = Below(root, "children");
  ASSERT_EQ(Names(dirs), std::vector<std::string>{"sub"});
  EXPECT_EQ(dirs[0].entity(), "dir");
  EXPECT_EQ(Count(dirs[0], "parent"), 1);
  Values parent = Get(dirs[0], "parent");
  ASSERT_EQ(parent.references.size(), 1u);
  EXPECT_EQ(parent.references[0].id(), root.id());
  EXPECT_EQ(parent.references[0].name(), "Top");
  // The parent comes back as the root itself, with the entity "rootdir" and the alias as its name,
  // not as a plain "dir" for the same folder.
  EXPECT_EQ(parent.references[0].entity(), "rootdir");
  EXPECT_EQ(Names(Below(dirs[0], "files")), std::vector<std::string>{"c.dat"});
  EXPECT_EQ(Names(Below(dirs[0], "children")), std::vector<std::string>{"deeper"});
  Result sizeOfDir;
  Get(dirs[0], "size", 1, 1, &sizeOfDir);
  // A folder has no size, which gives 150. An attribute name the driver does not know gives code 0
  // and no value instead.
  EXPECT_EQ(sizeOfDir.code, 150);

  // A root has no parent: nothing, and the status is left as the host preset it.
  EXPECT_EQ(Count(root, "parent"), 0);
  // The export is called directly, because the status has to hold a value before the call: 7
  // survives only if the driver does not write to it. The name string is made here and is released
  // below by the test.
  Status st(7);
  TypedValueRecord request{};
  DaSetString(&request.name, "parent");
  request.start = 1;
  request.requested = 1;
  exports().IndGetValues(driver(), root.get(), &request, st.get());
  EXPECT_EQ(st.code(), 7);
  EXPECT_EQ(request.count, 0);
  DaClearString(&request.name);
}

TEST_F(ValuesTest, ChildrenComeInIdOrderAndKeepTheirIds) {
  // The names are created out of order on purpose; the order promised is that of the ids, whatever
  // the names are.
  for (const char* name : {"m", "b", "z", "a"}) tree_.MakeDir(std::string("d/") + name);
  Set(tree_.Join("d"));
  Reference root = Root("rootdir", 0);
  std::vector<Reference> first = Below(root, "children");
  ASSERT_EQ(first.size(), 4u);
  std::vector<uint32_t> ids = Ids(first);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // Sorted and without equal neighbours means strictly rising, so no child is listed twice.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  std::vector<Reference> again = Below(root, "children");
  EXPECT_EQ(Ids(again), ids);
  EXPECT_EQ(Names(again), Names(first));
}

TEST_F(ValuesTest, ADirectoryUnderTwoParentsIsOneInstance) {
  tree_.MakeDir("t/sub");
  // One folder as two roots (two names): its child is one instance, with the first parent.
  Set(tree_.Join("t") + "<A>|" + tree_.Join("t") + "<B>");
  Reference a = Root("rootdir", 0);
  Reference b = Root("rootdir", 1);
  ASSERT_NE(a.id(), b.id());
  // A is listed first, so the child gets its parent there. The listing under B then finds the same
  // instance, which is why its parent is a and not b.
  std::vector<Reference> underA = Below(a, "children");
  std::vector<Reference> underB = Below(b, "children");
  ASSERT_EQ(underA.size(), 1u);
  ASSERT_EQ(underB.size(), 1u);
  EXPECT_EQ(underA[0].id(), underB[0].id());
  Values parent = Get(underB[0], "parent");
  ASSERT_EQ(parent.references.size(), 1u);
  EXPECT_EQ(parent.references[0].id(), a.id());
}

// start, requested -> number delivered, code.
struct WindowCase {
  // Counted from 1; a value below 1 is taken as 1.
  int32_t start;
  int32_t requested;
  size_t delivered;
  int32_t code;
};

TEST_F(ValuesTest, WindowOfChildrenReleasesEveryReferenceOnce) {
  for (const char* name : {"x", "y", "z"}) tree_.MakeDir(std::string("w/") + name);
  Set(tree_.Join("w"));
  Reference root = Root("rootdir", 0);
  const std::vector<uint32_t> all = Ids(Below(root, "children"));
  ASSERT_EQ(all.size(), 3u);
  // With three children, start 3 and requested 5 deliver the one that is left. Start 4, just past
  // the end, is still allowed and delivers nothing with code 0; start 5 gives 14. A requested
  // count of 0 or less delivers nothing without an error, and INT_MAX is cut to the three there
  // are.
  const std::vector<WindowCase> cases = {
      {1, 2, 2, 0},  {2, 2, 2, 0},       {3, 5, 1, 0},        {4, 1, 0, 0},
      {5, 1, 0, 14}, {0, 3, 3, 0},       {-7, 1, 1, 0},       {2, -1, 0, 0},
      {2, 0, 0, 0},  {1, INT_MAX, 3, 0}, {INT_MAX, 1, 0, 14},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " requested " + std::to_string(c.requested));
    Result r;
    Values v = Get(root, "children", c.start, c.requested, &r);
    EXPECT_EQ(r.code, c.code);
    ASSERT_EQ(v.references.size(), c.delivered);
    // The same lower bound as in the driver: start -7 becomes 1 and so index 0 of the full list.
    const size_t from = static_cast<size_t>(std::max(c.start, 1) - 1);
    for (size_t i = 0; i < v.references.size(); ++i) EXPECT_EQ(v.references[i].id(), all[from + i]);
  }
}

TEST_F(ValuesTest, CountsOfIdAndScalarValues) {
  tree_.Write("f/a.dat", "abc");
  Set(tree_.Join("f"));
  // The reference is moved out of the temporary list, which is gone after this statement; at()
  // throws if the file was not listed.
  Reference file = std::move(Below(Root("rootdir", 0), "files").at(0));
  Result r;
  // The id must be asked for with a count of exactly 1: both 2 and 0 give 71. Size is lenient: 3
  // delivers the one value and 0 delivers none, both with code 0.
  EXPECT_EQ(Get(file, "id", 1, 2, &r).count, 0);
  EXPECT_EQ(r.code, 71);
  Get(file, "id", 1, 0, &r);
  EXPECT_EQ(r.code, 71);
  Values size = Get(file, "size", 1, 3, &r);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(size.integers, std::vector<int64_t>{3});
  size = Get(file, "size", 1, 0, &r);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(size.count, 0);
  Values name = Get(file, "name", 1, 5, &r);
  EXPECT_EQ(name.strings, std::vector<std::string>{"a.dat"});
  EXPECT_EQ(Count(file, "nosuch"), 0);
  EXPECT_EQ(Get(file, "nosuch", 1, 1, &r).count, 0);
  EXPECT_EQ(r.code, 0);
  // The file holds only "abc", which is no header; the count is 1 all the same, so it does not
  // tell whether the measurement can be read.
  EXPECT_EQ(Count(file, "measurements"), 1);
}

TEST_F(ValuesTest, APathWithAQuestionMarkListsNothing) {
  tree_.MakeDir("q/sub");
  // The root is kept, but its "?" is not matched against the entries of q: nothing is listed, and
  // this is no error.
  Set(tree_.Join("q") + platform::kSeparator + "?");
  Reference root = Root("rootdir", 0);
  EXPECT_EQ(Count(root, "children"), 0);
  Result r;
  EXPECT_TRUE(Get(root, "children", 1, 10, &r).references.empty());
  EXPECT_EQ(r.code, 0);
}

// Requests the driver cannot place: nothing is delivered, the count is 0 and the code 0.
TEST_F(ValuesTest, UnknownInstancesAndAttributesDeliverNothing) {
  Set(tree_.path());
  Reference root = Root("rootdir", 0);
  std::vector<Reference> strangers;
  // The first has an id no instance was given. The others carry the root's real id with a wrong
  // entity, so the id alone does not place an instance, and "Dir" shows that case matters.
  strangers.push_back(Reference::Make("x", 0xFFFFFF00u, "file"));
  strangers.push_back(Reference::Make("x", root.id(), "ZELChannel"));
  strangers.push_back(Reference::Make("x", root.id(), "Dir"));
  strangers.push_back(Reference::Make("", root.id(), ""));
  for (const Reference& s : strangers) {
    SCOPED_TRACE(s.entity());
    Result r;
    EXPECT_EQ(Count(s, "name", &r), 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Get(s, "name", 1, 1, &r).count, 0);
    EXPECT_EQ(r.code, 0);
  }
  // An empty and a null attribute name.
  Result r;
  EXPECT_EQ(Count(root, "", &r), 0);
  EXPECT_EQ(Get(root, "", 1, 1, &r).count, 0);
  // The exports are called directly to pass a zeroed name, that is a null text. The count starts
  // at -1 to show that the driver writes the 0 itself.
  Status st;
  HostString noName{};
  int32_t count = -1;
  exports().IndCountValues(driver(), root.get(), &noName, &count, st.get());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(st.code(), 0);
  TypedValueRecord request{};
  request.start = 1;
  request.requested = 1;
  exports().IndGetValues(driver(), root.get(), &request, st.get());
  EXPECT_EQ(request.count, 0);
  // No array may be made for an empty answer, as the host would then have to free it.
  EXPECT_EQ(request.data, nullptr);
}

// A host that cannot make an array or a reference: code 81, nothing delivered, nothing leaked.
TEST_F(ValuesTest, HostFailuresGive81AndLeakNothing) {
  tree_.Write("h/a.dat", "x");
  tree_.Write("h/b.dat", "y");
  tree_.MakeDir("h/s");
  Set(tree_.Join("h"));
  Reference root = Root("rootdir", 0);
  struct Case {
    const char* attribute;
    bool failNew;
  };
  // Lists of references can fail at the array or at a single reference, so "files" is tried both
  // ways; plain values only need the array.
  for (const Case& c : {Case{"files", true}, Case{"files", false}, Case{"children", true},
                        Case{"name", true}, Case{"size", true}, Case{"id", true}}) {
    SCOPED_TRACE(std::string(c.attribute) + (c.failNew ? " DaNew" : " CreateToInstExIdDa"));
    // The target is fetched before a failure is armed, since Below itself needs arrays and
    // references from the host. Size needs a file; the other attributes use a second reference to
    // the root.
    Reference target = c.attribute == std::string("size")
                           ? std::move(Below(root, "files").at(0))
                           : Reference::Make(root.name(), root.id(), root.entity());
    if (c.failNew)
      VekHostFailNextNews(1);
    else
      VekHostFailNextCreations(1);
    Result r;
    // The id is asked for once, because any other count would end with 71 before the array is
    // made.
    Values v = Get(target, c.attribute, 1, c.attribute == std::string("id") ? 1 : 10, &r);
    // Both counters go back to 0, so that a failure that was not used up cannot hit the calls of
    // the next case.
    VekHostFailNextNews(0);
    VekHostFailNextCreations(0);
    EXPECT_EQ(r.code, 81);
    EXPECT_EQ(v.count, 0);
  }
  // Roots: a reference the host cannot make ends the list with 81.
  VekHostFailNextCreations(1);
  Result r;
  int32_t skipped = -1;
  EXPECT_TRUE(Roots("rootdir", 0, 5, &skipped, &r).empty());
  EXPECT_EQ(r.code, 81);
}

TEST_F(ValuesTest, AWildcardReachingOutsideTheFolderIsListedButNotWalked) {
  tree_.Write("outside.dat", "x");
  tree_.Write("in/inside.dat", "x");
  ASSERT_EQ(client().Initialize().code, 0);
  // Blanks part the wildcards here; WldCrdGet gives them back joined by ";" and otherwise
  // unchanged, including those that are not followed.
  Set(tree_.Join("in") + "|FileWldCrd<..\\*.dat ../*.dat *.dat C:*.dat>");
  EXPECT_EQ(
      Call("WldCrdGet"),
      Response(
          "WldCrdGet",
          "<FileWldCrd>..\\*.dat;../*.dat;*.dat;C:*.dat</FileWldCrd><DirWldCrd>*.*</DirWldCrd>"));
  Reference root = Root("rootdir", 0);
  // outside.dat lies one level above the root, so following either ".." wildcard would raise the
  // count to 2. Only "*.dat" finds a file.
  EXPECT_EQ(Count(root, "files"), 1);
  EXPECT_EQ(Names(Below(root, "files")), std::vector<std::string>{"inside.dat"});
}

// Linux: names Windows forbids, and the case of names.
TEST_F(ValuesTest, LinuxNamesAreEntriesAsTheDiskHoldsThem) {
  if (platform::kSeparator != '/') GTEST_SKIP() << "Linux names";
  // Each file has its own size, so the size shows which entry was really read: if "s*.dat" were
  // taken as a pattern it could come back with the 4 bytes of sx.dat.
  tree_.Write("l/a.dat", "1");
  tree_.Write("l/A.dat", "22");
  tree_.Write("l/s*.dat", "333");
  tree_.Write("l/sx.dat", "4444");
  // A link to itself can never be resolved, yet it is an entry of the folder and must be listed;
  // its size is not asked for below.
  std::filesystem::create_symlink("loop.dat", tree_.Join("l/loop.dat"));
  Set(tree_.Join("l"));
  Reference root = Root("rootdir", 0);
  std::vector<Reference> files = Below(root, "files");
  std::vector<std::string> names = Names(files);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.dat", "a.dat", "loop.dat", "s*.dat", "sx.dat"}));
  EXPECT_EQ(Count(root, "files"), 5);
  for (const Reference& f : files) {
    SCOPED_TRACE(f.name());
    if (f.name() == "loop.dat") continue;
    Values size = Get(f, "size");
    const std::map<std::string, int64_t> sizes = {
        {"a.dat", 1}, {"A.dat", 2}, {"s*.dat", 3}, {"sx.dat", 4}};
    EXPECT_EQ(size.integers, std::vector<int64_t>{sizes.at(f.name())});
  }
  // A wildcard without "*" or "?" matches without regard to case, as under Windows.
  Set("FileWldCrd<S*.DAT SX.DAT>");
  names = Names(Below(root, "files"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"s*.dat", "sx.dat"}));
}

// Linux: ":" and "\\" are plain characters of a name. The entry keeps its whole name, no
// drive is read into it, and its key resolves to it again (a name with "\\" makes no key).
TEST_F(ValuesTest, LinuxNamesWithColonAndBackslashKeepTheirWholeName) {
  if (platform::kSeparator != '/') GTEST_SKIP() << "Linux names";
  tree_.Write("c/run:1.dat", "1");
  tree_.Write("c/slash.dat", "333");
  // Written past Join, which would take the backslash for a separator.
  std::ofstream(tree_.Join("c") + "/back\\slash.dat", std::ios::binary) << "22";
  // A folder whose name begins like a drive, to show that the path of the file below it stays
  // under c.
  tree_.Write("c/d:x/in.dat", "4444");
  Set(tree_.Join("c"));
  // The methods FileNameGet and FilePathGet below answer only after this.
  ASSERT_EQ(client().Initialize().code, 0);
  Reference root = Root("rootdir", 0);
  std::vector<Reference> files = Below(root, "files");
  std::vector<std::string> names = Names(files);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"back\\slash.dat", "run:1.dat", "slash.dat"}));
  for (const Reference& f : files) {
    SCOPED_TRACE(f.name());
    EXPECT_EQ(Text(f, "name"), f.name());
    EXPECT_EQ(Text(f, "fullpath"), tree_.Join("c") + "/" + f.name());
    std::string key;
    Result made = client().GetPersistentKey(f, &key);
    if (f.name() == "back\\slash.dat") {
      // Code 16 means that no key is made for this name, so the checks on the key are left out for
      // it.
      EXPECT_EQ(made.code, 16) << key;
      continue;
    }
    ASSERT_EQ(made.code, 0);
    Reference found;
    ASSERT_EQ(client().GetInstanceByKey(key, &found).code, 0) << key;
    // The key must lead back to the very same instance, not to a new one for the same path.
    EXPECT_EQ(found.id(), f.id()) << key;
    EXPECT_EQ(Call("FileNameGet", "<instkey>" + key + "</instkey>"),
              Response("FileNameGet", "<filename>" + f.name() + "</filename>"));
    EXPECT_EQ(Call("FilePathGet", "<instkey>" + key + "</instkey>"),
              Response("FilePathGet", "<filepath>" + tree_.Join("c") + "/</filepath>"));
  }
  std::vector<Reference> dirs = Below(root, "children");
  ASSERT_EQ(Names(dirs), std::vector<std::string>{"d:x"});
  EXPECT_EQ(Names(Below(dirs[0], "files")), std::vector<std::string>{"in.dat"});
  EXPECT_EQ(Text(Below(dirs[0], "files")[0], "fullpath"), tree_.Join("c/d:x/in.dat"));
}

// Windows: a file reached through a link and directly are two instances.
TEST_F(ValuesTest, AFileThroughALinkAndDirectlyAreTwo) {
  if (platform::kSeparator != '\\') GTEST_SKIP() << "shell links";
  const std::string target = tree_.Write("k/run.dat", "x");
  // Where the shell cannot make links the test is skipped, not failed.
  if (!platform::CreateShellLink(tree_.Join("k/Report.lnk"), target, ""))
    GTEST_SKIP() << "no shell links here";
  Set(tree_.Join("k"));
  std::vector<Reference> files = Below(Root("rootdir", 0), "files");
  // The link is listed under the default *.dat although its own name ends in .lnk.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].id(), files[1].id());
  std::vector<std::string> aliases = {Text(files[0], "alias"), Text(files[1], "alias")};
  std::sort(aliases.begin(), aliases.end());
  EXPECT_EQ(aliases, (std::vector<std::string>{"Report.lnk", "run.dat"}));
  // Both lead to the same target, so the full path cannot tell them apart; the alias and the id
  // do.
  EXPECT_EQ(Text(files[0], "fullpath"), Text(files[1], "fullpath"));
}

}  // namespace
}  // namespace vekhost
