/*
 * Supplies the answers a driver gives for operations it does not override. Most defaults only set
 * a status code; some first empty an output, and four add a message through SetStatus. Outputs are
 * handled apart from the status, so a caller that passes no status record still gets an empty text
 * or a zero count.
 */
#include "plugin/driver_base.h"

#include "plugin/status.h"

namespace DataCache {

ToDriverExDa::ToDriverExDa(uintptr_t, DriverStatus*) {}

ToDriverExDa::~ToDriverExDa() = default;

// The request arrives in the same string, so it is emptied to keep the caller from reading it back
// as an answer.
void ToDriverExDa::GetParameter(std::string& text, DriverStatus* status) {
  text.clear();
  SetCode(status, kNotSupported);
}

// SetCode leaves the message alone, so text from an earlier call can still stand beside the new
// code.
void ToDriverExDa::SaveModel(uintptr_t, uintptr_t, DriverStatus* status) {
  SetCode(status, kNotSupported);
}

uint32_t ToDriverExDa::DetermineSupportedFilterOp(int32_t) { return 0; }

// Reports success although the records are ignored; a driver that needs the defaults must override
// this.
void ToDriverExDa::SetDefaults(TypedValueRecord*, int32_t, DriverStatus* status) {
  SetCode(status, kOk);
}

void ToDriverExDa::InstancesCount(std::string&, std::string&, int32_t, int32_t* count,
                                  DriverStatus* status) {
  if (count) *count = 0;
  SetStatus(status, kNotImplemented, "Please implement InstancesCount.\n");
}

// Neither the skipped number nor the reference array is written, so the count of 0 is what tells
// the caller that no reference was delivered.
void ToDriverExDa::InstancesGet(std::string&, std::string&, int32_t, int32_t, int32_t*, uintptr_t*,
                                int32_t* count, DriverStatus* status) {
  if (count) *count = 0;
  SetStatus(status, kNotImplemented, "Please implement InstancesGet.\n");
}

void ToDriverExDa::CreateInstance(uintptr_t, std::string&, std::string&, uintptr_t, uintptr_t,
                                  DriverStatus* status) {
  SetCode(status, kNotSupported);
}

void ToDriverExDa::DeleteInstance(uintptr_t, DriverStatus* status) {
  SetCode(status, kNotSupported);
}

void ToDriverExDa::SetValues(uintptr_t, uintptr_t, DriverStatus* status) {
  SetCode(status, kNotSupported);
}

void ToDriverExDa::SetChannelLength(uintptr_t, std::string&, uintptr_t, DriverStatus* status) {
  SetCode(status, kNotSupported);
}

void ToDriverExDa::InsertInChannel(uintptr_t, std::string&, uintptr_t, uintptr_t,
                                   DriverStatus* status) {
  SetCode(status, kNotSupported);
}

void ToDriverExDa::DeleteInChannel(uintptr_t, std::string&, uintptr_t, uintptr_t,
                                   DriverStatus* status) {
  SetCode(status, kNotSupported);
}

void ToDriverExDa::Refresh() {}

void ToDriverExDa::GetPersistentInstanceKey(ToInstExIdDa*, std::string& key, DriverStatus* status) {
  key.clear();
  SetStatus(status, kNotSupported,
            "DC Plugin: This interface does not support the GetPersistentInstanceKey method!");
}

// The output pointer keeps its old value, so a caller must look at the code before using it.
void ToDriverExDa::GetInstanceByPersistentInstanceKey(std::string&, ToInstExIdDa**,
                                                      DriverStatus* status) {
  SetStatus(status, kNotSupported,
            "DC Plugin: This interface does not support the GetInstanceByPersistentInstanceKey "
            "method!");
}

// With no status parameter, the default cannot tell the caller that nothing was switched.
void ToDriverExDa::SwitchLoggingOff(uintptr_t, uintptr_t) {}

void ToDriverExDa::SetLoggingParameters(std::string&, DriverStatus* status) {
  SetCode(status, kNotSupported);
}

}  // namespace DataCache
