/*
 * Exercises the method table and the text protocol of ToDispatch against a fake driver.
 * RegisterAll binds names to FakeDriver operations; Handle or Call then runs one of them, and the
 * tests compare four traces: the returned flag, the text, the status code and the driver's call
 * log. Further tests cover replaced, null and destroyed functors. The functors hold a plain
 * pointer to the driver, so each test declares the driver before the dispatcher, which is then
 * destroyed first.
 */
#include "plugin/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DcPluginLib::MakeFunctor;
using DcPluginLib::ToCallFunctorAbstract;
using DcPluginLib::ToDispatch;

// A driver with a few methods; it records every call it receives.
class FakeDriver {
 public:
  // Logs the argument before overwriting it, since the same string carries the argument in and the
  // result out. The brackets show in the response that the text really passed through the method.
  uint32_t Echo(std::string& text) {
    calls.push_back("Echo(" + text + ")");
    text = "[" + text + "]";
    return 0;
  }
  uint32_t Empty(std::string& text) {
    calls.push_back("Empty(" + text + ")");
    text.clear();
    return 0;
  }
  // A nonzero code together with a result that is itself markup: the call still counts as handled,
  // and the markup enters the response unescaped.
  uint32_t Fail(std::string& text) {
    calls.push_back("Fail(" + text + ")");
    text = "<why>none</why>";
    return 150;
  }
  uint32_t A(std::string& text) {
    calls.push_back("A(" + text + ")");
    text = "ra";
    return 0;
  }
  uint32_t B(std::string& text) {
    calls.push_back("B(" + text + ")");
    text = "rb";
    return 0;
  }
  // First and Second differ in log entry, text and code, so a test can tell from each of them
  // which functor ran.
  uint32_t First(std::string& text) {
    calls.push_back("First");
    text = "1";
    return 1;
  }
  uint32_t Second(std::string& text) {
    calls.push_back("Second");
    text = "2";
    return 2;
  }
  // The largest unsigned result, used to check the conversion to the signed status code. It
  // neither logs nor touches the text.
  uint32_t AllBits(std::string&) { return 0xFFFFFFFFu; }

  std::vector<std::string> calls;
};

// The registered names need not match the C++ names: FileNameGet runs Echo and WldCrdGet runs
// Empty. The driver is passed by reference but kept as a pointer in each functor, so it must
// outlive the dispatcher.
void RegisterAll(ToDispatch& dispatch, FakeDriver& driver) {
  dispatch.Register("FileNameGet", MakeFunctor(&driver, &FakeDriver::Echo));
  dispatch.Register("WldCrdGet", MakeFunctor(&driver, &FakeDriver::Empty));
  dispatch.Register("Fail", MakeFunctor(&driver, &FakeDriver::Fail));
  dispatch.Register("A", MakeFunctor(&driver, &FakeDriver::A));
  dispatch.Register("B", MakeFunctor(&driver, &FakeDriver::B));
}

struct HandleCase {
  const char* label;
  std::string text;
  // False also covers calls that got as far as the argument text: for an unknown method the answer
  // is the content of its element, not the original text.
  bool handled;
  std::string answer;
  int32_t code;  // the status starts with code 7
  std::vector<std::string> calls;
};

TEST(DispatchTest, HandleCarriesOutMethodCalls) {
  const std::vector<HandleCase> cases = {
      {"a call",
       "<method><FileNameGet><instkey>K</instkey></FileNameGet></method>",
       true,
       "<method><FileNameGetresponse>[<instkey>K</instkey>]</FileNameGetresponse></method>",
       0,
       {"Echo(<instkey>K</instkey>)"}},
      {"empty result",
       "<method><WldCrdGet></WldCrdGet></method>",
       true,
       "<method><WldCrdGetresponse></WldCrdGetresponse></method>",
       0,
       {"Empty()"}},
      {"result code becomes the status code",
       "<method><Fail>x</Fail></method>",
       true,
       "<method><Failresponse><why>none</why></Failresponse></method>",
       150,
       {"Fail(x)"}},
      {"the least name is called",
       "<method><B>b</B><A>a</A></method>",
       true,
       "<method><Aresponse>ra</Aresponse></method>",
       0,
       {"A(a)"}},
      {"unknown method: the argument text, code kept",
       "<method><Nosuch>x</Nosuch></method>",
       false,
       "x",
       7,
       {}},
      {"method names are case-sensitive",
       "<method><filenameget>y</filenameget></method>",
       false,
       "y",
       7,
       {}},
      {"no method element", "<other><A>1</A></other>", false, "<other><A>1</A></other>", 7, {}},
      {"method only nested",
       "<x><method><A>1</A></method></x>",
       false,
       "<x><method><A>1</A></method></x>",
       7,
       {}},
      {"element name case matters",
       "<Method><A>1</A></Method>",
       false,
       "<Method><A>1</A></Method>",
       7,
       {}},
      {"empty method element", "<method></method>", false, "<method></method>", 7, {}},
      {"blanks-only method element", "<method>  </method>", false, "<method>  </method>", 7, {}},
      {"plain text", "FileNameGet", false, "FileNameGet", 7, {}},
      {"empty text", "", false, "", 7, {}},
      // No element inside "method": no name, and its (empty) content is the argument text.
      {"no element inside method", "<method>abc</method>", false, "", 7, {}},
  };
  for (const auto& c : cases) {
    // A new driver and dispatcher for each case keep the call log of one case out of the next.
    FakeDriver driver;
    ToDispatch dispatch;
    RegisterAll(dispatch, driver);
    DriverStatus status{};
    // No method called in these cases returns 7, so a 7 afterwards proves that the status was left
    // alone.
    status.code = 7;
    // Handle rewrites its text in place, so it works on a copy of the constant case.
    std::string text = c.text;
    EXPECT_EQ(dispatch.Handle(text, &status), c.handled) << c.label;
    EXPECT_EQ(text, c.answer) << c.label;
    EXPECT_EQ(status.code, c.code) << c.label;
    EXPECT_EQ(driver.calls, c.calls) << c.label;
  }
}

