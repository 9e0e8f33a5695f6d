// The one exception type of the DAT file reader; it never leaves the DAT driver.
#ifndef VEKORV_DATFILE_EXCEPTION_H_
#define VEKORV_DATFILE_EXCEPTION_H_

#include <cstdint>
#include <string>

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
  int32_t code;
  std::string message;  // English text
};

}  // namespace ZelFile

#endif  // VEKORV_DATFILE_EXCEPTION_H_
