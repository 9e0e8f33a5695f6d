// The date and time texts of a DAT header read with the format of key 110.
//
// Half of the inputs are split into a text and a format as they come; the fields may then be
// anything a piece of up to five digits gives within 16 bits, and the fields no piece reaches
// keep their start values.
// The other half build a format of letter runs and separators from the input and a text that
// follows it with the input's numbers; that text must give back exactly those numbers, the
// last one for a letter met twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datdriver/header_date.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_header_date: %s\n", what);
  std::abort();
}

// The fields are 16 bits wide: a piece above 32767 is no field value.
bool InRange(int32_t v, int32_t start) { return v == start || (v >= 0 && v <= 32767); }

void Raw(const std::string& input) {
  const size_t cut = input.find('\0');
  const std::string text = input.substr(0, cut);
  const std::string format = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  const ZelDriv::HeaderDateFields f = ZelDriv::ParseHeaderDateTime(text, format);
  Check(InRange(f.year, 0) && InRange(f.month, 1) && InRange(f.day, 1) && InRange(f.hour, 0) &&
            InRange(f.minute, 0) && InRange(f.second, 0),
        "a field outside what a piece of at most five digits gives");
}

void RoundTrip(const uint8_t* data, size_t size) {
  static const char kLetters[] = "dmyhnsx";
  static const char kSeparators[] = "#.: /-,T";
  ZelDriv::HeaderDateFields want;
  int32_t* fields[] = {&want.day,    &want.month,  &want.year, &want.hour,
                       &want.minute, &want.second, nullptr};
  std::string format;
  std::string text;
  size_t i = 0;
  auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  // An optional separator in front, as in "#dd.mm.yyyy".
  if (byte() & 1) format += kSeparators[byte() % (sizeof kSeparators - 1)];
  char lastSeparator = format.empty() ? '\0' : format.back();
  // Behind a separator in front, the first number finds its place only from the separator
  // after it, so such a format has two numbers at least.
  const int tokens = (format.empty() ? 1 : 2) + byte() % 5;
  for (int t = 0; t < tokens; ++t) {
    const int letter = byte() % 7;
    format.append(1 + byte() % 4, kLetters[letter]);
    // A number of one to five digits.
    const int digits = 1 + byte() % 5;
    int32_t value = 0;
    for (int d = 0; d < digits; ++d) {
      const char c = static_cast<char>('0' + byte() % 10);
      text += c;
      value = value * 10 + (c - '0');
    }
    if (fields[letter] && value <= 32767) *fields[letter] = value;
    if (t + 1 < tokens) {
      // A separator other than the one before it, so each stays a token of its own.
      char s;
      do s = kSeparators[byte() % (sizeof kSeparators - 1)];
      while (s == lastSeparator && i < size);
      if (s == lastSeparator) s = s == '.' ? ':' : '.';
      format += s;
      text += s;
      lastSeparator = s;
    }
  }
  const ZelDriv::HeaderDateFields got = ZelDriv::ParseHeaderDateTime(text, format);
  Check(got.day == want.day && got.month == want.month && got.year == want.year &&
            got.hour == want.hour && got.minute == want.minute && got.second == want.second,
        "a text that follows its format does not give back its numbers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    RoundTrip(data + 1, size - 1);
  else
    Raw(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
