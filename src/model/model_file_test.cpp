// The model file writer: written once, whole or not at all, and gone with its object.
#include "model/model_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "host/inprocess.h"
#include "model/model_text.h"
#include "platform/platform.h"
#include "plugin/host_services.h"

namespace {

namespace fs = std::filesystem;

const char kStartTag[] = "<modelfile buildmodel=23 RemoveUnusedAttributes=\"YES\">";
const char kEndTag[] = "</modelfile>";

std::string ExpectedBytes() {
  std::string bytes;
  for (int i = 0; i < kModelLineCount; ++i) bytes += std::string(kModelText[i]) + "\r\n";
  return bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string NewName() { return platform::MakeUniqueFile(platform::TempFolder(), "EXP"); }

std::FILE* OpenWriting(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

// A model file whose name source and stream can be made to fail on purpose, and which counts
// the names it asks for and remembers the last one.
struct Probe {
  bool failNames = false;
  bool failOpen = false;
  bool readOnlyStream = false;  // opens, but every write fails
  int names = 0;
  std::string lastName;

  ToModelFile Make() {
    return ToModelFile(
        [this]() -> std::string {
          ++names;
          lastName = failNames ? "" : NewName();
          return lastName;
        },
        [this](const std::string& path) -> std::FILE* {
          if (failOpen) return nullptr;
          return std::fopen(path.c_str(), readOnlyStream ? "rb" : "wb");
        });
  }
};

TEST(ModelFile, TagNamesThePathAndNothingElse) {
  EXPECT_EQ(ModelFileTag("C:\\Temp\\EXP1A.tmp"),
            "<modelfile buildmodel=23 RemoveUnusedAttributes=\"YES\">C:\\Temp\\EXP1A.tmp"
            "</modelfile>");
  EXPECT_EQ(ModelFileTag(""), std::string(kStartTag) + kEndTag);
}

TEST(ModelFile, WritesTheWholeTextOnceWithCarriageReturns) {
  std::string path;
  {
    ToModelFile file;
    const std::string tag = WriteModelFile(file);
    path = file.FileName();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(tag, ModelFileTag(path));
    EXPECT_EQ(fs::path(path).filename().string().rfind("EXP", 0), 0u) << path;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(platform::TempFolder()).parent_path());
    EXPECT_EQ(ReadBytes(path), ExpectedBytes());
  }
  EXPECT_FALSE(fs::exists(path)) << "the file outlived its object";
}

TEST(ModelFile, LaterCallsKeepTheFileAndWriteNothing) {
  Probe probe;
  ToModelFile file = probe.Make();
  const std::string first = WriteModelFile(file);
  ASSERT_EQ(probe.names, 1);
  const std::string path = file.FileName();

  // Someone else deletes the file: the same name is handed out and nothing is written again.
  ASSERT_TRUE(platform::RemoveFile(path));
  EXPECT_EQ(WriteModelFile(file), first);
  EXPECT_EQ(WriteModelFile(file), first);
  EXPECT_EQ(probe.names, 1);
  EXPECT_FALSE(fs::exists(path));
}

// Each way of failing leaves no name, no file and an empty tag; the next call starts again and
// then writes the whole text.
TEST(ModelFile, FailedAttemptLeavesNothingAndTheNextOneWrites) {
  struct Case {
    const char* what;
    bool failNames, failOpen, readOnlyStream;
  } const kCases[] = {
      {"no name", true, false, false},
      {"no open", false, true, false},
      {"every write fails after the open", false, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Probe probe;
    probe.failNames = c.failNames;
    probe.failOpen = c.failOpen;
    probe.readOnlyStream = c.readOnlyStream;
    ToModelFile file = probe.Make();

    EXPECT_EQ(WriteModelFile(file), std::string(kStartTag) + kEndTag);
    EXPECT_EQ(file.FileName(), "");
    EXPECT_EQ(probe.names, 1) << "one attempt asks for one name, not one per line";
    if (!probe.lastName.empty()) {
      EXPECT_FALSE(fs::exists(probe.lastName));
    }

    probe.failNames = probe.failOpen = probe.readOnlyStream = false;
    const std::string tag = WriteModelFile(file);
    EXPECT_EQ(probe.names, 2);
    ASSERT_FALSE(file.FileName().empty());
    EXPECT_EQ(tag, ModelFileTag(file.FileName()));
    EXPECT_EQ(ReadBytes(file.FileName()), ExpectedBytes());
  }
}

TEST(ModelFile, PushTurnsEveryLineFeedIntoCarriageReturnAndLineFeed) {
  std::string path;
  {
    ToModelFile file(NewName, OpenWriting);
    file.Push("a\nb");
    file.Push("\n\nc\n");
    file.Close();
    path = file.FileName();
    EXPECT_FALSE(file.failed());
    EXPECT_EQ(ReadBytes(path), "a\r\nb\r\n\r\nc\r\n");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(ModelFile, DeliverSetsTheSameTagOnEveryCall) {
  vekhost::InstallInProcessHost();
  DataCache::OwnedHostString first, second;
  DeliverModel(first.get());
  DeliverModel(second.get());
  DeliverModel(nullptr);  // no output: the file stays as it is

  const std::string path = ProcessModelFile().FileName();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(first.text(), ModelFileTag(path));
  EXPECT_EQ(second.text(), first.text());
  EXPECT_EQ(ReadBytes(path), ExpectedBytes());
}

}  // namespace
