// What the DAT files add to the file-system driver: the relation "measurements" of a file,
// every request on an instance a DAT driver issued, refresh, and the persistent keys.
#include <algorithm>
#include <string>
#include <vector>

#include "fsdriver/driver.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"

using DataCache::GetCode;
using DataCache::Host;
using DataCache::SetCode;
using DataCache::SetMessage;
using DataCache::ToTypedValue;

namespace {

void Release(ToInstExIdDa* r) {
  if (r != nullptr && Host().DeleteToInstExIdDa) Host().DeleteToInstExIdDa(r);
}

// Delivers one reference as a list of one; the reference is given back when the list cannot be
// made (code 81).
void DeliverOne(ToTypedValue& value, ToInstExIdDa* r, DriverStatus* status) {
  value.SetReference(r);
  if (value.count() != 1) {
    Release(r);
    return SetCode(status, DataCache::kNoMemory);
  }
  SetCode(status, DataCache::kOk);
}

// The references a value record holds at this moment, sorted.
std::vector<ToInstExIdDa*> HeldReferences(const ToTypedValue& value) {
  std::vector<ToInstExIdDa*> held;
  if (value.type() == kDtReference && value.data() != nullptr && value.count() > 0) {
    ToInstExIdDa* const* refs = static_cast<ToInstExIdDa* const*>(value.data());
    held.assign(refs, refs + value.count());
    std::sort(held.begin(), held.end());
  }
  return held;
}

bool IsMatrixFile(const ToInstExIdDa* reference, const std::string& attribute) {
  return DataCache::Text(&reference->entity) == "ZELMatrix" && attribute == "file";
}

}  // namespace

bool ToDriver::ForwardCountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                                  DriverStatus* status) {
  // A reference carrying the id of a file instance is no DAT instance, whatever its entity.
  ToOrvZelDriv* driver = zelDrivers_.IssuerOfId(reference->id);
  if (driver == nullptr) return false;
  if (IsMatrixFile(reference, attribute)) {
    if (count) *count = 1;  // the status is not written
    return true;
  }
  driver->CountValues(reference, attribute, count, status);
  return true;
}

bool ToDriver::ForwardGetValues(ToInstExIdDa* reference, TypedValueRecord* request,
                                DriverStatus* status) {
  // A reference carrying the id of a file instance is no DAT instance, whatever its entity.
  ToOrvZelDriv* driver = zelDrivers_.IssuerOfId(reference->id);
  if (driver == nullptr) return false;
  ToTypedValue& value = ToTypedValue::Of(request);

  if (IsMatrixFile(reference, value.name())) {
    const uint32_t fileId = zelDrivers_.FileIdOfDriver(driver);
    const ToOrvNode* file = NodeOfId(fileId);
    if (file == nullptr) return false;
    SetCode(status, DataCache::kNoMemory);
    if (Host().CreateToInstExIdDa == nullptr) return true;
    ToInstExIdDa* r =
        Host().CreateToInstExIdDa(file->name.c_str(), fileId, file->entity.c_str(), status);
    if (r == nullptr) {
      if (GetCode(status) == 0) SetCode(status, DataCache::kNoMemory);
      return true;
    }
    DeliverOne(value, r, status);
    return true;
  }

  // Only references this call delivers are routed to the driver: the request may still hold
  // references the host left in it, and those belong to whoever issued them.
  const std::vector<ToInstExIdDa*> held = HeldReferences(value);
  driver->GetValues(reference, request, status);
  if (value.type() == kDtReference && value.data() != nullptr) {
    ToInstExIdDa* const* refs = static_cast<ToInstExIdDa* const*>(value.data());
    for (int32_t i = 0; i < value.count(); ++i)
      if (refs[i] != nullptr && !std::binary_search(held.begin(), held.end(), refs[i]))
        zelDrivers_.RegisterZelInstance(refs[i], driver);
  }
  return true;
}

void ToDriver::GetMeasurements(const ToOrvNode&, uint32_t id, ToMetaNodeinfo& info,
                               TypedValueRecord* request, DriverStatus* status) {
  ToOrvZelDriv* driver = zelDrivers_.DriverOfFile(id);
  if (driver == nullptr) {
    std::string fullPath;
    info.GetFullpath(&fullPath);
    driver = zelDrivers_.OpenZelDriv(0, fullPath, id, DefaultRecords(), DefaultCount(), status);
  }
  if (driver == nullptr)
    return SetMessage(status, "ORV ERROR: Unable to create ZelDriv interface.");

  std::string entity = "ZELMatrix";
  std::string second;
  int32_t count = 0;
  driver->InstancesCount(entity, second, 0, &count, status);
  if (GetCode(status) != 0) return SetMessage(status, "ORV ERROR: Could not count instances.");
  if (count != 1) return;

  uintptr_t list[1] = {0};
  int32_t skipped = 0;
  int32_t listed = 0;
  driver->InstancesGet(entity, second, 0, 1, &skipped, list, &listed, status);
  ToInstExIdDa* matrix = listed >= 1 ? reinterpret_cast<ToInstExIdDa*>(list[0]) : nullptr;
  if (GetCode(status) != 0) {
    Release(matrix);
    return SetMessage(status, "ORV ERROR: Did not get zelmatrix.");
  }
  // Counted but not listed: nothing to deliver, and that is a failure.
  if (matrix == nullptr) return SetCode(status, DataCache::kNoMemory);
  zelDrivers_.RegisterZelInstance(matrix, driver);
  DeliverOne(ToTypedValue::Of(request), matrix, status);
}

void ToDriver::RefreshDatDrivers() { zelDrivers_.RefreshAll(); }

void ToDriver::MakePersistentKey(ToInstExIdDa* reference, std::string& key, DriverStatus* status) {
  key = keys_->MakeKey(reference);
  if (key.empty()) SetCode(status, DataCache::kNoKey);
}

void ToDriver::FindByPersistentKey(std::string& key, ToInstExIdDa** out, DriverStatus* status) {
  ToInstExIdDa* found = keys_->FindInstance(key);
  if (found == nullptr) return SetCode(status, DataCache::kNoKey);
  if (out == nullptr) {
    Release(found);
    return SetCode(status, DataCache::kMissingArgument);
  }
  *out = found;
}
