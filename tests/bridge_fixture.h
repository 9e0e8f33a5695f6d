// Whole-system fixture for DAT files in the file system: measurements written by our own writer
// into a temporary tree, a driver whose root is that tree, and short ways to follow relations.
#ifndef VEKORV_TESTS_BRIDGE_FIXTURE_H_
#define VEKORV_TESTS_BRIDGE_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host_fixture.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace vekhost {

// What one channel of a written measurement holds.
struct ExpectedChannel {
  std::string name;
  bool implicit = false;
  std::vector<double> values;  // explicit channels
  double start = 0, increment = 0;
  int64_t length = 0;
};

// A measurement of every stored type in the CHANNEL layout, three REAL64 columns and a WORD16
// column in the BLOCK layout, an implicit channel, and two comments. Writes
// <title>.dat and its data files into folder (a relative folder of dir; "" for dir itself).
// With swapped, every stored value has its bytes in the reverse order, as the header says.
inline std::vector<ExpectedChannel> WriteEveryLayout(const testsupport::TempDir& dir,
                                                     const std::string& folder,
                                                     const std::string& title,
                                                     const std::string& headerTitle = "",
                                                     bool swapped = false) {
  using namespace testsupport;
  const std::string prefix = folder.empty() ? "" : folder + "/";
  if (!folder.empty()) dir.MakeDir(folder);
  const int n = 20;
  std::vector<ExpectedChannel> expected;
  DatHeader h;
  h.Global(1, "WIN").Global(101, headerTitle.empty() ? title : headerTitle);
  if (swapped) h.Global(112, "Low -> High");
  h.Global(102, "first comment").Global(106, "first note");
  h.Global(102, "second comment").Global(106, "second note");
  const int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10};
  for (int32_t type : types) {
    DataColumn column{type, {}, {}};
    for (int i = 0; i < n; ++i)
      column.values.push_back(i * 3 + 1 + (type >= 5 && type <= 7 ? 0.5 : 0));
    const std::string file = title + "_" + std::to_string(type) + ".bin";
    WriteDataFile(dir.Join(prefix + file), ChannelBytes(column, swapped));
    ExpectedChannel e{std::string("ch ") + DatTypeName(type), false, column.values, 0, 0, n};
    h.Channel(DatExplicitChannel({e.name, type, file, n}));
    expected.push_back(e);
  }
  std::vector<DataColumn> block{{7, {}, {}}, {7, {}, {}}, {7, {}, {}}, {3, {}, {}}};
  for (int i = 0; i < n; ++i) {
    block[0].values.push_back(i * 0.25);
    block[1].values.push_back(-i * 1.5);
    block[2].values.push_back(1e6 + i);
    block[3].values.push_back(60000 - i);
  }
  const std::string blockFile = title + "_block.bin";
  // Records of 32 bytes (6 of them padding), so every column starts at a multiple of its width.
  WriteDataFile(dir.Join(prefix + blockFile), BlockBytes(block, swapped, 6));
  const std::vector<int32_t> offsets = BlockColumnOffsets(block);
  const int record = 8 * 3 + 2 + 6;
  for (size_t c = 0; c < block.size(); ++c) {
    const int width = DatTypeWidth(block[c].type);
    DatFileChannel f;
    f.name = "block " + std::to_string(c);
    f.type = block[c].type;
    f.dataFile = blockFile;
    f.length = n;
    f.block = true;
    f.begin = offsets[c] / width + 1;
    f.strideValues = record / width;
    h.Channel(DatExplicitChannel(f));
    expected.push_back({f.name, false, block[c].values, 0, 0, n});
  }
  h.Channel(DatImplicitChannel("time", 50, 10.0, 0.5));
  expected.push_back({"time", true, {}, 10.0, 0.5, 50});
  h.Write(dir.Join(prefix + title + ".dat"));
  return expected;
}

class BridgeFixture : public HostFixture {
 protected:
  // Plain parameter text, then Initialize.
  void Configure(const std::string& parameter) {
    ASSERT_EQ(client().SetParameter(parameter).code, 0);
    ASSERT_EQ(client().Initialize().code, 0);
  }
  Reference Root(const std::string& entity = "rootdir", int32_t index = 0) {
    std::vector<Reference> roots;
    EXPECT_EQ(client().GetInstances(entity, index, 1, &roots).code, 0);
    if (roots.empty()) return Reference();
    return std::move(roots[0]);
  }
  // Every reference of a relation (count asked first).
  std::vector<Reference> All(const Reference& r, const std::string& attribute) {
    int32_t count = 0;
    EXPECT_EQ(client().CountValues(r, attribute, &count).code, 0) << attribute;
    Values v;
    if (count <= 0) return {};
    EXPECT_EQ(client().GetValues(r, attribute, 1, count, &v).code, 0) << attribute;
    return std::move(v.references);
  }
  // Entry i of a relation; empty when there is none.
  Reference Nth(const Reference& r, const std::string& attribute, size_t i) {
    std::vector<Reference> all = All(r, attribute);
    if (i >= all.size()) {
      ADD_FAILURE() << "no entry " << i << " in " << attribute << " of " << r.name();
      return Reference();
    }
    return std::move(all[i]);
  }
  // The first reference of a relation; empty when none came.
  Reference One(const Reference& r, const std::string& attribute, Result* result = nullptr) {
    Values v;
    Result got = client().GetValues(r, attribute, 1, 1, &v);
    if (result) *result = got;
    if (v.references.empty()) return Reference();
    return std::move(v.references[0]);
  }
  // The entry of a relation with that name.
  Reference Named(const Reference& r, const std::string& attribute, const std::string& name) {
    for (Reference& e : All(r, attribute))
      if (e.name() == name) return std::move(e);
    ADD_FAILURE() << "no " << name << " in " << attribute << " of " << r.name();
    return Reference();
  }
  std::string Text(const Reference& r, const std::string& attribute) {
    Values v;
    client().GetValues(r, attribute, 1, 1, &v);
    return v.strings.empty() ? "" : v.strings[0];
  }
  std::string Key(const Reference& r, Result* result = nullptr) {
    std::string key;
    Result got = client().GetPersistentKey(r, &key);
    if (result) *result = got;
    return key;
  }
  Reference Find(const std::string& key, Result* result = nullptr) {
    Reference found;
    Result got = client().GetInstanceByKey(key, &found);
    if (result) *result = got;
    return found;
  }

  testsupport::TempDir dir_;
};

}  // namespace vekhost

#endif  // VEKORV_TESTS_BRIDGE_FIXTURE_H_
