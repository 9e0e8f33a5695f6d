/*
 * Opens one DAT driver per file instance and remembers which driver answers for which instance id.
 * OpenZelDriv creates, configures and initialises a driver and records it only when all of that
 * succeeded. Two maps work together: owners_ leads from an id to its driver, files_ from a driver
 * to the file it was opened for. Comparing them tells a file's own id from the ids its driver
 * issued.
 */
#include "fstree/zel_driver.h"

#include <new>

#include "fstree/path_rules.h"
#include "plugin/status.h"

using DataCache::GetCode;
using DataCache::SetCode;
using DataCache::SetMessage;

ToOrvZelDriv::~ToOrvZelDriv() = default;

// The maps hold bare pointers into drivers_; clearing them follows none of these, so they can go
// after the drivers.
ToOrvZelDrivRegistry::~ToOrvZelDrivRegistry() {
  drivers_.clear();
  owners_.clear();
  files_.clear();
}

// Works in one pass over the characters, so the "&" of an inserted "&lt;" is not escaped again:
// "a<b" becomes "a&lt;b".
std::string ZelFileParameter(const std::string& fullPath) {
  std::string text = "<filename>";
  for (char c : fullPath) {
    switch (c) {
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      default:
        text += c;
    }
  }
  return text + "</filename>";
}

ToOrvZelDriv* ToOrvZelDrivRegistry::OpenZelDriv(uintptr_t word, const std::string& fullPath,
                                                uint32_t fileId, TypedValueRecord* defaults,
                                                int32_t number, DriverStatus* status) {
  // A second open returns at once: path, defaults and status are not looked at.
  if (ToOrvZelDriv* known = DriverOfFile(fileId)) return known;
  if (!EqualNoCase(SplitPath(fullPath).extension, ".dat")) {
    SetCode(status, DataCache::kBadMode);
    return nullptr;
  }
  // Until it is moved into drivers_, this pointer destroys the driver on every early return.
  std::unique_ptr<ToOrvZelDriv> driver;
  try {
    driver = std::make_unique<ToOrvZelDriv>(word, status);
  } catch (const std::bad_alloc&) {
    SetCode(status, DataCache::kNoMemory);
    return nullptr;
  }
  if (GetCode(status) == 0 && defaults != nullptr && number > 0)
    driver->SetDefaults(defaults, number, status);

  std::string parameter = ZelFileParameter(fullPath);
  driver->SetParameter(parameter, status);
  if (GetCode(status) != 0) {
    SetMessage(status, "ORV ERROR: Fehlerhafte Parameter");
    return nullptr;
  }
  driver->Initialize(status);
  if (GetCode(status) != 0) {
    SetMessage(status, "ORV ERROR: Unable to Initialize OrvToZelDriv interface.");
    return nullptr;
  }
  // The plain pointer is taken before the move, which empties driver.
  ToOrvZelDriv* opened = driver.get();
  drivers_.push_back(std::move(driver));
  owners_[fileId] = opened;
  files_[opened] = fileId;
  return opened;
}

ToOrvZelDriv* ToOrvZelDrivRegistry::DriverOfId(uint32_t id) const {
  auto it = owners_.find(id);
  return it == owners_.end() ? nullptr : it->second;
}

ToOrvZelDriv* ToOrvZelDrivRegistry::IssuerOfId(uint32_t id) const {
  ToOrvZelDriv* driver = DriverOfId(id);
  // A file's own id leads to a driver whose file id is that same id, and is filtered out here.
  return (driver != nullptr && FileIdOfDriver(driver) != id) ? driver : nullptr;
}

ToOrvZelDriv* ToOrvZelDrivRegistry::DriverOfFile(uint32_t fileId) const {
  ToOrvZelDriv* driver = DriverOfId(fileId);
  return (driver != nullptr && FileIdOfDriver(driver) == fileId) ? driver : nullptr;
}

uint32_t ToOrvZelDrivRegistry::FileIdOfDriver(const ToOrvZelDriv* driver) const {
  auto it = files_.find(driver);
  return it == files_.end() ? kNoFile : it->second;
}

// Example: with file 7 opened by one driver, registering id 7 for a second driver changes nothing,
// while an id merely issued by the first moves to the second.
ToInstExIdDa* ToOrvZelDrivRegistry::RegisterZelInstance(ToInstExIdDa* reference,
                                                        ToOrvZelDriv* driver) {
  if (reference == nullptr || driver == nullptr) return reference;
  const auto [at, added] = owners_.try_emplace(reference->id, driver);
  // The id of a file instance stays routed to the driver opened for it.
  if (!added && at->second != driver && FileIdOfDriver(at->second) != reference->id)
    at->second = driver;
  return reference;
}

void ToOrvZelDrivRegistry::RefreshAll() {
  for (auto& driver : drivers_) driver->Refresh();
}
