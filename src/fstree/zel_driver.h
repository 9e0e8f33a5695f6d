// The DAT drivers of the file-system tree: one ToOrvZelDriv per DAT file instance whose
// measurements were asked for, and which driver issued which instance id.
//
// The file-system driver owns one registry. The registry owns every DAT driver it opened; they
// stay open (with their data files) until the registry dies. Instance ids of the tree and of all
// DAT drivers come from the one process-wide counter, so one map from id to driver serves both.
#ifndef VEKORV_FSTREE_ZEL_DRIVER_H_
#define VEKORV_FSTREE_ZEL_DRIVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "datdriver/driver.h"
#include "vekorv/abi.h"

// A DAT driver opened by the file-system tree. It answers exactly as the DAT driver does.
class ToOrvZelDriv : public ZelDriv::ToDriver {
 public:
  ToOrvZelDriv(uintptr_t word, DriverStatus* status) : ZelDriv::ToDriver(word, status) {}
  ~ToOrvZelDriv() override;
};

class ToOrvZelDrivRegistry {
 public:
  // FileIdOfDriver for a driver the registry did not open.
  static constexpr uint32_t kNoFile = 0xFFFFFFFFu;

  ToOrvZelDrivRegistry() = default;
  ~ToOrvZelDrivRegistry();
  ToOrvZelDrivRegistry(const ToOrvZelDrivRegistry&) = delete;
  ToOrvZelDrivRegistry& operator=(const ToOrvZelDrivRegistry&) = delete;

  // The driver opened for the file instance fileId, opened now when there is none yet. A new
  // driver gets the defaults (number records, in order), the full path and an initialisation.
  // None (null) when the path is no ".dat" file (code 157), the driver cannot be made (81), or
  // its parameter or initialisation fails (their code, with an "ORV ERROR: " message). A failed
  // open is not remembered. The registry keeps the driver; the caller must not delete it.
  ToOrvZelDriv* OpenZelDriv(uintptr_t word, const std::string& fullPath, uint32_t fileId,
                            TypedValueRecord* defaults, int32_t number, DriverStatus* status);
  // The driver recorded for an id: the one opened for a file instance, or the one that issued
  // a DAT instance; null for any other id.
  ToOrvZelDriv* DriverOfId(uint32_t id) const;
  // The driver that issued the id of a DAT instance; null for any other id, the id of a file
  // instance whose driver was opened included. Only these ids are served by a DAT driver.
  ToOrvZelDriv* IssuerOfId(uint32_t id) const;
  // The driver opened for the file instance fileId (never one that only issued that id).
  ToOrvZelDriv* DriverOfFile(uint32_t fileId) const;
  // The file instance a driver was opened for; kNoFile for a driver the registry did not open.
  uint32_t FileIdOfDriver(const ToOrvZelDriv* driver) const;
  // Routes the reference's id to the driver (replacing an earlier entry) and returns the
  // reference. A null reference or driver changes nothing.
  ToInstExIdDa* RegisterZelInstance(ToInstExIdDa* reference, ToOrvZelDriv* driver);
  // Refresh on every driver, in opening order.
  void RefreshAll();

 private:
  // Looked up by id, never walked.
  std::unordered_map<uint32_t, ToOrvZelDriv*> owners_;
  std::vector<std::unique_ptr<ToOrvZelDriv>> drivers_;
  std::map<const ToOrvZelDriv*, uint32_t> files_;
};

// The parameter text that names one header file to a DAT driver: the path as the content of a
// "filename" element, with "&", "<" and ">" escaped, so that any path, one holding "<" included,
// is read back exactly.
std::string ZelFileParameter(const std::string& fullPath);

#endif  // VEKORV_FSTREE_ZEL_DRIVER_H_
