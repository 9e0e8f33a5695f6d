// What only a process of its own shows, through the loaded library: the name-map ids of the
// first model load, a load that finds no temporary folder and the next one that does, the model
// file gone once the library is unloaded, and a library loaded again starting afresh.
//
// This program must stay one of its own: any earlier model load in the process would move the
// ids and write the model file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/client.h"
#include "tests/model_expectation.h"
#include "tests/support/temp_dir.h"

namespace vekhost {
namespace {

namespace fs = std::filesystem;

// Where the system finds the user's temporary folder, for this process from now on.
void SetTemporaryFolder(const std::string& folder) {
#if defined(_WIN32)
  _putenv_s("TMP", folder.c_str());
  _putenv_s("TEMP", folder.c_str());
#else
  setenv("TMPDIR", folder.c_str(), 1);
#endif
}

std::unique_ptr<Client> OpenDriver() {
  std::string error;
  std::unique_ptr<Client> client = Client::Open(fs::current_path().string(), &error);
  EXPECT_NE(client, nullptr) << error;
  if (!client) return nullptr;
  EXPECT_EQ(client->Init(0).code, 0);
  EXPECT_EQ(client->Create().code, 0);
  return client;
}

// The ids of the first name_map instances and of the first entity's attributes.
void ExpectFirstIds(Client& client, uint32_t first) {
  std::vector<Reference> entities;
  ASSERT_EQ(client.GetInstances("name_map", 0, 2, &entities).code, 0);
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_EQ(entities[0].id(), first) << "dirabstract";
  EXPECT_EQ(entities[1].id(), first + 3) << "rootdir";
  Values attributes;
  ASSERT_EQ(client.GetValues(entities[0], "attribute_mapping", 1, 2, &attributes).code, 0);
  ASSERT_EQ(attributes.references.size(), 2u);
  EXPECT_EQ(attributes.references[0].id(), first + 1) << "dirabstract's id";
  EXPECT_EQ(attributes.references[1].id(), first + 2) << "dirabstract's name";
}

TEST(FreshProcess, FirstLoadsUnloadAndLoadingAgain) {
  testsupport::TempDir temporary;
  const std::string missing = temporary.Join("missing");
  std::string path;
  {
    std::unique_ptr<Client> client = OpenDriver();
    ASSERT_NE(client, nullptr);

    // No temporary folder to make the file in: an empty path, code 0, and the name map filled.
    SetTemporaryFolder(missing);
    std::string tag;
    ASSERT_EQ(client->LoadModel(&tag, 1).code, 0);
    EXPECT_EQ(tag, kStartTag + kEndTag);
    ExpectFirstIds(*client, 1);

    // The next load tries again and writes the whole file in the folder it now finds.
    SetTemporaryFolder(temporary.path());
    ASSERT_EQ(client->LoadModel(&tag, 1).code, 0);
    path = PathOfTag(tag);
    ASSERT_FALSE(path.empty()) << tag;
    EXPECT_TRUE(fs::equivalent(fs::path(path).parent_path(), temporary.path())) << path;
    EXPECT_EQ(fs::path(path).filename().string().rfind("EXP", 0), 0u) << path;
    EXPECT_EQ(ReadBytes(path), ExpectedModel());
    int32_t count = 0;
    ASSERT_EQ(client->CountInstances("name_map", &count).code, 0);
    EXPECT_EQ(count, 24);
    // The client unloads the library when it goes.
  }
  EXPECT_FALSE(fs::exists(path)) << "the model file outlived the library";

  // Loaded again, the library starts with its counters and its model file anew.
  std::unique_ptr<Client> client = OpenDriver();
  ASSERT_NE(client, nullptr);
  std::string tag;
  ASSERT_EQ(client->LoadModel(&tag, 1).code, 0);
  ExpectFirstIds(*client, 1);
  const std::string again = PathOfTag(tag);
  EXPECT_EQ(ReadBytes(again), ExpectedModel());
  client.reset();
  EXPECT_FALSE(fs::exists(again));
}

}  // namespace
}  // namespace vekhost
