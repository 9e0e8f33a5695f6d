// The file-system driver: the driver object the host receives from IndCreateDriverObject.
#ifndef VEKORV_FSDRIVER_DRIVER_H_
#define VEKORV_FSDRIVER_DRIVER_H_

#include <cstdint>
#include <string>

#include "plugin/driver_base.h"

class ToDriver : public DataCache::ToDriverExDa {
 public:
  // Neither argument is written.
  ToDriver(uintptr_t word, DriverStatus* status);
  ~ToDriver() override;

  void Initialize(DriverStatus* status) override;
  void SetParameter(std::string& text, DriverStatus* status) override;
  void LoadModel(HostString* output, int32_t form, DriverStatus* status) override;
  uint32_t DetermineSupportedFunctions(int32_t index) override;
  uint32_t IsInstanceIdValid(ToInstExIdDa* reference) override;
  void GetValues(ToInstExIdDa* reference, TypedValueRecord* request,
                 DriverStatus* status) override;
  void CountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                   DriverStatus* status) override;
};

#endif  // VEKORV_FSDRIVER_DRIVER_H_
