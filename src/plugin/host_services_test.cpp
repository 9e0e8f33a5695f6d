/*
 * Checks how the service table is filled from a real host module, from one that lacks a service
 * and from no module at all, and how host strings are read and given back. The table is shared by
 * the whole process, so the fixture puts the in-process host back after each of its tests. The
 * string test compares the host's own counts before and after a scope.
 */
#include "plugin/host_services.h"

#include <gtest/gtest.h>

#include "host/inprocess.h"
#include "host/services.h"
#include "platform/platform.h"

namespace DataCache {
namespace {

// The host modules sit in the tests' working directory.
#if defined(_WIN32)
const char kHost[] = "VekHost.dll";
const char kPartial[] = "VekHostPartial.dll";
#else
const char kHost[] = "./libVekHost.so";
const char kPartial[] = "./libVekHostPartial.so";
#endif

class HostServicesTest : public ::testing::Test {
 protected:
  // Without this, later tests would find a table with null entries or with pointers into a
  // released module.
  void TearDown() override { vekhost::InstallInProcessHost(); }
};

TEST_F(HostServicesTest, ResolvesAllEightFromTheHostModule) {
  void* module = platform::LoadModule(kHost);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(ResolveHostServices(module));
  const HostServices& h = Host();
  EXPECT_NE(h.CreateToInstExIdDa, nullptr);
  EXPECT_NE(h.DeleteToInstExIdDa, nullptr);
  EXPECT_NE(h.DaSetString, nullptr);
  EXPECT_NE(h.DaClearString, nullptr);
  EXPECT_NE(h.DaAppendString, nullptr);
  EXPECT_NE(h.DaSetStringArray, nullptr);
  EXPECT_NE(h.DaNew, nullptr);
  EXPECT_NE(h.DaDelete, nullptr);
  // The very services the host module exports.
  EXPECT_EQ(reinterpret_cast<void*>(h.DaNew), platform::ResolveFunction(module, "DaNew"));
  platform::ReleaseModule(module);
}

TEST_F(HostServicesTest, OneMissingServiceFailsTheResolution) {
  void* module = platform::LoadModule(kPartial);
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(ResolveHostServices(module));
  // DaDelete is null while DaNew is set, which shows that a failed resolution still stores what it
  // found.
  EXPECT_EQ(Host().DaDelete, nullptr);
  EXPECT_NE(Host().DaNew, nullptr);
  // Replaces the table while the module is still loaded, so no entry points into it after the
  // release.
  vekhost::InstallInProcessHost();
  platform::ReleaseModule(module);
}

TEST_F(HostServicesTest, NoModuleResolvesNothing) {
  EXPECT_FALSE(ResolveHostServices(nullptr));
  EXPECT_EQ(Host().DaSetString, nullptr);
  // With no services an own string cannot be given back, and must not try.
  { OwnedHostString s; }
}

TEST_F(HostServicesTest, OwnedHostStringGivesItsTextBack) {
  vekhost::InstallInProcessHost();
  VekHostCounts before{};
  VekHostGetCounts(&before);
  {
    OwnedHostString s;
    EXPECT_EQ(s.text(), "");
    Host().DaSetString(s.get(), "model tag");
    EXPECT_EQ(s.text(), "model tag");
  }
  VekHostCounts after{};
  VekHostGetCounts(&after);
  // The destructor has run at the closing brace, so the string count must be back at its earlier
  // value.
  EXPECT_EQ(after.strings, before.strings);
}

TEST(HostTextTest, TextOfNullIsEmpty) {
  EXPECT_EQ(Text(nullptr), "");
  HostString empty{};
  EXPECT_EQ(Text(&empty), "");
}

}  // namespace
}  // namespace DataCache
