// Edges of the file-system driver where a host could get a wrong answer: names holding "?",
// paths that no search is made for, drive texts on Linux, sizes beyond the long type, literal
// file wildcards beside links, instance lists without a list, and references forged from the
// id of a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/bridge_fixture.h"
#include "tests/fsdriver_fixture.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/temp_dir.h"

namespace vekhost {
namespace {

using testsupport::TempDir;

constexpr double kUnixEpochSeconds = 62167132800.0;  // 1970-01-01 as a date value

class Edges : public FsDriverTest {
 protected:
  // The answer to one time or size attribute: the code, how many values counted and came.
  struct Answer {
    int32_t code = -1;
    int32_t counted = -1;
    Values values;
  };
  Answer Ask(const Reference& r, const std::string& attribute) {
    Answer a;
    Result counted;
    a.counted = Count(r, attribute, &counted);
    Result got;
    a.values = Get(r, attribute, 1, 1, &got);
    a.code = got.code;
    return a;
  }

  TempDir tree_;
};

// Sets the last change of a file to a moment given in seconds since 1970.
void SetModified(const std::string& path, int64_t unixSeconds) {
  using namespace std::chrono;
  std::filesystem::last_write_time(path, file_clock::from_sys(sys_seconds{seconds{unixSeconds}}));
}

// On Linux "?" is a character of a name as the disk holds it, as "*" is: such a name is looked
// up as it stands, and a folder so named is walked.
TEST_F(Edges, NamesHoldingWildcardCharactersAreLookedUpAsTheyStand) {
  if (platform::kSeparator != '/') GTEST_SKIP() << "Windows names hold neither \"?\" nor \"*\"";
  const int64_t in2001 = 1000000000;  // 2001-09-09
  for (const char* name : {"top/q?m.dat", "top/st*r.dat", "top/?.dat"}) {
    tree_.Write(name, std::string(509, 'x'));
    SetModified(tree_.Join(name), in2001);
  }
  tree_.Write("top/q?dir/a.dat", "12");
  Set(tree_.Join("top"));
  Reference root = Root("rootdir", 0);

  std::vector<Reference> files = Below(root, "files");
  ASSERT_EQ(files.size(), 3u);
  for (const Reference& f : files) {
    EXPECT_EQ(Get(f, "size").integers, std::vector<int64_t>{509}) << f.name();
    EXPECT_EQ(Text(f, "attributes"), "-a------") << f.name();
    EXPECT_EQ(Text(f, "fullpath"), tree_.Join("top/" + f.name()));
    Answer modified = Ask(f, "modified");
    EXPECT_EQ(modified.counted, 1) << f.name();
    ASSERT_EQ(modified.values.dates.size(), 1u) << f.name();
    // The local clock of the entry times is at most a day away from universal time.
    EXPECT_LE(std::fabs(modified.values.dates[0].seconds - (kUnixEpochSeconds + in2001)), 86400.0)
        << f.name();
    // Asked again: the same moment, not the clock of the request.
    EXPECT_EQ(Get(f, "modified").dates[0].seconds, modified.values.dates[0].seconds) << f.name();
  }

  std::vector<Reference> dirs = Below(root, "children");
  ASSERT_EQ(Names(dirs), std::vector<std::string>{"q?dir"});
  EXPECT_EQ(Count(dirs[0], "files"), 1);
  EXPECT_EQ(Names(Below(dirs[0], "files")), std::vector<std::string>{"a.dat"});
  EXPECT_EQ(Text(dirs[0], "attributes"), "d-------");
}

// Under Windows a path holding "?" (the "\\?\" prefix) is taken as it stands, without a search:
// nothing is known of it, so its times and its size are not available, and never the clock.
TEST_F(Edges, APathThatIsNotSearchedHasNoTimesAndNoSize) {
  if (platform::kSeparator != '\\') GTEST_SKIP() << "the \"\\\\?\\\" prefix is a Windows form";
  tree_.Write("top/a.dat", std::string(509, 'x'));
  Set("\\\\?\\" + tree_.Join("top") + "|" + "\\\\?\\" + tree_.Join("top/a.dat"));
  Reference dir = Root("rootdir", 0);
  Reference file = Root("rootfile", 0);
  ASSERT_TRUE(dir);
  ASSERT_TRUE(file);
  for (const Reference* r : {&dir, &file}) {
    for (const char* time : {"created", "accessed", "modified"}) {
      Answer a = Ask(*r, time);
      EXPECT_EQ(a.counted, 0) << r->entity() << " " << time;
      EXPECT_EQ(a.code, 150) << r->entity() << " " << time;
      EXPECT_TRUE(a.values.dates.empty()) << r->entity() << " " << time;
    }
  }
  Answer size = Ask(file, "size");
  EXPECT_EQ(size.code, 150);
  EXPECT_TRUE(size.values.integers.empty());
}

// Changes the working folder for the life of the object.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& path) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingFolder() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

// A drive text names a drive root, which Linux does not have: it lists nothing, whatever the
// working folder holds.
TEST_F(Edges, ADriveTextOnLinuxListsNothing) {
  if (platform::kSeparator != '/') GTEST_SKIP() << "drive roots are real under Windows";
  for (const char* folder : {"D:", "d:"}) {
    tree_.Write(std::string(folder) + "/a.dat", "x");
    tree_.MakeDir(std::string(folder) + "/sub");
  }
  WorkingFolder here(tree_.path());
  Set("D:|D:\\|d:/|FileWldCrd<*.dat>");
  std::vector<Reference> roots = Roots("rootdir");
  ASSERT_EQ(roots.size(), 3u);
  for (const Reference& root : roots) {
    for (const char* relation : {"children", "files"}) {
      EXPECT_EQ(Count(root, relation), 0) << root.name() << " " << relation;
      Result r;
      EXPECT_TRUE(Get(root, relation, 1, 10, &r).references.empty())
          << root.name() << " " << relation;
      EXPECT_EQ(r.code, 0);
    }
  }
}

// "size" is a signed 32-bit value: a size it cannot carry is not available, rather than a
// negative number or the low bits of the size.
TEST_F(Edges, SizesTheLongTypeCannotCarryAreNotAvailable) {
  const struct {
    const char* name;
    int64_t size;
    int32_t code;
  } cases[] = {
      {"max.dat", 2147483647LL, 0},
      {"two.dat", 2147483648LL, 150},
      {"four.dat", 4294967295LL, 150},
      {"five.dat", 5LL << 30, 150},  // its low 32 bits are 1 GiB
  };
  tree_.MakeDir("big");
  for (const auto& c : cases)
    ASSERT_TRUE(
        testsupport::WriteSparseDataFile(tree_.Join(std::string("big/") + c.name), c.size, {}))
        << c.name;
  Set(tree_.Join("big") + "|" + tree_.Join("big/two.dat"));
  std::vector<Reference> files = Below(Root("rootdir", 0), "files");
  ASSERT_EQ(files.size(), 4u);
  for (const auto& c : cases) {
    for (const Reference& f : files) {
      if (f.name() != c.name) continue;
      Answer a = Ask(f, "size");
      EXPECT_EQ(a.code, c.code) << c.name;
      EXPECT_EQ(a.counted, 1) << c.name;
      if (c.code == 0)
        EXPECT_EQ(a.values.integers, std::vector<int64_t>{c.size}) << c.name;
      else
        EXPECT_TRUE(a.values.integers.empty()) << c.name;
    }
  }
  Answer root = Ask(Root("rootfile", 0), "size");
  EXPECT_EQ(root.code, 150);
  EXPECT_TRUE(root.values.integers.empty());
}

// A file wildcard without "*" or "?" names one file: the targets of the folder's links are not
// added to it, while a wildcard walk adds those with its extension.
TEST_F(Edges, ALiteralFileWildcardListsNoLinkTargets) {
  if (platform::kSeparator != '\\') GTEST_SKIP() << "shell links";
  tree_.Write("m/block_run.dat", "x");
  tree_.Write("m/other.dat", "y");
  const std::string target = tree_.Write("elsewhere/linked.dat", "z");
  if (!platform::CreateShellLink(tree_.Join("m/far.lnk"), target, ""))
    GTEST_SKIP() << "no shell links here";
  Set(tree_.Join("m") + "|FileWldCrd<block_run.dat>");
  Reference root = Root("rootdir", 0);
  EXPECT_EQ(Count(root, "files"), 1);
  EXPECT_EQ(Names(Below(root, "files")), std::vector<std::string>{"block_run.dat"});

  Set("FileWldCrd<*.dat>");
  std::vector<std::string> all = Names(Below(root, "files"));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"block_run.dat", "far.dat", "other.dat"}));
}

