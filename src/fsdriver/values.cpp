// The file-system driver's answers to instance and value requests: the roots, and every
// attribute of "rootdir", "dir", "rootfile" and "file" instances.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fsdriver/driver.h"
#include "fstree/path_rules.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"

using DataCache::GetCode;
using DataCache::Host;
using DataCache::SetCode;
using DataCache::ToTypedValue;

namespace {

// References the driver made: every one still held is given back with DeleteToInstExIdDa, also
// when a request ends by an exception.
class MadeReferences {
 public:
  MadeReferences() = default;
  ~MadeReferences() { ReleaseRange(0, refs_.size()); }
  MadeReferences(const MadeReferences&) = delete;
  MadeReferences& operator=(const MadeReferences&) = delete;

  void Add(ToInstExIdDa* r) { refs_.push_back(r); }
  std::vector<ToInstExIdDa*>& list() { return refs_; }
  // Gives back the references at [from, to) and forgets them.
  void ReleaseRange(size_t from, size_t to) {
    for (size_t i = from; i < to && i < refs_.size(); ++i) {
      if (refs_[i] != nullptr && Host().DeleteToInstExIdDa) Host().DeleteToInstExIdDa(refs_[i]);
      refs_[i] = nullptr;
    }
  }

 private:
  std::vector<ToInstExIdDa*> refs_;
};

void Release(ToInstExIdDa* r) {
  if (r != nullptr && Host().DeleteToInstExIdDa) Host().DeleteToInstExIdDa(r);
}

// Makes one reference with code 81 preset: null (the code tells why) when none was made. A
// reference that comes with a failure code is given back.
ToInstExIdDa* MakeReference(const std::string& name, uint32_t id, const std::string& entity,
                            DriverStatus* status) {
  SetCode(status, DataCache::kNoMemory);
  if (Host().CreateToInstExIdDa == nullptr) return nullptr;
  ToInstExIdDa* r = Host().CreateToInstExIdDa(name.c_str(), id, entity.c_str(), status);
  if (r != nullptr && GetCode(status) != 0) {
    Release(r);
    return nullptr;
  }
  if (r == nullptr && GetCode(status) == 0) SetCode(status, DataCache::kNoMemory);
  return r;
}

// Code 0 when the record holds the values it was given, 81 when the host's array was not
// obtained.
void Delivered(ToTypedValue& value, int32_t wanted, DriverStatus* status) {
  SetCode(status, value.count() == wanted ? DataCache::kOk : DataCache::kNoMemory);
}

void DeliverString(ToTypedValue& value, const std::string& text, DriverStatus* status) {
  value.SetString(text);
  Delivered(value, 1, status);
}

// A list of one reference; the reference is given back when the list cannot be made.
void DeliverReference(ToTypedValue& value, ToInstExIdDa* r, DriverStatus* status) {
  value.SetReference(r);
  if (value.count() != 1) {
    Release(r);
    SetCode(status, DataCache::kNoMemory);
    return;
  }
  SetCode(status, DataCache::kOk);
}

int32_t OneIfAsked(const ToTypedValue& value) { return value.requested() >= 1 ? 1 : 0; }

}  // namespace

void ToDriver::InstancesCount(std::string& entity, std::string&, int32_t, int32_t* count,
                              DriverStatus* status) {
  if (names_.InstancesCount(entity, count, status)) return;
  const auto [handled, n] = CountRoots(entity);
  (void)handled;
  if (count) *count = n;
  SetCode(status, DataCache::kOk);
}

