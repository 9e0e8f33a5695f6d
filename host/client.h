// A small C++ client over the loaded driver library, for tests and tools.
//
// It plays the host: it makes the status records, strings, requests and reference lists with
// the VekHost services, calls one export, copies the answers into C++ values and gives back
// everything of its own. References the driver hands over become Reference objects, which
// delete them when they die.
#ifndef VEKORV_HOST_CLIENT_H_
#define VEKORV_HOST_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/loader.h"
#include "vekorv/abi.h"

namespace vekhost {

// The status an export left: code and message.
struct Result {
  int32_t code = 0;
  std::string message;
  bool ok() const { return code == 0; }
};

// A host-owned instance reference (made by CreateToInstExIdDa), deleted when the object dies.
// May be empty (null), e.g. for a list slot the driver could not fill.
class Reference {
 public:
  Reference() = default;
  // Takes ownership of r.
  explicit Reference(ToInstExIdDa* r) : r_(r) {}
  // A reference the host makes itself; status code 0 when made.
  static Reference Make(const std::string& name, uint32_t id, const std::string& entity);
  ~Reference();
  Reference(Reference&& other) noexcept : r_(other.release()) {}
  Reference& operator=(Reference&& other) noexcept;
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  ToInstExIdDa* get() const { return r_; }
  ToInstExIdDa* release() {
    ToInstExIdDa* r = r_;
    r_ = nullptr;
    return r;
  }
  explicit operator bool() const { return r_ != nullptr; }
  std::string name() const;
  std::string entity() const;
  uint32_t id() const;

 private:
  ToInstExIdDa* r_ = nullptr;
};

// The values of one GetValues answer, copied out of the record. Only the vector of the
// answer's type is filled.
struct Values {
  int32_t type = 0;
  int32_t count = 0;
  std::vector<int64_t> integers;      // types 1 to 4 (bytes unsigned)
  std::vector<double> reals;          // types 5 and 6
  std::vector<DateValue> dates;       // type 7
  std::vector<std::string> strings;   // type 8
  std::vector<Reference> references;  // type 9 (the host owns them)
};

// One default for IndSetDefaults: an attribute name and values of one type.
struct Default {
  std::string name;
  int32_t type = kDtDouble;
  std::vector<double> reals;         // types 5 and 6
  std::vector<int64_t> integers;     // types 1 to 4
  std::vector<std::string> strings;  // type 8
};

class Client {
 public:
  // Loads the driver library of a bin folder and opens the VekHost module beside it.
  static std::unique_ptr<Client> Open(const std::string& binFolder, std::string* error);
  // Deletes the driver object when one is left.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const DriverExports& exports() const { return library_->exports(); }
  DriverLibrary& library() { return *library_; }
  Module& host_module() { return *host_; }
  // The driver handle (null before Create and after Delete).
  void* handle() const { return driver_; }

  // IndDriverInit with the given module (default: VekHost) and mode.
  Result Init(int16_t mode = 0);
  Result Init(Module& hostModule, int16_t mode);
  // IndCreateDriverObject into handle(); the status starts with code presetCode.
  Result Create(int32_t presetCode = 0);
  // IndDeleteDriverObject of handle(); handle() becomes null.
  void Delete();

  Result Initialize();
  Result SetParameter(const std::string& text);
  // text is in/out.
  Result GetParameter(std::string* text);
  Result LoadModel(std::string* tag, int32_t form = 1);
  Result SetDefaults(const std::vector<Default>& defaults);
  // IndDetermineSupportedFunctions / FilterOp with count n; answers get n words.
  Result SupportedFunctions(int16_t n, std::vector<uint32_t>* answers);
  Result SupportedFilterOps(int16_t n, std::vector<uint32_t>* answers);
  // *count is in/out (starts with the value given).
  Result CountInstances(const std::string& entity, int32_t* count);
  // IndGetInstance: held ids go into the first words of the list and the count on entry; the
  // list has max(max, held) words (at least one). references gets the first count slots.
  Result GetInstances(const std::string& entity, int32_t skip, int32_t max,
                      std::vector<Reference>* references, int32_t* skipped = nullptr,
                      const std::vector<uint32_t>& held = {});
  Result IsInstanceIdValid(const Reference& r);
  Result CountValues(const Reference& r, const std::string& attribute, int32_t* count);
  // A request for attribute from start (1 = first) for requested values.
  Result GetValues(const Reference& r, const std::string& attribute, int32_t start,
                   int32_t requested, Values* values);
  Result GetPersistentKey(const Reference& r, std::string* key);
  Result GetInstanceByKey(const std::string& key, Reference* out);
  // text is in/out.
  Result SetLoggingParameters(std::string* text);
  void Refresh();

 private:
  Client(std::unique_ptr<Module> host, std::unique_ptr<DriverLibrary> library)
      : host_(std::move(host)), library_(std::move(library)) {}
  // The driver library is unloaded before the host module is closed: its unload still gives
  // back what it holds through the host's services.
  std::unique_ptr<Module> host_;
  std::unique_ptr<DriverLibrary> library_;
  void* driver_ = nullptr;
};

// RAII wrappers over host records for callers that use the exports directly.
class HostText {
 public:
  HostText() = default;
  explicit HostText(const std::string& text);
  ~HostText();
  HostText(const HostText&) = delete;
  HostText& operator=(const HostText&) = delete;
  HostString* get() { return &s_; }
  std::string text() const { return s_.text ? s_.text : ""; }

 private:
  HostString s_{};
};

class Status {
 public:
  explicit Status(int32_t code = 0) { s_.code = code; }
  ~Status();
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  DriverStatus* get() { return &s_; }
  int32_t code() const { return s_.code; }
  std::string message() const { return s_.message.text ? s_.message.text : ""; }
  Result result() const { return Result{code(), message()}; }
  // Code and message back to 0 and empty.
  void Clear();

 private:
  DriverStatus s_{};
};

}  // namespace vekhost

#endif  // VEKORV_HOST_CLIENT_H_
