// Keys of file-system instances made and resolved against a small in-memory driver that answers
// the public operations as the file-system driver does.
#include "fstree/key_maker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/inprocess.h"
#include "host/services.h"
#include "platform/platform.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"

namespace {

using DataCache::Host;
using DataCache::ToTypedValue;

struct FakeNode {
  std::string name;
  std::string entity;
  std::string fullpath;
  bool directory = true;
  uint32_t parent = 0;
  std::vector<uint32_t> children;
  std::vector<uint32_t> files;
};

// A tree of roots, directories and files, answering counts, root lists and the attributes
// "name", "fullpath", "attributes", "parent", "children" and "files".
class FakeTree : public DataCache::ToDriverExDa {
 public:
  FakeTree() : ToDriverExDa(0, nullptr) {}

  uint32_t Add(const std::string& name, const std::string& entity, const std::string& fullpath,
               uint32_t parent = 0) {
    const uint32_t id = next_++;
    FakeNode node{name, entity, fullpath, entity == "dir" || entity == "rootdir", parent, {}, {}};
    nodes_[id] = node;
    if (parent != 0)
      (node.directory ? nodes_[parent].children : nodes_[parent].files).push_back(id);
    else
      roots_[entity].push_back(id);
    return id;
  }
  void SetNextId(uint32_t id) { next_ = id; }
  ToInstExIdDa* Reference(uint32_t id) {
    DataCache::OwnStatus status;
    return Host().CreateToInstExIdDa(nodes_[id].name.c_str(), id, nodes_[id].entity.c_str(),
                                     status.get());
  }

  void Initialize(DriverStatus*) override {}
  void SetParameter(std::string&, DriverStatus*) override {}
  void LoadModel(HostString*, int32_t, DriverStatus*) override {}
  uint32_t DetermineSupportedFunctions(int32_t) override { return 0; }
  uint32_t IsInstanceIdValid(ToInstExIdDa*) override { return 1; }

  void InstancesCount(std::string& entity, std::string&, int32_t, int32_t* count,
                      DriverStatus* status) override {
    *count = static_cast<int32_t>(roots_[entity].size());
    DataCache::SetCode(status, 0);
  }
  void InstancesGet(std::string& entity, std::string&, int32_t skip, int32_t max, int32_t* skipped,
                    uintptr_t* refs, int32_t* count, DriverStatus* status) override {
    *skipped = 0;
    *count = 0;
    const std::vector<uint32_t>& roots = roots_[entity];
    for (int32_t i = skip; i < static_cast<int32_t>(roots.size()) && *count < max; ++i)
      refs[(*count)++] = reinterpret_cast<uintptr_t>(Reference(roots[i]));
    DataCache::SetCode(status, 0);
  }
  void CountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                   DriverStatus* status) override {
    FakeNode& node = nodes_[reference->id];
    *count = attribute == "children" ? static_cast<int32_t>(node.children.size())
             : attribute == "files"  ? static_cast<int32_t>(node.files.size())
                                     : 1;
    DataCache::SetCode(status, 0);
  }
  void GetValues(ToInstExIdDa* reference, TypedValueRecord* record, DriverStatus* status) override {
    ToTypedValue& request = ToTypedValue::Of(record);
    const std::string attribute = request.name();
    ++asked_[attribute];
    DataCache::SetCode(status, 0);
    auto it = nodes_.find(reference->id);
    if (it == nodes_.end()) return DataCache::SetCode(status, 150);
    FakeNode& node = it->second;
    if (attribute == "name") return request.SetString(node.name);
    if (attribute == "fullpath") return request.SetString(node.fullpath);
    if (attribute == "attributes")
      return request.SetString(node.directory ? "d-------" : "-a------");
    if (attribute == "parent") {
      if (node.parent != 0) request.SetReference(Reference(node.parent));
      return;
    }
    if (attribute == "children" || attribute == "files") {
      std::vector<ToInstExIdDa*> refs;
      for (uint32_t id : attribute == "children" ? node.children : node.files)
        if (static_cast<int32_t>(refs.size()) < request.requested()) refs.push_back(Reference(id));
      return request.SetReferences(refs.data(), static_cast<int32_t>(refs.size()));
    }
  }

  std::map<std::string, int> asked_;

 private:
  uint32_t next_ = 1;
  std::map<uint32_t, FakeNode> nodes_;
  std::map<std::string, std::vector<uint32_t>> roots_;
};

int64_t LiveReferences() {
  VekHostCounts counts{};
  VekHostGetCounts(&counts);
  return counts.references;
}

class KeyMakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vekhost::InstallInProcessHost();
    data_ = tree_.Add("Data", "rootdir", "C:\\data");
    sub_ = tree_.Add("sub", "dir", "C:\\data\\sub", data_);
    deep_ = tree_.Add("deep dir", "dir", "C:\\data\\sub\\deep dir", sub_);
    inSub_ = tree_.Add("a.dat", "file", "C:\\data\\sub\\a.dat", sub_);
    inDeep_ = tree_.Add("a.dat", "file", "C:\\data\\sub\\deep dir\\a.dat", deep_);
    inRoot_ = tree_.Add("run 1.dat", "file", "C:\\data\\run 1.dat", data_);
    rootFile_ = tree_.Add("x.dat", "rootfile", "C:\\x.dat");
    live_ = LiveReferences();
  }
  void TearDown() override { EXPECT_EQ(LiveReferences(), live_) << "references left behind"; }

  std::string KeyOf(uint32_t id) {
    ToInstExIdDa* reference = tree_.Reference(id);
    std::string key = keys_.MakeKey(reference);
    Host().DeleteToInstExIdDa(reference);
    return key;
  }
  // The id of the instance a key resolves to; 0 for none.
  uint32_t Resolve(const std::string& key) {
    ToInstExIdDa* found = keys_.FindInstance(key);
    if (found == nullptr) return 0;
    const uint32_t id = found->id;
    Host().DeleteToInstExIdDa(found);
    return id;
  }

  FakeTree tree_;
  ToOrvKeyMaker keys_{&tree_, nullptr};
  uint32_t data_ = 0, sub_ = 0, deep_ = 0, inSub_ = 0, inDeep_ = 0, inRoot_ = 0, rootFile_ = 0;
  int64_t live_ = 0;
};

TEST_F(KeyMakerTest, KeysNameThePathFromTheRoot) {
  const struct {
    uint32_t id;
    const char* key;
  } cases[] = {
      {data_, "rootdir 1 \"C:\\data|\""},
      {sub_, "dir 2 \"C:\\data|sub\\\""},
      {deep_, "dir 3 \"C:\\data|sub\\deep dir\\\""},
      {inSub_, "file 4 \"C:\\data|sub\\a.dat\""},
      {inDeep_, "file 5 \"C:\\data|sub\\deep dir\\a.dat\""},
      {inRoot_, "file 6 \"C:\\data|run 1.dat\""},
      {rootFile_, "rootfile 7 \"C:\\x.dat\""},
  };
  for (const auto& c : cases) {
    const uint32_t id = c.id;
    const std::string key = KeyOf(id);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(Resolve(key), id) << key;
  }
  // Same-named files in two directories have two keys.
  EXPECT_NE(KeyOf(inSub_), KeyOf(inDeep_));
}

TEST_F(KeyMakerTest, IdAboveTheSignedRangePrintsNegativeAndIsNotRead) {
  tree_.SetNextId(0xFFFFFFFEu);
  const uint32_t high = tree_.Add("high.dat", "file", "C:\\data\\high.dat", data_);
  EXPECT_EQ(KeyOf(high), "file -2 \"C:\\data|high.dat\"");
  EXPECT_EQ(Resolve("file 999999999999 \"C:\\data|high.dat\""), high);
}

TEST_F(KeyMakerTest, NoKeyForAnotherEntityOrANameThatCannotStandInAKey) {
  DataCache::OwnStatus status;
  ToInstExIdDa* other = Host().CreateToInstExIdDa("x", data_, "double_sequence", status.get());
  EXPECT_EQ(keys_.MakeKey(other), "");
  Host().DeleteToInstExIdDa(other);
  EXPECT_EQ(keys_.MakeKey(nullptr), "");
  // A reference whose path cannot be read (an id the tree never issued) makes no key either:
  // a key without its path could never be resolved.
  ToInstExIdDa* unknown = Host().CreateToInstExIdDa("a.dat", 0x7FFFFFF0u, "file", status.get());
  EXPECT_EQ(keys_.MakeKey(unknown), "");
  Host().DeleteToInstExIdDa(unknown);

  for (const char* name : {"a\"b.dat", "a|b.dat", "a\\b.dat"}) {
    const uint32_t odd = tree_.Add(name, "file", std::string("C:\\data\\") + name, data_);
    EXPECT_EQ(KeyOf(odd), "") << name;
  }
  const uint32_t oddRoot = tree_.Add("odd", "rootdir", "C:\\a|b");
  EXPECT_EQ(KeyOf(oddRoot), "");
  // A name that cannot stand in a key anywhere on the path refuses the key of what lies below.
  const uint32_t oddDir = tree_.Add("q\"d", "dir", "C:\\data\\q\"d", data_);
  const uint32_t below = tree_.Add("b.dat", "file", "C:\\data\\q\"d\\b.dat", oddDir);
  EXPECT_EQ(KeyOf(below), "");
}

