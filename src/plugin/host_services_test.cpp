#include "plugin/host_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A driver that answers "inner" with a list of one new reference, "name" with the name of the
// instance asked about and "nothing" with nothing, fails every other attribute with a message,
// and notes what it was asked about which instance.
std::vector<std::string> asked;

void AnswerOf(void*, ToInstExIdDa* about, TypedValueRecord* r, DriverStatus* status) {
  const std::string who = Text(&about->name), attribute = Text(&r->name);
  asked.push_back(who + "." + attribute);
  if (attribute == "inner") {
    auto** list = static_cast<ToInstExIdDa**>(DaNew(kDtReference, 1));
    list[0] = CreateToInstExIdDa("inner", 2, "thing", status);
    r->data = list;
    r->type = kDtReference;
    r->count = 1;
  } else if (attribute == "name") {
    auto* texts = static_cast<HostString*>(DaNew(kDtString, 1));
    DaSetString(&texts[0], who.c_str());
    r->data = texts;
    r->type = kDtString;
    r->count = 1;
  } else if (attribute != "nothing") {
    status->code = 5;
    DaSetString(&status->message, "unknown attribute");
  }
}

TEST_F(HostServicesTest, GetEachAsksEachRecordAboutItsInstanceAndGivesAllBack) {
  vekhost::InstallInProcessHost();
  VekHostCounts before{};
  VekHostGetCounts(&before);
  ToInstExIdDa* outer = CreateToInstExIdDa("outer", 1, "thing", nullptr);
  struct Case {
    const char* attribute;
    int32_t of;
  };
  // Record 3 follows one that gave nothing, 5 one that failed, 6 itself; 7 starts with what
  // an earlier call left in it.
  const Case cases[] = {{"inner", -1}, {"name", 0}, {"nothing", -1}, {"name", 2},
                        {"bogus", -1}, {"name", 4}, {"name", 6},     {"name", -1}};
  constexpr int32_t n = 8;
  TypedValueRecord records[n] = {};
  DriverStatus statuses[n] = {};
  int32_t of[n];
  for (int32_t i = 0; i < n; ++i) {
    DaSetString(&records[i].name, cases[i].attribute);
    records[i].start = records[i].requested = 1;
    of[i] = cases[i].of;
  }
  int stale = 0;
  records[7].data = &stale;
  records[7].count = 3;
  statuses[7].code = 7;
  asked.clear();
  VekHostGetEach(&AnswerOf, nullptr, outer, records, statuses, of, n);

  EXPECT_EQ(asked, (std::vector<std::string>{"outer.inner", "inner.name", "outer.nothing",
                                             "outer.bogus", "outer.name"}));
  auto first_text = [&](int32_t i) {
    return records[i].data ? Text(static_cast<HostString*>(records[i].data)) : "(none)";
  };
  EXPECT_EQ(first_text(1), "inner");
  EXPECT_EQ(first_text(7), "outer");
  EXPECT_EQ(statuses[7].code, 0);
  for (int32_t i : {2, 3, 5, 6}) {
    EXPECT_EQ(records[i].data, nullptr) << i;
    EXPECT_EQ(records[i].count, 0) << i;
    EXPECT_EQ(statuses[i].code, 0) << i;
  }
  EXPECT_EQ(statuses[4].code, 5);
  EXPECT_EQ(Text(&statuses[4].message), "unknown attribute");

  // The delivered reference is the caller's; the arrays and the message are given back.
  DeleteToInstExIdDa(static_cast<ToInstExIdDa**>(records[0].data)[0]);
  VekHostGiveBackEach(records, statuses, n);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(records[i].data, nullptr) << i;
    EXPECT_EQ(statuses[i].message.text, nullptr) << i;
    DaClearString(&records[i].name);
  }
  DeleteToInstExIdDa(outer);
  VekHostCounts after{};
  VekHostGetCounts(&after);
  EXPECT_EQ(after.strings, before.strings);
  EXPECT_EQ(after.arrays, before.arrays);
  EXPECT_EQ(after.references, before.references);
  EXPECT_EQ(after.misuses, before.misuses);
}

TEST(HostTextTest, TextOfNullIsEmpty) {
  EXPECT_EQ(Text(nullptr), "");
  HostString empty{};
  EXPECT_EQ(Text(&empty), "");
}

}  // namespace
}  // namespace DataCache
