// The boundary as a host sees it: the 27 exports of the loaded driver library, called with the
// substitute host's records.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/services.h"
#include "tests/host_fixture.h"

namespace vekhost {
namespace {

using BoundaryTest = HostFixture;

// ---- IndDriverInit ----

// Whether the write-back of an in/out string still reaches the host's DaSetString: the host
// string then holds a new block (the new text is made before the old one is freed).
bool WriteBackReachesHost(Client& c) {
  // The text must not be empty: the answer rests on the address of its block changing while the
  // characters stay the same.
  HostText text("logging");
  const char* before = text.get()->text;
  Status st;
  c.exports().IndSetLoggingParameters(c.handle(), text.get(), st.get());
  return text.get()->text != before && text.text() == "logging";
}

// Mode 1 is accepted with code 0 and the other modes here give 157, but none of them may look at
// the module. The null module makes a wrong lookup visible, because the services found earlier
// would be lost.
TEST_F(BoundaryTest, InitModesOtherThanZeroResolveNothing) {
  struct Case {
    int16_t mode;
    int32_t code;
  };
  const Case cases[] = {{2, 157}, {-1, 157}, {1, 0}, {100, 157}, {-32768, 157}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A module handle with no services at all: resolving from it would empty the table.
    void* noModule = nullptr;
    // Starting from 99 shows that the code was written by the call; with a start of 0 the accepted
    // mode would pass even if the status were left alone.
    Status st(99);
    exports().IndDriverInit(&noModule, c.mode, st.get());
    EXPECT_EQ(st.code(), c.code);
    EXPECT_TRUE(WriteBackReachesHost(client())) << "the service table was touched";
  }
}

TEST_F(BoundaryTest, InitModeZeroResolvesAndAnswersZero) {
  Status st(99);
  // The export takes the address of the module handle, not the handle itself, so a local variable
  // is needed to point at.
  void* handle = client().host_module().handle();
  exports().IndDriverInit(&handle, 0, st.get());
  EXPECT_EQ(st.code(), 0);
  EXPECT_TRUE(WriteBackReachesHost(client()));
}

TEST_F(BoundaryTest, InitWithAModuleLackingOneServiceGives60AndNoEvent) {
  std::string error;
  std::unique_ptr<Module> partial =
      Module::Open(JoinPath(BinFolder(), LibraryFileName("VekHostPartial")), &error);
  // The module is dereferenced next, so the test has to stop here if it did not load.
  ASSERT_NE(partial, nullptr) << error;
  // Confirms the premise: if this module had DaDelete, a code other than 60 would say nothing
  // about the handling of a missing service.
  ASSERT_EQ(partial->Resolve("DaDelete"), nullptr);
  Result r = client().Init(*partial, 0);
  // The event after a resolution would have set the code to 0.
  EXPECT_EQ(r.code, 60);
  // Back to the whole host before the partial module goes away.
  EXPECT_EQ(client().Init(0).code, 0);
}

// A null address is refused before the service table changes; the write-back afterwards still
// works with the services resolved earlier.
TEST_F(BoundaryTest, InitWithNoModuleAddressGives65) {
  Status st;
  exports().IndDriverInit(nullptr, 0, st.get());
  EXPECT_EQ(st.code(), 65);
  EXPECT_TRUE(WriteBackReachesHost(client()));
}

// ---- IndCreateDriverObject / IndDeleteDriverObject ----

TEST_F(BoundaryTest, CreateWithACodeLeftByTheHostGivesNoObjectAndKeepsTheCode) {
  VekHostCounts before = HostCounts();
  // Creation looks at the code it finds in the status record: any of these nonzero values,
  // negative included, stops it. Callers therefore need a status of 0 before asking for an object.
  for (int32_t code : {7, -1, 81}) {
    SCOPED_TRACE(code);
    // A recognisable non-null value, so that the null seen afterwards must have been written by
    // the call.
    void* handle = reinterpret_cast<void*>(uintptr_t{0x1234});
    Status st(code);
    exports().IndCreateDriverObject(&handle, st.get());
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(st.code(), code);
  }
  // The refusal must not leave host strings or references behind, as the caller gets no handle
  // through which to release them.
  VekHostCounts after = HostCounts();
  EXPECT_EQ(after.strings, before.strings);
  EXPECT_EQ(after.references, before.references);
}

TEST_F(BoundaryTest, CreateWithoutAHandleSlotGives65) {
  Status st;
  exports().IndCreateDriverObject(nullptr, st.get());
  EXPECT_EQ(st.code(), 65);
}

// There is no status record to inspect; the test passes when both calls return, whatever the
// second argument holds.
TEST_F(BoundaryTest, DeleteOfANullHandleDoesNothing) {
  exports().IndDeleteDriverObject(nullptr, 0);
  exports().IndDeleteDriverObject(nullptr, 12345);
}

TEST_F(BoundaryTest, DriverObjectsAreIndependent) {
  void* second = nullptr;
  Status st;
  exports().IndCreateDriverObject(&second, st.get());
  ASSERT_EQ(st.code(), 0);
  ASSERT_NE(second, nullptr);
  // Distinct handles come first; then the second object is deleted and the fixture's own is used
  // again. State shared between them and torn down with the second would show in that last call.
  EXPECT_NE(second, driver());
  exports().IndDeleteDriverObject(second, 0);
  std::vector<uint32_t> answers;
  EXPECT_EQ(client().SupportedFunctions(8, &answers).code, 0);
}

// ---- In/out strings ----

TEST_F(BoundaryTest, GetParameterWritesTheTextBack) {
  // The text only has to be one that calls no method; its content is otherwise free.
  HostText text("<anything/>");
  const char* before = text.get()->text;
  Status st;
  exports().IndGetParameter(driver(), text.get(), st.get());
  // A text that calls no method comes back as it was, written back with DaSetString: a new
  // block of the host holding the same text.
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(text.text(), "<anything/>");
  EXPECT_NE(text.get()->text, before) << "not written back";
}

// Code 61 does not mean that the string was left untouched here: the same text is still written
// back through the host. The unsupported operations tested further down differ, as they must leave
// their strings in the same blocks.
TEST_F(BoundaryTest, SetLoggingParametersAnswers61AndHandsTheSameTextBack) {
  for (const std::string& t : {std::string("level=3"), std::string(""), std::string("a b\nc")}) {
    SCOPED_TRACE(t);
    HostText text(t);
    const char* before = text.get()->text;
    Status st;
    exports().IndSetLoggingParameters(driver(), text.get(), st.get());
    EXPECT_EQ(st.code(), 61);
    EXPECT_EQ(st.message(), "");
    EXPECT_EQ(text.text(), t);
    // The block address is compared for non-empty texts only; for the empty one, equal text is all
    // that is asked.
    if (!t.empty()) {
      EXPECT_NE(text.get()->text, before) << "not written back";
    }
  }
}

// A failed lookup still writes its output. The key starts as "old key", so an empty result proves
// that the old text was replaced and that a caller cannot mistake it for the key of this
// reference.
TEST_F(BoundaryTest, PersistentKeyOfAnUnknownReferenceIsWrittenBackEmpty) {
  Reference r = Reference::Make("nothing", 0xFFFFFFF0u, "file");
  HostText key("old key");
  Status st;
  exports().IndGetPersistentInstanceKey(driver(), r.get(), key.get(), st.get());
  EXPECT_NE(st.code(), 0);
  EXPECT_EQ(key.text(), "");
}

// ---- Operations the library does not support ----

TEST_F(BoundaryTest, NotSupportedOperationsAnswer61AndTouchNothingElse) {
  using Call = std::function<void(void*, HostString*, HostString*, DriverStatus*)>;
  struct Case {
    const char* name;
    Call call;
  };
  const DriverExports& e = exports();
  const Case cases[] = {
      {"IndSaveModel",
       [&](void* d, HostString*, HostString*, DriverStatus* s) { e.IndSaveModel(d, 1, 2, s); }},
      {"IndCreateInstance", [&](void* d, HostString* a, HostString* b,
                                DriverStatus* s) { e.IndCreateInstance(d, 1, a, b, 2, 3, s); }},
      {"IndDeleteInstance",
       [&](void* d, HostString*, HostString*, DriverStatus* s) { e.IndDeleteInstance(d, 1, s); }},
      {"IndSetValues",
       [&](void* d, HostString*, HostString*, DriverStatus* s) { e.IndSetValues(d, 1, 2, s); }},
      {"IndSetChannelLength", [&](void* d, HostString* a, HostString*,
                                  DriverStatus* s) { e.IndSetChannelLength(d, 1, a, 2, s); }},
      {"IndInsertInChannel", [&](void* d, HostString* a, HostString*,
                                 DriverStatus* s) { e.IndInsertInChannel(d, 1, a, 2, 3, s); }},
      {"IndDeleteInChannel", [&](void* d, HostString* a, HostString*,
                                 DriverStatus* s) { e.IndDeleteInChannel(d, 1, a, 2, 3, s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostText a("first");
    HostText b("second");
    const char* aText = a.get()->text;
    const char* bText = b.get()->text;
    Status st;
    // Set before the counts are taken, so that this message's own block is already part of the
    // starting figure.
    DaSetString(&st.get()->message, "the host's message");
    // Addresses are kept besides the texts because rewriting an equal text gives a new block,
    // which a comparison of characters alone would miss.
    const char* message = st.get()->message.text;
    VekHostCounts before = HostCounts();
    c.call(driver(), a.get(), b.get(), st.get());
    EXPECT_EQ(st.code(), 61);
    // Same blocks, same texts: nothing was written.
    EXPECT_EQ(st.get()->message.text, message);
    EXPECT_EQ(st.message(), "the host's message");
    EXPECT_EQ(a.get()->text, aText);
    EXPECT_EQ(b.get()->text, bText);
    // A string replaced by another leaves the string count as it was, so the counts add to the
    // address checks and do not stand in for them: they catch blocks made and not given back.
    VekHostCounts after = HostCounts();
    EXPECT_EQ(after.strings, before.strings);
    EXPECT_EQ(after.arrays, before.arrays);
    EXPECT_EQ(after.references, before.references);
  }
}

// Neither export takes a status record, so the host's counts are what can be compared before and
// after.
TEST_F(BoundaryTest, RefreshAndSwitchLoggingOffHaveNoEffectOnTheHost) {
  VekHostCounts before = HostCounts();
  exports().IndSwitchLoggingOff(driver(), 1, 2);
  exports().IndRefresh(driver());
  VekHostCounts after = HostCounts();
  EXPECT_EQ(after.strings, before.strings);
  EXPECT_EQ(after.arrays, before.arrays);
}

// ---- Supported functions and filter operations ----

TEST_F(BoundaryTest, SupportedFunctionsOfTheFileSystemDriver) {
  // Eight words are asked for, and words 0, 1 and 6 come back as 1. The host relies on the
  // position of each answer, so a changed order breaks it as much as a changed value.
  std::vector<uint32_t> answers;
  Result r = client().SupportedFunctions(8, &answers);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(answers, (std::vector<uint32_t>{1, 1, 0, 0, 0, 0, 1, 0}));
}

// The count is a signed 16-bit number, down to its minimum of -32768. It must be tested as signed:
// taken as unsigned, -1 would become 65535 and the call would write far beyond the array.
TEST_F(BoundaryTest, SupportedCountsOfZeroOrBelowWriteNothing) {
  for (int16_t count : {int16_t{0}, int16_t{-1}, int16_t{-32768}}) {
    SCOPED_TRACE(count);
    // Filled with 7, a value that the supported answers do not use, so that a single stray write
    // shows.
    uint32_t answers[4] = {7, 7, 7, 7};
    Status st(99);
    exports().IndDetermineSupportedFunctions(driver(), answers, count, st.get());
    EXPECT_EQ(st.code(), 0);
    Status st2(99);
    exports().IndDetermineSupportedFilterOp(driver(), answers, count, st2.get());
    EXPECT_EQ(st2.code(), 0);
    for (uint32_t a : answers) EXPECT_EQ(a, 7u);
    // Nothing is written, so no array is needed either.
    Status st3(99);
    // With a positive count a null array gives 65, as NullRequiredRecordsGive65 expects; the array
    // is required only when something is to be written.
    exports().IndDetermineSupportedFunctions(driver(), nullptr, count, st3.get());
    EXPECT_EQ(st3.code(), 0);
  }
}

// Asks for 3 words with room for 5. The first three match the start of the eight-word answer, 1,
// 1, 0, and the last two keep their 7, so neither a fixed-size write nor one word too many goes
// unnoticed.
TEST_F(BoundaryTest, SupportedCountWritesExactlyThatManyWords) {
  uint32_t answers[5] = {7, 7, 7, 7, 7};
  Status st;
  exports().IndDetermineSupportedFunctions(driver(), answers, 3, st.get());
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(answers[0], 1u);
  EXPECT_EQ(answers[1], 1u);
  EXPECT_EQ(answers[2], 0u);
  EXPECT_EQ(answers[3], 7u);
  EXPECT_EQ(answers[4], 7u);
}

TEST_F(BoundaryTest, NoFilterOperationIsSupported) {
  std::vector<uint32_t> answers;
  Result r = client().SupportedFilterOps(64, &answers);
  EXPECT_EQ(r.code, 0);
  // Comparing whole vectors checks the length as well as the 64 zeros.
  EXPECT_EQ(answers, std::vector<uint32_t>(64, 0));
}

// ---- Instance references ----

TEST_F(BoundaryTest, EveryReferenceIsValidForTheFileSystemDriver) {
  // The number belongs to no instance that this test has looked up; the answer is still 0, so a
  // valid reference here does not prove that the instance exists.
  Reference r = Reference::Make("x", 424242, "file");
  Status st(99);
  DaSetString(&st.get()->message, "kept");
  // The code goes from 99 to 0 while the message block stays the same: success resets the code but
  // does not clear or rewrite the message.
  const char* message = st.get()->message.text;
  exports().IndIsInstanceIdValid(driver(), r.get(), st.get());
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(st.get()->message.text, message);
}

// ---- Missing handle, missing records ----

TEST_F(BoundaryTest, NullHandleGives65Everywhere) {
  const DriverExports& e = exports();
  HostText text("t");
  HostText other;
  // IndLoadModel wants the address of a pointer to the string, hence this extra variable.
  HostString* out = other.get();
  Reference r = Reference::Make("x", 1, "file");
  ToInstExIdDa* found = nullptr;
  TypedValueRecord request{};
  int32_t count = 0;
  int32_t skipped = 0;
  uintptr_t refs[2] = {};
  uint32_t answers[2] = {};
  const std::vector<std::pair<const char*, std::function<void(DriverStatus*)>>> calls = {
      {"IndInitialize", [&](DriverStatus* s) { e.IndInitialize(nullptr, s); }},
      {"IndSetParameter", [&](DriverStatus* s) { e.IndSetParameter(nullptr, text.get(), s); }},
      {"IndGetParameter", [&](DriverStatus* s) { e.IndGetParameter(nullptr, text.get(), s); }},
      {"IndLoadModel", [&](DriverStatus* s) { e.IndLoadModel(nullptr, &out, 1, s); }},
      {"IndSaveModel", [&](DriverStatus* s) { e.IndSaveModel(nullptr, 0, 0, s); }},
      {"IndDetermineSupportedFilterOp",
       [&](DriverStatus* s) { e.IndDetermineSupportedFilterOp(nullptr, answers, 2, s); }},
      {"IndDetermineSupportedFunctions",
       [&](DriverStatus* s) { e.IndDetermineSupportedFunctions(nullptr, answers, 2, s); }},
      {"IndSetDefaults", [&](DriverStatus* s) { e.IndSetDefaults(nullptr, nullptr, 0, s); }},
      {"IndCountInstances",
       [&](DriverStatus* s) {
         e.IndCountInstances(nullptr, text.get(), text.get(), 0, &count, s);
       }},
      {"IndGetInstance",
       [&](DriverStatus* s) {
         e.IndGetInstance(nullptr, text.get(), text.get(), 0, 2, &skipped, refs, &count, s);
       }},
      {"IndCreateInstance",
       [&](DriverStatus* s) { e.IndCreateInstance(nullptr, 0, text.get(), text.get(), 0, 0, s); }},
      {"IndDeleteInstance", [&](DriverStatus* s) { e.IndDeleteInstance(nullptr, 0, s); }},
      {"IndIsInstanceIdValid",
       [&](DriverStatus* s) { e.IndIsInstanceIdValid(nullptr, r.get(), s); }},
      {"IndGetValues", [&](DriverStatus* s) { e.IndGetValues(nullptr, r.get(), &request, s); }},
      {"IndSetValues", [&](DriverStatus* s) { e.IndSetValues(nullptr, 0, 0, s); }},
      {"IndCountValues",
       [&](DriverStatus* s) { e.IndCountValues(nullptr, r.get(), text.get(), &count, s); }},
      {"IndSetChannelLength",
       [&](DriverStatus* s) { e.IndSetChannelLength(nullptr, 0, text.get(), 0, s); }},
      {"IndInsertInChannel",
       [&](DriverStatus* s) { e.IndInsertInChannel(nullptr, 0, text.get(), 0, 0, s); }},
      {"IndDeleteInChannel",
       [&](DriverStatus* s) { e.IndDeleteInChannel(nullptr, 0, text.get(), 0, 0, s); }},
      {"IndGetPersistentInstanceKey",
       [&](DriverStatus* s) { e.IndGetPersistentInstanceKey(nullptr, r.get(), text.get(), s); }},
      {"IndGetInstanceByPersistentInstanceKey",
       [&](DriverStatus* s) {
         e.IndGetInstanceByPersistentInstanceKey(nullptr, text.get(), &found, s);
       }},
      {"IndSetLoggingParameters",
       [&](DriverStatus* s) { e.IndSetLoggingParameters(nullptr, text.get(), s); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // A fresh record for each call, so that a 65 left by the previous one cannot pass for this
    // one's answer.
    Status st;
    call(st.get());
    EXPECT_EQ(st.code(), 65);
    // And with no status record at all: nothing to report to, and no crash.
    call(nullptr);
  }
  // A refused call must not have touched its in/out string or its output reference, although both
  // were passed in good order.
  EXPECT_EQ(text.text(), "t");
  EXPECT_EQ(found, nullptr);
  // These two have no status record to carry a 65; returning without a crash is all that can be
  // seen of them.
  e.IndRefresh(nullptr);
  e.IndSwitchLoggingOff(nullptr, 0, 0);
}

// Each entry names the one argument under test and passes the real driver handle, so a 65 cannot
// come from a missing handle. When a call gains a required record, it needs an entry of its own
// here.
TEST_F(BoundaryTest, NullRequiredRecordsGive65) {
  const DriverExports& e = exports();
  void* d = driver();
  HostText text("rootdir");
  HostText key;
  Reference r = Reference::Make("x", 1, "file");
  TypedValueRecord request{};
  int32_t count = 0;
  int32_t skipped = 0;
  uintptr_t refs[2] = {};
  // IndLoadModel can lack its output at two levels: the address itself may be null, or it may
  // point at a null string pointer, as this variable provides. Both have entries below.
  HostString* noOutput = nullptr;
  ToInstExIdDa* found = nullptr;
  const std::vector<std::pair<const char*, std::function<void(DriverStatus*)>>> calls = {
      {"IndSetParameter no text", [&](DriverStatus* s) { e.IndSetParameter(d, nullptr, s); }},
      {"IndGetParameter no text", [&](DriverStatus* s) { e.IndGetParameter(d, nullptr, s); }},
      {"IndLoadModel no address", [&](DriverStatus* s) { e.IndLoadModel(d, nullptr, 1, s); }},
      {"IndLoadModel no output", [&](DriverStatus* s) { e.IndLoadModel(d, &noOutput, 1, s); }},
      {"IndDetermineSupportedFunctions no array",
       [&](DriverStatus* s) { e.IndDetermineSupportedFunctions(d, nullptr, 3, s); }},
      {"IndDetermineSupportedFilterOp no array",
       [&](DriverStatus* s) { e.IndDetermineSupportedFilterOp(d, nullptr, 3, s); }},
      {"IndSetDefaults no records", [&](DriverStatus* s) { e.IndSetDefaults(d, nullptr, 2, s); }},
      {"IndCountInstances no entity",
       [&](DriverStatus* s) { e.IndCountInstances(d, nullptr, nullptr, 0, &count, s); }},
      {"IndCountInstances no count",
       [&](DriverStatus* s) { e.IndCountInstances(d, text.get(), nullptr, 0, nullptr, s); }},
      {"IndGetInstance no list",
       [&](DriverStatus* s) {
         // This entry and the next two drop the list, the count and the skipped number in turn,
         // since a check of one output would not show that the others are checked.
         e.IndGetInstance(d, text.get(), nullptr, 0, 2, &skipped, nullptr, &count, s);
       }},
      {"IndGetInstance no count",
       [&](DriverStatus* s) {
         e.IndGetInstance(d, text.get(), nullptr, 0, 2, &skipped, refs, nullptr, s);
       }},
      {"IndGetInstance no skipped",
       [&](DriverStatus* s) {
         e.IndGetInstance(d, text.get(), nullptr, 0, 2, nullptr, refs, &count, s);
       }},
      {"IndIsInstanceIdValid no reference",
       [&](DriverStatus* s) { e.IndIsInstanceIdValid(d, nullptr, s); }},
      {"IndGetValues no reference",
       [&](DriverStatus* s) { e.IndGetValues(d, nullptr, &request, s); }},
      {"IndGetValues no request", [&](DriverStatus* s) { e.IndGetValues(d, r.get(), nullptr, s); }},
      {"IndCountValues no reference",
       [&](DriverStatus* s) { e.IndCountValues(d, nullptr, text.get(), &count, s); }},
      {"IndCountValues no attribute",
       [&](DriverStatus* s) { e.IndCountValues(d, r.get(), nullptr, &count, s); }},
      {"IndCountValues no count",
       [&](DriverStatus* s) { e.IndCountValues(d, r.get(), text.get(), nullptr, s); }},
      {"IndGetPersistentInstanceKey no reference",
       [&](DriverStatus* s) { e.IndGetPersistentInstanceKey(d, nullptr, key.get(), s); }},
      {"IndGetPersistentInstanceKey no key",
       [&](DriverStatus* s) { e.IndGetPersistentInstanceKey(d, r.get(), nullptr, s); }},
      {"IndGetInstanceByPersistentInstanceKey no key",
       [&](DriverStatus* s) { e.IndGetInstanceByPersistentInstanceKey(d, nullptr, &found, s); }},
      {"IndGetInstanceByPersistentInstanceKey no output",
       [&](DriverStatus* s) {
         e.IndGetInstanceByPersistentInstanceKey(d, text.get(), nullptr, s);
       }},
      {"IndSetLoggingParameters no text",
       [&](DriverStatus* s) { e.IndSetLoggingParameters(d, nullptr, s); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    Status st;
    call(st.get());
    EXPECT_EQ(st.code(), 65);
    // The same missing argument with no status record either: the refusal must not write its code
    // through the null pointer.
    call(nullptr);
  }
  EXPECT_EQ(found, nullptr);
  // An array placed in the request would have to be freed by the caller, who has no reason to look
  // for one after a 65.
  EXPECT_EQ(request.data, nullptr);
}

TEST_F(BoundaryTest, InitAndCreateWithoutAStatusRecordDoNotCrash) {
  // Mode 0 resolves the services again, from the whole host module, so the table stays usable for
  // later tests.
  exports().IndDriverInit(client().host_module().handle_address(), 0, nullptr);
  void* handle = reinterpret_cast<void*>(uintptr_t{0x1234});
  exports().IndCreateDriverObject(&handle, nullptr);
  // The placeholder address must be gone: with no status to read, a null handle is the caller's
  // only sign that no object was made.
  EXPECT_EQ(handle, nullptr);
}

// ---- What the driver keeps ----

TEST_F(BoundaryTest, NothingIsLeftAfterASecondDriverIsCreatedUsedAndDeleted) {
  // Taken before the block opens. The texts, references and status records inside it are destroyed
  // at its closing brace, so their strings are given back before the second count.
  VekHostCounts before = HostCounts();
  {
    void* second = nullptr;
    Status st;
    exports().IndCreateDriverObject(&second, st.get());
    ASSERT_NE(second, nullptr);
    Status s1;
    exports().IndInitialize(second, s1.get());
    HostText parameter("");
    Status s2;
    exports().IndSetParameter(second, parameter.get(), s2.get());
    HostText got;
    Status s3;
    exports().IndGetParameter(second, got.get(), s3.get());
    HostText tag;
    HostString* tagAddress = tag.get();
    Status s4;
    exports().IndLoadModel(second, &tagAddress, 1, s4.get());
    HostText entity("rootdir");
    int32_t count = 0;
    Status s5;
    exports().IndCountInstances(second, entity.get(), nullptr, 0, &count, s5.get());
    // The reference need not name a known instance. A lookup that fails must balance its strings
    // as well as one that succeeds.
    Reference r = Reference::Make("x", 1, "file");
    HostText key;
    Status s6;
    exports().IndGetPersistentInstanceKey(second, r.get(), key.get(), s6.get());
    TypedValueRecord request{};
    // The request is a plain record with no cleanup of its own, so the name set here has to be
    // cleared by hand further down.
    DaSetString(&request.name, "name");
    request.start = 1;
    request.requested = 1;
    Status s7;
    exports().IndGetValues(second, r.get(), &request, s7.get());
    // An array in the request belongs to the caller unless the borrowed flag is set; freeing a
    // borrowed one would take it from its owner. The type must be the request's own, because the
    // host counts a DaDelete with another type as a misuse.
    if (request.data && !(request.flags & kValueBorrowed)) DaDelete(request.type, request.data);
    DaClearString(&request.name);
    // The driver goes before the block ends and the counts are read; anything it still held would
    // otherwise look like a leak.
    exports().IndDeleteDriverObject(second, 0);
  }
  VekHostCounts after = HostCounts();
  EXPECT_EQ(after.strings, before.strings);
  EXPECT_EQ(after.arrays, before.arrays);
  EXPECT_EQ(after.references, before.references);
  // Equal block counts alone would not reveal a block given back twice, which the host refuses and
  // records as a misuse.
  EXPECT_EQ(after.misuses, before.misuses);
}

// ---- The loader ----

TEST(LoaderTest, ALibraryWithoutTheExportsIsRefusedByName) {
  std::string error;
  std::unique_ptr<DriverLibrary> lib =
      DriverLibrary::Open(JoinPath(BinFolder(), LibraryFileName("VekHost")), &error);
  EXPECT_EQ(lib, nullptr);
  EXPECT_NE(error.find("lacks the export IndDriverInit"), std::string::npos) << error;
}

TEST(LoaderTest, AMissingLibraryIsRefusedWithItsPath) {
  std::string error;
  std::string path = JoinPath(BinFolder(), LibraryFileName("NoSuchDriver"));
  EXPECT_EQ(DriverLibrary::Open(path, &error), nullptr);
  // The full path has to appear in the message, since the file name alone would not tell which
  // folder was searched.
  EXPECT_NE(error.find("cannot open " + path), std::string::npos) << error;
}

}  // namespace
}  // namespace vekhost