// Without a status record the code 150 is dropped, while the method still runs and its response is
// still written.
TEST(DispatchTest, HandleWithoutStatusRecord) {
  FakeDriver driver;
  ToDispatch dispatch;
  RegisterAll(dispatch, driver);
  std::string text = "<method><Fail>x</Fail></method>";
  EXPECT_TRUE(dispatch.Handle(text, nullptr));
  EXPECT_EQ(text, "<method><Failresponse><why>none</why></Failresponse></method>");
}

TEST(DispatchTest, NameRegisteredTwiceRunsTheLastFunctor) {
  FakeDriver driver;
  ToDispatch dispatch;
  dispatch.Register("M", MakeFunctor(&driver, &FakeDriver::First));
  // Assigning to the same map entry destroys the first functor, so the log holds one call, not
  // two.
  dispatch.Register("M", MakeFunctor(&driver, &FakeDriver::Second));
  std::string text = "<method><M></M></method>";
  DriverStatus status{};
  EXPECT_TRUE(dispatch.Handle(text, &status));
  EXPECT_EQ(text, "<method><Mresponse>2</Mresponse></method>");
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(driver.calls, std::vector<std::string>{"Second"});
}

TEST(DispatchTest, MissingFunctorIsIgnored) {
  FakeDriver driver;
  ToDispatch dispatch;
  dispatch.Register("M", MakeFunctor(&driver, &FakeDriver::First));
  // Register returns before it touches the table. Storing the null instead would leave an entry
  // that Call finds and then dereferences.
  dispatch.Register("M", nullptr);  // does not remove the method
  // The template argument is spelled out because T cannot be deduced from a nullptr. MakeFunctor
  // answers null here, so the name N never enters the table and later counts as unknown.
  dispatch.Register("N", MakeFunctor<FakeDriver>(nullptr, &FakeDriver::Second));
  dispatch.Register("O", MakeFunctor<FakeDriver>(&driver, nullptr));
  std::string text;
  DriverStatus status{};
  EXPECT_TRUE(dispatch.Call("M", text, &status));
  EXPECT_EQ(status.code, 1);
  EXPECT_FALSE(dispatch.Call("N", text, &status));
  EXPECT_FALSE(dispatch.Call("O", text, &status));
}

TEST(DispatchTest, MakeFunctorNeedsObjectAndOperation) {
  FakeDriver driver;
  EXPECT_EQ(MakeFunctor<FakeDriver>(nullptr, &FakeDriver::Echo), nullptr);
  EXPECT_EQ(MakeFunctor<FakeDriver>(&driver, nullptr), nullptr);
  // Calls the functor without a dispatcher, so the result is seen as the plain unsigned value,
  // before any status conversion.
  const auto functor = MakeFunctor(&driver, &FakeDriver::Echo);
  ASSERT_NE(functor, nullptr);
  std::string text = "t";
  EXPECT_EQ(functor->Call(text), 0u);
  EXPECT_EQ(text, "[t]");
}

TEST(DispatchTest, CallOfUnknownNameChangesNothing) {
  FakeDriver driver;
  ToDispatch dispatch;
  RegisterAll(dispatch, driver);
  std::string text = "keep";
  DriverStatus status{};
  // A nonzero starting code shows that a failed lookup does not reset the status to 0.
  status.code = 5;
  EXPECT_FALSE(dispatch.Call("Nosuch", text, &status));
  EXPECT_FALSE(dispatch.Call("a", text, &status));  // "A" is registered
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(status.code, 5);
  EXPECT_TRUE(driver.calls.empty());
}

TEST(DispatchTest, ResultBecomesTheStatusCodeBitForBit) {
  FakeDriver driver;
  ToDispatch dispatch;
  dispatch.Register("X", MakeFunctor(&driver, &FakeDriver::AllBits));
  std::string text;
  DriverStatus status{};
  // True means that the method was found and run, not that it succeeded; 0xFFFFFFFF arrives as -1
  // in the 32-bit signed code.
  EXPECT_TRUE(dispatch.Call("X", text, &status));
  EXPECT_EQ(status.code, -1);
}

// A functor that reports its destruction.
class CountingFunctor : public ToCallFunctorAbstract {
 public:
  // The counter belongs to the test and must outlive the functor, whose destructor writes to it.
  explicit CountingFunctor(int* destroyed) : destroyed_(destroyed) {}
  ~CountingFunctor() override { ++*destroyed_; }
  uint32_t Call(std::string&) override { return 0; }

 private:
  int* destroyed_;
};

TEST(DispatchTest, OwnsItsFunctors) {
  int destroyed = 0;
  {
    ToDispatch dispatch;
    dispatch.Register("a", std::make_unique<CountingFunctor>(&destroyed));
    dispatch.Register("b", std::make_unique<CountingFunctor>(&destroyed));
    dispatch.Register("a", std::make_unique<CountingFunctor>(&destroyed));  // replaces the first
    // Replacing "a" destroys its old functor at once, not when the dispatcher goes: one is gone,
    // two are still held.
    EXPECT_EQ(destroyed, 1);
  }
  // Leaving the block destroyed the dispatcher and with it the two remaining functors, 1 + 2 = 3.
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
