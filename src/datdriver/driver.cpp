// The DAT driver object: parameter, initialisation, methods, model, defaults, instances, ids
// and persistent keys. Attribute values are in values.cpp.
#include "datdriver/driver.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <set>
#include <vector>

#include "datdriver/names.h"
#include "datdriver/path_parts.h"
#include "datdriver/values.h"
#include "model/model_file.h"
#include "plugin/host_services.h"
#include "plugin/instance_ids.h"
#include "plugin/status.h"
#include "xml/reader.h"
#include "xml/stream.h"

namespace ZelDriv {

using DataCache::GetCode;
using DataCache::SetCode;

namespace {

// Replaces every occurrence of what by with, left to right.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Reads a header into a reader; any exception is a failed read.
bool ReadInto(ZelFile::TOMeasMatrix& reader) {
  try {
    reader.Read();
    return true;
  } catch (...) {
    return false;
  }
}

// Reads one blank-delimited field of a key from at on; at moves past it and its blank.
std::string NextField(const std::string& key, size_t& at) {
  const size_t end = key.find(' ', at);
  std::string field = key.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? key.size() : end + 1;
  return field;
}

// A decimal key index; false for anything that is not one up to 2^31 - 1.
bool ReadKeyIndex(const std::string& field, int64_t& out) {
  if (field.empty() || field.size() > 10) return false;
  int64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  out = v;
  return true;
}

}  // namespace

// ---- Object and life cycle ----

ToDriver::ToDriver(uintptr_t word, DriverStatus* status) : ToDriverExDa(word, status) {
  SetCode(status, DataCache::kOk);
}

ToDriver::~ToDriver() = default;

void ToDriver::SetParameter(std::string& text, DriverStatus* status) {
  if (text.empty()) return SetCode(status, DataCache::kMissingArgument);
  ToXMLReader xml(text, false);
  if (!xml.Next()) {
    fileName_ = text;
    return;
  }
  std::string name = xml.FindContent("filename");
  ReplaceAll(name, "&lt;", "<");
  ReplaceAll(name, "&gt;", ">");
  ReplaceAll(name, "&amp;", "&");
  fileName_ = name;
}

void ToDriver::Initialize(DriverStatus* status) {
  // A driver initialised again starts from nothing: the first reader and its open data files
  // go before a new one is made.
  reader_.reset();
  niceName_.clear();
  comments_.clear();
  if (fileName_.empty()) {
    SetCode(status, DataCache::kDatInitFailed);
    return RegisterMethods();
  }
  reader_ = ZelFile::CreateZelMatrix(fileName_, true, undefined_, true);
  if (!reader_) {
    SetCode(status, DataCache::kDatInitFailed);
    return RegisterMethods();
  }
  readerUndefined_ = undefined_;
  if (!ReadHeader()) {
    // A reader that failed is not asked anything: requests then answer as without a reader.
    // The methods are there only after a header was read, so those of an earlier call go.
    reader_.reset();
    methods_.Clear();
    return SetCode(status, DataCache::kDatInitFailed);
  }
  niceName_ = NiceNameOf(fileName_);
  SetCode(status, DataCache::kOk);
  RegisterMethods();
}

bool ToDriver::ReadHeader() {
  if (!reader_ || !ReadInto(*reader_)) return false;
  PairComments();
  return true;
}

void ToDriver::PairComments() {
  comments_.clear();
  if (!reader_) return;
  const int32_t n = reader_->GetCommentCount();
  for (int32_t i = 0; i < n; ++i) {
    std::string a, b;
    reader_->GetComment2(i, a);  // key 106: the first member
    reader_->GetComment(i, b);   // key 102: the second member
    if (a.empty() && b.empty()) continue;
    comments_.emplace(static_cast<uint32_t>(i), std::make_pair(std::move(a), std::move(b)));
  }
}

void ToDriver::Refresh() {
  if (!reader_) return;
  // The new header is read into a reader of its own, so a header that has gone or broken since
  // keeps the channels, comments and values of the last good read.
  std::unique_ptr<ZelFile::TOMeasMatrix> fresh;
  try {
    fresh = ZelFile::CreateZelMatrix(fileName_, true, readerUndefined_, true);
  } catch (...) {
    return;
  }
  if (!fresh || !ReadInto(*fresh)) return;
  reader_ = std::move(fresh);
  try {
    PairComments();
  } catch (const std::bad_alloc&) {
    comments_.clear();
  }
}

// ---- Methods ----

void ToDriver::RegisterMethods() {
  methods_.Register("FileNameGet", DcPluginLib::MakeFunctor(this, &ToDriver::FileNameGet));
  methods_.Register("FilePathGet", DcPluginLib::MakeFunctor(this, &ToDriver::FilePathGet));
  methods_.Register("NiceDescriptionGet",
                    DcPluginLib::MakeFunctor(this, &ToDriver::NiceDescriptionGet));
}

uint32_t ToDriver::FileNameGet(std::string& text) {
  ToXMLStream out;
  out.Add("filename", FileNameOf(fileName_), "");
  text = out.ToString();
  return DataCache::kOk;
}

uint32_t ToDriver::FilePathGet(std::string& text) {
  ToXMLStream out;
  out.Add("filepath", DirectoryOf(fileName_), "");
  text = out.ToString();
  return DataCache::kOk;
}

uint32_t ToDriver::NiceDescriptionGet(std::string& text) {
  ToXMLStream out;
  out.Add("nicename", niceName_, "");
  out.Add("nicenamelong", fileName_, "");
  text = out.ToString();
  return DataCache::kOk;
}

void ToDriver::GetParameter(std::string& text, DriverStatus* status) {
  SetCode(status, DataCache::kOk);
  methods_.Handle(text, status);
}

// ---- Model, functions, defaults ----

void ToDriver::LoadModel(HostString* output, int32_t form, DriverStatus* status) {
  if (output == nullptr) return SetCode(status, DataCache::kMissingArgument);
  if (form != 1) return SetCode(status, DataCache::kNotSupported);
  DeliverModel(output);
  DataCache::AddModelAliases(names_);
  SetCode(status, DataCache::kOk);
}

uint32_t ToDriver::DetermineSupportedFunctions(int32_t index) {
  return (index == 0 || index == 1 || index == 6) ? 1 : 0;
}

void ToDriver::SetDefaults(TypedValueRecord* records, int32_t number, DriverStatus*) {
  if (records == nullptr) return;
  for (int32_t k = 0; k < number; ++k) {
    DataCache::ToTypedValue& r = DataCache::ToTypedValue::Of(&records[k]);
    if (r.name() != "NOVALUE" || r.type() != kDtDouble || r.count() < 1 || r.data() == nullptr)
      continue;
    undefined_ = *static_cast<const double*>(r.data());
  }
}

// ---- Instances ----

ToInstExIdDa* ToDriver::MakeInstance(const std::string& name, int32_t index,
                                     const std::string& entity, DriverStatus* status) {
  DataCache::OwnStatus own;
  if (status == nullptr) status = own.get();
  uint32_t id = 0;
  try {
    if (lastIssued_ == nullptr || *lastEntity_ != entity) {
      auto it = instances_.try_emplace(entity).first;
      lastEntity_ = &it->first;
      lastIssued_ = &it->second;
    }
    IssuedIds& inner = *lastIssued_;
    // A listing issues its indices in ascending order and every new id is the largest yet, so
    // both tables usually take the new entry at their end without a search.
    id = inner.Find(index);
    if (id == 0) {
      id = DataCache::PeekInstanceId();
      if (ids_.empty() || ids_.back().first < id) {
        ids_.emplace_back(id, index);
      } else {
        ids_.insert(std::upper_bound(ids_.begin(), ids_.end(), std::make_pair(id, INT32_MAX)),
                    std::make_pair(id, index));
      }
      try {
        inner.Add(index, id);
      } catch (const std::bad_alloc&) {
        ids_.erase(std::lower_bound(ids_.begin(), ids_.end(), std::make_pair(id, INT32_MIN)));
        throw;
      }
      DataCache::NextInstanceId();
    }
  } catch (const std::bad_alloc&) {
    SetCode(status, DataCache::kNoMemory);
    return nullptr;
  }
  // The host sets 0 when it makes the reference; a host that makes none leaves 81.
  SetCode(status, DataCache::kNoMemory);
  if (DataCache::Host().CreateToInstExIdDa == nullptr) return nullptr;
  return DataCache::Host().CreateToInstExIdDa(name.c_str(), id, entity.c_str(), status);
}

int32_t ToDriver::IndexOfId(uint32_t id) const {
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), std::make_pair(id, INT32_MIN));
  return (it == ids_.end() || it->first != id) ? 0 : it->second;
}

