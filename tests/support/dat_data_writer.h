// Our own writer of DAT channel data files, for tests, benchmarks and samples: every binary
// type (REAL48 and TWOC12/16 included), the CHANNEL and BLOCK layouts, either byte order.
//
// Type codes are those of ZelFile::DataType. Values are given either as doubles (encoded the
// way the reader decodes them) or as raw stored words, so tests can put any bit pattern into a
// file. Without swapped, every multi-byte value is written least significant byte first; with
// it, each value's bytes stand in the reverse order.
#ifndef VEKORV_TESTS_SUPPORT_DAT_DATA_WRITER_H_
#define VEKORV_TESTS_SUPPORT_DAT_DATA_WRITER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Width in bytes of one stored value of a type (0 for "ASCII" and unknown codes).
int DatTypeWidth(int32_t type);

// The stored bytes of one raw word. For the integer and TWOC types raw is the stored word (its
// low width bytes); for REAL32 and REAL64 the IEEE bit pattern; for REAL48 byte k of the file
// is bits 8k..8k+7 of raw (byte 0 is the exponent).
std::string EncodeRaw(int32_t type, uint64_t raw, bool swapped = false);

// The stored bytes of one value:
// - INT16/INT32/WORD8/WORD16/WORD32: rounded to the nearest integer and cut to the type's bits;
// - TWOC12/TWOC16: value is the offset-binary result the reader gives (0..4095, 0..65535); the
//   word written is its two's complement form (value - 2048, value - 32768);
// - REAL48: the fraction is cut to 39 bits; 0, and magnitudes below 2^-128, give all zero
//   bytes; magnitudes of 2^127 and more give the largest REAL48;
// - REAL32: rounded to float; REAL64: as is.
std::string EncodeValue(int32_t type, double value, bool swapped = false);

// One channel's values: raw words when raw is not empty, else values.
struct DataColumn {
  int32_t type = 0;
  std::vector<double> values;
  std::vector<uint64_t> raw;
  size_t size() const { return raw.empty() ? values.size() : raw.size(); }
};

// CHANNEL layout: the column's values one after another, after `lead` zero bytes.
std::string ChannelBytes(const DataColumn& column, bool swapped = false, size_t lead = 0);
// CHANNEL layout of count values made by value(i), without building a vector first (large files).
std::string ChannelBytes(int32_t type, int64_t count, const std::function<double(int64_t)>& value,
                         bool swapped = false);

// BLOCK layout: record r holds value r of every column in order, then `pad` zero bytes; there are
// as many records as the longest column has values, shorter columns get zero bytes. The record
// length (the stride of each column) is the sum of the widths plus pad.
std::string BlockBytes(const std::vector<DataColumn>& columns, bool swapped = false,
                       size_t pad = 0);
// The byte offset of each column inside a record of BlockBytes.
std::vector<int32_t> BlockColumnOffsets(const std::vector<DataColumn>& columns);

// Writes bytes to path; false on failure.
bool WriteDataFile(const std::string& path, const std::string& bytes);
// Writes a file of size bytes that holds zeros except for the given pieces (offset, bytes), for
// files with long records whose bytes are mostly unused.
struct DataPiece {
  int64_t offset;
  std::string bytes;
};
bool WriteSparseDataFile(const std::string& path, int64_t size,
                         const std::vector<DataPiece>& pieces);

}  // namespace testsupport

#endif  // VEKORV_TESTS_SUPPORT_DAT_DATA_WRITER_H_