// With a maximum of none or less nothing is listed, so no list is needed; the status is left
// as the host set it.
TEST_F(Edges, NoListIsNeededForAMaximumOfNoneOrLess) {
  Set(tree_.path() + "|" + tree_.Join("x") + "|" + tree_.Write("f.dat", "1"));
  for (const char* entity : {"rootdir", "rootfile"}) {
    for (int32_t max : {0, -1}) {
      HostText e(entity);
      HostText second;
      int32_t skipped = -1;
      int32_t count = -1;
      Status st(4711);
      exports().IndGetInstance(driver(), e.get(), second.get(), 1, max, &skipped, nullptr, &count,
                               st.get());
      EXPECT_EQ(st.code(), 4711) << entity << " " << max;
      EXPECT_EQ(skipped, 1) << entity << " " << max;
      EXPECT_EQ(count, 0) << entity << " " << max;
    }
  }
  // A maximum above 0 still needs its list.
  HostText e("rootdir");
  HostText second;
  int32_t skipped = -1;
  int32_t count = -1;
  Status st;
  exports().IndGetInstance(driver(), e.get(), second.get(), 0, 1, &skipped, nullptr, &count,
                           st.get());
  EXPECT_EQ(st.code(), 65);
}

class ForgedReferences : public BridgeFixture {};