TEST_F(KeyMakerTest, KeysThatNameNothingOfTheTreeDoNotResolve) {
  const char* keys[] = {
      "file 4 \"C:\\data|sub\\..\\run 1.dat\"",  // ".." is never one of the listed names
      "file 4 \"C:\\data|..\\x.dat\"",
      "file 4 \"C:\\data|.\\run 1.dat\"",
      "file 4 \"C:\\data|\\sub\\a.dat\"",  // a path from the top of a drive
      "file 4 \"C:\\data|sub/a.dat\"",
      "file 4 \"C:\\data|sub\\a.dat|x\"",           // a second root mark
      "file 4 \"C:\\other|sub\\a.dat\"",            // no root of that path
      "file 4 \"C:\\data|sub\\A.DAT\"",             // names compare exactly
      "File 4 \"C:\\data|sub\\a.dat\"",             // the entity too
      "file 4 \"C:\\data|sub\\a.dat",               // no closing quote
      "file 4 C:\\data|sub\\a.dat",                 // no quotes at all
      "file 4 \"C:\\data|sub\\a.dat\" 4294967296",  // a number beyond 32 bits
      "file 4 \"C:\\data|sub\\a.dat\" 3x",
      "file 4 \"\"",
      "file 4 \"|sub\\a.dat\"",
      "submatrix 9 \"C:\\data|sub\\a.dat\"",
      "localcolumn 9 \"C:\\data|sub\\a.dat\"",
      "ZELChannel 9 \"C:\\data|sub\\a.dat\" 1",  // no measurement without a DAT driver
      "",
      "\"",
  };
  for (const char* key : keys) EXPECT_EQ(Resolve(key), 0u) << key;
  // The root as the disk does not spell it: the same folder under Windows, another on Linux.
  EXPECT_EQ(Resolve("file 4 \"C:\\DATA|sub\\a.dat\""), platform::kSeparator == '\\' ? inSub_ : 0u);
  EXPECT_EQ(Resolve("file 4 \"c:\\Data|sub\\a.dat\""), platform::kSeparator == '\\' ? inSub_ : 0u);
}

TEST_F(KeyMakerTest, ReadsTheQuotedPathAndTheNumberAfterIt) {
  EXPECT_EQ(Resolve("file 4 \"C:\\data|run 1.dat\"   "), inRoot_);
  EXPECT_EQ(Resolve("file 4 \"C:\\data|sub\\a.dat\"\t 17"), inSub_);
  EXPECT_EQ(Resolve("dir 0 \"C:\\data|sub\\deep dir\""), deep_);      // without the final "\"
  EXPECT_EQ(Resolve("dir 0 \"C:\\data|sub\\\\deep dir\\\""), deep_);  // empty names drop
  // The kind follows what the path leads to, whatever the key's file-system entity says.
  EXPECT_EQ(Resolve("file 0 \"C:\\data|sub\""), sub_);
}

TEST_F(KeyMakerTest, ScratchReferencesAreGivenBackOnEveryWayOut) {
  // Failing late (a missing last name after a full walk) and succeeding, many times.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Resolve("file 0 \"C:\\data|sub\\deep dir\\missing.dat\""), 0u);
    EXPECT_EQ(Resolve("file 0 \"C:\\data|sub\\deep dir\\a.dat\""), inDeep_);
    EXPECT_FALSE(KeyOf(inDeep_).empty());
  }
  // TearDown checks that nothing but what was deleted here was made.
  ToInstExIdDa* kept = keys_.FindInstance("file 0 \"C:\\data|sub\\a.dat\"");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(LiveReferences(), live_ + 1);
  Host().DeleteToInstExIdDa(kept);
}

TEST(ParseKey, Fields) {
  const struct {
    const char* key;
    bool ok;
    const char* entity;
    uint32_t id;
    const char* path;
    uint32_t number;
  } cases[] = {
      {"ZELChannel 17 \"C:\\d|a b.dat\" 3", true, "ZELChannel", 17, "C:\\d|a b.dat", 3},
      {"ZELMatrix\t17\t\"p\"", true, "ZELMatrix", 17, "p", 0},
      {"  e 4294967295 \"p\"  12  ", true, "e", 4294967295u, "p", 12},
      {"e 4294967296 \"p\"", false, "", 0, "", 0},
      {"e 1 \"p\" 4294967296", false, "", 0, "", 0},
      {"e \"p\" 1", false, "", 0, "", 0},
      {"e 1", false, "", 0, "", 0},
      {"e 1 \"\"", false, "", 0, "", 0},
      {"e 1 \"p", false, "", 0, "", 0},
      {"e -1 \"p\"", false, "", 0, "", 0},
  };
  for (const auto& c : cases) {
    ToOrvKeyFields f;
    ASSERT_EQ(ToOrvKeyMaker::ParseKey(c.key, &f), c.ok) << c.key;
    if (!c.ok) continue;
    EXPECT_EQ(f.entity, c.entity) << c.key;
    EXPECT_EQ(f.id, c.id) << c.key;
    EXPECT_EQ(f.path, c.path) << c.key;
    EXPECT_EQ(f.number, c.number) << c.key;
  }
}

}  // namespace
