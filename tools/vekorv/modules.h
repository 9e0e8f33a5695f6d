// The parts of vekorv that need large libraries live in loadable modules beside the program, so
// that a command which does not use them does not pay for loading and starting those libraries:
//   vekorv_netcdf.so  the netCDF-4 writer of export (OpenNetcdf in export_writer.h)
//   vekorv_mat.so     the MAT writer of export (OpenMat)
//   vekorv_serve.so   the HTTP server of serve (ServeCommand in commands.h)
// The program exports its own symbols (it is linked with ENABLE_EXPORTS), and a module uses the
// program's code for everything but its own part. Each module has one extern "C" entry that
// returns a table of its functions; the program opens a module the first time a command needs
// it, from the folder of its own executable (/proc/self/exe: bin/ in the build tree,
// lib/vekorv/ of the install prefix, where bin/vekorv links to it), and never closes it.
// Native builds only: the windows build has none of these libraries.
#ifndef VEKORV_TOOLS_VEKORV_MODULES_H_
#define VEKORV_TOOLS_VEKORV_MODULES_H_

#include <functional>
#include <memory>
#include <string>

#include "tools/vekorv/commands.h"
#include "tools/vekorv/export/export_writer.h"

namespace vekcli {

// What a module's entry returns. version is the tool's version the module was built for; the
// program refuses a module of another version, since the two share their C++ types. The tables
// are static data of the module and live as long as the process.
struct NetcdfModule {
  const char* version;
  std::unique_ptr<DatasetWriter> (*open)(const OutputFile& out, int compress, bool raw,
                                         bool relativeTime,
                                         std::function<void(const std::string&)> note);
};
struct MatModule {
  const char* version;
  std::unique_ptr<DatasetWriter> (*open)(const OutputFile& out, bool v73, int compress);
};
struct ServeModule {
  const char* version;
  int (*serve)(const Options& o, Io& io);
};

// Open the module (once per process) and return its table. A module that is missing, fails to
// load or is of another version throws a Failure with kExitDriver naming the file and why.
const NetcdfModule& LoadNetcdfModule();
const MatModule& LoadMatModule();
const ServeModule& LoadServeModule();

// The folder modules are opened from: that of the running executable, with a trailing '/';
// empty when /proc/self/exe cannot be resolved.
std::string ModuleFolder();

}  // namespace vekcli

// The entries, one per module, looked up by these names.
extern "C" {
const vekcli::NetcdfModule* vekorv_netcdf_module();
const vekcli::MatModule* vekorv_mat_module();
const vekcli::ServeModule* vekorv_serve_module();
}

#endif  // VEKORV_TOOLS_VEKORV_MODULES_H_