uint32_t ToDriver::IdOf(const std::string& entity, int32_t index) const {
  const auto inner = instances_.find(entity);
  return inner == instances_.end() ? 0 : inner->second.Find(index);
}

const ZelFile::TOChannelHeader* ToDriver::ChannelRecordOfId(uint32_t id) const {
  const int32_t index = IndexOfId(id);
  if (id == 0 || IdOf("ZELChannel", index) != id) return nullptr;
  const auto* matrix = dynamic_cast<const ZelFile::TOZELMatrix*>(reader_.get());
  return matrix == nullptr ? nullptr : matrix->channelSet().Find(index);
}

int32_t ToDriver::ChannelCount() const { return reader_ ? reader_->GetChannelCount() : 0; }

int32_t ToDriver::CommentLineCount() const {
  if (!reader_) return 0;
  std::string line;
  int32_t n = 0;
  while (reader_->GetComment(n, line)) ++n;
  return n;
}

void ToDriver::InstancesCount(std::string& entity, std::string&, int32_t, int32_t* count,
                              DriverStatus* status) {
  if (names_.InstancesCount(entity, count, status)) return;
  if (count == nullptr) return SetCode(status, DataCache::kMissingArgument);
  // What the caller holds is never negative, and what remains is never below none.
  const int64_t held = *count < 0 ? 0 : *count;
  int64_t total = 0;
  switch (EntityOf(entity)) {
    case Entity::kMatrix:
      total = 1;
      break;
    case Entity::kChannel:
    case Entity::kSubmatrix:
    case Entity::kLocalColumn:
    case Entity::kSequence:
      total = ChannelCount();
      break;
    case Entity::kComment:
      total = CommentLineCount();
      break;
    case Entity::kOther:
      total = 0;
      break;
  }
  *count = static_cast<int32_t>(total > held ? total - held : 0);
  SetCode(status, DataCache::kOk);
}

