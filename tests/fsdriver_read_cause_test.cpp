// The method ReadCauseGet: why a file's measurement cannot be read, told by line and key of the
// header or by the data file's path and the system's reason, while "measurements" still
// answers as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/fsdriver_fixture.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace vekhost {
namespace {

using testsupport::DatExplicitChannel;
using testsupport::DatFileChannel;
using testsupport::DatHeader;
using testsupport::DatImplicitChannel;
using testsupport::TempDir;

class ReadCauseTest : public FsDriverTest {
 protected:
  void SetUp() override {
    FsDriverTest::SetUp();
    ASSERT_EQ(client().Initialize().code, 0);
  }
  // The file instance of a name in the root folder, and its persistent key.
  std::string KeyOf(const std::string& name) {
    for (const Reference& f : Below(Root("rootdir", 0), "files")) {
      if (f.name() != name) continue;
      std::string key;
      EXPECT_EQ(client().GetPersistentKey(f, &key).code, 0) << name;
      return key;
    }
    ADD_FAILURE() << "no file " << name;
    return "";
  }
  std::string Cause(const std::string& key) {
    return Call("ReadCauseGet", "<instkey>" + key + "</instkey>");
  }
  std::string Answer(const std::string& cause) {
    return Response("ReadCauseGet", "<cause>" + cause + "</cause>");
  }
  TempDir dir_;
};

// Line 1 is the first line, line 2 "#BEGINGLOBALHEADER"; the channel block of this header
// begins on line 6.
DatHeader WithChannelLine(const std::string& line, const std::string& lineBreak = "\r\n") {
  DatHeader h;
  h.lineBreak = lineBreak;
  h.Global(1, "WINDOWS").Global(101, "Broken");
  h.Channel(DatImplicitChannel("Time", 10, 0, 0.5).Line(line));
  return h;
}

TEST_F(ReadCauseTest, HeadersThatDoNotReadNameTheLineAndTheKey) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string cause;  // after "<name>: "; empty: the measurement reads
  };
  DatHeader noTag;
  noTag.firstLine = "ZELWIN";
  DatHeader noEnd;
  noEnd.endGlobal = false;
  DatHeader badOrder;
  badOrder.Global(112, "Middle -> Out");
  // Key lines of the channel block follow on lines 7 to 11 (200, 210, 220, 240, 241).
  const std::vector<Case> cases = {
      {"good.dat", WithChannelLine("201,a channel").Text(), ""},
      {"type.dat", WithChannelLine("214,FLOAT").Text(), "line 12: key 214: unknown data type \"FLOAT\""},
      // Line feeds alone, and empty lines counted as lines.
      {"lf.dat", WithChannelLine("\n\n214,  FLOAT ", "\n").Text(),
       "line 14: key 214: unknown data type \"FLOAT\""},
      {"length.dat", WithChannelLine("220,many").Text(), "line 12: key 220: invalid number \"many\""},
      {"kind.dat", WithChannelLine("210,SOMETIMES").Text(),
       "line 12: key 210: unknown channel kind \"SOMETIMES\""},
      // The cause is escaped as every answer text is.
      {"escaped.dat", WithChannelLine("214,<R&D>").Text(),
       "line 12: key 214: unknown data type \"&lt;R&amp;D&gt;\""},
      {"order.dat", badOrder.Text(), "line 3: key 112: unknown byte order \"Middle -&gt; Out\""},
      {"tag.dat", noTag.Text(), "line 1: no \"ZELEXTENDED\""},
      {"noend.dat", noEnd.Text(), "no \"#ENDGLOBALHEADER\" line"},
      {"empty.dat", "", "the file is empty"},
      {"blank.dat", "\r\n\r\n", "the file holds no line"},
      {"spaces.dat", "\r\n \r\n", "line 2: no \"ZELEXTENDED\""},
  };
  for (const Case& c : cases) dir_.Write(c.name, c.bytes);
  Set(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = KeyOf(c.name);
    EXPECT_EQ(Cause(key), Answer(c.cause.empty() ? "" : std::string(c.name) + ": " + c.cause));
  }
}

TEST_F(ReadCauseTest, AMissingDataFileNamesItsPathAndTheSystemsReason) {
  DatFileChannel channel;
  channel.name = "Speed";
  channel.dataFile = "run.r64";
  channel.length = 100;
  DatHeader h;
  h.Global(1, "WINDOWS").Channel(DatExplicitChannel(channel));
  h.Write(dir_.Join("run.dat"));
  Set(dir_.path());
  const std::string key = KeyOf("run.dat");

  // "measurements" answers as it always has.
  std::vector<Reference> files = Below(Root("rootdir", 0), "files");
  ASSERT_EQ(files.size(), 1u);
  const Reference& file = files[0];
  Result result;
  Get(file, "measurements", 1, 1, &result);
  EXPECT_EQ(result.code, 62);
  EXPECT_EQ(result.message, "ORV ERROR: Unable to create ZelDriv interface.");

  const std::string named = "run.dat: data file " + dir_.Join("run.r64") + ": ";
  const std::string answer = Cause(key);
  if (platform::kSeparator == '/') {
    EXPECT_EQ(answer, Answer(named + "No such file or directory"));
  } else {
    // The system's own words differ between systems: some words after the path.
    const std::string head = "<method><ReadCauseGetresponse><cause>" + named;
    EXPECT_EQ(answer.substr(0, head.size()), head) << answer;
    EXPECT_GT(answer.size(), Answer(named).size()) << answer;
  }

  // Once the data file is there, the measurement reads and the cause is empty.
  dir_.Write("run.r64", std::string(800, '\0'));
  EXPECT_EQ(Cause(key), Answer(""));
  EXPECT_EQ(Get(file, "measurements", 1, 1, &result).references.size(), 1u);
  EXPECT_EQ(result.code, 0);
}

TEST_F(ReadCauseTest, KeysOfNoDatFileHaveNoCause) {
  dir_.Write("notes.txt", "no header");
  dir_.MakeDir("sub");
  Set(dir_.path() + "|FileWldCrd<*.dat;*.txt>");
  EXPECT_EQ(Cause(KeyOf("notes.txt")), Answer(""));
  std::string key;
  ASSERT_EQ(client().GetPersistentKey(Below(Root("rootdir", 0), "children")[0], &key).code, 0);
  EXPECT_EQ(Cause(key), Answer(""));
  EXPECT_EQ(Cause("file 99 \"/nowhere|gone.dat\""), Answer(""));
  EXPECT_EQ(Cause(""), Answer(""));
}

}  // namespace
}  // namespace vekhost
