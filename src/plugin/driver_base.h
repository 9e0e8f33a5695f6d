// The driver interface behind which every driver of the library stands.
#ifndef VEKORV_PLUGIN_DRIVER_BASE_H_
#define VEKORV_PLUGIN_DRIVER_BASE_H_

#include <cstdint>
#include <string>

#include "vekorv/abi.h"

namespace DataCache {

// The exports call these operations, one export per operation. Strings are the driver's own
// copies of the host's strings; status records and references belong to the host. The order of
// the virtual operations is fixed. Operations a driver need not support have defaults; seven
// are abstract.
class ToDriverExDa {
 public:
  // The word and the status are not used.
  ToDriverExDa(uintptr_t word, DriverStatus* status);
  virtual ~ToDriverExDa();
  ToDriverExDa(const ToDriverExDa&) = delete;
  ToDriverExDa& operator=(const ToDriverExDa&) = delete;

  virtual void Initialize(DriverStatus* status) = 0;
  virtual void SetParameter(std::string& text, DriverStatus* status) = 0;
  // Default: text made empty; code 61.
  virtual void GetParameter(std::string& text, DriverStatus* status);
  virtual void LoadModel(HostString* output, int32_t form, DriverStatus* status) = 0;
  // Default: code 61.
  virtual void SaveModel(uintptr_t a, uintptr_t b, DriverStatus* status);
  // Default: 0 (not supported).
  virtual uint32_t DetermineSupportedFilterOp(int32_t index);
  virtual uint32_t DetermineSupportedFunctions(int32_t index) = 0;
  // Default: code 0, nothing kept.
  virtual void SetDefaults(TypedValueRecord* records, int32_t number, DriverStatus* status);
  // Default: count 0; code 22, "Please implement InstancesCount.\n".
  virtual void InstancesCount(std::string& entity, std::string& second, int32_t unused,
                              int32_t* count, DriverStatus* status);
  // Default: count 0; code 22, "Please implement InstancesGet.\n".
  virtual void InstancesGet(std::string& entity, std::string& second, int32_t skip, int32_t max,
                            int32_t* skipped, uintptr_t* refs, int32_t* count,
                            DriverStatus* status);
  // Default: code 61.
  virtual void CreateInstance(uintptr_t a, std::string& s1, std::string& s2, uintptr_t b,
                              uintptr_t c, DriverStatus* status);
  // Default: code 61.
  virtual void DeleteInstance(uintptr_t a, DriverStatus* status);
  // 1 for valid.
  virtual uint32_t IsInstanceIdValid(ToInstExIdDa* reference) = 0;
  virtual void GetValues(ToInstExIdDa* reference, TypedValueRecord* request,
                         DriverStatus* status) = 0;
  // Default: code 61.
  virtual void SetValues(uintptr_t a, uintptr_t b, DriverStatus* status);
  virtual void CountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                           DriverStatus* status) = 0;
  // Defaults: code 61.
  virtual void SetChannelLength(uintptr_t a, std::string& s, uintptr_t b, DriverStatus* status);
  virtual void InsertInChannel(uintptr_t a, std::string& s, uintptr_t b, uintptr_t c,
                               DriverStatus* status);
  virtual void DeleteInChannel(uintptr_t a, std::string& s, uintptr_t b, uintptr_t c,
                               DriverStatus* status);
  // Default: nothing.
  virtual void Refresh();
  // Default: key made empty; code 61 with a message.
  virtual void GetPersistentInstanceKey(ToInstExIdDa* reference, std::string& key,
                                        DriverStatus* status);
  // Default: reference not written; code 61 with a message.
  virtual void GetInstanceByPersistentInstanceKey(std::string& key, ToInstExIdDa** out,
                                                  DriverStatus* status);
  // Default: nothing.
  virtual void SwitchLoggingOff(uintptr_t a, uintptr_t b);
  // Default: text unchanged; code 61.
  virtual void SetLoggingParameters(std::string& text, DriverStatus* status);
};

}  // namespace DataCache

#endif  // VEKORV_PLUGIN_DRIVER_BASE_H_
