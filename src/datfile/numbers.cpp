// Number rules of DAT header values: integers, the decimal scan, and the approximate equality
// that decides whether a number stands for the NoValue.
#include "datfile/numbers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "datfile/exception.h"

namespace ZelFile {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || (c >= 10 && c <= 13); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text without blanks at either end; a view into the same characters.
std::string_view Trim(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// The decimal scan of a trimmed text: blanks, sign, digits, point and digits, exponent with
// e/E/d/D. A comma stands for the decimal point, and a text that begins with the point reads as
// if a "0" stood in front of it (so a lone point is the number 0). At most 17 significant digits
// are kept; the kept digits read as an integer D and a decimal exponent E give D x 10^E, rounded
// to the nearest double. False when no digit stands before or after the point.
bool ScanDecimal(std::string_view text, double* result) {
  const char* p = text.data();
  const char* end = p + text.size();
  const auto isPoint = [](char c) { return c == '.' || c == ','; };
  // The "0" that a leading point implies.
  bool anyDigit = p < end && isPoint(*p);
  while (p < end && IsBlank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  char digits[18];
  int kept = 0;
  int64_t exponent = 0;  // relative to the kept digits read as an integer
  for (; p < end && IsDigit(*p); ++p) {
    anyDigit = true;
    if (kept == 0 && *p == '0') continue;  // leading zeros are not significant
    if (kept < 17) {
      digits[kept++] = *p;
    } else {
      ++exponent;  // a dropped digit before the point still counts for the magnitude
    }
  }
  if (p < end && isPoint(*p)) {
    ++p;
    for (; p < end && IsDigit(*p); ++p) {
      anyDigit = true;
      if (kept == 0 && *p == '0') {
        --exponent;
        continue;
      }
      if (kept < 17) {
        digits[kept++] = *p;
        --exponent;
      }
    }
  }
  if (!anyDigit) return false;
  if (p < end && (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D')) {
    const char* q = p + 1;
    bool expNegative = false;
    if (q < end && (*q == '+' || *q == '-')) {
      expNegative = *q == '-';
      ++q;
    }
    if (q < end && IsDigit(*q)) {
      int64_t e = 0;
      // Capped so that a long run of exponent digits cannot overflow; the cap is far beyond
      // both limits.
      for (; q < end && IsDigit(*q); ++q)
        if (e < 1000000) e = e * 10 + (*q - '0');
      exponent += expNegative ? -e : e;
    }
  }
  double value;
  if (kept == 0) {
    value = 0.0;
  } else if (exponent > 308) {
    value = std::numeric_limits<double>::infinity();
  } else if (exponent < -340) {
    value = 0.0;
  } else {
    char buffer[40];
    std::memcpy(buffer, digits, kept);
    buffer[kept] = 'e';
    const char* last =
        std::to_chars(buffer + kept + 1, buffer + sizeof buffer, static_cast<long long>(exponent))
            .ptr;
    auto r = std::from_chars(buffer, last, value, std::chars_format::scientific);
    if (r.ec == std::errc::result_out_of_range) {
      // The magnitude decides: above the largest double it is infinity, else it is too small.
      value = (kept - 1 + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc()) {
      value = 0.0;
    }
  }
  *result = negative ? -value : value;
  return true;
}

// The floating-point class, with signalling and quiet NaNs told apart and signs counted.
int FloatClass(double v) {
  switch (std::fpclassify(v)) {
    case FP_NAN: {
      const uint64_t bits = std::bit_cast<uint64_t>(v);
      return (bits & (uint64_t{1} << 51)) ? 1 : 0;
    }
    case FP_INFINITE:
      return std::signbit(v) ? 2 : 9;
    case FP_NORMAL:
      return std::signbit(v) ? 3 : 8;
    case FP_SUBNORMAL:
      return std::signbit(v) ? 4 : 7;
    default:  // FP_ZERO
      return std::signbit(v) ? 5 : 6;
  }
}

}  // namespace

int32_t ParseLong(std::string_view text, const char* message) {
  const std::string_view t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  if (i >= t.size() || !IsDigit(t[i])) throw Exception{kBadNumber, message};
  int64_t magnitude = 0;
  for (; i < t.size() && IsDigit(t[i]); ++i) {
    // Saturates above the 32-bit range so that long digit runs cannot overflow.
    if (magnitude <= (int64_t{1} << 33)) magnitude = magnitude * 10 + (t[i] - '0');
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) throw Exception{kBadNumber, message};
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

double ParseDouble(std::string_view text) {
  const std::string_view t = Trim(text);
  if (t.empty()) throw Exception{kBadNumber, "Empty string is an invalid double value!"};
  double value;
  if (!ScanDecimal(t, &value)) throw Exception{kBadNumber, "Invalid double value!"};
  return value;
}

double ParseDoubleOrUndefined(std::string_view text, double undefined, double noValue,
                              const char* message) {
  const std::string_view t = Trim(text);
  if (t.empty()) return undefined;
  // The comma and point rules cannot change a text that begins with the word.
  if (t.substr(0, 7) == "NOVALUE") return undefined;
  double value;
  if (!ScanDecimal(t, &value)) throw Exception{kBadNumber, message};
  if (ApproxEqual(value, noValue)) return undefined;
  return value;
}

bool ApproxEqual(double a, double b) {
  const int ca = FloatClass(a);
  if (ca != FloatClass(b)) return false;
  if (ca <= 2 || ca == 9 || ca == 5 || ca == 6) return true;  // NaN, infinity, zero
  if (a == b) return true;
  return std::fabs(a - b) <= std::fabs(a) * 2.220446049250313e-16;
}

}  // namespace ZelFile
