// The driver never writes: a whole walk of a sample tree (every instance, attribute and value,
// a key made and resolved for each instance, a Refresh, and a walk on a new driver object)
// leaves every file with its bytes, size and modification time, and adds no file or folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/host_fixture.h"
#include "tests/reliability_walk.h"
#include "tests/support/measurement_tree.h"
#include "tests/support/temp_dir.h"

namespace {

struct Entry {
  bool directory = false;
  uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  uint64_t checksum = 0;
  bool operator==(const Entry& o) const {
    return directory == o.directory && size == o.size && modified == o.modified &&
           checksum == o.checksum;
  }
};

// FNV-1a over the bytes of a file.
uint64_t Checksum(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    h ^= static_cast<unsigned char>(*it);
    h *= 1099511628211ull;
  }
  return h;
}

// Every file and folder below root, by path.
std::map<std::string, Entry> Snapshot(const std::string& root) {
  std::map<std::string, Entry> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    Entry x;
    x.directory = e.is_directory();
    x.modified = e.last_write_time();
    if (!x.directory) {
      x.size = e.file_size();
      x.checksum = Checksum(e.path());
    }
    all[e.path().string()] = x;
  }
  return all;
}

using ReliabilityReadOnlyTest = vekhost::HostFixture;

TEST_F(ReliabilityReadOnlyTest, AWholeWalkChangesNoFileAndAddsNone) {
  testsupport::TempDir dir;
  testsupport::MeasurementTree tree;
  ASSERT_TRUE(testsupport::MakeMeasurementTree(dir.path(), &tree));
  const std::map<std::string, Entry> before = Snapshot(dir.path());
  ASSERT_EQ(before.size(), tree.files.size() + 3) << "the files and the three folders";

  // The tree as a root folder and one header as a root file, so a measurement is reached twice.
  const std::string parameter = dir.path() + "|" + tree.headers.front();
  reliability::WalkResult first;
  {
    reliability::Walker walker(exports(), driver());
    first = walker.Walk(parameter);
  }
  EXPECT_EQ(first.entities, reliability::AllEntities()) << "the walk reaches every entity";
  EXPECT_GT(first.values, 0);
  EXPECT_TRUE(first.keyFaults.empty()) << first.keyFaults.front();
  client().Refresh();
  // And once more on a new driver object, after the first one has closed its files.
  client().Delete();
  ASSERT_EQ(client().Create().code, 0);
  reliability::WalkResult second;
  {
    reliability::Walker walker(exports(), driver());
    second = walker.Walk(parameter);
  }
  EXPECT_EQ(second.instances, first.instances);

  const std::map<std::string, Entry> after = Snapshot(dir.path());
  for (const auto& [path, entry] : before) {
    auto it = after.find(path);
    ASSERT_NE(it, after.end()) << path << " is gone";
    EXPECT_TRUE(it->second == entry) << path << " changed";
  }
  for (const auto& [path, entry] : after) EXPECT_NE(before.count(path), 0u) << path << " was added";
}

}  // namespace
