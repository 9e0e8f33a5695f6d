// The command-line host `vekorv`: its commands over one run of the driver library.
#ifndef VEKORV_TOOLS_VEKORV_APP_H_
#define VEKORV_TOOLS_VEKORV_APP_H_

#include <ostream>
#include <string>
#include <vector>

namespace vekcli {

struct Io {
  std::ostream& out;
  std::ostream& err;
  std::string binFolder;       // where the driver library and the host module are
  bool errIsTerminal = false;  // the export's progress bar is shown only on a terminal
};

// Runs one command line (args without the program name). Returns the exit code: 0 success,
// 1 a driver error (or another failure at run time), 2 bad usage.
int RunVekorv(const std::vector<std::string>& args, Io& io);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_APP_H_