// Only the ids a DAT driver issued reach it: a DAT entity named with the id of a file instance
// is an unknown instance, also after that file's measurement was opened.
TEST_F(ForgedReferences, TheIdOfAFileIsNoMeasurement) {
  WriteEveryLayout(dir_, "", "run");
  Configure(dir_.path());
  Reference file = Named(Root(), "files", "run.dat");
  Reference matrix = One(file, "measurements");
  ASSERT_TRUE(matrix);
  ASSERT_GT(All(matrix, "measurement_quantities").size(), 0u);

  for (const char* entity : {"ZELMatrix", "ZELChannel", "DataSetComment"}) {
    Reference forged = Reference::Make("forged", file.id(), entity);
    for (const char* attribute : {"measurement_quantities", "file", "name", "channelnumber"}) {
      int32_t count = -1;
      Result counted = client().CountValues(forged, attribute, &count);
      EXPECT_EQ(counted.code, 0) << entity << " " << attribute;
      EXPECT_EQ(count, 0) << entity << " " << attribute;
      Values v;
      Result got = client().GetValues(forged, attribute, 1, 10, &v);
      EXPECT_EQ(got.code, 0) << entity << " " << attribute;
      EXPECT_EQ(v.count, 0) << entity << " " << attribute;
      EXPECT_TRUE(v.references.empty() && v.strings.empty() && v.integers.empty())
          << entity << " " << attribute;
    }
  }
  // The real measurement still answers.
  EXPECT_EQ(One(matrix, "file").id(), file.id());
}

}  // namespace
}  // namespace vekhost
