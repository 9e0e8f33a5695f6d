// The model as a host receives it: the tag from IndLoadModel and the file the tag names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/client.h"
#include "tests/host_fixture.h"
#include "tests/model_expectation.h"

namespace vekhost {
namespace {

namespace fs = std::filesystem;

using ModelTest = HostFixture;

TEST(ExpectedModel, IsTheCheckedInTextByteForByte) {
  const std::string expected = ExpectedModel();
  ASSERT_FALSE(expected.empty()) << "tests/expected_model.txt not found";
  size_t lines = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == '\n') {
      ++lines;
      EXPECT_TRUE(i > 0 && expected[i - 1] == '\r') << "bare line feed at byte " << i;
    }
  }
  EXPECT_EQ(lines, 267u) << "a checkout that changed the line ends?";
  EXPECT_EQ(expected.rfind("SCHEMA SFP_Plugin;\r\n", 0), 0u);
  EXPECT_EQ(expected.substr(expected.size() - 13), "END_SCHEMA;\r\n");
}

TEST_F(ModelTest, TagNamesAFileInTheTemporaryFolderHoldingTheModelText) {
  std::string tag;
  Result r = client().LoadModel(&tag, 1);
  ASSERT_EQ(r.code, 0) << r.message;
  const std::string path = PathOfTag(tag);
  ASSERT_FALSE(path.empty()) << tag;
  EXPECT_EQ(fs::path(path).filename().string().rfind("EXP", 0), 0u) << path;
  // Without its trailing separator: the Windows runtime does not look such a folder up.
  fs::path temporary = fs::temp_directory_path();
  if (!temporary.has_filename()) temporary = temporary.parent_path();
  EXPECT_TRUE(fs::equivalent(fs::path(path).parent_path(), temporary)) << path;
  EXPECT_EQ(ReadBytes(path), ExpectedModel());
}

TEST_F(ModelTest, EveryLoadOfTheProcessNamesTheOneFileWrittenOnce) {
  std::string first;
  ASSERT_EQ(client().LoadModel(&first, 1).code, 0);
  const std::string path = PathOfTag(first);
  ASSERT_TRUE(fs::exists(path));

  // Someone else deletes the file: later loads, on this driver or another, hand out the same
  // path and do not write it again. (Moved aside rather than deleted, and put back at the end,
  // since the file serves the whole test program.)
  const std::string aside = path + ".aside";
  fs::rename(path, aside);
  std::string again;
  ASSERT_EQ(client().LoadModel(&again, 1).code, 0);
  EXPECT_EQ(again, first);

  void* second = nullptr;
  Status made;
  exports().IndCreateDriverObject(&second, made.get());
  ASSERT_NE(second, nullptr);
  HostText tag;
  HostString* output = tag.get();
  Status loaded(99);
  exports().IndLoadModel(second, &output, 1, loaded.get());
  exports().IndDeleteDriverObject(second, 0);
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_EQ(tag.text(), first);
  EXPECT_FALSE(fs::exists(path)) << "the model file was written again";
  fs::rename(aside, path);
}

TEST_F(ModelTest, OtherFormsAndAMissingOutputAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    int32_t form;
    int32_t code;
  } const kCases[] = {{0, 61}, {2, 61}, {-1, 61}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.form);
    HostText tag("untouched");
    HostString* output = tag.get();
    Status st(99);
    exports().IndLoadModel(driver(), &output, c.form, st.get());
    EXPECT_EQ(st.code(), c.code);
    EXPECT_EQ(tag.text(), "untouched");
  }
  for (int32_t form : {1, 0}) {
    Status noAddress(99), noOutput(99);
    HostString* none = nullptr;
    exports().IndLoadModel(driver(), nullptr, form, noAddress.get());
    exports().IndLoadModel(driver(), &none, form, noOutput.get());
    EXPECT_EQ(noAddress.code(), 65) << form;
    EXPECT_EQ(noOutput.code(), 65) << form;
  }
  // None of these filled the name map.
  int32_t count = -1;
  ASSERT_EQ(client().CountInstances("name_map", &count).code, 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace vekhost
