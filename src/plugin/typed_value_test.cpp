/*
 * Checks how a ToTypedValue fills, reserves, copies and releases the array in its record, with an
 * in-process host whose counters of strings, arrays and misuses expose leaks. The fixture reads
 * those counters before a test and compares them after it, when the locals of the test body are
 * gone. A shortage of memory is played by VekHostFailNextNews around the call under test. Tests of
 * reserved or borrowed records also read the raw record, because the accessors hide a reserved
 * array. The last test replaces the table of host services and has to put it back.
 */
#include "plugin/typed_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/inprocess.h"
#include "host/services.h"
#include "plugin/host_services.h"

namespace DataCache {
namespace {

class TypedValueTest : public ::testing::Test {
 protected:
  // The baseline comes after the installation because Counts asks the installed host. Comparing
  // with it instead of with zero keeps one test's leftovers from failing the next.
  void SetUp() override {
    vekhost::InstallInProcessHost();
    before_ = Counts();
  }
  // Failure injection is cleared first, since a test that stops at an ASSERT may not have reached
  // its own clearing call.
  void TearDown() override {
    VekHostFailNextNews(0);
    VekHostCounts now = Counts();
    EXPECT_EQ(now.strings, before_.strings) << "texts left";
    EXPECT_EQ(now.arrays, before_.arrays) << "arrays left";
    EXPECT_EQ(now.misuses, before_.misuses) << "blocks given back wrongly";
  }
  static VekHostCounts Counts() {
    VekHostCounts c{};
    VekHostGetCounts(&c);
    return c;
  }
  int64_t ArraysAlive() const { return Counts().arrays - before_.arrays; }
  VekHostCounts before_{};
};

// 1e300 is far outside the range of float, so a copy that narrowed the doubles on the way would
// not compare equal.
const double kThree[3] = {1.5, -2.0, 1e300};

TEST_F(TypedValueTest, EmptyAndRequestRecords) {
  ToTypedValue empty;
  EXPECT_EQ(empty.type(), 0);
  EXPECT_EQ(empty.count(), 0);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.start(), 0);
  EXPECT_EQ(empty.requested(), 0);
  EXPECT_EQ(empty.name(), "");
  EXPECT_EQ(empty.record()->flags, 0u);

  ToTypedValue request("ChnLength", 3, 7);
  EXPECT_EQ(request.name(), "ChnLength");
  EXPECT_EQ(request.start(), 3);
  EXPECT_EQ(request.requested(), 7);
  EXPECT_EQ(request.count(), 0);
  EXPECT_EQ(request.data(), nullptr);
  // A plain host record is used in place through ToTypedValue::Of, which only fits while the class
  // adds no members of its own.
  static_assert(sizeof(ToTypedValue) == sizeof(TypedValueRecord));
}

// One call of Set on a record that already holds three doubles, with the type, count and array it
// must leave behind.
struct SetCase {
  const char* why;
  int32_t type;
  const void* values;
  int32_t count;
  int32_t failNews;  // DaNew calls that fail
  int32_t wantType;
  int32_t wantCount;
  bool wantData;
};

// A count of 0 or -2 is stored together with the type but gets no array, while null values, a
// failed DaNew or a type without elements clear the type as well. The earlier array has to go in
// every case, so the expected number of arrays is 1 with new data and 0 without.
TEST_F(TypedValueTest, SetRules) {
  const SetCase cases[] = {
      {"three doubles", kDtDouble, kThree, 3, 0, kDtDouble, 3, true},
      {"count 0 keeps type, no array", kDtDouble, kThree, 0, 0, kDtDouble, 0, false},
      {"negative count is taken as given", kDtLong, kThree, -2, 0, kDtLong, -2, false},
      {"null values leave an empty record", kDtDouble, nullptr, 3, 0, 0, 0, false},
      {"a failed DaNew leaves an empty record", kDtDouble, kThree, 3, 1, 0, 0, false},
      {"blobs are never filled", kDtBlob, kThree, 2, 0, 0, 0, false},
      {"the unknown type has no elements", kDtUnknown, kThree, 2, 0, 0, 0, false},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.why);
    ToTypedValue v;
    v.SetDoubles(kThree, 3);  // something to release first
    // Armed after SetDoubles, so that the failure hits the DaNew inside Set and not the one that
    // prepares the record.
    VekHostFailNextNews(c.failNews);
    v.Set(c.type, c.values, c.count);
    VekHostFailNextNews(0);
    EXPECT_EQ(v.type(), c.wantType);
    EXPECT_EQ(v.count(), c.wantCount);
    EXPECT_EQ(v.data() != nullptr, c.wantData);
    EXPECT_EQ(ArraysAlive(), c.wantData ? 1 : 0) << "the earlier array was not released";
  }
}

