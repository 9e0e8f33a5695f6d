// A progress bar of a long command on standard error.
#ifndef VEKORV_TOOLS_VEKORV_PROGRESS_H_
#define VEKORV_TOOLS_VEKORV_PROGRESS_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "tools/vekorv/app.h"

namespace vekcli {

// Drawn only when standard error is a terminal and the run is long (2,000,000 values or more);
// the line is cleared again when the bar goes out of scope. io must outlive the bar.
class Progress {
 public:
  Progress(Io& io, int64_t total, const std::string& what)
      : io_(io), total_(total), what_(what), on_(io.errIsTerminal && total >= 2'000'000) {}
  ~Progress() {
    if (on_ && drawn_) io_.err << "\r" << std::string(60, ' ') << "\r" << std::flush;
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(int64_t done) {
    if (!on_ || total_ <= 0) return;
    int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    int bar = percent * 30 / 100;
    io_.err << "\r" << what_ << " [" << std::string(bar, '#') << std::string(30 - bar, '.') << "] "
            << percent << "%" << std::flush;
    drawn_ = true;
  }

 private:
  Io& io_;
  int64_t total_;
  std::string what_;
  bool on_;
  bool drawn_ = false;
  int last_ = -1;
};

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_PROGRESS_H_
