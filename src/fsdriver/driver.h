// The file-system driver: the driver object the host receives from IndCreateDriverObject. It
// shows the configured roots and the directories and files below them as instances of
// "rootdir", "dir", "rootfile" and "file".
#ifndef VEKORV_FSDRIVER_DRIVER_H_
#define VEKORV_FSDRIVER_DRIVER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "fstree/key_maker.h"
#include "fstree/node_info.h"
#include "fstree/path_rules.h"
#include "fstree/tree.h"
#include "fstree/zel_driver.h"
#include "namemap/name_map.h"
#include "plugin/dispatch.h"
#include "plugin/driver_base.h"

class ToDriver : public DataCache::ToDriverExDa, private ToOrv {
 public:
  // Neither argument is written.
  ToDriver(uintptr_t word, DriverStatus* status);
  ~ToDriver() override;

  // Code 0, then the named methods are registered (again) in the dispatcher.
  void Initialize(DriverStatus* status) override;
  // The text becomes a roots text (parameters.cpp) that the tree reads; code 0 whatever the
  // text holds.
  void SetParameter(std::string& text, DriverStatus* status) override;
  // Code 0, then the text is handled as a method call and becomes its answer.
  void GetParameter(std::string& text, DriverStatus* status) override;
  // No output: 65. Form 1: the model-file tag, then the name map is filled; code 0. Else 61.
  void LoadModel(HostString* output, int32_t form, DriverStatus* status) override;
  // 1 for the indices 0, 1 and 6.
  uint32_t DetermineSupportedFunctions(int32_t index) override;
  // Appends a copy of each record to the defaults list (never cleared); code 0.
  void SetDefaults(TypedValueRecord* records, int32_t number, DriverStatus* status) override;
  // "rootdir" and "rootfile" count their roots; any other entity 0; code 0.
  void InstancesCount(std::string& entity, std::string& second, int32_t unused, int32_t* count,
                      DriverStatus* status) override;
  // Lists roots of "rootdir" or "rootfile" from skip for at most max references.
  void InstancesGet(std::string& entity, std::string& second, int32_t skip, int32_t max,
                    int32_t* skipped, uintptr_t* refs, int32_t* count,
                    DriverStatus* status) override;
  // Always 1.
  uint32_t IsInstanceIdValid(ToInstExIdDa* reference) override;
  void GetValues(ToInstExIdDa* reference, TypedValueRecord* request, DriverStatus* status) override;
  void CountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                   DriverStatus* status) override;
  // Refreshes the open DAT drivers; roots and folders are not read again.
  void Refresh() override;
  void GetPersistentInstanceKey(ToInstExIdDa* reference, std::string& key,
                                DriverStatus* status) override;
  void GetInstanceByPersistentInstanceKey(std::string& key, ToInstExIdDa** out,
                                          DriverStatus* status) override;

  // The methods reached through GetParameter; each replaces its argument text with its
  // result and answers 0.
  uint32_t FileNameGet(std::string& text);
  uint32_t FilePathGet(std::string& text);
  uint32_t NiceDescriptionGet(std::string& text);
  uint32_t WldCrdGet(std::string& text);
  // <instkey>KEY</instkey> of a file instance: <cause>TEXT</cause>, why its measurement cannot
  // be read, empty when it reads (read_cause.cpp).
  uint32_t ReadCauseGet(std::string& text);
  // <instkey>KEY</instkey> of a stored ZELChannel: its scaling, NoValue and stored type
  // (factor, offset, novalue, rawnovalue, type); empty for any other key (channel_scaling.cpp).
  uint32_t ChannelScalingGet(std::string& text);
  // <instkey>KEY</instkey> of a ZELMatrix, "file" or "rootfile" whose measurement reads: the
  // header's own texts of keys 104, 105 and 110 (date, time, format); empty for any other key
  // (header_date_get.cpp).
  uint32_t HeaderDateGet(std::string& text);

  // The tree, for the parts of the library that walk it (persistent keys, the DAT bridge).
  ToOrv& tree() { return *this; }
  const ToOrv& tree() const { return *this; }
  const std::string& drivesLabel() const { return drivesLabel_; }

  // The roots text a parameter text gives (XML form or plain form); sets the drives label.
  std::string RootsText(const std::string& parameter);

 private:
  // ---- The DAT bridge and the persistent keys (bridge.cpp) ----

  // A request on an instance without a node info (an id the tree did not issue): forwarded to
  // the DAT driver that issued the id. False when no driver takes it: nothing is written.
  bool ForwardCountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                          DriverStatus* status);
  bool ForwardGetValues(ToInstExIdDa* reference, TypedValueRecord* request, DriverStatus* status);
  // The relation "measurements" of a file-system node (its value count is 1).
  void GetMeasurements(const ToOrvNode& node, uint32_t id, ToMetaNodeinfo& info,
                       TypedValueRecord* request, DriverStatus* status);
  // Refresh of every open DAT driver.
  void RefreshDatDrivers();
  // The persistent-key operations through the key maker; code 16 for no key or no instance.
  void MakePersistentKey(ToInstExIdDa* reference, std::string& key, DriverStatus* status);
  void FindByPersistentKey(std::string& key, ToInstExIdDa** out, DriverStatus* status);

  // ---- Request helpers (values.cpp) ----
  // The value count of an attribute of a node.
  int32_t AttributeCount(uint32_t id, ToMetaNodeinfo& info, const std::string& attribute);
  // "children" (directories) or "files" (files) of a node, windowed by the request.
  void GetBelow(const ToOrvNode& node, uint32_t id, bool directories, TypedValueRecord* request,
                DriverStatus* status);
  // The parts of the full path of the instance a persistent key names, or of the path the key
  // text holds when no instance is found (all parts empty when neither gives one).
  PathParts PathPartsOfKey(const std::string& key);
  // A method's answer: text becomes <element>content</element>; 0.
  static uint32_t AnswerWith(const std::string& element, const std::string& content,
                             std::string& text);

  // Members in order: the tree is the ToOrv base.
  ToOrvZelDrivRegistry zelDrivers_;
  DcPluginLib::ToDispatch methods_;
  DataCache::ToNameMapEntities names_{1};
  std::string drivesLabel_;
  // Made last, with the driver's address; it asks the driver through its public operations.
  std::unique_ptr<ToOrvKeyMaker> keys_ = std::make_unique<ToOrvKeyMaker>(this, &zelDrivers_);
};

#endif  // VEKORV_FSDRIVER_DRIVER_H_