// One value takes eight element types in turn. Each fill must release the array before it, which
// is why a single array is left at the end.
TEST_F(TypedValueTest, EachTypedFormCopiesItsValues) {
  ToTypedValue v;
  const uint8_t bytes[] = {0, 255, 7};
  v.SetBytes(bytes, 3);
  EXPECT_EQ(v.type(), kDtByte);
  EXPECT_EQ(std::memcmp(v.data(), bytes, 3), 0);
  const int16_t shorts[] = {-32768, 32767};
  v.SetShorts(shorts, 2);
  EXPECT_EQ(v.type(), kDtShort);
  EXPECT_EQ(std::memcmp(v.data(), shorts, sizeof shorts), 0);
  const int32_t longs[] = {INT32_MIN, 0, INT32_MAX};
  v.SetLongs(longs, 3);
  EXPECT_EQ(v.type(), kDtLong);
  EXPECT_EQ(std::memcmp(v.data(), longs, sizeof longs), 0);
  const int64_t longLongs[] = {INT64_MIN, INT64_MAX};
  v.SetLongLongs(longLongs, 2);
  EXPECT_EQ(v.type(), kDtLongLong);
  EXPECT_EQ(std::memcmp(v.data(), longLongs, sizeof longLongs), 0);
  // The comparison is bytewise because -0.0f == 0.0f holds: a lost sign would pass an ordinary
  // equality check.
  const float floats[] = {1.25f, -0.0f};
  v.SetFloats(floats, 2);
  EXPECT_EQ(v.type(), kDtFloat);
  EXPECT_EQ(std::memcmp(v.data(), floats, sizeof floats), 0);
  v.SetDoubles(kThree, 3);
  EXPECT_EQ(v.type(), kDtDouble);
  EXPECT_EQ(static_cast<const double*>(v.data())[2], 1e300);
  const DateValue dates[] = {{62167132800.0, 0.5}, {1.0, 0.25}};
  v.SetDates(dates, 2);
  EXPECT_EQ(v.type(), kDtDate);
  EXPECT_EQ(static_cast<const DateValue*>(v.data())[1].fraction, 0.25);
  // Address 16 belongs to no object. References are copied as bare addresses and must not be
  // followed, and a null one counts as an element like the other.
  ToInstExIdDa* refs[] = {reinterpret_cast<ToInstExIdDa*>(uintptr_t{16}), nullptr};
  v.SetReferences(refs, 2);
  EXPECT_EQ(v.type(), kDtReference);
  EXPECT_EQ(static_cast<ToInstExIdDa* const*>(v.data())[0], refs[0]);
  EXPECT_EQ(v.count(), 2);
  EXPECT_EQ(ArraysAlive(), 1);
}

TEST_F(TypedValueTest, StringsAreCopiedIntoHostStrings) {
  ToTypedValue v;
  std::vector<std::string> texts = {"a", "", "long text with blanks"};
  v.SetStrings(texts);
  ASSERT_EQ(v.type(), kDtString);
  ASSERT_EQ(v.count(), 3);
  const HostString* s = static_cast<const HostString*>(v.data());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Text(&s[i]), texts[i]);
  // A different address shows that the host string has a text of its own and does not point into
  // the std::string, which may die first.
  EXPECT_NE(s[0].text, texts[0].c_str());
  // Replacing three strings by one must clear their texts too; releasing only the array would show
  // up in the string counter of TearDown.
  v.SetString("one");
  ASSERT_EQ(v.count(), 1);
  EXPECT_EQ(Text(static_cast<const HostString*>(v.data())), "one");
}

