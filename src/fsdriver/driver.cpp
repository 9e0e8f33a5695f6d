#include "fsdriver/driver.h"

#include "plugin/status.h"

using DataCache::SetCode;

ToDriver::ToDriver(uintptr_t word, DriverStatus* status) : ToDriverExDa(word, status) {}

ToDriver::~ToDriver() = default;

void ToDriver::Initialize(DriverStatus* status) { SetCode(status, DataCache::kOk); }

void ToDriver::SetParameter(std::string&, DriverStatus* status) {
  SetCode(status, DataCache::kOk);
}

void ToDriver::LoadModel(HostString* output, int32_t form, DriverStatus* status) {
  if (output == nullptr) return SetCode(status, DataCache::kMissingArgument);
  if (form != 1) return SetCode(status, DataCache::kNotSupported);
  SetCode(status, DataCache::kOk);
}

uint32_t ToDriver::DetermineSupportedFunctions(int32_t index) {
  return (index == 0 || index == 1 || index == 6) ? 1 : 0;
}

// Every reference the host holds is taken as valid by the file-system driver.
uint32_t ToDriver::IsInstanceIdValid(ToInstExIdDa*) { return 1; }

void ToDriver::GetValues(ToInstExIdDa*, TypedValueRecord*, DriverStatus* status) {
  SetCode(status, DataCache::kOk);
}

void ToDriver::CountValues(ToInstExIdDa*, std::string&, int32_t* count, DriverStatus* status) {
  if (count) *count = 0;
  SetCode(status, DataCache::kOk);
}
