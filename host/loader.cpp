// Opens the driver library and binds its exports. The only file of the host that talks to the
// operating system's module loader.
#include "host/loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

namespace vekhost {

namespace {

// Looks up one export and stores it in its slot, null included. Fn is deduced from the slot, so
// the cast takes whatever type the slot has: the compiler cannot notice a name paired with the
// wrong slot.
template <typename Fn>
void Bind(const Module& m, const char* name, Fn* slot, std::string* missing) {
  void* f = m.Resolve(name);
  // Only the first absent name is kept. If IndSaveModel and IndRefresh are both absent, the
  // message names IndSaveModel, which is bound earlier.
  if (f == nullptr && missing->empty()) *missing = name;
  *slot = reinterpret_cast<Fn>(f);
}

// Call this directly after the failed loader call, since later system calls may replace the
// Windows error code and dlerror forgets its message once it has been read.
std::string LastError() {
#if defined(_WIN32)
  return "error " + std::to_string(GetLastError());
#else
  const char* e = dlerror();
  return e ? e : "unknown error";
#endif
}

}  // namespace

std::string LibraryFileName(const std::string& base) {
#if defined(_WIN32)
  return base + ".dll";
#else
  return "lib" + base + ".so";
#endif
}

std::string JoinPath(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  // A bare name has no slash, so dlopen looks for it along the library search path and not in the
  // current folder.
  if (folder.empty()) return name;
  char last = folder.back();
  // A forward slash at the end is accepted on Windows too; "bin/" and "x" give "bin/x" with no
  // second separator.
  if (last == '/' || last == separator) return folder + name;
  return folder + separator + name;
}

std::unique_ptr<Module> Module::Open(const std::string& path, std::string* error) {
#if defined(_WIN32)
  void* h = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
  // RTLD_NOW binds all undefined functions at once, so an unresolved symbol fails here and not at
  // some later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded after
  // it.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (h == nullptr) {
    if (error) *error = "cannot open " + path + ": " + LastError();
    return nullptr;
  }
  // A Module is made only from a handle that is not null, so the destructor can close it without a
  // test.
  return std::unique_ptr<Module>(new Module(h, path));
}

// Functions obtained from Resolve must not be called after this, because closing may unmap their
// code.
Module::~Module() {
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

void* Module::Resolve(const char* name) const {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

std::unique_ptr<DriverLibrary> DriverLibrary::Open(const std::string& path, std::string* error) {
  std::unique_ptr<Module> opened = Module::Open(path, error);
  if (!opened) return nullptr;
  // From here lib owns the module, so returning null further down also closes the library.
  std::unique_ptr<DriverLibrary> lib(new DriverLibrary(std::move(opened)));
  DriverExports& e = lib->exports_;
  const Module& m = *lib->module_;
  std::string missing;
  Bind(m, "IndDriverInit", &e.IndDriverInit, &missing);
  Bind(m, "IndCreateDriverObject", &e.IndCreateDriverObject, &missing);
  Bind(m, "IndDeleteDriverObject", &e.IndDeleteDriverObject, &missing);
  Bind(m, "IndInitialize", &e.IndInitialize, &missing);
  Bind(m, "IndSetParameter", &e.IndSetParameter, &missing);
  Bind(m, "IndGetParameter", &e.IndGetParameter, &missing);
  Bind(m, "IndLoadModel", &e.IndLoadModel, &missing);
  Bind(m, "IndSaveModel", &e.IndSaveModel, &missing);
  Bind(m, "IndDetermineSupportedFilterOp", &e.IndDetermineSupportedFilterOp, &missing);
  Bind(m, "IndDetermineSupportedFunctions", &e.IndDetermineSupportedFunctions, &missing);
  Bind(m, "IndSetDefaults", &e.IndSetDefaults, &missing);
  Bind(m, "IndCountInstances", &e.IndCountInstances, &missing);
  Bind(m, "IndGetInstance", &e.IndGetInstance, &missing);
  Bind(m, "IndCreateInstance", &e.IndCreateInstance, &missing);
  Bind(m, "IndDeleteInstance", &e.IndDeleteInstance, &missing);
  Bind(m, "IndIsInstanceIdValid", &e.IndIsInstanceIdValid, &missing);
  Bind(m, "IndGetValues", &e.IndGetValues, &missing);
  Bind(m, "IndSetValues", &e.IndSetValues, &missing);
  Bind(m, "IndCountValues", &e.IndCountValues, &missing);
  Bind(m, "IndSetChannelLength", &e.IndSetChannelLength, &missing);
  Bind(m, "IndInsertInChannel", &e.IndInsertInChannel, &missing);
  Bind(m, "IndDeleteInChannel", &e.IndDeleteInChannel, &missing);
  Bind(m, "IndRefresh", &e.IndRefresh, &missing);
  Bind(m, "IndGetPersistentInstanceKey", &e.IndGetPersistentInstanceKey, &missing);
  Bind(m, "IndGetInstanceByPersistentInstanceKey", &e.IndGetInstanceByPersistentInstanceKey,
       &missing);
  Bind(m, "IndSwitchLoggingOff", &e.IndSwitchLoggingOff, &missing);
  Bind(m, "IndSetLoggingParameters", &e.IndSetLoggingParameters, &missing);
  // Checked once after all the binds, so a caller never receives a DriverLibrary with a null
  // export.
  if (!missing.empty()) {
    if (error) *error = path + " lacks the export " + missing;
    return nullptr;
  }
  return lib;
}

std::unique_ptr<DriverLibrary> DriverLibrary::OpenInFolder(const std::string& folder,
                                                           std::string* error) {
  return Open(JoinPath(folder, LibraryFileName("VekORV")), error);
}

}  // namespace vekhost