TEST_F(TypedValueTest, SingleValueForms) {
  ToTypedValue v;
  v.SetLong(-5);
  EXPECT_EQ(v.type(), kDtLong);
  EXPECT_EQ(v.count(), 1);
  EXPECT_EQ(*static_cast<const int32_t*>(v.data()), -5);
  v.SetDate(ToDate(63118958400.0, 0.0));
  EXPECT_EQ(v.type(), kDtDate);
  EXPECT_EQ(static_cast<const DateValue*>(v.data())->seconds, 63118958400.0);
  v.SetDouble(2.5);
  EXPECT_EQ(*static_cast<const double*>(v.data()), 2.5);
  // 2^40 has no bit set in its lower 32, so a value squeezed through a 32-bit integer would come
  // back as 0.
  v.SetLongLong(INT64_C(1) << 40);
  EXPECT_EQ(*static_cast<const int64_t*>(v.data()), INT64_C(1) << 40);
}

// The source here is the very array that Set replaces. The new array must be complete before the
// old one is released, or the copy would read freed memory.
TEST_F(TypedValueTest, SetFromItsOwnArrayCopiesBeforeReleasing) {
  ToTypedValue v;
  v.SetDoubles(kThree, 3);
  v.Set(kDtDouble, v.data(), 2);  // keep the first two
  ASSERT_EQ(v.count(), 2);
  EXPECT_EQ(static_cast<const double*>(v.data())[0], 1.5);
  EXPECT_EQ(static_cast<const double*>(v.data())[1], -2.0);

  v.SetStrings(std::vector<std::string>{"first", "second"});
  v.Set(kDtString, v.data(), 2);  // a host string is one text address
  ASSERT_EQ(v.count(), 2);
  EXPECT_EQ(Text(&static_cast<const HostString*>(v.data())[1]), "second");
  EXPECT_EQ(ArraysAlive(), 1);
}

// Reserve hands out room that the caller fills directly. Commit then states how many elements are
// valid, limited to the range from 0 to the reserved count, while Discard gives the array up.
// Either call ends the reservation.
TEST_F(TypedValueTest, ReserveCommitDiscard) {
  {  // Fill 4 of 10, commit 4.
    ToTypedValue v;
    auto* p = static_cast<double*>(v.Reserve(kDtDouble, 10));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(v.reserved());
    for (int i = 0; i < 4; ++i) p[i] = i + 0.5;
    v.Commit(4);
    EXPECT_FALSE(v.reserved());
    EXPECT_EQ(v.type(), kDtDouble);
    EXPECT_EQ(v.count(), 4);
    EXPECT_EQ(static_cast<const double*>(v.data())[3], 3.5);
  }
  {  // A commit beyond the array keeps its count.
    ToTypedValue v;
    ASSERT_NE(v.Reserve(kDtDouble, 10), nullptr);
    v.Commit(12);
    EXPECT_EQ(v.count(), 10);
  }
  {  // A negative commit hands the host no elements.
    ToTypedValue v;
    ASSERT_NE(v.Reserve(kDtLong, 3), nullptr);
    v.Commit(-1);
    EXPECT_EQ(v.count(), 0);
    EXPECT_FALSE(v.reserved());
  }
  {  // Discard releases the array.
    ToTypedValue v;
    ASSERT_NE(v.Reserve(kDtLong, 3), nullptr);
    EXPECT_EQ(ArraysAlive(), 1);
    v.Discard();
    EXPECT_FALSE(v.reserved());
    EXPECT_EQ(ArraysAlive(), 0);
    EXPECT_EQ(v.record()->data, nullptr);
  }
  EXPECT_EQ(ArraysAlive(), 0);
}

// A call of Reserve that must answer null, made on a record that is either already reserved or
// holds the single long 42.
struct ReserveFailCase {
  const char* why;
  int32_t type;
  int32_t count;
  bool reserveFirst;
  int32_t failNews;
};

