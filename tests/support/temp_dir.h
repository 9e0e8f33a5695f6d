// A temporary folder for one test, removed with everything in it when the object dies.
#ifndef VEKORV_TESTS_SUPPORT_TEMP_DIR_H_
#define VEKORV_TESTS_SUPPORT_TEMP_DIR_H_

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace testsupport {

class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> serial{0};
    auto base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0;; ++attempt) {
      auto p = base / ("vekorv-test-" + std::to_string(Pid()) + "-" +
                       std::to_string(serial++) + "-" + std::to_string(attempt));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        path_ = p.string();
        break;
      }
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a trailing separator.
  const std::string& path() const { return path_; }
  // folder + separator + relative (relative written with "/" or the platform separator).
  std::string Join(const std::string& relative) const {
    std::string r = relative;
    for (char& c : r)
      if (c == '/' || c == '\\') c = platform::kSeparator;
    return path_ + platform::kSeparator + r;
  }
  // Writes bytes to a file below the folder (creating folders on the way); returns its path.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    std::string p = Join(relative);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string MakeDir(const std::string& relative) const {
    std::string p = Join(relative);
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  static unsigned long Pid();
  std::string path_;
};

}  // namespace testsupport

#endif  // VEKORV_TESTS_SUPPORT_TEMP_DIR_H_