void ToDriver::InstancesGet(std::string& entity, std::string&, int32_t skip, int32_t max,
                            int32_t* skipped, uintptr_t* refs, int32_t* count,
                            DriverStatus* status) {
  if (names_.InstancesGet(entity, skip, max, skipped, refs, count, status)) return;
  // The held ids are taken before the list is written over them.
  std::multiset<uint32_t> held;
  const int32_t h = count ? *count : 0;
  if (refs != nullptr)
    for (int32_t k = 0; k < h; ++k) held.insert(static_cast<uint32_t>(refs[k]));
  SetCode(status, DataCache::kOk);
  if (skipped) *skipped = 0;
  if (count) *count = 0;
  if (refs == nullptr || count == nullptr) return SetCode(status, DataCache::kMissingArgument);
  if (max < 1) return;

  const Entity kind = EntityOf(entity);
  PendingReferences made;
  if (kind == Entity::kMatrix) {
    if (h > 0 || skip > 0) return;
    ToInstExIdDa* r = MakeInstance(niceName_, 1, entity, status);
    if (r == nullptr) return;
    refs[0] = reinterpret_cast<uintptr_t>(r);
    *count = 1;
    return;
  }
  int32_t n = 0;
  if (kind == Entity::kComment) {
    n = CommentLineCount();
  } else if (kind != Entity::kOther) {
    n = ChannelCount();
  }
  if (n == 0) return;

  // An id held by the caller leaves out only the index it was issued for under this entity
  // (ids issued during the walk are new, so none of them is held).
  const auto inner = instances_.find(entity);
  const IssuedIds* issued = inner == instances_.end() ? nullptr : &inner->second;
  int32_t toSkip = skip;
  int32_t done = 0;
  try {
    made.Reserve(static_cast<size_t>(std::min(n, max)));
    for (int32_t i = 0; i < n && static_cast<int32_t>(made.size()) < max; ++i) {
      if (!held.empty() && issued != nullptr) {
        const uint32_t id = issued->Find(i);
        if (id != 0) {
          const auto h_it = held.find(id);
          if (h_it != held.end()) {
            held.erase(h_it);
            continue;
          }
        }
      }
      if (toSkip > 0) {
        --toSkip;
        ++done;
        continue;
      }
      std::string name;
      if (kind == Entity::kComment) {
        reader_->GetComment(i, name);
      } else {
        name = reader_->GetChannelName(i);
      }
      ToInstExIdDa* r = MakeInstance(name, i, entity, status);
      if (r == nullptr) return;  // status 81; what was made goes back to the host
      made.Add(r);
    }
  } catch (const std::bad_alloc&) {
    return SetCode(status, DataCache::kNoMemory);
  }
  for (size_t k = 0; k < made.size(); ++k) refs[k] = reinterpret_cast<uintptr_t>(made.data()[k]);
  *count = static_cast<int32_t>(made.size());
  if (skipped) *skipped = done;
  made.HandOn();
}