// A refused Reserve may not cost the caller what the record already held, so the old array can
// only go once the new one exists.
TEST_F(TypedValueTest, ReserveFailuresLeaveTheRecordAsItWas) {
  const ReserveFailCase cases[] = {
      {"strings are never reserved", kDtString, 3, false, 0},
      {"count 0", kDtDouble, 0, false, 0},
      {"negative count", kDtDouble, -4, false, 0},
      {"a failed DaNew", kDtDouble, 3, false, 1},
      {"already reserved", kDtDouble, 3, true, 0},
      {"a type without elements", kDtBlob, 3, false, 0},
  };
  for (const ReserveFailCase& c : cases) {
    SCOPED_TRACE(c.why);
    ToTypedValue v;
    void* first = nullptr;
    if (c.reserveFirst) {
      first = v.Reserve(kDtLong, 2);
      ASSERT_NE(first, nullptr);
    } else {
      v.SetLong(42);
    }
    // This copies the bare fields and owns nothing. Comparing the data address later proves that
    // the same array is still there, not merely an equal one.
    TypedValueRecord before = *v.record();
    VekHostFailNextNews(c.failNews);
    EXPECT_EQ(v.Reserve(c.type, c.count), nullptr);
    VekHostFailNextNews(0);
    EXPECT_EQ(v.record()->data, before.data);
    EXPECT_EQ(v.record()->type, before.type);
    EXPECT_EQ(v.record()->count, before.count);
    EXPECT_EQ(v.record()->flags, before.flags);
    EXPECT_EQ(ArraysAlive(), 1);
  }
}

// Until Commit the elements may be unwritten, so type, count and data answer as for an empty
// record. Name, start and requested count stay readable, and the raw record still shows the array.
TEST_F(TypedValueTest, AReservedRecordHidesItsArrayAndIgnoresWrites) {
  ToTypedValue v("x", 1, 5);
  void* p = v.Reserve(kDtDouble, 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(v.type(), 0);
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v.data(), nullptr);
  EXPECT_EQ(v.name(), "x");
  EXPECT_EQ(v.start(), 1);
  EXPECT_EQ(v.requested(), 5);
  v.SetLong(3);  // ignored until committed or discarded
  EXPECT_EQ(v.record()->data, p);
  EXPECT_EQ(v.record()->type, kDtDouble);
  EXPECT_TRUE(v.reserved());
  // Nothing was written into the reserved array, so only type and count are checked here, not the
  // element values.
  v.Commit(2);
  EXPECT_EQ(v.type(), kDtDouble);
  EXPECT_EQ(v.count(), 2);
}

// Reset releases the array but does not end the reservation; Discard still has to follow and must
// cope with a record that has no array left.
TEST_F(TypedValueTest, ResetKeepsTheReservedFlag) {
  ToTypedValue v;
  ASSERT_NE(v.Reserve(kDtDouble, 2), nullptr);
  v.Reset();
  EXPECT_TRUE(v.reserved());
  EXPECT_EQ(v.record()->data, nullptr);
  EXPECT_EQ(ArraysAlive(), 0);
  v.Discard();
  EXPECT_FALSE(v.reserved());
}

// The fields are set by hand to describe an array on the stack, which the host never allocated and
// so must not be asked to delete.
TEST_F(TypedValueTest, ABorrowedArrayIsNeverGivenBack) {
  double own[2] = {1, 2};
  ToTypedValue v;
  TypedValueRecord* r = v.record();
  r->data = own;
  r->type = kDtDouble;
  r->count = 2;
  r->flags = kValueBorrowed;
  v.Reset();  // would be a misuse of the host if it reached DaDelete
  EXPECT_EQ(r->flags, 0u);
  EXPECT_EQ(r->data, nullptr);

  r->data = own;
  r->type = kDtDouble;
  r->count = 2;
  r->flags = kValueBorrowed;
  ASSERT_NE(v.Reserve(kDtDouble, 1), nullptr);
  // The whole flag word is compared: a borrowed bit left beside the reserved one would mark the
  // new host array as foreign, and it could leak.
  EXPECT_EQ(r->flags, static_cast<uint32_t>(kValueReserved));
  v.Discard();
  EXPECT_EQ(own[0], 1.0);
}

