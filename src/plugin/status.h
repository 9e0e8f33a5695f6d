// Operations on the host's status record.
#ifndef VEKORV_PLUGIN_STATUS_H_
#define VEKORV_PLUGIN_STATUS_H_

#include <cstdint>
#include <string>

#include "vekorv/abi.h"

namespace DataCache {

// Status codes used across the library.
enum StatusCode : int32_t {
  kOk = 0,
  kBeyondEnd = 14,           // start position beyond the end of a relation list or a channel
  kNoKey = 16,               // no persistent key made, or no instance found for a key
  kNotImplemented = 22,      // instance operation not implemented by a driver (with a message)
  kUnresolvableKey = 28,     // DAT persistent key of an entity that cannot be resolved
  kInvalidReference = 34,    // instance reference not valid
  kMissingService = 60,      // a host service is missing
  kNotSupported = 61,        // operation not supported, or model form other than 1
  kDatInitFailed = 62,       // DAT driver cannot be initialised
  kMissingArgument = 65,     // missing argument or output, or a failed channel read
  kIdCount = 71,             // attribute "id" asked with a count other than 1
  kNoMemory = 81,            // no memory, or no instance reference made
  kNotAvailable = 150,       // attribute value not available
  kBadMode = 157,            // IndDriverInit mode other than 0 and 1; measurements of a non-.dat file
};

// All of these accept a null status and then do nothing (GetCode answers 0).
void SetCode(DriverStatus* status, int32_t code);
// code, then DaSetString on the message.
void SetStatus(DriverStatus* status, int32_t code, const std::string& message);
// DaSetString on the message; the code is not changed.
void SetMessage(DriverStatus* status, const std::string& message);
// code 0, then DaClearString on the message.
void ClearStatus(DriverStatus* status);
int32_t GetCode(const DriverStatus* status);

// A status record the driver makes for its own calls: code 0, empty message; its message is
// given back with DaClearString when it goes out of scope.
class OwnStatus {
 public:
  OwnStatus() = default;
  ~OwnStatus();
  OwnStatus(const OwnStatus&) = delete;
  OwnStatus& operator=(const OwnStatus&) = delete;
  DriverStatus* get() { return &s_; }
  int32_t code() const { return s_.code; }

 private:
  DriverStatus s_{};
};

}  // namespace DataCache

#endif  // VEKORV_PLUGIN_STATUS_H_
