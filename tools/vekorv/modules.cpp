// The program's side of the loadable modules (modules.h): finding and opening them, and the
// functions of export_writer.h and commands.h that hand over to them.
#include "tools/vekorv/modules.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace vekcli {

namespace {

// Opens the module file of ModuleFolder() and returns its entry `symbol`, checked for the
// tool's version; throws a Failure saying which part of the tool is missing and why.
template <typename Table>
const Table& Open(const char* file, const char* symbol, const char* what) {
  const std::string folder = ModuleFolder();
  const std::string path = folder + file;
  // why begins with the module's path.
  auto fail = [&](const std::string& why) {
    return Failure{kExitDriver, std::string(what) + " needs a module that cannot be used: " + why +
                                    "; install or build vekorv again"};
  };
  if (folder.empty())
    throw fail(std::string(file) + ": the program's own folder is unknown (/proc/self/exe)");
  // RTLD_NOW: a module that lacks a symbol of the program fails here, with the symbol's name,
  // not in the middle of a command. RTLD_LOCAL: its libraries stay out of the global scope.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw fail(why != nullptr ? why : path + ": it does not load");
  }
  using Entry = const Table* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, symbol));
  const Table* table = entry != nullptr ? entry() : nullptr;
  if (table == nullptr) throw fail(path + ": it has no entry " + symbol);
  if (table->version == nullptr || std::strcmp(table->version, VEKORV_TOOL_VERSION) != 0)
    throw fail(path + ": it belongs to vekorv " +
               (table->version != nullptr ? table->version : "(unknown)") + ", this is " +
               VEKORV_TOOL_VERSION);
  return *table;
}

// Opens a module once per process; after a failure, the next caller tries again.
template <typename Table>
const Table& Once(const char* file, const char* symbol, const char* what) {
  static std::mutex mutex;
  static const Table* table = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (table == nullptr) table = &Open<Table>(file, symbol, what);
  return *table;
}

}  // namespace

std::string ModuleFolder() {
  char buffer[PATH_MAX];
  // /proc/self/exe names the file itself, not the link it was started through (bin/vekorv of
  // an install links to lib/vekorv/vekorv); realpath resolves links among its folders too.
  // Never a relative folder: that would open whatever library the working folder holds.
  if (realpath("/proc/self/exe", buffer) == nullptr) return std::string();
  std::string path(buffer);
  return path.substr(0, path.rfind('/') + 1);
}

const NetcdfModule& LoadNetcdfModule() {
  return Once<NetcdfModule>("vekorv_netcdf.so", "vekorv_netcdf_module", "export to netCDF");
}
const MatModule& LoadMatModule() {
  return Once<MatModule>("vekorv_mat.so", "vekorv_mat_module", "export to MAT");
}
const ServeModule& LoadServeModule() {
  return Once<ServeModule>("vekorv_serve.so", "vekorv_serve_module", "the viewer (serve)");
}

// The build says which modules it makes; the rest comes from export_unavailable.cpp and
// serve_unavailable.cpp.
#if defined(VEKORV_HAVE_NETCDF)
bool HaveNetcdf() { return true; }
std::unique_ptr<DatasetWriter> OpenNetcdf(const OutputFile& out, int compress, bool raw,
                                          bool relativeTime,
                                          std::function<void(const std::string&)> note) {
  return LoadNetcdfModule().open(out, compress, raw, relativeTime, std::move(note));
}
#endif

#if defined(VEKORV_HAVE_MATIO)
bool HaveMat() { return true; }
std::unique_ptr<DatasetWriter> OpenMat(const OutputFile& out, bool v73, int compress) {
  return LoadMatModule().open(out, v73, compress);
}
#endif

#if defined(VEKORV_HAVE_SERVE_MODULE)
int ServeCommand(const Options& o, Io& io) { return LoadServeModule().serve(o, io); }
#endif

}  // namespace vekcli
