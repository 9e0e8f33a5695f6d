// vekorv serve in a build without the page's libraries: bad usage (exit 2) and a line that says
// how to add the viewer.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/vekorv/commands.h"
#include "tools/vekorv/core/session.h"

namespace vekcli {
namespace {

TEST(ServeWithoutPage, ExitsTwoAndSaysHowToAddTheViewer) {
  std::ostringstream out, err;
  Io io{out, err, "."};
  Options o;
  o.targets = {"samples"};
  EXPECT_EQ(ServeCommand(o, io), kExitUsage);
  EXPECT_EQ(out.str(), "");
  const std::string line = err.str();
  EXPECT_NE(line.find("built without the viewer"), std::string::npos) << line;
  EXPECT_NE(line.find("/page-folder/node_modules"), std::string::npos) << line;
  EXPECT_NE(line.find("scripts/install-deps"), std::string::npos) << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line
}

}  // namespace
}  // namespace vekcli
