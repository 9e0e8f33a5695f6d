// vekorv: the command-line host. It loads the driver library that sits beside it through the
// library's exports, as any host application does, and works with a folder of measurements.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tools/vekorv/app.h"
#include "tools/vekorv/core/session.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
#if defined(_WIN32)
  bool terminal = _isatty(_fileno(stderr)) != 0;
#else
  bool terminal = isatty(fileno(stderr)) != 0;
#endif
#if defined(_WIN32)
  // What vekorv prints is UTF-8; a console shows it right only when told so.
  SetConsoleOutputCP(CP_UTF8);
#endif
  vekcli::Io io{std::cout, std::cerr, vekcli::ProgramFolder(argv[0]), terminal};
  int rc = vekcli::RunVekorv(args, io);
  std::cout.flush();
  std::cerr.flush();
  // After a failure a library may hold a file it could not close (HDF5 on a full disk), and its
  // exit handlers would crash on it; the outputs are already removed, so nothing is left to do.
  if (rc != 0) std::_Exit(rc);
  return rc;
}
