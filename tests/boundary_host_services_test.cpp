// The substitute host's services: every count the boundary tests rely on must move exactly with
// what is handed out and given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/services.h"
#include "tests/host_fixture.h"

namespace vekhost {
namespace {

struct Delta {
  int64_t strings, arrays, references, misuses;
};

Delta Since(const VekHostCounts& before) {
  VekHostCounts now = HostCounts();
  return {now.strings - before.strings, now.arrays - before.arrays,
          now.references - before.references, now.misuses - before.misuses};
}

TEST(HostServicesTest, ArraysOfEveryTypeAreZeroedAndCounted) {
  struct Case {
    int32_t type;
    size_t width;
  };
  const Case cases[] = {{kDtByte, 1},
                        {kDtShort, 2},
                        {kDtLong, 4},
                        {kDtLongLong, 8},
                        {kDtFloat, 4},
                        {kDtDouble, 8},
                        {kDtDate, 16},
                        {kDtString, sizeof(HostString)},
                        {kDtReference, sizeof(void*)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    VekHostCounts before = HostCounts();
    void* a = DaNew(c.type, 5);
    ASSERT_NE(a, nullptr);
    std::vector<unsigned char> zero(c.width * 5, 0);
    EXPECT_EQ(std::memcmp(a, zero.data(), zero.size()), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u) << "doubles need their alignment";
    EXPECT_EQ(Since(before).arrays, 1);
    DaDelete(c.type, a);
    EXPECT_EQ(Since(before).arrays, 0);
    EXPECT_EQ(Since(before).misuses, 0);
  }
}

// Large arrays take another path through the host's allocator (huge-page advice); they must
// still come zeroed, aligned and counted, also when their memory was filled and given back just
// before.
TEST(HostServicesTest, LargeArraysAreZeroedAlsoAfterAnotherWasFilled) {
  const int32_t counts[] = {(4 << 20) / 8 - 3, 10'000'000};
  for (int32_t n : counts) {
    SCOPED_TRACE(n);
    VekHostCounts before = HostCounts();
    for (int round = 0; round < 2; ++round) {
      auto* a = static_cast<double*>(DaNew(kDtDouble, n));
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
      int32_t nonzero = 0;
      for (int32_t i = 0; i < n; ++i) nonzero += a[i] != 0.0;
      EXPECT_EQ(nonzero, 0) << "round " << round;
      for (int32_t i = 0; i < n; ++i) a[i] = 1.5;
      EXPECT_EQ(Since(before).arrays, 1);
      DaDelete(kDtDouble, a);
    }
    EXPECT_EQ(Since(before).arrays, 0);
    EXPECT_EQ(Since(before).misuses, 0);
  }
}

TEST(HostServicesTest, ArraysThatCannotBeMade) {
  const std::pair<int32_t, int32_t> cases[] = {{kDtDouble, 0}, {kDtDouble, -1},
                                               {kDtBlob, 2},   {kDtUnknown, 2},
                                               {11, 2},        {kDtDate, INT32_MAX}};
  for (auto [type, count] : cases) {
    SCOPED_TRACE(type);
    void* a = DaNew(type, count);
    EXPECT_EQ(a, nullptr);
    DaDelete(type, a);  // null is ignored
  }
  VekHostFailNextNews(2);
  EXPECT_EQ(DaNew(kDtLong, 1), nullptr);
  EXPECT_EQ(DaNew(kDtLong, 1), nullptr);
  void* third = DaNew(kDtLong, 1);
  EXPECT_NE(third, nullptr);
  DaDelete(kDtLong, third);
}

TEST(HostServicesTest, StringArraysOwnTheirTextsButReferenceArraysNot) {
  VekHostCounts before = HostCounts();
  void* strings = DaNew(kDtString, 3);
  const char* texts[] = {"a", "bc", ""};
  DaSetStringArray(strings, texts, 3);
  EXPECT_EQ(std::string(static_cast<HostString*>(strings)[1].text), "bc");
  EXPECT_EQ(Since(before).strings, 2);  // the empty text takes no block
  DaDelete(kDtString, strings);
  EXPECT_EQ(Since(before).strings, 0);

  Status st(81);
  ToInstExIdDa* r = CreateToInstExIdDa("name", 7, "file", st.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(st.code(), 0);
  auto** refs = static_cast<ToInstExIdDa**>(DaNew(kDtReference, 1));
  refs[0] = r;
  DaDelete(kDtReference, refs);
  EXPECT_EQ(Since(before).references, 1);
  EXPECT_EQ(std::string(r->entity.text), "file");
  DeleteToInstExIdDa(r);
  Delta d = Since(before);
  EXPECT_EQ(d.strings, 0);
  EXPECT_EQ(d.arrays, 0);
  EXPECT_EQ(d.references, 0);
  EXPECT_EQ(d.misuses, 0);
}

TEST(HostServicesTest, FailedCreationsLeaveTheStatusAlone) {
  VekHostFailNextCreations(1);
  Status st(81);
  EXPECT_EQ(CreateToInstExIdDa("x", 1, "file", st.get()), nullptr);
  EXPECT_EQ(st.code(), 81);
  ToInstExIdDa* r = CreateToInstExIdDa("x", 1, "file", st.get());
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(st.code(), 0);
  DeleteToInstExIdDa(r);
  DeleteToInstExIdDa(nullptr);
}

TEST(HostServicesTest, StringServices) {
  VekHostCounts before = HostCounts();
  HostString s{};
  DaSetString(&s, "abc");
  DaSetString(&s, s.text);  // a target's own text as its source
  EXPECT_EQ(std::string(s.text), "abc");
  DaAppendString(&s, "def");
  EXPECT_EQ(std::string(s.text), "abcdef");
  DaAppendString(&s, s.text);
  EXPECT_EQ(std::string(s.text), "abcdefabcdef");
  DaSetString(&s, nullptr);
  EXPECT_EQ(s.text, nullptr);
  DaAppendString(&s, "x");
  EXPECT_EQ(std::string(s.text), "x");
  DaClearString(&s);
  EXPECT_EQ(s.text, nullptr);
  DaClearString(nullptr);
  DaSetString(nullptr, "x");
  EXPECT_EQ(Since(before).strings, 0);
}

TEST(HostServicesTest, WrongUseIsCounted) {
  VekHostCounts before = HostCounts();
  void* a = DaNew(kDtDouble, 2);
  DaDelete(kDtLong, a);  // freed, but with a type that is not the array's
  EXPECT_EQ(Since(before).misuses, 1);
  void* strings = DaNew(kDtString, 1);
  const char* two[] = {"a", "b"};
  DaSetStringArray(strings, two, 2);  // beyond the end: nothing written
  EXPECT_EQ(static_cast<HostString*>(strings)[0].text, nullptr);
  EXPECT_EQ(Since(before).misuses, 2);
  DaDelete(kDtString, strings);
  EXPECT_EQ(Since(before).arrays, 0);
  EXPECT_EQ(Since(before).strings, 0);
}

TEST(HostServicesTest, BlocksGivenBackTwiceOrNotOursAreCountedNotFreed) {
  VekHostCounts before = HostCounts();
  void* a = DaNew(kDtDouble, 2);
  DaDelete(kDtDouble, a);
  DaDelete(kDtDouble, a);  // a second time
  EXPECT_EQ(Since(before).misuses, 1);
  double own[4] = {1, 2, 3, 4};
  DaDelete(kDtDouble, &own[2]);  // never made by the host
  EXPECT_EQ(Since(before).misuses, 2);
  EXPECT_EQ(own[1], 2.0);

  Status st(81);
  ToInstExIdDa* r = CreateToInstExIdDa("x", 1, "file", st.get());
  ASSERT_NE(r, nullptr);
  DeleteToInstExIdDa(r);
  DeleteToInstExIdDa(r);
  EXPECT_EQ(Since(before).misuses, 3);
  HostString s{};
  DaSetString(&s, "text");
  char* text = s.text;
  DaClearString(&s);
  HostString again{text};
  DaClearString(&again);
  EXPECT_EQ(Since(before).misuses, 4);
  Delta d = Since(before);
  EXPECT_EQ(d.strings, 0);
  EXPECT_EQ(d.arrays, 0);
  EXPECT_EQ(d.references, 0);
}

// Many live blocks at once, given back in a shuffled order: every one is still known as live
// until it comes back (none is lost when others leave the host's table of live blocks), and
// none is known after it came back.
TEST(HostServicesTest, ManyBlocksComeBackInAnyOrder) {
  VekHostCounts before = HostCounts();
  constexpr int kBlocks = 30000;
  Status st(81);
  std::vector<ToInstExIdDa*> made;
  for (int i = 0; i < kBlocks; ++i) {
    made.push_back(CreateToInstExIdDa(("channel " + std::to_string(i)).c_str(), 100 + i,
                                      i % 3 == 0 ? "" : "file", st.get()));
    ASSERT_NE(made.back(), nullptr);
  }
  std::vector<void*> arrays;
  for (int i = 0; i < 100; ++i) arrays.push_back(DaNew(kDtDouble, 1 + i * 1000));
  EXPECT_EQ(Since(before).references, kBlocks);
  std::mt19937 shuffle(22);
  std::shuffle(made.begin(), made.end(), shuffle);
  for (size_t i = 0; i < made.size(); ++i) {
    DeleteToInstExIdDa(made[i]);
    ASSERT_EQ(Since(before).misuses, 0) << i;
  }
  for (void* a : arrays) DaDelete(kDtDouble, a);
  Delta d = Since(before);
  EXPECT_EQ(d.misuses, 0);
  EXPECT_EQ(d.strings, 0);
  EXPECT_EQ(d.arrays, 0);
  EXPECT_EQ(d.references, 0);
  // Given back a second time, each is a misuse; the first, the middle and the last suffice.
  DeleteToInstExIdDa(made.front());
  DeleteToInstExIdDa(made[kBlocks / 2]);
  DeleteToInstExIdDa(made.back());
  EXPECT_EQ(Since(before).misuses, 3);
}

}  // namespace
}  // namespace vekhost
