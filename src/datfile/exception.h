// The one exception type of the DAT file reader; it never leaves the DAT driver.
#ifndef VEKORV_DATFILE_EXCEPTION_H_
#define VEKORV_DATFILE_EXCEPTION_H_

#include <cstdint>
#include <string>
#include <utility>

namespace ZelFile {

// Error classes.
enum ErrorCode : int32_t {
  kNotAHeader = -1,       // not a valid header
  kHeaderIo = -2,         // opening or reading the header failed
  kUnsupportedKind = -4,  // unsupported channel kind
  kBadWord = -5,          // invalid enumeration word
  kNoDataFile = -6,       // channel data file missing
  kBadNumber = -7,        // invalid number or offset
  kNoMemory = -8,         // out of memory
};

struct Exception {
  Exception(int32_t c, std::string m, std::string d = std::string())
      : code(c), message(std::move(m)), detail(std::move(d)) {}

  int32_t code;
  std::string message;  // English text
  // Where and what, for a person: "line 4: key 214: unknown data type \"FLOAT\"", or
  // "data file /data/run.r64: No such file or directory"; empty when nothing more is known.
  std::string detail;
};

}  // namespace ZelFile

#endif  // VEKORV_DATFILE_EXCEPTION_H_
