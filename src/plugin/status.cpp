/*
 * Writes codes and messages into status records, with message text passing through the host's
 * string services. A null record is accepted throughout, and an absent service leaves the message
 * as it is.
 */
#include "plugin/status.h"

#include "plugin/host_services.h"

namespace DataCache {

void SetCode(DriverStatus* status, int32_t code) {
  if (status) status->code = code;
}

void SetStatus(DriverStatus* status, int32_t code, const std::string& message) {
  if (status == nullptr) return;
  // The code is stored first and stands even when SetMessage finds no DaSetString and returns.
  status->code = code;
  SetMessage(status, message);
}

void SetMessage(DriverStatus* status, const std::string& message) {
  if (status == nullptr || Host().DaSetString == nullptr) return;
  Host().DaSetString(&status->message, message.c_str());
}

void ClearStatus(DriverStatus* status) {
  if (status == nullptr) return;
  status->code = 0;
  if (Host().DaClearString != nullptr) Host().DaClearString(&status->message);
}

int32_t GetCode(const DriverStatus* status) { return status ? status->code : 0; }

OwnStatus::~OwnStatus() {
  if (s_.message.text != nullptr && Host().DaClearString != nullptr)
    Host().DaClearString(&s_.message);
}

}  // namespace DataCache
