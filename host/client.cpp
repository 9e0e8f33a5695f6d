// The client plays the host: every record it passes is made with the VekHost services and given
// back after the call, so the live counts measure only what the driver keeps.
#include "host/client.h"

#include <algorithm>
#include <cstring>

#include "host/services.h"

namespace vekhost {

namespace {

// A record's text pointer may be null, and std::string cannot be built from null, so null reads as
// the empty string.
std::string TextOf(const HostString& s) { return s.text ? s.text : ""; }

// Copies the values of an answered request out of its record.
void CopyValues(const TypedValueRecord& r, Values* v) {
  // A reserved record is reported as type 0 with count 0 and no elements, whatever its other
  // fields hold. An unreserved answer without values keeps its type, which is how a caller tells
  // the two apart.
  bool reserved = (r.flags & kValueReserved) != 0;
  v->type = reserved ? 0 : r.type;
  v->count = reserved ? 0 : r.count;
  // By now v->count holds the driver's number, so a null array or a negative count leaves count
  // and the vector sizes different. Loop over the vectors rather than up to count.
  if (reserved || r.data == nullptr || r.count <= 0) return;
  int32_t n = r.count;
  switch (r.type) {
    case kDtByte:
      for (int32_t i = 0; i < n; ++i) v->integers.push_back(static_cast<const uint8_t*>(r.data)[i]);
      break;
    case kDtShort:
      for (int32_t i = 0; i < n; ++i) v->integers.push_back(static_cast<const int16_t*>(r.data)[i]);
      break;
    case kDtLong:
      for (int32_t i = 0; i < n; ++i) v->integers.push_back(static_cast<const int32_t*>(r.data)[i]);
      break;
    case kDtLongLong:
      for (int32_t i = 0; i < n; ++i) v->integers.push_back(static_cast<const int64_t*>(r.data)[i]);
      break;
    case kDtFloat:
      for (int32_t i = 0; i < n; ++i) v->reals.push_back(static_cast<const float*>(r.data)[i]);
      break;
    case kDtDouble:
      v->reals.assign(static_cast<const double*>(r.data), static_cast<const double*>(r.data) + n);
      break;
    case kDtDate:
      v->dates.assign(static_cast<const DateValue*>(r.data),
                      static_cast<const DateValue*>(r.data) + n);
      break;
    case kDtString:
      for (int32_t i = 0; i < n; ++i)
        v->strings.push_back(TextOf(static_cast<HostString*>(r.data)[i]));
      break;
    case kDtReference:
      // The references of the array now belong to the host; the array itself is freed below.
      for (int32_t i = 0; i < n; ++i)
        v->references.emplace_back(static_cast<ToInstExIdDa* const*>(r.data)[i]);
      break;
    default:
      break;
  }
}

// Gives back the array and name of a record the host made.
void ReleaseRecord(TypedValueRecord* r) {
  // DaDelete is told the type of the array, so r->type must still be the one the array was made
  // with. Borrowed arrays are not deleted here, but their pointer is dropped all the same, so a
  // second call finds nothing to delete.
  if (r->data != nullptr && (r->flags & kValueBorrowed) == 0) DaDelete(r->type, r->data);
  r->data = nullptr;
  DaClearString(&r->name);
}

}  // namespace

// ---- Reference ----

Reference Reference::Make(const std::string& name, uint32_t id, const std::string& entity) {
  // This status ends with the function and its code is not passed on, so the caller has only the
  // returned Reference to judge by.
  Status st(81);
  return Reference(CreateToInstExIdDa(name.c_str(), id, entity.c_str(), st.get()));
}

// Default-constructed and moved-from objects arrive here with a null r_, so DeleteToInstExIdDa has
// to accept null.
Reference::~Reference() { DeleteToInstExIdDa(r_); }

Reference& Reference::operator=(Reference&& other) noexcept {
  // Without this test a self-move would delete the reference and then take the dead pointer back
  // from release().
  if (this != &other) {
    DeleteToInstExIdDa(r_);
    r_ = other.release();
  }
  return *this;
}

std::string Reference::name() const { return r_ ? TextOf(r_->name) : ""; }
std::string Reference::entity() const { return r_ ? TextOf(r_->entity) : ""; }
// An empty Reference answers 0, which does not prove that it is empty; test it with operator bool.
uint32_t Reference::id() const { return r_ ? r_->id : 0; }

// ---- HostText, Status ----

HostText::HostText(const std::string& text) { DaSetString(&s_, text.c_str()); }
HostText::~HostText() { DaClearString(&s_); }

Status::~Status() { DaClearString(&s_.message); }
void Status::Clear() {
  s_.code = 0;
  DaClearString(&s_.message);
}

// ---- Client ----

std::unique_ptr<Client> Client::Open(const std::string& binFolder, std::string* error) {
  // The host module is opened first. If the driver library then fails to load, the early return
  // closes the host module again, and *error keeps the loader's message.
  std::unique_ptr<Module> host =
      Module::Open(JoinPath(binFolder, LibraryFileName("VekHost")), error);
  if (!host) return nullptr;
  std::unique_ptr<DriverLibrary> library = DriverLibrary::OpenInFolder(binFolder, error);
  if (!library) return nullptr;
  return std::unique_ptr<Client>(new Client(std::move(host), std::move(library)));
}

// The body runs before the members are destroyed, so the driver object is deleted while the
// library that made it is still loaded.
Client::~Client() { Delete(); }

Result Client::Init(int16_t mode) { return Init(*host_, mode); }

Result Client::Init(Module& hostModule, int16_t mode) {
  Status st;
  // The driver gets the address of the handle inside the Module object, not the handle itself, so
  // hostModule must stay alive for the call.
  exports().IndDriverInit(hostModule.handle_address(), mode, st.get());
  return st.result();
}

Result Client::Create(int32_t presetCode) {
  // driver_ is the only pointer to an earlier driver object, and the export below writes over it,
  // so the old one has to go first.
  Delete();
  // If the export leaves the code alone, presetCode comes back in the Result. A nonzero preset
  // therefore shows whether the export wrote a code at all.
  Status st(presetCode);
  exports().IndCreateDriverObject(&driver_, st.get());
  return st.result();
}

void Client::Delete() {
  // This makes a repeated Delete harmless, such as the destructor's call after an explicit one.
  if (driver_ == nullptr) return;
  exports().IndDeleteDriverObject(driver_, 0);
  driver_ = nullptr;
}

Result Client::Initialize() {
  Status st;
  // driver_ is not checked here or in the calls below: before Create and after Delete the export
  // is handed a null handle.
  exports().IndInitialize(driver_, st.get());
  return st.result();
}

Result Client::SetParameter(const std::string& text) {
  Status st;
  HostText t(text);
  exports().IndSetParameter(driver_, t.get(), st.get());
  return st.result();
}

Result Client::GetParameter(std::string* text) {
  Status st;
  HostText t(text ? *text : "");
  exports().IndGetParameter(driver_, t.get(), st.get());
  // The text is copied back whatever the status code says, so after a failure *text holds what the
  // record contains then.
  if (text) *text = t.text();
  return st.result();
}

Result Client::LoadModel(std::string* tag, int32_t form) {
  Status st;
  HostText out;
  // The export takes a pointer to a HostString pointer. The tag is read from out, so only text
  // written into that record is seen, not another record put into address.
  HostString* address = out.get();
  exports().IndLoadModel(driver_, &address, form, st.get());
  if (tag) *tag = out.text();
  return st.result();
}

// Makes one host record per default, fills its array with the values converted to d.type, passes
// all records in one call and releases them afterwards, whatever the status.
Result Client::SetDefaults(const std::vector<Default>& defaults) {
  std::vector<TypedValueRecord> records(defaults.size());
  for (size_t i = 0; i < defaults.size(); ++i) {
    const Default& d = defaults[i];
    TypedValueRecord& r = records[i];
    r = TypedValueRecord{};
    DaSetString(&r.name, d.name.c_str());
    r.type = d.type;
    r.start = 1;
    int32_t n = 0;
    // Only the vector that belongs to d.type counts. A kDtFloat default with three integers and no
    // reals is sent with zero values.
    if (d.type == kDtString)
      n = static_cast<int32_t>(d.strings.size());
    else if (d.type == kDtFloat || d.type == kDtDouble)
      n = static_cast<int32_t>(d.reals.size());
    else
      n = static_cast<int32_t>(d.integers.size());
    r.requested = n;
    // A default without values still goes to the driver, as a record with its name and type,
    // requested 0 and no array.
    if (n <= 0) continue;
    r.data = DaNew(d.type, n);
    // When no array could be made, requested already says n but count is not raised, so the record
    // does not promise elements it lacks.
    if (r.data == nullptr) continue;
    r.count = n;
    for (int32_t k = 0; k < n; ++k) {
      switch (d.type) {
        case kDtByte:
          // Integers are narrowed without a range check: 300 sent as a byte becomes 44.
          static_cast<uint8_t*>(r.data)[k] = static_cast<uint8_t>(d.integers[k]);
          break;
        case kDtShort:
          static_cast<int16_t*>(r.data)[k] = static_cast<int16_t>(d.integers[k]);
          break;
        case kDtLong:
          static_cast<int32_t*>(r.data)[k] = static_cast<int32_t>(d.integers[k]);
          break;
        case kDtLongLong:
          static_cast<int64_t*>(r.data)[k] = d.integers[k];
          break;
        case kDtFloat:
          static_cast<float*>(r.data)[k] = static_cast<float>(d.reals[k]);
          break;
        case kDtDouble:
          static_cast<double*>(r.data)[k] = d.reals[k];
          break;
        case kDtString:
          DaSetString(&static_cast<HostString*>(r.data)[k], d.strings[k].c_str());
          break;
        default:
          break;
      }
    }
  }
  Status st;
  exports().IndSetDefaults(driver_, records.empty() ? nullptr : records.data(),
                           static_cast<int32_t>(records.size()), st.get());
  for (TypedValueRecord& r : records) ReleaseRecord(&r);
  return st.result();
}

Result Client::SupportedFunctions(int16_t n, std::vector<uint32_t>* answers) {
  Status st;
  // The words start as all ones so that a word the driver did not write differs from an answer of
  // 0. A negative n gives an empty vector and a null pointer, while n itself is passed on
  // unchanged.
  answers->assign(n > 0 ? n : 0, 0xFFFFFFFFu);
  exports().IndDetermineSupportedFunctions(driver_, answers->empty() ? nullptr : answers->data(), n,
                                           st.get());
  return st.result();
}

Result Client::SupportedFilterOps(int16_t n, std::vector<uint32_t>* answers) {
  Status st;
  answers->assign(n > 0 ? n : 0, 0xFFFFFFFFu);
  exports().IndDetermineSupportedFilterOp(driver_, answers->empty() ? nullptr : answers->data(), n,
                                          st.get());
  return st.result();
}

Result Client::CountInstances(const std::string& entity, int32_t* count) {
  Status st;
  HostText e(entity);
  HostText second;
  exports().IndCountInstances(driver_, e.get(), second.get(), 0, count, st.get());
  return st.result();
}

Result Client::GetInstances(const std::string& entity, int32_t skip, int32_t max,
                            std::vector<Reference>* references, int32_t* skipped,
                            const std::vector<uint32_t>& held) {
  Status st;
  HostText e(entity);
  HostText second;
  // For example, max 2 with three held ids gives 3 words, and max -1 with none held gives 1, so
  // list.data() points at real storage.
  size_t words = std::max<size_t>({static_cast<size_t>(max > 0 ? max : 0), held.size(), 1});
  std::vector<uintptr_t> list(words, 0);
  // Each word serves twice: on entry it may carry a held id, and after the call it is read as a
  // reference pointer, hence uintptr_t.
  for (size_t i = 0; i < held.size(); ++i) list[i] = held[i];
  int32_t count = static_cast<int32_t>(held.size());
  // A -1 that comes back means the driver did not write the number skipped.
  int32_t skippedOut = -1;
  exports().IndGetInstance(driver_, e.get(), second.get(), skip, max, &skippedOut, list.data(),
                           &count, st.get());
  if (skipped) *skipped = skippedOut;
  // The references handed over belong to the host; without a list to take them they are
  // given back here.
  std::vector<Reference> dropped;
  std::vector<Reference>* taken = references ? references : &dropped;
  // Clearing a reused vector deletes the references it still held from an earlier call.
  taken->clear();
  // The count that comes back is limited to the list: 5 reported for 3 words takes 3, and a
  // negative count takes none.
  size_t n = std::min<size_t>(count > 0 ? static_cast<size_t>(count) : 0, list.size());
  for (size_t i = 0; i < n; ++i) taken->emplace_back(reinterpret_cast<ToInstExIdDa*>(list[i]));
  return st.result();
}

Result Client::IsInstanceIdValid(const Reference& r) {
  Status st;
  exports().IndIsInstanceIdValid(driver_, r.get(), st.get());
  return st.result();
}

Result Client::CountValues(const Reference& r, const std::string& attribute, int32_t* count) {
  Status st;
  HostText a(attribute);
  exports().IndCountValues(driver_, r.get(), a.get(), count, st.get());
  return st.result();
}

Result Client::GetValues(const Reference& r, const std::string& attribute, int32_t start,
                         int32_t requested, Values* values) {
  Status st;
  TypedValueRecord request{};
  DaSetString(&request.name, attribute.c_str());
  request.start = start;
  request.requested = requested;
  exports().IndGetValues(driver_, r.get(), &request, st.get());
  if (values) {
    *values = Values{};
    CopyValues(request, values);
  } else {
    // Nobody takes the references the driver handed over: the host gives them back.
    Values dropped;
    CopyValues(request, &dropped);
  }
  // This has to follow CopyValues, which reads strings and reference pointers out of the array
  // that is deleted here.
  ReleaseRecord(&request);
  return st.result();
}

Result Client::GetPersistentKey(const Reference& r, std::string* key) {
  Status st;
  HostText k;
  exports().IndGetPersistentInstanceKey(driver_, r.get(), k.get(), st.get());
  if (key) *key = k.text();
  return st.result();
}

Result Client::GetInstanceByKey(const std::string& key, Reference* out) {
  Status st;
  HostText k(key);
  // Starting from null means that a call which writes no reference yields an empty Reference.
  // Assigning it to *out also deletes whatever *out owned before.
  ToInstExIdDa* r = nullptr;
  exports().IndGetInstanceByPersistentInstanceKey(driver_, k.get(), &r, st.get());
  if (out)
    *out = Reference(r);
  else
    DeleteToInstExIdDa(r);
  return st.result();
}

Result Client::SetLoggingParameters(std::string* text) {
  Status st;
  HostText t(text ? *text : "");
  exports().IndSetLoggingParameters(driver_, t.get(), st.get());
  if (text) *text = t.text();
  return st.result();
}

// This export takes no status record, so there is no Result to return.
void Client::Refresh() { exports().IndRefresh(driver_); }

}  // namespace vekhost
