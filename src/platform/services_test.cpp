// Temporary files, modules and strings, the shell and the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Keeps only the last component, so the prefix checks look at the file's own name and not its
// folder: "/tmp/EXP1" gives "EXP1".
std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

TEST(TempFileTest, TempFolderEndsInTheSeparator) {
  std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), kSeparator);
  // Masked, because other attribute bits may be set beside the directory one.
  EXPECT_NE(FileAttributes(folder) & kAttrDirectory, 0u);
}

// Both files exist at the same time, so the second call has to avoid a name that is already taken.
TEST(TempFileTest, UniqueFilesAreNewEmptyAndRemovable) {
  std::string folder = TempFolder();
  std::string first = MakeUniqueFile(folder, "EXP");
  std::string second = MakeUniqueFile(folder, "EXP");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  for (const std::string& p : {first, second}) {
    EXPECT_EQ(FileName(p).compare(0, 3, "EXP"), 0) << p;
    EXPECT_EQ(p.compare(0, folder.size(), folder), 0) << p;
    // With an error_code these queries report failure by value instead of throwing, so a missing
    // file fails the expectation and the loop goes on.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_regular_file(p, ec)) << p;
    EXPECT_EQ(std::filesystem::file_size(p, ec), 0u) << p;
    EXPECT_TRUE(RemoveFile(p)) << p;
    EXPECT_EQ(FileAttributes(p), kNoAttributes) << p;
    // Removing a file that is already gone counts as a failure.
    EXPECT_FALSE(RemoveFile(p)) << p;
  }
}

TEST(TempFileTest, FolderWithoutSeparatorAndBadFolders) {
  testsupport::TempDir dir;
  std::string made = MakeUniqueFile(dir.path(), "EXP");
  ASSERT_FALSE(made.empty());
  // The extra 1 covers the separator that MakeUniqueFile has to insert: for "/tmp/a" the first 7
  // characters must be "/tmp/a/".
  EXPECT_EQ(made.compare(0, dir.path().size() + 1, dir.path() + kSeparator), 0) << made;
  EXPECT_TRUE(RemoveFile(made));

  EXPECT_EQ(MakeUniqueFile("", "EXP"), "");
  EXPECT_EQ(MakeUniqueFile(dir.Join("missing"), "EXP"), "");
  EXPECT_FALSE(RemoveFile(""));
  EXPECT_FALSE(RemoveFile(dir.Join("missing")));
  EXPECT_FALSE(RemoveFile(dir.path()));  // a folder is no file
  // The refused removal must also leave the folder in place.
  EXPECT_NE(FileAttributes(dir.path()), kNoAttributes);
}

#if defined(_WIN32)
const char* const kSystemLibrary = "kernel32.dll";
const char* const kSystemFunction = "GetTickCount";
#else
// The versioned name is the one the loader can open; a plain "libc.so" is often a linker script.
const char* const kSystemLibrary = "libc.so.6";
const char* const kSystemFunction = "strlen";
#endif

