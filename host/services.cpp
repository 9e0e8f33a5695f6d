// The substitute host's services over an allocator of its own. Every block starts with a header
// that names what it is, so a block that comes back can be checked before it is freed.
#include "host/services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

enum class Kind : uint32_t { kText = 1, kArray = 2, kReference = 3 };

constexpr uint32_t kLive = 0x5645484Bu;  // a block handed out and not given back
constexpr uint32_t kDead = 0x44454144u;  // a block given back (kept only while it is checked)

// 16 bytes, so the payload keeps the alignment of doubles and dates on every build.
struct alignas(16) Header {
  uint32_t check;
  Kind kind;
  int32_t type;   // arrays: the type code
  int32_t count;  // arrays: the element count
};
static_assert(sizeof(Header) == 16, "the header keeps payloads 16-byte aligned");

// The payload addresses of the blocks alive now, in an open-addressing table: one probe of a
// flat array on most lookups, no allocation per block. A block is looked up here before its
// header is read, so a block given back twice, or one this module never made, is recognised
// without reading memory that is freed or not ours.
class BlockSet {
 public:
  // False when the table cannot grow (the block is then not handed out).
  bool Insert(const void* block) {
    if ((used_ + 1) * 2 > slots_.size() && !Grow()) return false;
    Place(Address(block));
    ++used_;
    return true;
  }
  bool Contains(const void* block) const {
    if (slots_.empty()) return false;
    const uintptr_t a = Address(block);
    for (size_t i = Home(a);; i = (i + 1) & mask_) {
      if (slots_[i] == a) return true;
      if (slots_[i] == 0) return false;
    }
  }
  // Removes a block the table holds; the entries after it that would no longer be found move
  // back into the gap, so the table needs no markers of removed entries.
  void Erase(const void* block) {
    if (slots_.empty()) return;
    const uintptr_t a = Address(block);
    size_t gap = Home(a);
    while (slots_[gap] != a) {
      if (slots_[gap] == 0) return;
      gap = (gap + 1) & mask_;
    }
    for (size_t next = (gap + 1) & mask_; slots_[next] != 0; next = (next + 1) & mask_) {
      // An entry may fill the gap when its home does not lie in (gap, next] going round.
      const size_t home = Home(slots_[next]);
      const bool between = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
      if (!between) {
        slots_[gap] = slots_[next];
        gap = next;
      }
    }
    slots_[gap] = 0;
    --used_;
  }

 private:
  static uintptr_t Address(const void* block) { return reinterpret_cast<uintptr_t>(block); }
  size_t Home(uintptr_t a) const {
    // Blocks made one after another mostly share a 4 KiB page, and the blocks of one page get
    // a run of 256 slots of their own (payloads are 16 bytes apart at least), so the table is
    // walked through the cache as the blocks are made and given back; the pages themselves are
    // spread over the table by a multiplicative hash.
    const uint64_t page = static_cast<uint64_t>(a) >> 12;
    const uint64_t spread = (page * 0x9E3779B97F4A7C15ull) >> 32;
    return static_cast<size_t>((spread << 8 | ((a >> 4) & 0xFF)) & mask_);
  }
  void Place(uintptr_t a) {
    size_t i = Home(a);
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = a;
  }
  bool Grow() {
    std::vector<uintptr_t> old;
    try {
      old.swap(slots_);
      slots_.assign(old.empty() ? size_t{1024} : old.size() * 2, 0);
    } catch (...) {
      slots_.swap(old);
      return false;
    }
    mask_ = slots_.size() - 1;
    for (uintptr_t a : old)
      if (a != 0) Place(a);
    return true;
  }

  std::vector<uintptr_t> slots_;  // 0 marks an empty slot; a payload is never at address 0
  size_t used_ = 0;
  size_t mask_ = 0;
};

// Made once and never destroyed: the driver may give back its strings while the process ends,
// after static objects are gone.
BlockSet& LiveBlocks() {
  static auto* live = new BlockSet();
  return *live;
}

VekHostCounts counts{};
int32_t failCreations = 0;
int32_t failNews = 0;

// Arrays of this size and more are asked to be backed by huge pages, as array libraries do for
// large arrays: writing a fresh array of ten million doubles then costs tens of page faults
// instead of twenty thousand.
constexpr size_t kHugePageAdvice = size_t{4} << 20;

void AdviseHugePages(void* raw, size_t bytes) {
#if defined(__linux__)
  if (bytes < kHugePageAdvice) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(raw) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(raw) + bytes) / page * page;
  // Only advice: a kernel without huge pages leaves the block as it is.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)raw;
  (void)bytes;
