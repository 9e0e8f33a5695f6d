// The method ChannelScalingGet: for the key of a stored channel, the factor, offset, NoValue,
// raw NoValue flag and stored type its values were made with; nothing for any other key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fsdriver_fixture.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace vekhost {
namespace {

using testsupport::DataColumn;
using testsupport::DatChannelBlock;
using testsupport::DatExplicitChannel;
using testsupport::DatFileChannel;
using testsupport::DatHeader;
using testsupport::DatImplicitChannel;
using testsupport::TempDir;

class ChannelScalingTest : public FsDriverTest {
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
  std::string Scaling(const std::string& key) {
    return Call("ChannelScalingGet", "<instkey>" + key + "</instkey>");
  }
  static std::string Stored(const std::string& factor, const std::string& offset,
                            const std::string& noValue, int raw, const std::string& type) {
    return "<factor>" + factor + "</factor><offset>" + offset + "</offset><novalue>" + noValue +
           "</novalue><rawnovalue>" + std::to_string(raw) + "</rawnovalue><type>" + type +
           "</type>";
  }
  // A channel of `type` with four values in its own data file (written unless writeData is
  // false), and the extra header lines.
  DatChannelBlock StoredChannel(const std::string& name, int32_t type,
                                const std::vector<std::string>& lines, bool writeData = true) {
    DatFileChannel c;
    c.name = name;
    c.type = type;
    c.dataFile = name + ".bin";
    c.length = 4;
    DataColumn column;
    column.type = type;
    column.values = {1, 2, 3, 4};
    if (writeData) {
      EXPECT_TRUE(testsupport::WriteDataFile(dir_.Join(c.dataFile), ChannelBytes(column)));
    }
    DatChannelBlock block = DatExplicitChannel(c);
    for (const std::string& line : lines) block.Line(line);
    return block;
  }
  TempDir dir_;
};

TEST_F(ChannelScalingTest, StoredChannelsGiveTheirScalingNoValueAndType) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<std::string> lines;
    std::string answer;
  };
  // The header's NoValue (key 111) is every channel's NoValue unless key 254 gives its own.
  const std::vector<Case> cases = {
      {"Force",
       0,
       {"240,-5", "241,0.001", "254,-32768"},
       Stored("0.001", "-5", "-32768", 0, "INT16")},
      // Key 255: the NoValue is a stored value; numbers come back in their shortest exact form.
      {"Raw",
       3,
       {"241,0.1", "240,1E-7", "254,65535", "255,1"},
       Stored("0.1", "1e-07", "65535", 1, "WORD16")},
      {"Count", 2, {}, Stored("1", "0", "-999", 0, "WORD8")},
      {"Wide", 1, {"241,2.5", "255,0"}, Stored("2.5", "0", "-999", 0, "INT32")},
      {"Offset", 9, {"240,-2048", "254,4095"}, Stored("1", "-2048", "4095", 0, "TWOC12")},
      {"Speed", 7, {"241,3"}, Stored("3", "0", "-999", 0, "REAL64")},
  };
  DatHeader h;
  h.Global(1, "WINDOWS").Global(111, "-999");
  h.Channel(DatImplicitChannel("Time", 4, 0, 0.5));
  for (const Case& c : cases) h.Channel(StoredChannel(c.name, c.type, c.lines));
  h.Write(dir_.Join("run.dat"));
  Set(dir_.path());

  const std::vector<Reference> files = Below(Root("rootdir", 0), "files");
  ASSERT_EQ(files.size(), 1u);
  const Reference& file = files[0];
  const std::vector<Reference> matrices = Get(file, "measurements").references;
  ASSERT_EQ(matrices.size(), 1u);
  const Reference& matrix = matrices[0];
  const std::vector<Reference> channels = Get(matrix, "measurement_quantities", 1, 100).references;
  ASSERT_EQ(channels.size(), cases.size() + 1);
  // The implicit channel has no stored values: no answer.
  EXPECT_EQ(Scaling(KeyOf(channels[0])), Response("ChannelScalingGet", ""));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Scaling(KeyOf(channels[i + 1])), Response("ChannelScalingGet", cases[i].answer));
  }

  // Keys of other instances, of nothing and no key at all: no answer either.
  for (const std::string& key :
       {KeyOf(matrix), KeyOf(file), std::string("ZELChannel 99 \"/nowhere|gone.dat\" 1"),
        std::string("")}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Scaling(key), Response("ChannelScalingGet", ""));
  }
}

TEST_F(ChannelScalingTest, ARefreshedHeaderGivesItsNewScaling) {
  DatHeader h;
  h.Global(1, "WINDOWS").Channel(StoredChannel("Force", 0, {"241,0.5"}));
  h.Write(dir_.Join("run.dat"));
  Set(dir_.path());
  const std::vector<Reference> files = Below(Root("rootdir", 0), "files");
  ASSERT_EQ(files.size(), 1u);
  const std::vector<Reference> matrices = Get(files[0], "measurements").references;
  ASSERT_EQ(matrices.size(), 1u);
  const std::vector<Reference> channels = Get(matrices[0], "measurement_quantities").references;
  ASSERT_EQ(channels.size(), 1u);
  const std::string key = KeyOf(channels[0]);
  EXPECT_EQ(Scaling(key), Response("ChannelScalingGet",
                                   Stored("0.5", "0", "1.7976931348623157e+308", 0, "INT16")));

  DatHeader changed;
  // Only the header changes: the driver holds the data file open, which a platform may keep
  // from being rewritten.
  changed.Global(1, "WINDOWS").Channel(StoredChannel("Force", 0, {"241,0.25", "254,7"}, false));
  changed.Write(dir_.Join("run.dat"));
  client().Refresh();
  EXPECT_EQ(Scaling(key), Response("ChannelScalingGet", Stored("0.25", "0", "7", 0, "INT16")));
}

}  // namespace
}  // namespace vekhost
