// Persistent instance keys through the loaded library: the key of every entity, keys resolved
// again (also by a second process), keys that must not resolve, and nothing left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/bridge_fixture.h"

namespace vekhost {
namespace {

namespace fs = std::filesystem;

// Makes keys from instances reached by navigation and looks them up again, comparing id, entity
// and name. A key holds the entity, a signed decimal id, a quoted path (with a bar after the root,
// except for root files) and for some entities a number counted from 1. The fixture writes a small
// folder tree and configures its roots before each test. The tests then compare key texts, try
// keys that must fail with code 16, change the tree or the filters, count references, query file
// names and have a second process resolve the same keys.
std::string Signed(uint32_t id) { return std::to_string(static_cast<int32_t>(id)); }

// The key without its id field (the second field, never read back).
std::string WithoutId(const std::string& key) {
  // Only the first two blanks matter, so blanks inside the quoted path are left alone. In file -5
  // "r|x.dat" they are at 4 and 7, and the text from 7 on is joined to the entity with its blank
  // kept. The key rootdir 1 has no second blank and becomes rootdir.
  const size_t first = key.find(' ');
  if (first == std::string::npos) return key;
  const size_t second = key.find(' ', first + 1);
  return key.substr(0, first) + (second == std::string::npos ? "" : key.substr(second));
}

class Keys : public BridgeFixture {
 protected:
  // dir_/a/run.dat, dir_/b/run.dat (the same name in another folder) and dir_/top.dat; the root
  // directory dir_ and the root file b/run.dat.
  void SetUp() override {
    BridgeFixture::SetUp();
    WriteEveryLayout(dir_, "a", "run");
    WriteEveryLayout(dir_, "b", "run");
    WriteEveryLayout(dir_, "", "top");
    // The bar parts two roots. b/run.dat can thus be reached in two ways, as a file below the root
    // directory and as a root file of its own.
    parameter_ = dir_.path() + "|" + dir_.Join("b/run.dat");
    Configure(parameter_);
    root_ = Root();
    rootPath_ = Text(root_, "fullpath");
    ASSERT_FALSE(rootPath_.empty());
  }
  void TearDown() override {
    // This reference is a member and outlives the test body, so it must be released before the
    // base class does its own tear-down.
    root_ = Reference();
    BridgeFixture::TearDown();
  }
  // The key resolves to an instance of the same id, entity and name.
  void ExpectResolvesTo(const std::string& key, const Reference& r) {
    Result result;
    Reference found = Find(key, &result);
    // A failed ASSERT leaves only this helper, not the calling test; it also keeps the lines below
    // from reading an empty reference.
    ASSERT_TRUE(found) << key << ": " << result.code;
    EXPECT_EQ(result.code, 0) << key;
    EXPECT_EQ(found.id(), r.id()) << key;
    EXPECT_EQ(found.entity(), r.entity()) << key;
    EXPECT_EQ(found.name(), r.name()) << key;
  }
  // Both signs of failure are required: no reference and code 16. The message that reads found is
  // built only when the first check fails, that is, when found holds something.
  void ExpectNotFound(const std::string& key) {
    Result result;
    Reference found = Find(key, &result);
    EXPECT_FALSE(found) << key << " found " << found.entity() << " " << found.name();
    EXPECT_EQ(result.code, 16) << key;
  }
  std::string Call(const std::string& method, const std::string& key) {
    std::string text =
        "<method><" + method + "><instkey>" + key + "</instkey></" + method + "></method>";
    EXPECT_EQ(client().GetParameter(&text).code, 0);
    return text;
  }

