// One channel of a measurement as the command-line host reads it: what the header says about
// it, and its values in ranges, straight from the driver into the caller's buffer. An implicit
// channel has no stored values; its values are generated from start value and increment.
#ifndef VEKORV_TOOLS_VEKORV_CORE_CHANNEL_H_
#define VEKORV_TOOLS_VEKORV_CORE_CHANNEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vekorv/core/session.h"

namespace vekcli {

struct Channel {
  std::string label;   // how errors name it: "<file>:<channel name>"
  Reference channel;   // ZELChannel
  Reference sequence;  // double_sequence of an explicit channel
  std::string name;
  std::string unit;
  std::string dataType;    // "INT16", ...; "" when the header names none
  std::string storage;     // "CHANNEL" or "BLOCK"
  std::string dataFile;    // the data file as the header names it
  std::string headerPath;  // the full path of the header file
  int64_t number = 0;      // 1-based
  int64_t length = 0;      // the number of values the header claims
  int64_t begin = 0;       // first value, counted from 0 in values of the type's width
  int64_t stride = 0;      // bytes from one value to the next in a BLOCK file
  bool implicit = false;
  double start = 0;
  double increment = 0;
};

// Reads what the header says about a ZELChannel instance.
Channel DescribeChannel(Session& s, Reference channel, const std::string& fileLabel,
                        const std::string& headerPath);

// One request to the driver for values [first, first + n) (first counted from 0) of an explicit
// channel's value sequence, answered into *request; st receives the status. True when the
// answer can be used: not reserved, doubles, at least one. The caller gives back request->data
// unless the driver lent it (kValueBorrowed), and clears request->name.
bool RequestValues(Session& s, const Channel& c, int64_t first, int32_t n,
                   TypedValueRecord* request, vekhost::Status* st);

// Reads values [first, first + n) (first counted from 0) into out. For an explicit channel one
// request to the driver; the result is the driver's status. *got receives the number delivered.
// undefinedAsNaN: the undefined value becomes NaN on the way.
Result ReadValues(Session& s, const Channel& c, int64_t first, int32_t n, double* out, int32_t* got,
                  bool undefinedAsNaN = false);

// The width in bytes of a stored value of a data type name; 0 when unknown (ASCII included).
int TypeWidth(const std::string& dataType);

// The number of values the channel's data file holds, worked out from the data file's size, the
// first value's position, the type width and, for BLOCK files, the stride; -1 when that cannot
// be worked out (no data file, unknown width).
int64_t ValuesInDataFile(const Channel& c);
// The same from the numbers alone.
int64_t ValuesInFile(int64_t fileSize, int64_t begin, int width, int64_t stride, bool block);

// The values a CHANNEL-stored data file of a ZELChannel holds when that is fewer than the header
// claims (type, implicit and length as the channel's attributes give them); -1 otherwise.
int64_t HeldWhenShort(Session& s, const Reference& c, const std::string& type, bool implicit,
                      int64_t length, const std::string& headerPath);

// The path of a channel's data file: as the driver names it when that file exists, else found
// in the header's folder.
std::string DataFilePath(const std::string& headerPath, const std::string& dataFile);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_CHANNEL_H_