#endif
}

// The numbered calls of VekHostFailCall.
VekHostCalls calls{};
uint32_t failMask = 0;
int64_t failAt = 0;
bool armed = true;

// Counts one call of a service and answers whether it is the one to fail.
bool FailThisCall(uint32_t service) {
  if (!armed) return false;
  switch (service) {
    case kVekHostCreate:
      ++calls.creations;
      break;
    case kVekHostNew:
      ++calls.news;
      break;
    default:
      ++calls.setStrings;
      break;
  }
  if ((failMask & service) == 0) return false;
  if (++calls.counted != failAt) return false;
  calls.failed = service;
  return true;
}

// A block of the given kind with a payload of bytes. Arrays and references start zeroed (a
// host array of strings holds empty texts); a text is written whole by its maker.
void* Allocate(Kind kind, size_t bytes, int32_t type = 0, int32_t count = 0) {
  void* raw = kind == Kind::kText ? std::malloc(sizeof(Header) + bytes)
                                  : std::calloc(1, sizeof(Header) + bytes);
  if (raw == nullptr) return nullptr;
  AdviseHugePages(raw, sizeof(Header) + bytes);
  Header* h = static_cast<Header*>(raw);
  h->check = kLive;
  h->kind = kind;
  h->type = type;
  h->count = count;
  if (!LiveBlocks().Insert(h + 1)) {
    std::free(raw);
    return nullptr;
  }
  return h + 1;
}

Header* HeaderOf(const void* payload) {
  return const_cast<Header*>(static_cast<const Header*>(payload) - 1);
}

void Misuse(const char* what, const void* block) {
  ++counts.misuses;
  std::fprintf(stderr, "VekHost: %s (%p)\n", what, block);
}

// True when payload is a live block of this kind; otherwise counts the misuse.
bool Check(const void* payload, Kind kind, const char* service) {
  if (LiveBlocks().Contains(payload)) {
    const Header* h = HeaderOf(payload);
    if (h->check == kLive && h->kind == kind) return true;
  }
  char text[120];
  std::snprintf(text, sizeof text, "%s was given a block that is not a live one of its kind",
                service);
  Misuse(text, payload);
  return false;
}

void Release(void* payload) {
  LiveBlocks().Erase(payload);
  Header* h = HeaderOf(payload);
  h->check = kDead;
  std::free(h);
}

// A new text holding source, or null for the empty text (null means empty).
char* NewText(const char* source, size_t extra = 0, const char* tail = nullptr) {
  size_t a = source ? std::strlen(source) : 0;
  size_t b = extra;
  if (a + b == 0) return nullptr;
  char* t = static_cast<char*>(Allocate(Kind::kText, a + b + 1));
  if (t == nullptr) return nullptr;
  if (a) std::memcpy(t, source, a);
  if (b) std::memcpy(t + a, tail, b);
  t[a + b] = '\0';
  ++counts.strings;
  return t;
}

void FreeText(char* text) {
  if (text == nullptr) return;
  if (!Check(text, Kind::kText, "a string service")) return;
  Release(text);
  --counts.strings;
}

void SetText(HostString* target, const char* source) {
  if (target == nullptr) return;
  // The source may be the target's own text: copy first, free after.
  char* t = NewText(source);
  FreeText(target->text);
  target->text = t;
}

}  // namespace