TEST(ModuleTest, LoadResolveRelease) {
  void* module = LoadModule(kSystemLibrary);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(ResolveFunction(module, kSystemFunction), nullptr);
  EXPECT_EQ(ResolveFunction(module, "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(ResolveFunction(module, ""), nullptr);
  EXPECT_EQ(ResolveFunction(module, nullptr), nullptr);
  // The handle is dead from here on, so the checks below use null or load anew.
  ReleaseModule(module);

  EXPECT_EQ(LoadModule(""), nullptr);
  EXPECT_EQ(LoadModule("no-such-library-vekorv"), nullptr);
  EXPECT_EQ(ResolveFunction(nullptr, kSystemFunction), nullptr);
  // Passes by simply returning: releasing null must do nothing.
  ReleaseModule(nullptr);
}

TEST(ModuleTest, Strings) {
  EXPECT_EQ(OwnString(1), "My Documents");
  // An id without a string gives an empty text, not an error.
  EXPECT_EQ(OwnString(4711), "");
  EXPECT_EQ(LoadModuleString(nullptr, 1), "");
}

TEST(ShellTest, DocumentsFolder) {
#if !defined(_WIN32)
  // The folder is $HOME/Documents when it exists.
  testsupport::TempDir home;
  const char* old = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer from getenv; old itself serves
  // afterwards only to tell whether HOME was set.
  std::string saved = old != nullptr ? old : "";
  setenv("HOME", home.path().c_str(), 1);
  std::string path = "unchanged";
  std::string name = "unchanged";
  EXPECT_FALSE(DocumentsFolder(&path, &name));
  // Creating the folder between two equal calls shows that the answer follows the disk and is not
  // remembered from the first call.
  std::string docs = home.MakeDir("Documents");
  EXPECT_TRUE(DocumentsFolder(&path, &name));
  EXPECT_EQ(path, docs);
  EXPECT_EQ(name, "My Documents");
  // The environment belongs to the whole process, so later tests would see the temporary home. An
  // unset HOME is unset again rather than left empty.
  if (old != nullptr)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
#else
  std::string path;
  std::string name;
  ASSERT_TRUE(DocumentsFolder(&path, &name));
  EXPECT_FALSE(path.empty());
  EXPECT_FALSE(name.empty());
  EXPECT_NE(FileAttributes(path) & kAttrDirectory, 0u) << path;
#endif
  EXPECT_FALSE(DocumentsFolder(nullptr, nullptr));
}

TEST(ShellTest, LinksResolveToTargetAndArguments) {
  testsupport::TempDir dir;
  // The nested path also provides the folder "data", which the folder link points at on Windows.
  std::string target = dir.Write("data/run.dat", "x");
  std::string withArgs = dir.Join("with.lnk");
  std::string plain = dir.Join("plain.lnk");
#if defined(_WIN32)
  ASSERT_TRUE(CreateShellLink(withArgs, target, "-r 2"));
  ASSERT_TRUE(CreateShellLink(plain, target, ""));
  // Target and arguments come back as one text joined by a single space.
  EXPECT_EQ(ShellLinkTarget(withArgs), target + " -r 2");
  EXPECT_EQ(ShellLinkTarget(plain), target);
  // A link to a folder resolves as well.
  std::string folderLink = dir.Join("folder.lnk");
  ASSERT_TRUE(CreateShellLink(folderLink, dir.Join("data"), ""));
  EXPECT_EQ(ShellLinkTarget(folderLink), dir.Join("data"));
#else
  // Links are a Windows matter: elsewhere creation fails, so there is no file to resolve either.
  EXPECT_FALSE(CreateShellLink(withArgs, target, "-r 2"));
  EXPECT_EQ(ShellLinkTarget(withArgs), "");
#endif
  // What is no readable link gives no target.
  std::string notLink = dir.Write("fake.lnk", "this is no link");
  EXPECT_EQ(ShellLinkTarget(notLink), "");
  EXPECT_EQ(ShellLinkTarget(dir.Join("missing.lnk")), "");
  EXPECT_EQ(ShellLinkTarget(""), "");
  EXPECT_FALSE(CreateShellLink("", target, ""));
  // Saving does not create the missing parent folder.
  EXPECT_FALSE(CreateShellLink(dir.Join("missing/x.lnk"), target, ""));
}

TEST(TimeTest, LocalAndUniversalOfNow) {
  CalendarTime local;
  CalendarTime universal;
  // The two readings bracket the call, so a check may accept either side when the hour turns in
  // between.
  std::time_t before = std::time(nullptr);
  NowLocalAndUniversal(&local, &universal);
  std::time_t after = std::time(nullptr);
  for (const CalendarTime& t : {local, universal}) {
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_GE(t.hour, 0);
    EXPECT_LE(t.hour, 23);
  }
  // The universal breakdown is the runtime's own view of the same moment.
  std::tm u = *std::gmtime(&before);
  // Copied by value, since gmtime may return the same static buffer on each call.
  std::tm v = *std::gmtime(&after);
  EXPECT_TRUE((universal.year == u.tm_year + 1900 && universal.hour == u.tm_hour) ||
              (universal.year == v.tm_year + 1900 && universal.hour == v.tm_hour));
  // Zones lie within a day of each other.
  int offset = local.hour - universal.hour;
  // Across midnight the bare hour difference is off by a day. Local March 1, 01h against universal
  // February 29, 23h gives 1 - 23 = -22; 20240301 is greater than 20240229, so 24 is added and the
  // offset is 2.
  if (local.day != universal.day)
    offset += (local.year * 10000 + local.month * 100 + local.day >
               universal.year * 10000 + universal.month * 100 + universal.day)
                  ? 24
                  : -24;
  // Zones run from UTC-12 to UTC+14. One with a half hour, such as +5:30, shows as 5 or 6 here.
  EXPECT_GE(offset, -12);
  EXPECT_LE(offset, 14);
  NowLocalAndUniversal(nullptr, nullptr);
}

}  // namespace
}  // namespace platform
