// The file-system driver: the driver object the host receives from IndCreateDriverObject.
#ifndef VEKORV_FSDRIVER_DRIVER_H_
#define VEKORV_FSDRIVER_DRIVER_H_

#include <cstdint>
#include <string>

#include "namemap/name_map.h"
#include "plugin/dispatch.h"
#include "plugin/driver_base.h"

class ToDriver : public DataCache::ToDriverExDa {
 public:
  // Neither argument is written.
  ToDriver(uintptr_t word, DriverStatus* status);
  ~ToDriver() override;

  // Code 0, then the driver's methods are registered (again) in the dispatcher.
  void Initialize(DriverStatus* status) override;
  // Code 0 whatever the text holds.
  void SetParameter(std::string& text, DriverStatus* status) override;
  // Code 0, then the text is handled as a method call and becomes its answer.
  void GetParameter(std::string& text, DriverStatus* status) override;
  // No output: 65. Form 1: the model-file tag, then the name map is filled; code 0. Else 61.
  void LoadModel(HostString* output, int32_t form, DriverStatus* status) override;
  // 1 for the indices 0, 1 and 6.
  uint32_t DetermineSupportedFunctions(int32_t index) override;
  void InstancesCount(std::string& entity, std::string& second, int32_t unused, int32_t* count,
                      DriverStatus* status) override;
  void InstancesGet(std::string& entity, std::string& second, int32_t skip, int32_t max,
                    int32_t* skipped, uintptr_t* refs, int32_t* count,
                    DriverStatus* status) override;
  // Always 1.
  uint32_t IsInstanceIdValid(ToInstExIdDa* reference) override;
  void GetValues(ToInstExIdDa* reference, TypedValueRecord* request,
                 DriverStatus* status) override;
  void CountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                   DriverStatus* status) override;

 private:
  DcPluginLib::ToDispatch methods_;
  DataCache::ToNameMapEntities names_{1};
};

#endif  // VEKORV_FSDRIVER_DRIVER_H_
