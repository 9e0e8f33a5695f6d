// Where a header may find its data files: beside or below its own folder, and only in regular
// files. A name in key 211 that climbs out of the folder, or one that the system opens as a
// device, is a data file that is not there: the header is refused with the code of a missing
// data file, and no byte of another file ever arrives as a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/bridge_fixture.h"

namespace vekhost {
namespace {

using testsupport::DatExplicitChannel;
using testsupport::DatFileChannel;
using testsupport::DatHeader;

// The bytes of the file outside the measurement's folder: no value a test reads may equal one
// of them, whatever the name.
constexpr char kSecret[] = "top secret bytes";
constexpr int kSecretLength = sizeof kSecret - 1;

class DataFileBounds : public BridgeFixture {
 protected:
  // dir_/secret.txt outside the folder dir_/m, and dir_/m/sub/inside.bin below it, both of
  // kSecretLength bytes.
  void SetUp() override {
    BridgeFixture::SetUp();
    dir_.Write("secret.txt", kSecret);
    dir_.Write("m/sub/inside.bin", std::string(kSecretLength, '\x07'));
    dir_.Write("m/beside.bin", std::string(kSecretLength, '\x09'));
  }

  // Writes a new header m/runN.dat with one WORD8 channel whose key 211 is dataFile, opens the
  // folder m as the root and asks the file's measurement. The values of the channel when it
  // opens. Each call has a header of its own, so each opens a DAT driver of its own.
  std::vector<double> ValuesThrough(const std::string& dataFile, Result* opened) {
    const std::string title = "run" + std::to_string(headers_++);
    DatHeader h;
    h.Global(1, "WIN").Global(101, "bounds");
    DatFileChannel c;
    c.name = "bytes";
    c.type = 2;  // WORD8: every byte of the named file is one value
    c.dataFile = dataFile;
    c.length = kSecretLength;
    h.Channel(DatExplicitChannel(c));
    h.Write(dir_.Join("m/" + title + ".dat"));
    if (headers_ == 1) Configure(dir_.Join("m"));
    Reference root = Root();
    Reference file = Named(root, "files", title + ".dat");
    Reference matrix = One(file, "measurements", opened);
    if (!matrix) return {};
    Reference channel = One(matrix, "measurement_quantities");
    Reference column = One(channel, "local_columns");
    Reference sequence = One(column, "values");
    Values v;
    EXPECT_EQ(client().GetValues(sequence, "values", 1, kSecretLength, &v).code, 0) << dataFile;
    return v.reals;
  }

  int headers_ = 0;
};

std::vector<double> BytesOf(const std::string& text) {
  std::vector<double> out;
  for (unsigned char c : text) out.push_back(c);
  return out;
}

TEST_F(DataFileBounds, NamesBesideAndBelowTheHeaderRead) {
  for (const auto& [name, byte] : std::vector<std::pair<std::string, char>>{
           {"beside.bin", '\x09'},
           {"sub/inside.bin", '\x07'},
           {"./sub/inside.bin", '\x07'},
           {"old\\folder\\beside.bin", '\x09'},  // folders written with "\" are dropped
       }) {
    Result opened;
    EXPECT_EQ(ValuesThrough(name, &opened), BytesOf(std::string(kSecretLength, byte))) << name;
    EXPECT_EQ(opened.code, 0) << name;
  }
}

TEST_F(DataFileBounds, NamesThatClimbOutOfTheFolderAreMissingDataFiles) {
  std::string absolute = dir_.Join("secret.txt");
  // Written with "/" so that the key does not drop the folders of a Windows path.
  for (char& c : absolute)
    if (c == '\\') c = '/';
  for (const std::string& name : {
           std::string("../secret.txt"),
           std::string("sub/../../secret.txt"),
           std::string("./../secret.txt"),
           std::string("sub/inside.bin/../../../secret.txt"),
           std::string("../m/../secret.txt"),
           std::string(".. /secret.txt"),  // Windows drops the blank: ".." again
           std::string("... /../secret.txt"),
           std::string("sub/.."),
           absolute,
       }) {
    Result opened;
    const std::vector<double> values = ValuesThrough(name, &opened);
    EXPECT_TRUE(values.empty()) << name;
    EXPECT_NE(values, BytesOf(kSecret)) << name;
    EXPECT_EQ(opened.code, 62) << name;
    EXPECT_EQ(opened.message, "ORV ERROR: Unable to create ZelDriv interface.") << name;
  }
}

// Windows opens these names as devices in any folder; a serial port may block its reader.
TEST_F(DataFileBounds, DevicesAreMissingDataFiles) {
  if (platform::kSeparator != '\\') GTEST_SKIP() << "device names are Windows names";
  for (const char* name :
       {"NUL", "nul", "AUX", "CON", "COM1", "LPT1", "sub/NUL", "NUL.bin", "prn"}) {
    Result opened;
    EXPECT_TRUE(ValuesThrough(name, &opened).empty()) << name;
    EXPECT_EQ(opened.code, 62) << name;
  }
}

}  // namespace
}  // namespace vekhost