void ToDriver::InstancesGet(std::string& entity, std::string&, int32_t skip, int32_t max,
                            int32_t* skipped, uintptr_t* refs, int32_t* count,
                            DriverStatus* status) {
  if (names_.InstancesGet(entity, skip, max, skipped, refs, count, status)) return;
  RootKind kind;
  if (entity == "rootdir") {
    kind = RootKind::kDir;
  } else if (entity == "rootfile") {
    kind = RootKind::kFile;
  } else {
    if (skipped) *skipped = 0;
    if (count) *count = 0;
    return SetCode(status, DataCache::kOk);
  }
  const int64_t n = RootCount(kind);
  // A skip below 0 skips nothing.
  const int64_t k = std::max<int32_t>(skip, 0);
  if (skipped) *skipped = static_cast<int32_t>(std::min(k, n));
  if (count) *count = 0;
  if (max <= 0) return;
  if (refs == nullptr) return SetCode(status, DataCache::kMissingArgument);
  int32_t made = 0;
  // 64-bit bounds: skip + max never overflows, and the loop ends at the last root.
  const int64_t end = std::min(k + int64_t{max}, n);
  SetCode(status, DataCache::kOk);
  for (int64_t i = k; i < end; ++i) {
    const RootRef root = RootInstance(kind, static_cast<int32_t>(i));
    if (root.id == 0) break;
    ToInstExIdDa* r = MakeReference(root.name, root.id, entity, status);
    if (r == nullptr) break;
    refs[i - k] = reinterpret_cast<uintptr_t>(r);
    ++made;
  }
  if (count) *count = made;
}

// The name map is asked for its answer only; every reference counts as valid.
uint32_t ToDriver::IsInstanceIdValid(ToInstExIdDa*) { return 1; }

int32_t ToDriver::AttributeCount(uint32_t id, ToMetaNodeinfo& info, const std::string& attribute) {
  if (attribute == "id" || attribute == "name" || attribute == "fullpath" ||
      attribute == "attributes" || attribute == "alias" || attribute == "size" ||
      attribute == "measurements")
    return 1;
  if (attribute == "created" || attribute == "accessed" || attribute == "modified")
    return info.HasTimes() ? 1 : 0;
  if (attribute == "parent") return info.HasParent() ? 1 : 0;
  if (attribute == "children") return static_cast<int32_t>(CountChildren(id));
  if (attribute == "files") return static_cast<int32_t>(CountFiles(id));
  return 0;
}

void ToDriver::CountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                           DriverStatus* status) {
  if (names_.CountValues(reference, attribute, count, status)) return;
  if (reference == nullptr) return;
  const std::string entity = DataCache::Text(&reference->entity);
  std::unique_ptr<ToMetaNodeinfo> info = CreateNodeInfo(*this, entity, reference->id);
  if (!info) {
    if (ForwardCountValues(reference, attribute, count, status)) return;
    // Nobody serves the instance: nothing to count.
    if (count) *count = 0;
    return SetCode(status, DataCache::kOk);
  }
  if (count) *count = AttributeCount(reference->id, *info, attribute);
  SetCode(status, DataCache::kOk);
}

void ToDriver::GetValues(ToInstExIdDa* reference, TypedValueRecord* request, DriverStatus* status) {
  if (names_.GetValues(reference, request, status)) return;
  if (reference == nullptr || request == nullptr) return;
  const uint32_t id = reference->id;
  const std::string entity = DataCache::Text(&reference->entity);
  std::unique_ptr<ToMetaNodeinfo> info = CreateNodeInfo(*this, entity, id);
  if (!info) {
    if (ForwardGetValues(reference, request, status)) return;
    return SetCode(status, DataCache::kOk);  // nothing delivered
  }
  const ToOrvNode& node = *info->node();
  ToTypedValue& value = ToTypedValue::Of(request);
  const std::string attribute = value.name();

  if (attribute == "id") {
    if (value.requested() != 1) return SetCode(status, DataCache::kIdCount);
    value.SetLongLong(id);
    return Delivered(value, 1, status);
  }
  if (attribute == "name") return DeliverString(value, node.name, status);
  if (attribute == "fullpath" || attribute == "attributes") {
    std::string text;
    const bool known =
        attribute == "fullpath" ? info->GetFullpath(&text) : info->GetAttributes(&text);
    if (!known) return SetCode(status, DataCache::kNotAvailable);
    return DeliverString(value, text, status);
  }
  if (attribute == "alias") return DeliverString(value, info->GetAlias(), status);
  if (attribute == "size") {
    uint32_t size = 0;
    if (!info->GetSize(&size)) return SetCode(status, DataCache::kNotAvailable);
    // The value is a signed 32-bit number: a size it cannot carry is not available, rather than
    // a negative number or the low bits of the size.
    if (info->entry().FullSize() > static_cast<uint64_t>(INT32_MAX))
      return SetCode(status, DataCache::kNotAvailable);
    const int32_t n = OneIfAsked(value);
    const int32_t v = static_cast<int32_t>(size);
    value.SetLongs(&v, n);
    return Delivered(value, n, status);
  }
  if (attribute == "created" || attribute == "accessed" || attribute == "modified") {
    int64_t seconds = 0;
    const bool known = attribute == "created"    ? info->GetCreated(&seconds)
                       : attribute == "accessed" ? info->GetAccessed(&seconds)
                                                 : info->GetModified(&seconds);
    if (!known) return SetCode(status, DataCache::kNotAvailable);
    const int32_t n = OneIfAsked(value);
    const DataCache::ToDate date = DataCache::ToDate::FromUnixSeconds(seconds);
    value.SetDates(&date.value(), n);
    return Delivered(value, n, status);
  }
  if (attribute == "parent") {
    if (node.parentId == 0) return;  // a root: nothing, and the status is not written
    const ToOrvNode* parent = NodeOfId(node.parentId);
    if (parent == nullptr) return;
    ToInstExIdDa* r = MakeReference(parent->name, node.parentId, parent->entity, status);
    if (r == nullptr) return;
    return DeliverReference(value, r, status);
  }
  if (attribute == "children") return GetBelow(node, id, true, request, status);
  if (attribute == "files") return GetBelow(node, id, false, request, status);
  if (attribute == "measurements") return GetMeasurements(node, id, *info, request, status);
  SetCode(status, DataCache::kOk);  // no such attribute: nothing
}