extern "C" {

ToInstExIdDa* CreateToInstExIdDa(const char* name, uint32_t id, const char* entity,
                                 DriverStatus* status) {
  if (FailThisCall(kVekHostCreate)) return nullptr;
  if (failCreations > 0) {
    --failCreations;
    return nullptr;
  }
  auto* r = static_cast<ToInstExIdDa*>(Allocate(Kind::kReference, sizeof(ToInstExIdDa)));
  if (r == nullptr) return nullptr;
  r->name.text = NewText(name);
  r->entity.text = NewText(entity);
  r->id = id;
  ++counts.references;
  if (status) status->code = 0;
  return r;
}

void DeleteToInstExIdDa(ToInstExIdDa* reference) {
  if (reference == nullptr) return;
  if (!Check(reference, Kind::kReference, "DeleteToInstExIdDa")) return;
  FreeText(reference->name.text);
  FreeText(reference->entity.text);
  Release(reference);
  --counts.references;
}

void DaSetString(HostString* target, const char* source) {
  if (FailThisCall(kVekHostSetString)) return;
  SetText(target, source);
}

void DaClearString(HostString* target) {
  if (target == nullptr) return;
  FreeText(target->text);
  target->text = nullptr;
}

void DaAppendString(HostString* target, const char* source) {
  if (target == nullptr || source == nullptr || *source == '\0') return;
  char* t = NewText(target->text, std::strlen(source), source);
  FreeText(target->text);
  target->text = t;
}

void DaSetStringArray(void* target, const char* const* source, int32_t count) {
  if (target == nullptr || count <= 0) return;
  if (!Check(target, Kind::kArray, "DaSetStringArray")) return;
  const Header* h = HeaderOf(target);
  if (h->type != kDtString || count > h->count) {
    Misuse("DaSetStringArray beyond the array or on an array that is not of strings", target);
    return;
  }
  auto* strings = static_cast<HostString*>(target);
  for (int32_t i = 0; i < count; ++i) SetText(&strings[i], source ? source[i] : nullptr);
}

void* DaNew(int32_t type, int32_t count) {
  if (FailThisCall(kVekHostNew)) return nullptr;
  if (failNews > 0) {
    --failNews;
    return nullptr;
  }
  int64_t width = TypedValueElementWidth(type);
  if (width == 0 || count <= 0) return nullptr;
  int64_t bytes = width * static_cast<int64_t>(count);
  // The host lends at most 2 GiB per array, all a 32-bit process could hold: a larger request
  // is a failed allocation, never a wrapped size.
  if (bytes > int64_t{INT32_MAX}) return nullptr;
  void* a = Allocate(Kind::kArray, static_cast<size_t>(bytes), type, count);
  if (a != nullptr) ++counts.arrays;
  return a;
}

#if !defined(VEKHOST_OMIT_DADELETE)
void DaDelete(int32_t type, void* array) {
  if (array == nullptr) return;
  if (!Check(array, Kind::kArray, "DaDelete")) return;
  const Header* h = HeaderOf(array);
  if (h->type != type) Misuse("DaDelete with a type other than the array's", array);
  if (h->type == kDtString) {
    auto* strings = static_cast<HostString*>(array);
    for (int32_t i = 0; i < h->count; ++i) FreeText(strings[i].text);
  }
  // The references of a type-9 array belong to whoever holds them, not to the array.
  Release(array);
  --counts.arrays;
}
#endif

void VekHostGetEach(IndGetValuesFn get, void* driver, ToInstExIdDa* reference,
                    TypedValueRecord* records, DriverStatus* statuses, const int32_t* of,
                    int32_t n) {
  if (get == nullptr || records == nullptr || statuses == nullptr) return;
  for (int32_t i = 0; i < n; ++i) {
    TypedValueRecord& r = records[i];
    r.data = nullptr;
    r.flags = 0;
    r.type = 0;
    r.count = 0;
    statuses[i].code = 0;
    ToInstExIdDa* about = reference;
    if (of != nullptr && of[i] >= 0) {
      // The first instance an earlier record delivered.
      about = nullptr;
      const int32_t k = of[i];
      if (k < i && records[k].data != nullptr && records[k].type == kDtReference &&
          records[k].count > 0 && (records[k].flags & kValueReserved) == 0 &&
          statuses[k].code == 0)
        about = *static_cast<ToInstExIdDa* const*>(records[k].data);
      if (about == nullptr) continue;
    }
    get(driver, about, &r, &statuses[i]);
  }
}

#if !defined(VEKHOST_OMIT_DADELETE)
void VekHostGiveBackEach(TypedValueRecord* records, DriverStatus* statuses, int32_t n) {
  if (records == nullptr || statuses == nullptr) return;
  for (int32_t i = 0; i < n; ++i) {
    TypedValueRecord& r = records[i];
    if (r.data != nullptr && (r.flags & kValueBorrowed) == 0) DaDelete(r.type, r.data);
    r.data = nullptr;
    DaClearString(&statuses[i].message);
  }
}
#endif

void VekHostGetCounts(VekHostCounts* out) {
  if (out) *out = counts;
}

void VekHostResetCounts(void) { counts = VekHostCounts{}; }

void VekHostFailNextCreations(int32_t n) { failCreations = n > 0 ? n : 0; }

void VekHostFailNextNews(int32_t n) { failNews = n > 0 ? n : 0; }

void VekHostFailCall(uint32_t services, int64_t n) {
  calls = VekHostCalls{};
  failMask = services & (kVekHostCreate | kVekHostNew | kVekHostSetString);
  failAt = n > 0 ? n : 0;
}

void VekHostArmCalls(int32_t on) { armed = on != 0; }

void VekHostGetCalls(VekHostCalls* out) {
  if (out) *out = calls;
}

}  // extern "C"
