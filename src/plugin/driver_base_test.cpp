/*
 * Checks the default operations of ToDriverExDa through BareDriver, which overrides just the seven
 * abstract ones. The fixture installs the in-process host, creates the driver behind an interface
 * pointer and fills the status with code 99 and the message "host". Each test then calls defaults
 * and looks at which of code, message and outputs changed from these starting values.
 */
#include "plugin/driver_base.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/inprocess.h"
#include "host/services.h"
#include "plugin/host_services.h"
#include "plugin/status.h"

namespace DataCache {
namespace {

// A driver that replaces only the abstract operations, so every default shows.
class BareDriver : public ToDriverExDa {
 public:
  // The base constructor uses neither argument, so 0 and null will do.
  explicit BareDriver(bool* destroyed) : ToDriverExDa(0, nullptr), destroyed_(destroyed) {}
  ~BareDriver() override { *destroyed_ = true; }
  void Initialize(DriverStatus*) override {}
  void SetParameter(std::string&, DriverStatus*) override {}
  void LoadModel(HostString*, int32_t, DriverStatus*) override {}
  uint32_t DetermineSupportedFunctions(int32_t) override { return 1; }
  uint32_t IsInstanceIdValid(ToInstExIdDa*) override { return 1; }
  void GetValues(ToInstExIdDa*, TypedValueRecord*, DriverStatus*) override {}
  void CountValues(ToInstExIdDa*, std::string&, int32_t*, DriverStatus*) override {}

 private:
  bool* destroyed_;
};

class DriverBaseTest : public ::testing::Test {
 protected:
  // Runs before each test, so the code and message left by one test do not reach another.
  void SetUp() override {
    vekhost::InstallInProcessHost();
    driver_ = std::make_unique<BareDriver>(&destroyed_);
    // A message the host left, to see which defaults write one.
    SetStatus(&status_, 99, "host");
  }
  // The status is a plain record, so its message is cleared by hand.
  void TearDown() override { DaClearString(&status_.message); }
  std::string Message() const { return Text(&status_.message); }

  // Must stay declared before driver_: members are destroyed in reverse order, and the driver's
  // destructor still writes to this flag.
  bool destroyed_ = false;
  std::unique_ptr<ToDriverExDa> driver_;
  DriverStatus status_{};
};

// The defaults that answer with a code alone leave the host's message as it was.
TEST_F(DriverBaseTest, CodeOnlyDefaultsKeepTheMessage) {
  std::string s = "text";
  struct Case {
    const char* name;
    // The lambdas capture by reference, which holds because s, d and the fixture outlive the loop
    // that calls them.
    std::function<void()> call;
    int32_t code;
  };
  ToDriverExDa& d = *driver_;
  const Case cases[] = {
      {"SaveModel", [&] { d.SaveModel(1, 2, &status_); }, 61},
      {"CreateInstance", [&] { d.CreateInstance(1, s, s, 2, 3, &status_); }, 61},
      {"DeleteInstance", [&] { d.DeleteInstance(1, &status_); }, 61},
      {"SetValues", [&] { d.SetValues(1, 2, &status_); }, 61},
      {"SetChannelLength", [&] { d.SetChannelLength(1, s, 2, &status_); }, 61},
      {"InsertInChannel", [&] { d.InsertInChannel(1, s, 2, 3, &status_); }, 61},
      {"DeleteInChannel", [&] { d.DeleteInChannel(1, s, 2, 3, &status_); }, 61},
      {"SetLoggingParameters", [&] { d.SetLoggingParameters(s, &status_); }, 61},
      {"SetDefaults", [&] { d.SetDefaults(nullptr, 0, &status_); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset, the 61 of the previous case would hide a default that sets no code at
    // all.
    status_.code = 99;
    c.call();
    EXPECT_EQ(status_.code, c.code);
    // The message is not reset between cases, so a default that overwrote it would fail its own
    // case and those after it.
    EXPECT_EQ(Message(), "host");
    EXPECT_EQ(s, "text");
  }
}

TEST_F(DriverBaseTest, GetParameterEmptiesTheText) {
  std::string text = "<x/>";
  driver_->GetParameter(text, &status_);
  EXPECT_EQ(text, "");
  EXPECT_EQ(status_.code, 61);
  EXPECT_EQ(Message(), "host");
}

TEST_F(DriverBaseTest, InstanceListingDefaultsAskToBeImplemented) {
  std::string entity = "rootdir";
  std::string second;
  // Starts at 5 so that the 0 must come from the call; the same reset precedes InstancesGet.
  int32_t count = 5;
  driver_->InstancesCount(entity, second, 0, &count, &status_);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status_.code, 22);
  EXPECT_EQ(Message(), "Please implement InstancesCount.\n");

  count = 5;
  int32_t skipped = 77;
  uintptr_t refs[1] = {0};
  driver_->InstancesGet(entity, second, 0, 1, &skipped, refs, &count, &status_);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status_.code, 22);
  EXPECT_EQ(Message(), "Please implement InstancesGet.\n");
  EXPECT_EQ(refs[0], 0u);
}

TEST_F(DriverBaseTest, KeyDefaultsAnswer61WithTheirMessages) {
  std::string key = "old";
  driver_->GetPersistentInstanceKey(nullptr, key, &status_);
  EXPECT_EQ(key, "");
  EXPECT_EQ(status_.code, 61);
  EXPECT_EQ(Message(),
            "DC Plugin: This interface does not support the GetPersistentInstanceKey method!");

  // A marker address that is never dereferenced. Finding it again afterwards proves that the
  // default did not write the output, which a null start could not tell from a written null.
  ToInstExIdDa* out = reinterpret_cast<ToInstExIdDa*>(uintptr_t{0x40});
  std::string k = "key";
  driver_->GetInstanceByPersistentInstanceKey(k, &out, &status_);
  EXPECT_EQ(out, reinterpret_cast<ToInstExIdDa*>(uintptr_t{0x40}));
  EXPECT_EQ(status_.code, 61);
  EXPECT_EQ(Message(),
            "DC Plugin: This interface does not support the GetInstanceByPersistentInstanceKey "
            "method!");
}

TEST_F(DriverBaseTest, NoFilterOperationAndQuietDefaults) {
  // The default has no range check: a negative index gets the same 0 as the others.
  for (int32_t i : {0, 1, 7, 100, -1}) EXPECT_EQ(driver_->DetermineSupportedFilterOp(i), 0u);
  driver_->Refresh();
  driver_->SwitchLoggingOff(1, 2);
  EXPECT_EQ(status_.code, 99);
}

TEST_F(DriverBaseTest, DestructionThroughTheInterfaceReachesTheDriver) {
  // The pointer has the interface type, so the flag is set only because the base destructor is
  // virtual.
  driver_.reset();
  EXPECT_TRUE(destroyed_);
}

TEST_F(DriverBaseTest, DefaultsAcceptANullStatus) {
  std::string s;
  int32_t count = 3;
  driver_->InstancesCount(s, s, 0, &count, nullptr);
  // The count is written even though there is no status record to take the code.
  EXPECT_EQ(count, 0);
  driver_->SaveModel(0, 0, nullptr);
  driver_->GetPersistentInstanceKey(nullptr, s, nullptr);
}

}  // namespace
}  // namespace DataCache
