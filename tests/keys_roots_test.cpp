// Persistent keys and the roots they start from: a root spelled otherwise in the parameter
// text, roots that name nothing, and keys of instances many folders deep.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "platform/platform.h"
#include "tests/bridge_fixture.h"

namespace vekhost {
namespace {

class KeyRoots : public BridgeFixture {
 protected:
  void ExpectNotFound(const std::string& key) {
    Result result;
    Reference found = Find(key, &result);
    EXPECT_FALSE(found) << key;
    EXPECT_EQ(result.code, 16) << key;
  }
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Under Windows a key finds its root however the root is spelled, in the key or in the
// parameter text: paths are compared as Windows compares them. On Linux a spelling is a name.
TEST_F(KeyRoots, TheRootOfAKeyIsComparedAsTheSystemComparesPaths) {
  WriteEveryLayout(dir_, "Data/sub", "run");
  const std::string disk = dir_.Join("Data");
  const bool windows = platform::kSeparator == '\\';
  // The drive letter in lower case and every other letter in upper case: only the last
  // component of the full path takes the disk's spelling.
  std::string spelled = Upper(disk);
  if (windows) spelled[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(spelled[0])));
  Configure(windows ? spelled : disk);
  Reference root = Root();
  Reference sub = Named(root, "children", "sub");
  Reference file = Named(sub, "files", "run.dat");
  Reference matrix = One(file, "measurements");
  ASSERT_TRUE(matrix);
  const std::string fullpath = Text(root, "fullpath");
  if (windows) {
    EXPECT_EQ(fullpath, spelled.substr(0, spelled.size() - 4) + "Data");
  }

  // The keys the driver makes resolve, and so do those written with the disk's spelling of the
  // whole root path (as another host may have stored them).
  for (const std::string& rootText : {fullpath, disk, Upper(disk)}) {
    const bool resolves = windows || rootText == fullpath;
    const struct {
      const Reference& r;
      std::string key;
    } cases[] = {
        {root, "rootdir 1 \"" + rootText + "|\""},
        {sub, "dir 1 \"" + rootText + "|sub\\\""},
        {file, "file 1 \"" + rootText + "|sub\\run.dat\""},
        {matrix, "ZELMatrix 1 \"" + rootText + "|sub\\run.dat\" 1"},
    };
    for (const auto& c : cases) {
      if (!resolves) {
        ExpectNotFound(c.key);
        continue;
      }
      Result result;
      Reference found = Find(c.key, &result);
      ASSERT_TRUE(found) << c.key << ": " << result.code;
      EXPECT_EQ(found.id(), c.r.id()) << c.key;
    }
  }
  // The names below the root are names as the disk holds them, in both builds.
  ExpectNotFound("dir 1 \"" + fullpath + "|SUB\\\"");
}

// A root that names nothing on the disk has no full path; no key is made for it, since none
// could ever find it again.
TEST_F(KeyRoots, RootsWithoutAFullPathHaveNoKey) {
  WriteEveryLayout(dir_, "", "run");
  Configure("|x>y<A>|" + dir_.Join("missing") + "|" + dir_.path());
  std::vector<Reference> roots;
  ASSERT_EQ(client().GetInstances("rootdir", 0, 10, &roots).code, 0);
  ASSERT_EQ(roots.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Text(roots[i], "fullpath"), "") << i;
    Result made;
    EXPECT_EQ(Key(roots[i], &made), "") << i;
    EXPECT_EQ(made.code, 16) << i;
  }
  Result made;
  const std::string key = Key(roots[3], &made);
  EXPECT_EQ(made.code, 0);
  Reference found = Find(key);
  ASSERT_TRUE(found) << key;
  EXPECT_EQ(found.id(), roots[3].id());
}

#if !defined(_WIN32)
// Runs work on a thread of its own with a stack of the given size, as a host's worker may have.
template <typename Work>
bool RunOnSmallStack(size_t bytes, Work& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<Work*>(p))();
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attr, run, &work) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}
#endif

// A key is made by walking up to the root in a loop: a folder 2,000 levels deep needs no more
// stack than one at the top. (Windows paths end long before such a depth.)
TEST_F(KeyRoots, AKeyTwoThousandFoldersDeepIsMadeOnASmallStack) {
#if defined(_WIN32)
  GTEST_SKIP() << "paths of 4,000 characters";
#else
  const int depth = 2000;
  // Folder by folder: each path stays within the system's limit, as the driver's lookups must.
  std::string relative;
  for (int i = 0; i < depth; ++i) {
    relative += "a/";
    std::filesystem::create_directory(dir_.Join(relative));
  }
  dir_.Write(relative + "deep.dat", "x");
  Configure(dir_.path());
  Reference current = Root();
  for (int i = 0; i < depth; ++i) {
    std::vector<Reference> children = All(current, "children");
    ASSERT_EQ(children.size(), 1u) << "level " << i;
    current = std::move(children[0]);
  }
  Reference file = Named(current, "files", "deep.dat");
  ASSERT_TRUE(file);

  std::string key;
  Result made;
  auto work = [&] { key = Key(file, &made); };
  ASSERT_TRUE(RunOnSmallStack(128 * 1024, work));
  EXPECT_EQ(made.code, 0);
  std::string names;
  for (int i = 0; i < depth; ++i) names += "a\\";
  EXPECT_EQ(key, "file " + std::to_string(static_cast<int32_t>(file.id())) + " \"" +
                     Text(Root(), "fullpath") + "|" + names + "deep.dat\"");
  Reference found = Find(key);
  ASSERT_TRUE(found);
  EXPECT_EQ(found.id(), file.id());
#endif
}

}  // namespace
}  // namespace vekhost
