/*
 * Exercises the status operations against the in-process host: code and message must change
 * independently, and null records must be accepted. The fixture notes the host's counts before
 * each test and compares them afterwards, so a message that is not given back fails the test that
 * left it.
 */
#include "plugin/status.h"

#include <gtest/gtest.h>

#include "host/inprocess.h"
#include "host/services.h"
#include "plugin/host_services.h"
#include "plugin/library_events.h"

namespace DataCache {
namespace {

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the first count, because SetMessage does nothing while the table has no
    // DaSetString.
    vekhost::InstallInProcessHost();
    VekHostGetCounts(&before_);
  }
  void TearDown() override {
    // The fixture's own message goes back before counting; otherwise it would show up as a string
    // still held.
    DaClearString(&s_.message);
    VekHostCounts now{};
    VekHostGetCounts(&now);
    EXPECT_EQ(now.strings, before_.strings);
    EXPECT_EQ(now.misuses, before_.misuses);
  }
  std::string Message() const { return Text(&s_.message); }
  DriverStatus s_{};
  VekHostCounts before_{};
};

TEST_F(StatusTest, SetMessageKeepsTheCode) {
  SetCode(&s_, 22);
  SetMessage(&s_, "first");
  EXPECT_EQ(GetCode(&s_), 22);
  EXPECT_EQ(Message(), "first");
  SetMessage(&s_, "second");
  EXPECT_EQ(Message(), "second");
  EXPECT_EQ(s_.code, 22);
}

TEST_F(StatusTest, SetCodeKeepsTheMessage) {
  SetStatus(&s_, 61, "kept");
  SetCode(&s_, 0);
  EXPECT_EQ(s_.code, 0);
  EXPECT_EQ(Message(), "kept");
}

TEST_F(StatusTest, SetStatusSetsBoth) {
  SetStatus(&s_, 16, "ORV ERROR: x");
  EXPECT_EQ(s_.code, 16);
  EXPECT_EQ(Message(), "ORV ERROR: x");
}

TEST_F(StatusTest, ClearStatusEmptiesCodeAndMessage) {
  SetStatus(&s_, 65, "gone");
  ClearStatus(&s_);
  EXPECT_EQ(s_.code, 0);
  EXPECT_EQ(s_.message.text, nullptr);
}

TEST_F(StatusTest, EveryOperationAcceptsANullRecord) {
  SetCode(nullptr, 1);
  SetStatus(nullptr, 1, "x");
  SetMessage(nullptr, "x");
  ClearStatus(nullptr);
  EXPECT_EQ(GetCode(nullptr), 0);
}

TEST_F(StatusTest, OwnStatusGivesItsMessageBack) {
  {
    OwnStatus own;
    EXPECT_EQ(own.code(), 0);
    SetStatus(own.get(), 22, "held for a moment");
    EXPECT_EQ(own.code(), 22);
  }
  // TearDown finds the counts back where they were.
}

TEST_F(StatusTest, LibraryEventsSetCodeZeroAndNothingElse) {
  for (int event : {0, 1, 2, 3}) {
    SCOPED_TRACE(event);
    SetStatus(&s_, 99, "left alone");
    // The pointer is kept, not the text, so the later comparison also catches a message replaced
    // by an equal copy.
    const char* text = s_.message.text;
    OnLibraryEvent(event, &s_);
    EXPECT_EQ(s_.code, 0);
    EXPECT_EQ(s_.message.text, text);
  }
  OnLibraryEvent(0, nullptr);
}

}  // namespace
}  // namespace DataCache
