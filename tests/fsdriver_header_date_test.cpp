// The method HeaderDateGet: the texts of keys 104, 105 and 110 as the header writes them, for
// the key of a measurement or of its file; nothing for any other key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/fsdriver_fixture.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace vekhost {
namespace {

using testsupport::DatHeader;
using testsupport::DatImplicitChannel;
using testsupport::TempDir;

class HeaderDateTest : public FsDriverTest {
 protected:
  void SetUp() override {
    FsDriverTest::SetUp();
    ASSERT_EQ(client().Initialize().code, 0);
  }
  std::string KeyOf(const Reference& r) {
    std::string key;
    EXPECT_EQ(client().GetPersistentKey(r, &key).code, 0);
    return key;
  }
  // The file instance of a name in the root folder.
  Reference FileNamed(const std::string& name) {
    for (Reference& f : Below(Root("rootdir", 0), "files"))
      if (f.name() == name) return std::move(f);
    ADD_FAILURE() << "no file " << name;
    return Reference();
  }
  std::string Dates(const std::string& key) {
    return Call("HeaderDateGet", "<instkey>" + key + "</instkey>");
  }
  std::string Answer(const std::string& date, const std::string& time, const std::string& format) {
    return Response("HeaderDateGet", "<date>" + date + "</date><time>" + time + "</time><format>" +
                                         format + "</format>");
  }
  TempDir dir_;
};

// A header with one implicit channel and the global lines given as (key, value).
std::string Header(const std::vector<std::pair<int, std::string>>& lines) {
  DatHeader h;
  h.Global(1, "WINDOWS").Global(101, "Run");
  for (const auto& [key, value] : lines) h.Global(key, value);
  h.Channel(DatImplicitChannel("Time", 10, 0, 0.5));
  return h.Text();
}

TEST_F(HeaderDateTest, TheHeadersOwnTextsForTheFileAndItsMeasurement) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"format.dat", Header({{104, "17.03.2021"}, {105, "12:34:56"}, {110, "dd.mm.yyyy hh:nn:ss"}}),
       Answer("17.03.2021", "12:34:56", "#dd.mm.yyyy hh:nn:ss")},
      // No key 110: the date value is made from an empty format, the texts stay as written.
      {"noformat.dat", Header({{104, "17.03.2021"}, {105, "12:34:56"}}),
       Answer("17.03.2021", "12:34:56", "")},
      // A format that does not match the text: still the texts as written.
      {"other.dat", Header({{104, "2021-03-17"}, {105, "12.34"}, {110, "dd.mm.yyyy"}}),
       Answer("2021-03-17", "12.34", "#dd.mm.yyyy")},
      // Key 110 without a value is the format "#".
      {"bare.dat", Header({{104, "17.03.2021"}, {110, ""}}), Answer("17.03.2021", "", "#")},
      {"none.dat", Header({}), Answer("", "", "")},
      // The header's words cannot end an element.
      {"escaped.dat", Header({{104, "<R&D> 17.03.2021"}, {105, "a>b"}}),
       Answer("&lt;R&amp;D&gt; 17.03.2021", "a&gt;b", "")},
      // A header that does not read: no answer.
      {"broken.dat", Header({{104, "17.03.2021"}, {112, "Middle"}}), Response("HeaderDateGet", "")},
  };
  for (const Case& c : cases) dir_.Write(c.name, c.bytes);
  Set(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reference file = FileNamed(c.name);
    // The file's key first: its driver is opened for the answer.
    EXPECT_EQ(Dates(KeyOf(file)), c.answer);
    const std::vector<Reference> matrices = Get(file, "measurements").references;
    if (matrices.size() == 1) {
      EXPECT_EQ(Dates(KeyOf(matrices[0])), c.answer);
    }
  }
}

TEST_F(HeaderDateTest, KeysOfOtherInstancesAndOfNothingHaveNoAnswer) {
  dir_.Write("run.dat", Header({{104, "17.03.2021"}}));
  dir_.Write("gone.dat", Header({{104, "18.03.2021"}}));
  dir_.MakeDir("sub");
  Set(dir_.path());
  const Reference root = Root("rootdir", 0);
  const Reference file = FileNamed("run.dat");
  const std::vector<Reference> matrices = Get(file, "measurements").references;
  ASSERT_EQ(matrices.size(), 1u);
  const std::vector<Reference> channels = Get(matrices[0], "measurement_quantities").references;
  ASSERT_EQ(channels.size(), 1u);
  const std::vector<Reference> dirs = Below(root, "children");
  ASSERT_EQ(dirs.size(), 1u);
  const std::string goneKey = KeyOf(FileNamed("gone.dat"));
  ASSERT_EQ(std::remove(dir_.Join("gone.dat").c_str()), 0);

  for (const std::string& key :
       {KeyOf(root), KeyOf(dirs[0]), KeyOf(channels[0]), goneKey,
        std::string("ZELMatrix 99 \"/nowhere|gone.dat\" 1"), std::string("")}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Dates(key), Response("HeaderDateGet", ""));
  }
  // A call without an argument, too.
  EXPECT_EQ(Call("HeaderDateGet"), Response("HeaderDateGet", ""));
}

TEST_F(HeaderDateTest, ARefreshedHeaderGivesItsNewTexts) {
  dir_.Write("run.dat", Header({{104, "17.03.2021"}}));
  Set(dir_.path());
  const Reference file = FileNamed("run.dat");
  const std::vector<Reference> matrices = Get(file, "measurements").references;
  ASSERT_EQ(matrices.size(), 1u);
  const std::string key = KeyOf(matrices[0]);
  EXPECT_EQ(Dates(key), Answer("17.03.2021", "", ""));
  dir_.Write("run.dat", Header({{104, "18.03.2021"}, {110, "dd.mm.yyyy"}}));
  client().Refresh();
  EXPECT_EQ(Dates(key), Answer("18.03.2021", "", "#dd.mm.yyyy"));
  EXPECT_EQ(Dates(KeyOf(file)), Answer("18.03.2021", "", "#dd.mm.yyyy"));
}

}  // namespace
}  // namespace vekhost
