// Number rules of DAT header values.
#ifndef VEKORV_DATFILE_NUMBERS_H_
#define VEKORV_DATFILE_NUMBERS_H_

#include <cstdint>
#include <string_view>

namespace ZelFile {

// The leading decimal integer of the trimmed text; throws Exception{-7, message} when there is
// no digit or it is above 2147483647; below -2147483648 gives -2147483648.
int32_t ParseLong(std::string_view text, const char* message);
// Throws Exception{-7, ...} for an empty or unscannable text.
double ParseDouble(std::string_view text);
// Empty, "NOVALUE..." or approximately noValue give undefined; unscannable throws
// Exception{-7, message}.
double ParseDoubleOrUndefined(std::string_view text, double undefined, double noValue,
                              const char* message);
// Same floating-point class, and for normal/denormal numbers equal within one relative epsilon.
bool ApproxEqual(double a, double b);

}  // namespace ZelFile

#endif  // VEKORV_DATFILE_NUMBERS_H_
