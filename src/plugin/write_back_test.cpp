/*
 * Runs WithWriteBack once with a call that returns and once with one that throws, and expects the
 * host string to hold the changed copy both times.
 */
#include "plugin/write_back.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host/inprocess.h"
#include "host/services.h"

namespace DataCache {
namespace {

struct Ending {
  const char* why;
  bool throws;
};

class WriteBackTest : public ::testing::TestWithParam<Ending> {
 protected:
  void SetUp() override { vekhost::InstallInProcessHost(); }
};

TEST_P(WriteBackTest, TheHostGetsTheTextBackHoweverTheCallEnds) {
  HostString text{};
  DaSetString(&text, "<method><Nosuch>x</Nosuch></method>");
  bool thrown = false;
  try {
    WithWriteBack(&text, [&](std::string& copy) {
      // The change comes before the throw, so the host must receive the copy as it stood at that
      // moment, not the text it passed in.
      copy = "answer";
      if (GetParam().throws) throw std::runtime_error("mid-way");
    });
  } catch (const std::runtime_error&) {
    thrown = true;
  }
  EXPECT_EQ(thrown, GetParam().throws);
  EXPECT_STREQ(text.text, "answer");
  DaClearString(&text);
}

INSTANTIATE_TEST_SUITE_P(Endings, WriteBackTest,
                         ::testing::Values(Ending{"returns", false}, Ending{"throws", true}),
                         [](const auto& info) { return std::string(info.param.why); });

}  // namespace
}  // namespace DataCache
