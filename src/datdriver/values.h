// The attribute values of the DAT driver's instances: one object per value request or count,
// working for the driver on the instance's index.
#ifndef VEKORV_DATDRIVER_VALUES_H_
#define VEKORV_DATDRIVER_VALUES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "datdriver/driver.h"
#include "datdriver/names.h"
#include "plugin/typed_value.h"

namespace ZelDriv {

// References the driver has made while a list is put together: given back to the host when the
// object dies unless they were handed on.
class PendingReferences {
 public:
  PendingReferences() = default;
  ~PendingReferences() { Release(); }
  PendingReferences(const PendingReferences&) = delete;
  PendingReferences& operator=(const PendingReferences&) = delete;

  void Reserve(size_t n) { refs_.reserve(n); }
  void Add(ToInstExIdDa* r) { refs_.push_back(r); }
  size_t size() const { return refs_.size(); }
  ToInstExIdDa* const* data() const { return refs_.data(); }
  void Release();
  // The host holds them now.
  void HandOn() { refs_.clear(); }

 private:
  std::vector<ToInstExIdDa*> refs_;
};

class ToDriver::Values {
 public:
  // index: the index recorded for the instance's id. The status belongs to the host's call.
  Values(ToDriver& driver, int32_t index, DriverStatus* status)
      : d_(driver), index_(index), status_(status) {}

  // The number of values of the attribute; 0 for a name the entity does not know.
  int32_t Count(Entity entity, const std::string& attribute);
  // Fills the request, or leaves it untouched; writes the status only where a rule says so.
  void Get(Entity entity, DataCache::ToTypedValue& request);

 private:
  int32_t CountMatrix(const std::string& a);
  int32_t CountChannel(const std::string& a);
  int32_t CountComment(const std::string& a);
  int32_t CountSubmatrix(const std::string& a);
  int32_t CountLocalColumn(const std::string& a);
  int32_t CountSequence(const std::string& a);
  // The handler of the entity; Get adds what all of them share.
  void Fill(Entity entity, DataCache::ToTypedValue& r);
  void GetMatrix(DataCache::ToTypedValue& r);
  void GetChannel(DataCache::ToTypedValue& r);
  void GetComment(DataCache::ToTypedValue& r);
  void GetSubmatrix(DataCache::ToTypedValue& r);
  void GetLocalColumn(DataCache::ToTypedValue& r);
  void GetSequence(DataCache::ToTypedValue& r);

  // The channel or submatrix references of the matrix from the request's window.
  void ChannelList(DataCache::ToTypedValue& r, const char* entity);
  void CommentList(DataCache::ToTypedValue& r);
  // One reference; a reference the host made but the request cannot take goes back.
  void Deliver(DataCache::ToTypedValue& r, ToInstExIdDa* reference);
  void Deliver(DataCache::ToTypedValue& r, PendingReferences& references);
  ToInstExIdDa* Matrix();
  ToInstExIdDa* OfChannel(const char* entity);

  ToDriver& d_;
  int32_t index_;
  DriverStatus* status_;
};

}  // namespace ZelDriv

#endif  // VEKORV_DATDRIVER_VALUES_H_
