// The DAT driver registry: opening a driver for a file instance once, the failures of an open,
// the defaults a new driver gets, and the routing of ids to drivers.
#include "fstree/zel_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "host/inprocess.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using DataCache::Host;
using DataCache::OwnStatus;

// Each test starts with a fresh registry and one readable header, run.DAT, in a temporary folder.
// registry_ is declared after dir_, so it is destroyed first, while dir_ still exists.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vekhost::InstallInProcessHost();
    testsupport::DatHeader h;
    h.Global(1, "WIN").Global(101, "title");
    h.Channel(testsupport::DatImplicitChannel("t", 10, 0, 1));
    header_ = h.Write(dir_.Join("run.DAT"));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // path.
    ASSERT_FALSE(header_.empty());
  }
  ToOrvZelDriv* Open(const std::string& path, uint32_t fileId, OwnStatus* status,
                     TypedValueRecord* defaults = nullptr, int32_t number = 0) {
    return registry_.OpenZelDriv(0, path, fileId, defaults, number, status->get());
  }

  testsupport::TempDir dir_;
  std::string header_;
  ToOrvZelDrivRegistry registry_;
};

// Two opens with the same path and file instance must give the same driver pointer, and 7 must
// then find that driver both as an id and as a file instance.
TEST_F(RegistryTest, OpensOnceForAFileInstanceAndRoutesItsIds) {
  OwnStatus status;
  ToOrvZelDriv* driver = Open(header_, 7, &status);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(status.code(), 0);
  OwnStatus again;
  EXPECT_EQ(Open(header_, 7, &again), driver);
  EXPECT_EQ(registry_.DriverOfId(7), driver);
  EXPECT_EQ(registry_.DriverOfFile(7), driver);
  EXPECT_EQ(registry_.FileIdOfDriver(driver), 7u);

  // The same header under another file instance gets a driver of its own.
  OwnStatus other;
  ToOrvZelDriv* second = Open(header_, 8, &other);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, driver);

  // An id the driver issued is routed to it, but never the id of another file instance.
  OwnStatus made;
  ToInstExIdDa* r = Host().CreateToInstExIdDa("x", 1000, "ZELChannel", made.get());
  EXPECT_EQ(registry_.RegisterZelInstance(r, driver), r);
  EXPECT_EQ(registry_.DriverOfId(1000), driver);
  // The reference now carries 8, the file instance of the second driver. Registering it for the
  // first driver must not take that file away from the second.
  r->id = 8;
  registry_.RegisterZelInstance(r, driver);
  EXPECT_EQ(registry_.DriverOfFile(8), second);
  EXPECT_EQ(registry_.RegisterZelInstance(nullptr, driver), nullptr);
  Host().DeleteToInstExIdDa(r);

  EXPECT_EQ(registry_.DriverOfId(9), nullptr);
  // This driver was not opened through the registry, so it has no file instance, and neither has a
  // null driver.
  ToOrvZelDriv stranger(0, nullptr);
  EXPECT_EQ(registry_.FileIdOfDriver(&stranger), ToOrvZelDrivRegistry::kNoFile);
  EXPECT_EQ(registry_.FileIdOfDriver(nullptr), 0xFFFFFFFFu);
}

TEST_F(RegistryTest, FailedOpensAreReportedAndNotRemembered) {
  const std::string text = dir_.Write("notes.txt", "x");
  const std::string broken = dir_.Write("broken.dat", "no header at all\r\n");
  // Code 157 is expected where the path does not end in .dat, and the old message must then
  // survive. Code 62 is expected for a .dat path with no readable header, and it brings its own
  // message.
  const struct {
    std::string path;
    int32_t code;
    const char* message;
  } cases[] = {
      {text, 157, "before"},
      {dir_.Join("missing.dat"), 62, "ORV ERROR: Unable to Initialize OrvToZelDriv interface."},
      {broken, 62, "ORV ERROR: Unable to Initialize OrvToZelDriv interface."},
      {"", 157, "before"},
  };
  // The cases take the ids 20 to 23 in order, so the broken file is tried under 22. The reopening
  // at the end uses that same id and depends on the order of the table.
  uint32_t fileId = 20;
  for (const auto& c : cases) {
    OwnStatus status;
    // The status starts as a success with a known text, which shows whether an open changed the
    // code, the message or both.
    DataCache::SetStatus(status.get(), 0, "before");
    EXPECT_EQ(Open(c.path, fileId, &status), nullptr) << c.path;
    EXPECT_EQ(status.code(), c.code) << c.path;
    EXPECT_EQ(DataCache::Text(&status.get()->message), c.message) << c.path;
    EXPECT_EQ(registry_.DriverOfId(fileId), nullptr) << c.path;
    ++fileId;
  }
  // Mended on the disk, the broken file opens on the next try.
  testsupport::DatHeader h;
  h.Global(1, "WIN").Channel(testsupport::DatImplicitChannel("t", 3, 0, 1));
  h.Write(broken);
  OwnStatus status;
  EXPECT_NE(Open(broken, 22, &status), nullptr);
  EXPECT_EQ(status.code(), 0);
}

TEST_F(RegistryTest, NewDriverGetsTheDefaultsAndExactlyThePath) {
  DataCache::ToTypedValue novalue("NOVALUE", 1, 1);
  novalue.SetDouble(-1.5);
  DataCache::ToTypedValue other("OTHER", 1, 1);
  other.SetDouble(7);
  // NOVALUE stands second, after an unrelated value, so a driver that simply took the first record
  // would end with 7 instead of -1.5.
  TypedValueRecord records[2] = {*other.record(), *novalue.record()};
  OwnStatus status;
  ToOrvZelDriv* driver = Open(header_, 3, &status, records, 2);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->undefined(), -1.5);
  EXPECT_EQ(driver->fileName(), header_);

#if !defined(_WIN32)
  // "<", ">" and "&" stand in Linux names; the driver reads exactly that path.
  testsupport::DatHeader h;
  h.Global(1, "WIN").Channel(testsupport::DatImplicitChannel("t", 3, 0, 1));
  uint32_t fileId = 40;
  // One name holds the very tag that ZelFileParameter writes, one holds an already escaped
  // "&amp;", and one begins with a bracket. Unescaping once too often would turn x&amp;y.dat into
  // x&y.dat, which is another file.
  for (const char* name : {"a<filename>b.dat", "x&amp;y.dat", "<z>.dat"}) {
    const std::string odd = h.Write(dir_.Join(name));
    OwnStatus opened;
    ToOrvZelDriv* d = Open(odd, fileId++, &opened);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(d->fileName(), odd);
  }
#endif
}

TEST(ZelFileParameter, EscapesMarkup) {
  EXPECT_EQ(ZelFileParameter("C:\\a&b\\<c>.dat"),
            "<filename>C:\\a&amp;b\\&lt;c&gt;.dat</filename>");
}

}  // namespace