TEST_F(TypedValueTest, CopiesAreDeep) {
  ToTypedValue a("name", 2, 9);
  a.SetStrings(std::vector<std::string>{"x", "y"});
  ToTypedValue b(a);
  EXPECT_EQ(b.name(), "name");
  EXPECT_EQ(b.start(), 2);
  EXPECT_EQ(b.requested(), 9);
  ASSERT_EQ(b.count(), 2);
  EXPECT_NE(b.data(), a.data());
  EXPECT_EQ(Text(&static_cast<const HostString*>(b.data())[1]), "y");
  // Copying only the elements would give both records the same text addresses, and both would then
  // clear them.
  EXPECT_NE(static_cast<const HostString*>(b.data())[1].text,
            static_cast<const HostString*>(a.data())[1].text);
  ToTypedValue c;
  c.SetLong(1);
  c = a;
  EXPECT_EQ(c.type(), kDtString);
  EXPECT_EQ(c.name(), "name");
  c = c;  // self-assignment keeps the values
  EXPECT_EQ(c.count(), 2);
  // One array each for a, b and c. A fourth would be the long that c held before the assignment.
  EXPECT_EQ(ArraysAlive(), 3);
}

// The elements of a reservation may not be written yet, so the copy takes the name but neither
// values nor reservation. Since a goes out of scope while reserved, TearDown also checks that its
// array is released then.
TEST_F(TypedValueTest, ACopyOfAReservedRecordIsEmpty) {
  ToTypedValue a("n", 1, 3);
  ASSERT_NE(a.Reserve(kDtDouble, 3), nullptr);
  ToTypedValue b(a);
  EXPECT_EQ(b.type(), 0);
  EXPECT_EQ(b.count(), 0);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.name(), "n");
  EXPECT_FALSE(b.reserved());
}

// Assignment takes over name and start but leaves the array alone, because the caller of Reserve
// may still be writing through p.
TEST_F(TypedValueTest, AssignmentToAReservedRecordKeepsItsValues) {
  ToTypedValue source("from", 4, 5);
  source.SetLong(7);
  ToTypedValue target;
  void* p = target.Reserve(kDtDouble, 2);
  target = source;
  EXPECT_TRUE(target.reserved());
  EXPECT_EQ(target.record()->data, p);
  EXPECT_EQ(target.record()->type, kDtDouble);
  EXPECT_EQ(target.name(), "from");
  EXPECT_EQ(target.start(), 4);
}

// No ToTypedValue owns this record, so no destructor releases its array or name. The test plays
// the host and frees both itself.
TEST_F(TypedValueTest, AHostRecordIsFilledInPlace) {
  TypedValueRecord host{};
  DaSetString(&host.name, "size");
  host.start = 1;
  host.requested = 1;
  ToTypedValue::Of(&host).SetLongLong(12345);
  EXPECT_EQ(host.type, kDtLongLong);
  EXPECT_EQ(host.count, 1);
  EXPECT_EQ(*static_cast<int64_t*>(host.data), 12345);
  EXPECT_EQ(ToTypedValue::Of(&host).name(), "size");
  // The host gives its record back.
  DaDelete(host.type, host.data);
  DaClearString(&host.name);
}

}  // namespace
}  // namespace DataCache

namespace DataCache {
namespace {

// Counts the DaSetString calls with a null source: a host need not accept one.
int g_nullSources = 0;
// The counter is global because a plain function in the service table has nowhere else to keep it.
// The call is passed on unchanged.
void RecordingSetString(HostString* target, const char* source) {
  if (source == nullptr) ++g_nullSources;
  DaSetString(target, source);
}

// A record whose name text is null has the empty name: its copies get a cleared name, never
// DaSetString with a null text.
TEST_F(TypedValueTest, ACopyOfARecordWithoutNameClearsTheName) {
  // A copy, not a reference, so that the original table is still at hand after the swap.
  const HostServices saved = Host();
  HostServices recording = saved;
  recording.DaSetString = &RecordingSetString;
  SetHostServices(recording);
  g_nullSources = 0;
  {
    ToTypedValue unnamed;
    ToTypedValue copy(unnamed);
    EXPECT_EQ(copy.record()->name.text, nullptr);
    // It starts with a name, so an assignment that merely skipped the null text would leave "size"
    // behind.
    ToTypedValue named("size", 1, 1);
    named = unnamed;
    EXPECT_EQ(named.name(), "");
  }
  // Restored after the block, so the destructors of its values also ran against the recording
  // table.
  SetHostServices(saved);
  EXPECT_EQ(g_nullSources, 0);
}

}  // namespace
}  // namespace DataCache
