// The fixture of whole-system tests: the driver library loaded through its exports, the host
// services resolved from the VekHost module, and one driver object per test.
//
// The library and the host module are loaded once per test program (as a host loads a plug-in
// once) and stay loaded until it ends. Each test gets IndDriverInit(mode 0) and a new driver
// object in SetUp; TearDown deletes the object and checks that the host's live counts are back
// where they were before it was made and that no block came back wrongly. So a test must give
// back what it holds (Reference, HostText, Status objects) before its body ends.
#ifndef VEKORV_TESTS_HOST_FIXTURE_H_
#define VEKORV_TESTS_HOST_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/client.h"
#include "host/services.h"

namespace vekhost {

// The counts of the host at this moment.
inline VekHostCounts HostCounts() {
  VekHostCounts c{};
  VekHostGetCounts(&c);
  return c;
}

// The folder that holds the driver library and VekHost: the working directory, in which the
// tests run in every build (also under wine).
inline std::string BinFolder() { return std::filesystem::current_path().string(); }

class HostFixture : public ::testing::Test {
 protected:
  struct Loaded {
    std::unique_ptr<Client> client;
    std::string error;  // why the library could not be loaded
  };
  static Loaded& Shared() {
    static Loaded loaded = [] {
      Loaded l;
      l.client = Client::Open(BinFolder(), &l.error);
      return l;
    }();
    return loaded;
  }
  // The process-wide client; null when the library could not be loaded.
  static Client* client_or_null() { return Shared().client.get(); }
  Client& client() { return *client_or_null(); }
  const DriverExports& exports() { return client().exports(); }
  // The driver handle of this test.
  void* driver() { return client().handle(); }

  void SetUp() override {
    ASSERT_NE(client_or_null(), nullptr) << Shared().error;
    Result init = client().Init(0);
    ASSERT_EQ(init.code, 0) << "IndDriverInit(mode 0) with VekHost";
    before_ = HostCounts();
    Result made = client().Create();
    ASSERT_EQ(made.code, 0) << made.message;
    ASSERT_NE(driver(), nullptr);
  }

  void TearDown() override {
    if (client_or_null() == nullptr) return;
    // A test that switched the services to another module puts VekHost back first, so the
    // driver gives back its strings to the host that made them.
    client().Init(0);
    client().Delete();
    ExpectCountsBack();
    VekHostFailNextCreations(0);
    VekHostFailNextNews(0);
  }

  // The live counts equal those before the driver was made, and nothing came back wrongly.
  void ExpectCountsBack() {
    VekHostCounts now = HostCounts();
    EXPECT_EQ(now.strings, before_.strings) << "string texts still alive";
    EXPECT_EQ(now.arrays, before_.arrays) << "arrays still alive";
    EXPECT_EQ(now.references, before_.references) << "references still alive";
    EXPECT_EQ(now.misuses, before_.misuses) << "blocks given back wrongly (see stderr)";
  }

  VekHostCounts before_{};
};

}  // namespace vekhost

#endif  // VEKORV_TESTS_HOST_FIXTURE_H_
