#include "tests/support/temp_dir.h"

#include <chrono>
#include <random>

namespace testsupport {

// A per-process number that keeps the folders of tests running at the same time apart.
unsigned long TempDir::Pid() {
  static const unsigned long id = [] {
    std::random_device rd;
    return static_cast<unsigned long>(rd()) ^
           static_cast<unsigned long>(
               std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return id;
}

}  // namespace testsupport
