// Typed value records and dates: how attribute values travel to the host.
#ifndef VEKORV_PLUGIN_TYPED_VALUE_H_
#define VEKORV_PLUGIN_TYPED_VALUE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "vekorv/abi.h"

namespace DataCache {

// A date value. Seconds count from an epoch 365 days before 0001-01-01 00:00:00.
class ToDate {
 public:
  static constexpr double kSecondsAt1970 = 62167132800.0;
  static constexpr double kSecondsAt1601 = 50522659200.0;

  ToDate() = default;  // the zero date: a missing date
  ToDate(double seconds, double fraction) : v_{seconds, fraction} {}
  // From a count of seconds since 1970-01-01 00:00:00; fraction 0.
  static ToDate FromUnixSeconds(int64_t seconds);
  // From calendar fields: negative year as 0, month limited to 1..12, day to 1..31 (not checked
  // against the month), hour/minute/second unchecked, fraction not normalised.
  static ToDate FromFields(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                           int16_t second, int16_t millisecond = 0, int16_t microsecond = 0,
                           int16_t nanosecond = 0);
  double seconds() const { return v_.seconds; }
  double fraction() const { return v_.fraction; }
  const DateValue& value() const { return v_; }

 private:
  DateValue v_{0.0, 0.0};
};

// One typed value record. Its only member is the host-visible 28-byte record, so a record the
// host passes can be worked on in place through Of(). The record owns its array (from DaNew)
// unless the borrowed flag is set; destruction performs Reset.
class ToTypedValue {
 public:
  ToTypedValue();  // empty: no data, type 0, count 0, start 0, requested 0, empty name
  // A request for an attribute: name, start (1 = first value) and requested count.
  ToTypedValue(const std::string& name, int32_t start, int32_t requested);
  // Copies start, requested count and name, and the values as the getters report them (so a
  // reserved source yields an empty copy).
  ToTypedValue(const ToTypedValue& other);
  // As the copy; a reserved target keeps its values.
  ToTypedValue& operator=(const ToTypedValue& other);
  ~ToTypedValue();

  // The record the host passed, worked on in place. The host keeps ownership of the record.
  static ToTypedValue& Of(TypedValueRecord* record) {
    return *reinterpret_cast<ToTypedValue*>(record);
  }
  TypedValueRecord* record() { return &r_; }

  // Unless borrowed, the array goes to DaDelete; borrowed flag cleared; type, count, data 0.
  // The reserved flag is not touched.
  void Reset();

  // Nothing happens on a reserved record. Otherwise Reset, then: count <= 0 keeps no array and
  // takes type and count; null values leave an empty record; else a DaNew array with a copy
  // (the values may be the record's own: they are copied before the old array is released).
  void Set(int32_t type, const void* values, int32_t count);
  void SetBytes(const uint8_t* v, int32_t n) { Set(kDtByte, v, n); }
  void SetShorts(const int16_t* v, int32_t n) { Set(kDtShort, v, n); }
  void SetLongs(const int32_t* v, int32_t n) { Set(kDtLong, v, n); }
  void SetLongLongs(const int64_t* v, int32_t n) { Set(kDtLongLong, v, n); }
  void SetFloats(const float* v, int32_t n) { Set(kDtFloat, v, n); }
  void SetDoubles(const double* v, int32_t n) { Set(kDtDouble, v, n); }
  void SetDates(const DateValue* v, int32_t n) { Set(kDtDate, v, n); }
  // Strings: copied with DaSetStringArray.
  void SetStrings(const char* const* v, int32_t n) { Set(kDtString, v, n); }
  void SetStrings(const std::vector<std::string>& v);
  void SetReferences(ToInstExIdDa* const* v, int32_t n) { Set(kDtReference, v, n); }
  // Single values.
  void SetByte(uint8_t v) { SetBytes(&v, 1); }
  void SetShort(int16_t v) { SetShorts(&v, 1); }
  void SetLong(int32_t v) { SetLongs(&v, 1); }
  void SetLongLong(int64_t v) { SetLongLongs(&v, 1); }
  void SetFloat(float v) { SetFloats(&v, 1); }
  void SetDouble(double v) { SetDoubles(&v, 1); }
  void SetDate(const ToDate& v) { SetDates(&v.value(), 1); }
  void SetString(const std::string& v);
  void SetReference(ToInstExIdDa* v) { SetReferences(&v, 1); }

  // Hands out a new array of count elements for filling in place. Null (record unchanged) when
  // already reserved, count <= 0, type 8 or DaNew fails. Otherwise the old array is released as
  // by Reset and the reserved flag set.
  void* Reserve(int32_t type, int32_t count);
  // On a reserved record: count := n when n <= count; the reserved flag is cleared.
  void Commit(int32_t n);
  // On a reserved record: Reset and clear the reserved flag.
  void Discard();

  // 0, 0 and null while reserved.
  int32_t type() const;
  int32_t count() const;
  const void* data() const;
  bool reserved() const { return (r_.flags & kValueReserved) != 0; }
  int32_t start() const { return r_.start; }
  int32_t requested() const { return r_.requested; }
  std::string name() const;

 private:
  TypedValueRecord r_;
};

// The number of arrays the host has refused (DaNew gave null) to the setters and Reserve of
// every typed value since the library was loaded. A handler compares it before and after it
// fills a request, to tell a value it could not deliver from a request it had no value for.
// Host thread only.
uint64_t RefusedArrays();

}  // namespace DataCache

#endif  // VEKORV_PLUGIN_TYPED_VALUE_H_
