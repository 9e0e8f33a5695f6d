#include "fsdriver/driver.h"

#include "model/model_file.h"
#include "plugin/status.h"

using DataCache::SetCode;

ToDriver::ToDriver(uintptr_t word, DriverStatus* status) : ToDriverExDa(word, status) {}

ToDriver::~ToDriver() = default;

void ToDriver::Initialize(DriverStatus* status) {
  SetCode(status, DataCache::kOk);
  // The driver's named methods are registered here; the driver has none before it has roots.
}

void ToDriver::SetParameter(std::string&, DriverStatus* status) {
  SetCode(status, DataCache::kOk);
}

void ToDriver::GetParameter(std::string& text, DriverStatus* status) {
  SetCode(status, DataCache::kOk);
  methods_.Handle(text, status);
}

void ToDriver::LoadModel(HostString* output, int32_t form, DriverStatus* status) {
  if (output == nullptr) return SetCode(status, DataCache::kMissingArgument);
  if (form != 1) return SetCode(status, DataCache::kNotSupported);
  DeliverModel(output);
  DataCache::AddModelAliases(names_);
  SetCode(status, DataCache::kOk);
}

uint32_t ToDriver::DetermineSupportedFunctions(int32_t index) {
  return (index == 0 || index == 1 || index == 6) ? 1 : 0;
}

void ToDriver::InstancesCount(std::string& entity, std::string&, int32_t, int32_t* count,
                              DriverStatus* status) {
  if (names_.InstancesCount(entity, count, status)) return;
  // No roots yet: "rootdir" and "rootfile" count none, and no other entity is listed here.
  if (count) *count = 0;
  SetCode(status, DataCache::kOk);
}

void ToDriver::InstancesGet(std::string& entity, std::string&, int32_t skip, int32_t max,
                            int32_t* skipped, uintptr_t* refs, int32_t* count,
                            DriverStatus* status) {
  if (names_.InstancesGet(entity, skip, max, skipped, refs, count, status)) return;
  if (skipped) *skipped = 0;
  if (count) *count = 0;
  SetCode(status, DataCache::kOk);
}

// Every reference the host holds is taken as valid by the file-system driver.
uint32_t ToDriver::IsInstanceIdValid(ToInstExIdDa*) { return 1; }

void ToDriver::GetValues(ToInstExIdDa* reference, TypedValueRecord* request,
                         DriverStatus* status) {
  if (names_.GetValues(reference, request, status)) return;
  // No node of the tree answers yet: nothing is delivered.
  SetCode(status, DataCache::kOk);
}

void ToDriver::CountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                           DriverStatus* status) {
  if (names_.CountValues(reference, attribute, count, status)) return;
  if (count) *count = 0;
  SetCode(status, DataCache::kOk);
}