void ToDriver::GetBelow(const ToOrvNode& parent, uint32_t id, bool directories,
                        TypedValueRecord* request, DriverStatus* status) {
  // A copy: registering new nodes never moves the parent's node, but the text is read often.
  const std::string path = parent.fullPath;
  if (IsUnsearchedPath(path)) return;  // nothing, the status is not written
  const std::string childEntity = directories ? "dir" : "file";
  const std::vector<std::string> wildcards = directories ? DirWildcards() : FileWildcards();

  MadeReferences refs;
  std::vector<uint32_t> ids;
  // An empty root names nothing: it is never walked (that would walk the current folder).
  if (!path.empty()) {
    for (const std::string& wildcard : wildcards) {
      if (!IsWalkableWildcard(wildcard)) continue;
      ToFileFind walk;
      for (bool more = walk.Start(path, wildcard); more; more = walk.Next()) {
        if (walk.IsDirectory() != directories) continue;
        auto child = std::make_unique<ToOrvNode>();
        child->name = walk.Name();
        child->entity = childEntity;
        child->fullPath = walk.Path();
        child->link = walk.Link();
        child->parentId = id;
        const ToOrvNode* held = nullptr;
        const uint32_t childId = Register(std::move(child), &held);
        ToInstExIdDa* r = MakeReference(held->name, childId, childEntity, status);
        if (r == nullptr) return;  // refs gives back what was made; the code stays
        refs.Add(r);
        ids.push_back(childId);
      }
    }
  }

  // In id order; of equal ids the first stays.
  std::vector<size_t> order(ids.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Files met for the first time get ids in the order of the walk, so the order is mostly
  // there already.
  if (!std::is_sorted(ids.begin(), ids.end()))
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ids[a] < ids[b]; });
  std::vector<ToInstExIdDa*> sorted;
  sorted.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    ToInstExIdDa*& slot = refs.list()[order[i]];
    if (i > 0 && ids[order[i]] == ids[order[i - 1]]) continue;  // released with refs
    sorted.push_back(slot);
    slot = nullptr;
  }
  MadeReferences window;
  for (ToInstExIdDa* r : sorted) window.Add(r);

  ToTypedValue& value = ToTypedValue::Of(request);
  const int64_t size = static_cast<int64_t>(sorted.size());
  const int64_t f = std::max<int32_t>(value.start(), 1) - 1;
  if (f > size) return SetCode(status, DataCache::kBeyondEnd);  // window releases them all
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(value.requested(), size - f));
  value.SetReferences(window.list().data() + f, static_cast<int32_t>(n));
  if (value.count() != n) return SetCode(status, DataCache::kNoMemory);
  // The delivered ones now belong to the host; the rest are given back.
  for (int64_t i = f; i < f + n; ++i) window.list()[i] = nullptr;
  SetCode(status, DataCache::kOk);
}