uint32_t ToDriver::IsInstanceIdValid(ToInstExIdDa*) { return 1; }

// ---- Values ----

void ToDriver::CountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                           DriverStatus* status) {
  if (names_.CountValues(reference, attribute, count, status)) return;
  if (reference == nullptr || count == nullptr) return SetCode(status, DataCache::kMissingArgument);
  SetCode(status, DataCache::kOk);
  *count = 0;
  Values v(*this, IndexOfId(reference->id), status);
  *count = v.Count(EntityOf(DataCache::Text(&reference->entity)), attribute);
}

void ToDriver::GetValues(ToInstExIdDa* reference, TypedValueRecord* request, DriverStatus* status) {
  if (names_.GetValues(reference, request, status)) return;
  if (reference == nullptr || request == nullptr)
    return SetCode(status, DataCache::kMissingArgument);
  SetCode(status, DataCache::kOk);
  Values v(*this, IndexOfId(reference->id), status);
  v.Get(EntityOf(DataCache::Text(&reference->entity)), DataCache::ToTypedValue::Of(request));
}

// ---- Persistent keys ----

void ToDriver::GetPersistentInstanceKey(ToInstExIdDa* reference, std::string& key,
                                        DriverStatus* status) {
  key.clear();
  if (reference == nullptr) return SetCode(status, DataCache::kMissingArgument);
  const std::string entity = DataCache::Text(&reference->entity);
  int64_t index = IndexOfId(reference->id);
  if (entity == "ZELChannel" || entity == "DataSetComment") ++index;
  char id[16];
  std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(reference->id));
  key = entity + " " + id + " " + std::to_string(index);
  SetCode(status, DataCache::kOk);
}

void ToDriver::GetInstanceByPersistentInstanceKey(std::string& key, ToInstExIdDa** out,
                                                  DriverStatus* status) {
  if (out == nullptr) return SetCode(status, DataCache::kMissingArgument);
  size_t at = 0;
  const std::string entity = NextField(key, at);
  NextField(key, at);  // the id, written for people to read; never used
  int64_t keyIndex = -1;
  if (!ReadKeyIndex(NextField(key, at), keyIndex)) keyIndex = -1;

  std::string name;
  int64_t index = -1;
  bool ok = false;
  if (entity == "ZELMatrix") {
    index = keyIndex;
    ok = keyIndex == 1;
    name = niceName_;
  } else if (entity == "submatrix") {
    // The key index of a submatrix is its channel index.
    index = keyIndex;
    ok = keyIndex >= 0 && keyIndex < ChannelCount();
    if (ok) name = niceName_;
  } else if (entity == "ZELChannel") {
    index = keyIndex - 1;
    ok = keyIndex >= 1 && keyIndex <= ChannelCount();
    if (ok) name = reader_->GetChannelName(static_cast<int32_t>(index));
  } else if (entity == "DataSetComment") {
    index = keyIndex - 1;
    ok = keyIndex >= 1 && keyIndex <= CommentLineCount();
    if (ok) {
      std::string a, b;
      reader_->GetComment2(static_cast<int32_t>(index), a);
      reader_->GetComment(static_cast<int32_t>(index), b);
      name = (a.empty() && !b.empty()) ? "Comment" + std::to_string(keyIndex) : a;
    }
  }
  if (!ok) return SetCode(status, DataCache::kUnresolvableKey);
  ToInstExIdDa* r = MakeInstance(name, static_cast<int32_t>(index), entity, status);
  if (r != nullptr) *out = r;
}

}  // namespace ZelDriv