  std::string parameter_;
  Reference root_;
  // The root as the driver spells it, which is the spelling its keys carry; it may differ from the
  // path in the parameter.
  std::string rootPath_;
};

TEST_F(Keys, EveryEntityHasItsKeyAndTheResolvableOnesComeBack) {
  Reference a = Named(root_, "children", "a");
  Reference file = Named(a, "files", "run.dat");
  Reference rootFile = Root("rootfile");
  Reference matrix = One(file, "measurements");
  ASSERT_TRUE(matrix);
  std::vector<Reference> channels = All(matrix, "measurement_quantities");
  ASSERT_GE(channels.size(), 3u);
  std::vector<Reference> submatrices = All(matrix, "submatrices");
  ASSERT_GE(submatrices.size(), 3u);
  Reference column = One(channels[2], "local_columns");
  Reference sequence = One(column, "values");
  std::vector<Reference> comments = All(matrix, "dataset_comments");
  ASSERT_EQ(comments.size(), 2u);
  // Below the root a key parts names with a backslash on Linux too, whatever the separator on the
  // disk.
  const std::string filePath = "\"" + rootPath_ + "|a\\run.dat\"";

  const struct {
    const Reference& r;
    std::string key;
    // False where a key can be made but not looked up again: submatrix and localcolumn keys end
    // after the path and carry no number to tell one from another in the file.
    bool resolves;
  } cases[] = {
      {root_, "rootdir " + Signed(root_.id()) + " \"" + rootPath_ + "|\"", true},
      {a, "dir " + Signed(a.id()) + " \"" + rootPath_ + "|a\\\"", true},
      {file, "file " + Signed(file.id()) + " " + filePath, true},
      {rootFile, "rootfile " + Signed(rootFile.id()) + " \"" + Text(rootFile, "fullpath") + "\"",
       true},
      {matrix, "ZELMatrix " + Signed(matrix.id()) + " " + filePath + " 1", true},
      {channels[2], "ZELChannel " + Signed(channels[2].id()) + " " + filePath + " 3", true},
      {comments[1], "DataSetComment " + Signed(comments[1].id()) + " " + filePath + " 2", true},
      {submatrices[1], "submatrix " + Signed(submatrices[1].id()) + " " + filePath, false},
      {column, "localcolumn " + Signed(column.id()) + " " + filePath, false},
  };
  // The trailing number is the place in the list counted from 1: channels[2] gives 3 and
  // comments[1] gives 2.
  for (const auto& c : cases) {
    Result made;
    const std::string key = Key(c.r, &made);
    EXPECT_EQ(made.code, 0) << c.key;
    EXPECT_EQ(key, c.key);
    if (c.resolves)
      ExpectResolvesTo(key, c.r);
    else
      ExpectNotFound(key);
  }
  // A value sequence has no key at all.
  Result made;
  EXPECT_EQ(Key(sequence, &made), "");
  EXPECT_EQ(made.code, 16);
}

TEST_F(Keys, SameNamedFilesInTwoFoldersHaveTwoKeys) {
  Reference inA = Named(Named(root_, "children", "a"), "files", "run.dat");
  Reference inB = Named(Named(root_, "children", "b"), "files", "run.dat");
  const std::string keyA = Key(inA);
  const std::string keyB = Key(inB);
  EXPECT_NE(keyA, keyB);
  ExpectResolvesTo(keyA, inA);
  ExpectResolvesTo(keyB, inB);
  Reference channelB = Nth(One(inB, "measurements"), "measurement_quantities", 0);
  Reference channelA = Nth(One(inA, "measurements"), "measurement_quantities", 0);
  // The ids are cut out because they alone could make the keys differ; the folders a and b in the
  // paths must already tell the two channels apart.
  EXPECT_NE(WithoutId(Key(channelA)), WithoutId(Key(channelB)));
  ExpectResolvesTo(Key(channelB), channelB);
  ExpectResolvesTo(Key(channelA), channelA);
}

TEST_F(Keys, KeysThatNameNoListedInstanceDoNotResolve) {
  testsupport::TempDir elsewhere;
  // The file really exists, so its keys below fail because the folder is not a configured root and
  // not for lack of a file.
  WriteEveryLayout(elsewhere, "", "run");
  const std::string other = Text(root_, "fullpath");  // a configured root, for the good cases
  // The id field is 1 wherever there is one, as in the keys that resolve further down, so it is
  // not what makes these fail. The number 4294967297 is 2 to the power of 32 plus 1: cut to 32
  // bits it would become 1 and wrongly name the first channel.
  const std::string keys[] = {
      "file 1 \"" + elsewhere.path() + "|run.dat\"",  // a folder that is no root
      "ZELChannel 1 \"" + elsewhere.path() + "|run.dat\" 1",
      "file 1 \"" + dir_.Join("a") + "|run.dat\"",  // a folder below a root
      "file 1 \"" + other + "|a\\..\\top.dat\"",    // ".." is never listed
      "file 1 \"" + other + "|..\\" + fs::path(other).filename().string() + "\\top.dat\"",
      "file 1 \"" + other + "|\\top.dat\"",
      "file 1 \"" + other + "|a/run.dat\"",
      "File 1 \"" + other + "|top.dat\"",  // entity names are exact
      "zelchannel 1 \"" + other + "|top.dat\" 1",
      "ZELChannel 1 \"" + other + "|top.dat\" 99",  // no such channel
      "ZELChannel 1 \"" + other + "|top.dat\" 0",
      "ZELMatrix 1 \"" + other + "|top.dat\" 2",
      "DataSetComment 1 \"" + other + "|top.dat\" 3",
      "ZELChannel 1 \"" + other + "|top.dat\" 4294967297",
      "ZELChannel 1 \"" + other + "|a\\\" 1",  // a folder has no measurement
      "submatrix 1 \"" + other + "|top.dat\"",
      "localcolumn 1 \"" + other + "|top.dat\"",
      "double_sequence 1 \"" + other + "|top.dat\" 1",
      "rootdir 1",
      "",
  };
  for (const std::string& key : keys) ExpectNotFound(key);
  // The good neighbours of those keys do resolve.
  ExpectResolvesTo("file 1 \"" + other + "|top.dat\"", Named(root_, "files", "top.dat"));
  Reference found = Find("ZELChannel 1 \"" + other + "|top.dat\" 15");
  ASSERT_TRUE(found);
  EXPECT_EQ(found.name(), "time");
}

TEST_F(Keys, RenamedFolderAndHiddenFileNoLongerResolve) {
  Reference a = Named(root_, "children", "a");
  Reference file = Named(a, "files", "run.dat");
  Reference channel = Nth(One(file, "measurements"), "measurement_quantities", 1);
  Reference top = Named(root_, "files", "top.dat");
  const std::string dirKey = Key(a), fileKey = Key(file), channelKey = Key(channel);
  const std::string topKey = Key(top);

  fs::rename(dir_.Join("a"), dir_.Join("a2"));
  ExpectNotFound(dirKey);
  ExpectNotFound(fileKey);
  ExpectNotFound(channelKey);
  ExpectResolvesTo(topKey, top);

  // The file wildcards no longer show .dat files.
  ASSERT_EQ(client().SetParameter("FileWldCrd<*.txt>").code, 0);
  ExpectNotFound(topKey);
  // Filters hide files, not roots: the root directory is still found with the same wildcards in
  // force.
  ExpectResolvesTo(Key(root_), root_);
}

#if !defined(_WIN32)
// Names Linux allows but a key cannot tell apart.
TEST_F(Keys, NameThatCannotStandInAKeyMakesNoKey) {
  // A double quote would end the quoted path early, and a bar would look like the mark between
  // root and path. Such a file is still listed and can be navigated to; only its key is refused.
  for (const char* name : {"q\"uote.dat", "b|ar.dat"}) {
    dir_.Write(name, "x");
    Reference file = Named(root_, "files", name);
    ASSERT_TRUE(file) << name;
    Result made;
    EXPECT_EQ(Key(file, &made), "") << name;
    EXPECT_EQ(made.code, 16) << name;
  }
}
#endif

TEST_F(Keys, BatchOfKeysLeavesOnlyTheReturnedReferences) {
  Reference file = Named(Named(root_, "children", "a"), "files", "run.dat");
  std::vector<std::string> good;
  good.push_back(Key(file));
  for (Reference& c : All(One(file, "measurements"), "measurement_quantities"))
    good.push_back(Key(c));
  const std::string bad[] = {
      "file 1 \"" + rootPath_ + "|a\\missing.dat\"",
      "ZELChannel 1 \"" + rootPath_ + "|a\\run.dat\" 500",
      "submatrix 1 \"" + rootPath_ + "|a\\run.dat\"",
      "file 1 \"" + rootPath_ + "|nothing\\here.dat\"",
  };
  file = Reference();
  const int64_t before = HostCounts().references;
  std::vector<Reference> kept;
  for (int round = 0; round < 3; ++round) {
    // Looking up the same key again yields a further counted reference. With g good keys the three
    // rounds leave 3g references, while the twelve failed lookups must add none.
    for (const std::string& key : good) kept.push_back(Find(key));
    for (const std::string& key : bad) EXPECT_FALSE(Find(key)) << key;
  }
  for (const Reference& r : kept) EXPECT_TRUE(r);
  EXPECT_EQ(HostCounts().references, before + static_cast<int64_t>(kept.size()));
  kept.clear();
  EXPECT_EQ(HostCounts().references, before);
}

TEST_F(Keys, FileNameAndPathOfAKey) {
  WriteEveryLayout(dir_, "a", "with blank");
  Reference a = Named(root_, "children", "a");
  Reference file = Named(a, "files", "with blank.dat");
  Reference channel = Nth(One(file, "measurements"), "measurement_quantities", 0);
  const std::string folder = Text(a, "fullpath") + std::string(1, fs::path::preferred_separator);
  for (const Reference* r : {&file, &channel}) {
    const std::string key = Key(*r);
    EXPECT_EQ(Call("FileNameGet", key),
              "<method><FileNameGetresponse><filename>with blank.dat</filename>"
              "</FileNameGetresponse></method>")
        << key;
    if (r != &file) continue;
    EXPECT_EQ(Call("FilePathGet", key), "<method><FilePathGetresponse><filepath>" + folder +
                                            "</filepath></FilePathGetresponse></method>");
  }
  // A key that resolves to nothing falls back on its own quoted path, blanks and all.
  EXPECT_EQ(Call("FileNameGet", "file 1 \"C:\\gone|sub\\a b c.dat\""),
            "<method><FileNameGetresponse><filename>a b c.dat</filename>"
            "</FileNameGetresponse></method>");
}

#if defined(_WIN32)
TEST_F(Keys, RootSpelledOtherwiseThanOnTheDisk) {
  testsupport::TempDir top;
  WriteEveryLayout(top, "Data", "run");
  ASSERT_EQ(client().SetParameter(top.path() + "\\data").code, 0);
  Reference root = Root("rootdir", 1);
  ASSERT_TRUE(root);
  const std::string fullpath = Text(root, "fullpath");
  // Keeps size() - 5 below from wrapping round; the five characters are the backslash and Data.
  ASSERT_GE(fullpath.size(), 5u);
  EXPECT_EQ(fullpath.substr(fullpath.size() - 5), "\\Data");
  EXPECT_EQ(Key(root), "rootdir " + Signed(root.id()) + " \"" + fullpath + "|\"");
  ExpectResolvesTo(Key(root), root);
  Reference file = Named(root, "files", "run.dat");
  Reference channel = Nth(One(file, "measurements"), "measurement_quantities", 4);
  ExpectResolvesTo(Key(file), file);
  ExpectResolvesTo(Key(channel), channel);
  // The spelling of the parameter is not how the disk spells the root, yet under Windows it names
  // the same folder.
  ExpectResolvesTo("file 1 \"" + top.path() + "\\data|run.dat\"", file);
}
#endif

// Runs a program of the bin folder with arguments and waits for it; its exit code.
int RunProgram(const std::string& name, const std::vector<std::string>& arguments) {
#if defined(_WIN32)
  const std::string program = (fs::current_path() / (name + ".exe")).string();
  // _spawnv joins the arguments with blanks and does not quote them, so a path with blanks would
  // reach the child as several arguments.
  std::vector<std::string> quoted{"\"" + program + "\""};
  for (const std::string& a : arguments) quoted.push_back("\"" + a + "\"");
  std::vector<const char*> argv;
  for (const std::string& q : quoted) argv.push_back(q.c_str());
  argv.push_back(nullptr);
  return static_cast<int>(_spawnv(_P_WAIT, program.c_str(), argv.data()));
#else
  const std::string program = (fs::current_path() / name).string();
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit ends the copy of the test program without running its
    // exit handlers or flushing buffers inherited from the parent.
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

TEST_F(Keys, KeyMadeHereResolvesInAnotherProcess) {
  Reference file = Named(Named(root_, "children", "b"), "files", "run.dat");
  Reference matrix = One(file, "measurements");
  std::vector<Reference> channels = All(matrix, "measurement_quantities");
  std::vector<Reference> comments = All(matrix, "dataset_comments");
  ASSERT_FALSE(channels.empty());
  ASSERT_FALSE(comments.empty());
  const Reference* made[] = {&root_, &file, &matrix, &channels[0], &channels.back(), &comments[1]};
  const std::string keysFile = dir_.Join("keys.txt");
  const std::string answersFile = dir_.Join("answers.txt");
  {
    // The inner block closes the file, so the keys are written out before the other process opens
    // it. Binary mode keeps each line end a single newline, which the reader's getline expects.
    std::ofstream out(keysFile, std::ios::binary);
    for (const Reference* r : made) out << Key(*r) << "\n";
  }
  // The child inherits the working directory, from which it loads the driver library, and gets the
  // same parameter text, so both processes work with the same roots.
  ASSERT_EQ(RunProgram("vekorv_keys_second_process", {parameter_, keysFile, answersFile}), 0);

  std::ifstream in(answersFile, std::ios::binary);
  std::string line;
  for (const Reference* r : made) {
    ASSERT_TRUE(std::getline(in, line)) << "no answer for " << Key(*r);
    // code, entity, name and the key the other process makes of what it found, one per field
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    // getline yields no field after a final tab, so an answer with an empty key has three fields
    // and stops the test here.
    ASSERT_EQ(fields.size(), 4u) << line;
    EXPECT_EQ(fields[0], "0") << Key(*r);
    EXPECT_EQ(fields[1], r->entity());
    EXPECT_EQ(fields[2], r->name());
    // The id is left out, so the two processes need not number their instances alike.
    EXPECT_EQ(WithoutId(fields[3]), WithoutId(Key(*r)));
  }
}

}  // namespace
}  // namespace vekhost
