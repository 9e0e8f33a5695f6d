// Routing of value counts and requests by entity, and the reference lists of the matrix.
#include "datdriver/values.h"

#include <algorithm>
#include <new>

#include "plugin/host_services.h"
#include "plugin/status.h"

namespace ZelDriv {

using DataCache::SetCode;
using DataCache::ToTypedValue;

void PendingReferences::Release() {
  for (ToInstExIdDa* r : refs_)
    if (DataCache::Host().DeleteToInstExIdDa) DataCache::Host().DeleteToInstExIdDa(r);
  refs_.clear();
}

int32_t ToDriver::Values::Count(Entity entity, const std::string& a) {
  if (!d_.reader_) return 0;
  switch (entity) {
    case Entity::kMatrix:
      return CountMatrix(a);
    case Entity::kChannel:
      return CountChannel(a);
    case Entity::kComment:
      return CountComment(a);
    case Entity::kSubmatrix:
      return CountSubmatrix(a);
    case Entity::kLocalColumn:
      return CountLocalColumn(a);
    case Entity::kSequence:
      return CountSequence(a);
    case Entity::kOther:
      break;
  }
  return 0;
}

void ToDriver::Values::Get(Entity entity, ToTypedValue& r) {
  // A driver without a reader (never initialised, or its header failed) delivers nothing.
  if (!d_.reader_) return;
  // A value for which the host gave no array was not delivered: that is a failure (81), not
  // an answer without values.
  const uint64_t refused = DataCache::RefusedArrays();
  try {
    Fill(entity, r);
  } catch (const std::bad_alloc&) {
    r.Discard();
    SetCode(status_, DataCache::kNoMemory);
  }
  if (DataCache::RefusedArrays() != refused && DataCache::GetCode(status_) == 0)
    SetCode(status_, DataCache::kNoMemory);
}

void ToDriver::Values::Fill(Entity entity, ToTypedValue& r) {
  switch (entity) {
    case Entity::kMatrix:
      return GetMatrix(r);
    case Entity::kChannel:
      return GetChannel(r);
    case Entity::kComment:
      return GetComment(r);
    case Entity::kSubmatrix:
      return GetSubmatrix(r);
    case Entity::kLocalColumn:
      return GetLocalColumn(r);
    case Entity::kSequence:
      return GetSequence(r);
    case Entity::kOther:
      return;
  }
}

ToInstExIdDa* ToDriver::Values::Matrix() {
  return d_.MakeInstance(d_.niceName_, 1, "ZELMatrix", status_);
}

ToInstExIdDa* ToDriver::Values::OfChannel(const char* entity) {
  return d_.MakeInstance(d_.reader_->GetChannelName(index_), index_, entity, status_);
}

void ToDriver::Values::Deliver(ToTypedValue& r, ToInstExIdDa* reference) {
  if (reference == nullptr) return;  // the status says 81 (or what the host set)
  r.SetReference(reference);
  if (r.type() == kDtReference && r.count() == 1) return;
  // No array for it: the reference would be lost, so it goes back.
  if (DataCache::Host().DeleteToInstExIdDa) DataCache::Host().DeleteToInstExIdDa(reference);
  SetCode(status_, DataCache::kNoMemory);
}

void ToDriver::Values::Deliver(ToTypedValue& r, PendingReferences& references) {
  if (references.size() == 0) return;
  const int32_t n = static_cast<int32_t>(references.size());
  r.SetReferences(references.data(), n);
  if (r.type() == kDtReference && r.count() == n) return references.HandOn();
  references.Release();
  SetCode(status_, DataCache::kNoMemory);
}

void ToDriver::Values::ChannelList(ToTypedValue& r, const char* entity) {
  const int64_t q = d_.reader_->GetChannelCount();
  const int64_t p = std::max<int64_t>(r.start(), 1);  // a position below 1 is the first
  const int64_t n = r.requested();
  if (n <= 0 || q < p) return;
  const int64_t number = std::min(n, q - p + 1);
  PendingReferences made;
  made.Reserve(static_cast<size_t>(number));
  for (int64_t k = 0; k < number; ++k) {
    const int32_t j = static_cast<int32_t>(p - 1 + k);
    ToInstExIdDa* ref = d_.MakeInstance(d_.reader_->GetChannelName(j), j, entity, status_);
    if (ref == nullptr) return;  // what was made goes back; the status says why
    made.Add(ref);
  }
  Deliver(r, made);
}

void ToDriver::Values::CommentList(ToTypedValue& r) {
  const int64_t p = std::max<int64_t>(r.start(), 1);
  const int64_t n = r.requested();
  if (n <= 0 || p > static_cast<int64_t>(d_.comments_.size())) return;
  auto it = d_.comments_.begin();
  std::advance(it, p - 1);
  PendingReferences made;
  for (int64_t k = 0; k < n && it != d_.comments_.end(); ++k, ++it) {
    const uint32_t i = it->first;
    const std::string name =
        it->second.first.empty() ? "Comment" + std::to_string(int64_t{i} + 1) : it->second.first;
    ToInstExIdDa* ref = d_.MakeInstance(name, static_cast<int32_t>(i), "DataSetComment", status_);
    if (ref == nullptr) return;
    made.Add(ref);
  }
  Deliver(r, made);
}

}  // namespace ZelDriv
