// The loader of the driver library: opens it by path and resolves its 27 exports by name.
#ifndef VEKORV_HOST_LOADER_H_
#define VEKORV_HOST_LOADER_H_

#include <memory>
#include <string>

#include "vekorv/abi.h"

namespace vekhost {

// The file name of a library of this platform: "libVekORV.so" / "VekORV.dll" for "VekORV".
// lib prefix: Linux builds name shared libraries with it; the Windows build does not.
std::string LibraryFileName(const std::string& base);

// A module opened by path (dlopen / LoadLibraryA), closed when the object dies. The handle is
// what IndDriverInit expects behind its first argument.
class Module {
 public:
  // Null with *error set ("cannot open <path>: <reason>") when it cannot be opened.
  static std::unique_ptr<Module> Open(const std::string& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The module handle (a dlopen handle or an HMODULE).
  void* handle() const { return handle_; }
  // The address of the handle, as IndDriverInit takes it.
  void* handle_address() { return &handle_; }
  // A function by name; null when the module lacks it.
  void* Resolve(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  Module(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// The 27 exports, named as the driver exports them.
struct DriverExports {
  decltype(&::IndDriverInit) IndDriverInit = nullptr;
  decltype(&::IndCreateDriverObject) IndCreateDriverObject = nullptr;
  decltype(&::IndDeleteDriverObject) IndDeleteDriverObject = nullptr;
  decltype(&::IndInitialize) IndInitialize = nullptr;
  decltype(&::IndSetParameter) IndSetParameter = nullptr;
  decltype(&::IndGetParameter) IndGetParameter = nullptr;
  decltype(&::IndLoadModel) IndLoadModel = nullptr;
  decltype(&::IndSaveModel) IndSaveModel = nullptr;
  decltype(&::IndDetermineSupportedFilterOp) IndDetermineSupportedFilterOp = nullptr;
  decltype(&::IndDetermineSupportedFunctions) IndDetermineSupportedFunctions = nullptr;
  decltype(&::IndSetDefaults) IndSetDefaults = nullptr;
  decltype(&::IndCountInstances) IndCountInstances = nullptr;
  decltype(&::IndGetInstance) IndGetInstance = nullptr;
  decltype(&::IndCreateInstance) IndCreateInstance = nullptr;
  decltype(&::IndDeleteInstance) IndDeleteInstance = nullptr;
  decltype(&::IndIsInstanceIdValid) IndIsInstanceIdValid = nullptr;
  decltype(&::IndGetValues) IndGetValues = nullptr;
  decltype(&::IndSetValues) IndSetValues = nullptr;
  decltype(&::IndCountValues) IndCountValues = nullptr;
  decltype(&::IndSetChannelLength) IndSetChannelLength = nullptr;
  decltype(&::IndInsertInChannel) IndInsertInChannel = nullptr;
  decltype(&::IndDeleteInChannel) IndDeleteInChannel = nullptr;
  decltype(&::IndRefresh) IndRefresh = nullptr;
  decltype(&::IndGetPersistentInstanceKey) IndGetPersistentInstanceKey = nullptr;
  decltype(&::IndGetInstanceByPersistentInstanceKey) IndGetInstanceByPersistentInstanceKey =
      nullptr;
  decltype(&::IndSwitchLoggingOff) IndSwitchLoggingOff = nullptr;
  decltype(&::IndSetLoggingParameters) IndSetLoggingParameters = nullptr;
};

// The driver library, loaded with all 27 exports resolved.
class DriverLibrary {
 public:
  // Null with *error set when the library cannot be opened ("cannot open ...") or lacks an
  // export ("<path> lacks the export IndXxx").
  static std::unique_ptr<DriverLibrary> Open(const std::string& path, std::string* error);
  // The driver library of a bin folder (LibraryFileName("VekORV") in it).
  static std::unique_ptr<DriverLibrary> OpenInFolder(const std::string& folder, std::string* error);
  const DriverExports& exports() const { return exports_; }
  const DriverExports* operator->() const { return &exports_; }
  Module& module() { return *module_; }

 private:
  explicit DriverLibrary(std::unique_ptr<Module> module) : module_(std::move(module)) {}
  std::unique_ptr<Module> module_;
  DriverExports exports_;
};

// folder + the platform's path separator + name.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace vekhost

#endif  // VEKORV_HOST_LOADER_H_
