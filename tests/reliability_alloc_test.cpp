// Host failures injected into a whole walk: the substitute host is told to fail the n-th call
// of CreateToInstExIdDa, DaNew or DaSetString, for every n up to the number of such calls a
// clean walk makes (every k-th n in the windows build, below), and each walk runs on a fresh
// driver object over the same sample tree.
//
// For every n: no crash, and once the driver object is deleted every string, array and
// reference is given back (the live counts; the sanitize build adds ASan). A reference or an
// array that could not be made must show in the status of the call that needed it: that call
// either answers exactly as in the clean walk (the object was not needed for the answer) or
// reports a failure code, 81 for a value request, a listing or a key lookup, or 16 when no key
// could be made. A failing DaSetString changes nothing the driver could see, so for it only the
// crash and the counts are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/host_fixture.h"
#include "tests/reliability_walk.h"
#include "tests/support/measurement_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using reliability::Outcome;
using reliability::Walker;
using reliability::WalkResult;

class ReliabilityAllocTest : public vekhost::HostFixture {
 protected:
  void TearDown() override {
    VekHostFailCall(0, 0);
    VekHostArmCalls(1);
    HostFixture::TearDown();
  }

  // A walk on a driver object of its own, deleted afterwards.
  WalkResult WalkFresh(const std::string& parameter) {
    void* d = nullptr;
    DriverStatus st{};
    exports().IndCreateDriverObject(&d, &st);
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return {};
    WalkResult r;
    {
      Walker w(exports(), d);
      r = w.Walk(parameter);
    }
    exports().IndDeleteDriverObject(d, 0);
    return r;
  }

  static bool CountsEqual(const VekHostCounts& a, const VekHostCounts& b) {
    return a.strings == b.strings && a.arrays == b.arrays && a.references == b.references &&
           a.misuses == b.misuses;
  }

  // The codes a call may answer when a host object it needed could not be made.
  static bool FailureCodeFits(const Outcome& o) {
    if (o.call.rfind("GetPersistentInstanceKey", 0) == 0 ||
        o.call.rfind("GetInstanceByPersistentInstanceKey", 0) == 0)
      return o.code == 81 || o.code == 16;
    return o.code == 81;
  }
};

constexpr uint32_t kAllServices = kVekHostCreate | kVekHostNew | kVekHostSetString;

TEST_F(ReliabilityAllocTest, EveryFailedHostCallIsAnsweredAndNothingLeaks) {
  testsupport::TempDir dir;
  testsupport::MeasurementTree tree;
  ASSERT_TRUE(testsupport::MakeMeasurementTree(dir.path(), &tree));
  const std::string parameter = dir.path() + "|" + tree.headers.front();

  // A first walk reads every file once, so access times no longer change between walks.
  WalkFresh(parameter);
  VekHostFailCall(kAllServices, 0);
  const WalkResult clean = WalkFresh(parameter);
  VekHostCalls calls{};
  VekHostGetCalls(&calls);
  const int64_t total = calls.counted;
  ASSERT_GT(total, 0);
  ASSERT_EQ(clean.entities, reliability::AllEntities()) << "the walk reaches every entity";
  EXPECT_TRUE(clean.keyFaults.empty()) << clean.keyFaults.front();
  for (const Outcome& o : clean.outcomes) ASSERT_EQ(o.failed, 0u) << o.call;

    // Every call fails once, in a walk of its own. Under wine a walk costs some hundred times
    // what it costs natively, so the windows build fails every k-th call only, k chosen for about
    // 150 walks; the failure handling it checks is the same code in every build.
#if defined(_WIN32)
  const int64_t step = std::max<int64_t>(1, total / 150);
#else
  const int64_t step = 1;
#endif
  int faults = 0;
  for (int64_t n = 1; n <= total && faults < 20; n += step) {
    VekHostCounts before = vekhost::HostCounts();
    VekHostFailCall(kAllServices, n);
    const WalkResult r = WalkFresh(parameter);
    VekHostFailCall(0, 0);
    VekHostCounts after = vekhost::HostCounts();
    if (!CountsEqual(before, after)) {
      ADD_FAILURE() << "failure at call " << n << ": live counts differ afterwards (strings "
                    << after.strings - before.strings << ", arrays " << after.arrays - before.arrays
                    << ", references " << after.references - before.references << ", misuses "
                    << after.misuses - before.misuses << ")";
      ++faults;
    }
    size_t at = 0;
    while (at < r.outcomes.size() && r.outcomes[at].failed == 0) ++at;
    if (at == r.outcomes.size()) {
      ADD_FAILURE() << "call " << n << " of " << total << " was never made";
      ++faults;
      continue;
    }
    const Outcome& got = r.outcomes[at];
    // Up to the failure both walks made the same calls.
    ASSERT_LT(at, clean.outcomes.size());
    const Outcome& want = clean.outcomes[at];
    ASSERT_EQ(got.call, want.call) << "the walks differ before the failure at call " << n;
    if (got.failed == kVekHostSetString) continue;
    const bool same = got.code == want.code && got.answer == want.answer;
    if (!same && !FailureCodeFits(got)) {
      ADD_FAILURE() << "call " << n << " ("
                    << (got.failed == kVekHostCreate ? "CreateToInstExIdDa" : "DaNew")
                    << " failed) in " << got.call << ": code " << got.code << ", answer "
                    << got.answer << "; the clean walk had code " << want.code << ", answer "
                    << want.answer;
      ++faults;
    }
  }
}

// The switches the walk relies on: only the n-th armed call fails, once, and disarmed calls are
// neither counted nor failed.
TEST_F(ReliabilityAllocTest, TheNthArmedCallFailsOnce) {
  VekHostFailCall(kVekHostNew | kVekHostCreate, 3);
  void* a = DaNew(kDtDouble, 2);  // 1
  VekHostArmCalls(0);
  void* off = DaNew(kDtDouble, 2);  // not counted
  VekHostArmCalls(1);
  DriverStatus st{};
  st.code = 81;
  ToInstExIdDa* r = CreateToInstExIdDa("x", 1, "file", &st);  // 2
  void* failed = DaNew(kDtDouble, 2);                         // 3: fails
  void* b = DaNew(kDtDouble, 2);                              // 4
  HostString s{};
  DaSetString(&s, "kept");  // not in the mask: counted apart, never failed
  VekHostCalls calls{};
  VekHostGetCalls(&calls);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(off, nullptr);
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(failed, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_STREQ(s.text, "kept");
  EXPECT_EQ(calls.counted, 4);
  EXPECT_EQ(calls.news, 3);
  EXPECT_EQ(calls.creations, 1);
  EXPECT_EQ(calls.setStrings, 1);
  EXPECT_EQ(calls.failed, static_cast<uint32_t>(kVekHostNew));

  VekHostFailCall(kVekHostSetString, 1);
  DaSetString(&s, "lost");
  EXPECT_STREQ(s.text, "kept") << "a failed DaSetString leaves the target as it was";
  DaClearString(&s);
  DaDelete(kDtDouble, a);
  DaDelete(kDtDouble, off);
  DaDelete(kDtDouble, b);
  DeleteToInstExIdDa(r);
}

}  // namespace
