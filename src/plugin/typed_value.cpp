#include "plugin/typed_value.h"

#include <cstring>

#include "plugin/host_services.h"

namespace DataCache {

namespace {

uint64_t refusedArrays = 0;

// Codes without elements (0, 10 and unknown codes) are never filled.
void* NewArray(int32_t type, int32_t count) {
  if (TypedValueElementWidth(type) == 0 || Host().DaNew == nullptr) return nullptr;
  void* data = Host().DaNew(type, count);
  if (data == nullptr) ++refusedArrays;
  return data;
}

// Days before the first of each month in a common year.
constexpr int64_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// A null name text is the empty name: it is cleared, never handed to DaSetString as null.
void CopyName(HostString* target, const char* text) {
  if (text == nullptr) {
    if (Host().DaClearString) Host().DaClearString(target);
  } else if (Host().DaSetString) {
    Host().DaSetString(target, text);
  }
}

}  // namespace

// ---- ToDate ----

ToDate ToDate::FromUnixSeconds(int64_t seconds) {
  return ToDate(static_cast<double>(seconds) + kSecondsAt1970, 0.0);
}

ToDate ToDate::FromFields(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                          int16_t second, int16_t millisecond, int16_t microsecond,
                          int16_t nanosecond) {
  int64_t y = year < 0 ? 0 : year;
  int64_t m = month < 1 ? 1 : (month > 12 ? 12 : month);
  int64_t d = day < 1 ? 1 : (day > 31 ? 31 : day);
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Integer division truncates toward zero, which the year 0 (y - 1 = -1) relies on.
  int64_t days = 365 * (y - 1) + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400;
  days += kDaysBefore[m - 1] + ((leap && m > 2) ? 1 : 0) + (d - 1);
  int64_t seconds = (days + 365) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  double fraction = millisecond * 0.001 + microsecond * 0.000001 + nanosecond * 0.000000001;
  return ToDate(static_cast<double>(seconds), fraction);
}

// ---- ToTypedValue ----

ToTypedValue::ToTypedValue() : r_{} {}

ToTypedValue::ToTypedValue(const std::string& name, int32_t start, int32_t requested) : r_{} {
  r_.start = start;
  r_.requested = requested;
  if (Host().DaSetString) Host().DaSetString(&r_.name, name.c_str());
}

ToTypedValue::ToTypedValue(const ToTypedValue& other) : r_{} {
  r_.start = other.r_.start;
  r_.requested = other.r_.requested;
  CopyName(&r_.name, other.r_.name.text);
  Set(other.type(), other.data(), other.count());
}

ToTypedValue& ToTypedValue::operator=(const ToTypedValue& other) {
  if (this == &other) return *this;
  r_.start = other.r_.start;
  r_.requested = other.r_.requested;
  CopyName(&r_.name, other.r_.name.text);
  Set(other.type(), other.data(), other.count());  // ignored while this record is reserved
  return *this;
}

ToTypedValue::~ToTypedValue() {
  Reset();
  // A record of the driver's own also gives back its name.
  if (r_.name.text != nullptr && Host().DaClearString) Host().DaClearString(&r_.name);
}

void ToTypedValue::Reset() {
  if (r_.data != nullptr && (r_.flags & kValueBorrowed) == 0 && Host().DaDelete != nullptr)
    Host().DaDelete(r_.type, r_.data);
  r_.flags &= ~static_cast<uint32_t>(kValueBorrowed);
  r_.type = 0;
  r_.count = 0;
  r_.data = nullptr;
}

void ToTypedValue::Set(int32_t type, const void* values, int32_t count) {
  if (reserved()) return;
  if (count <= 0 || values == nullptr) {
    Reset();
    if (count <= 0) {
      r_.type = type;
      r_.count = count;
    }
    return;
  }
  // The values may lie in this record's own array (a record set from its own data): they are
  // copied into the new array before the old one is released.
  void* data = NewArray(type, count);
  if (data != nullptr) {
    if (type == kDtString) {
      if (Host().DaSetStringArray)
        Host().DaSetStringArray(data, static_cast<const char* const*>(values), count);
    } else {
      // 64-bit product: count times a width of up to 16 bytes.
      std::memcpy(data, values, static_cast<size_t>(int64_t{count} * TypedValueElementWidth(type)));
    }
  }
  Reset();
  if (data == nullptr) return;
  r_.data = data;
  r_.type = type;
  r_.count = count;
}

void ToTypedValue::SetStrings(const std::vector<std::string>& v) {
  std::vector<const char*> texts;
  texts.reserve(v.size());
  for (const std::string& s : v) texts.push_back(s.c_str());
  SetStrings(texts.data(), static_cast<int32_t>(texts.size()));
}

void ToTypedValue::SetString(const std::string& v) {
  const char* text = v.c_str();
  SetStrings(&text, 1);
}

void* ToTypedValue::Reserve(int32_t type, int32_t count) {
  if (reserved() || count <= 0 || type == kDtString) return nullptr;
  void* data = NewArray(type, count);
  if (data == nullptr) return nullptr;
  Reset();
  r_.data = data;
  r_.type = type;
  r_.count = count;
  r_.flags |= kValueReserved;
  return data;
}

void ToTypedValue::Commit(int32_t n) {
  if (!reserved()) return;
  // A negative n would hand the host a negative count beside a live array: taken as none.
  if (n < 0) n = 0;
  if (n <= r_.count) r_.count = n;
  r_.flags &= ~static_cast<uint32_t>(kValueReserved);
}

void ToTypedValue::Discard() {
  if (!reserved()) return;
  Reset();
  r_.flags &= ~static_cast<uint32_t>(kValueReserved);
}

int32_t ToTypedValue::type() const { return reserved() ? 0 : r_.type; }
int32_t ToTypedValue::count() const { return reserved() ? 0 : r_.count; }
const void* ToTypedValue::data() const { return reserved() ? nullptr : r_.data; }
std::string ToTypedValue::name() const { return Text(&r_.name); }

uint64_t RefusedArrays() { return refusedArrays; }

}  // namespace DataCache
