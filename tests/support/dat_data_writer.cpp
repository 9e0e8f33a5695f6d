/*
 * Turns doubles or raw stored words into the bytes of DAT channel data files and writes such bytes
 * to disk. EncodeValue converts a double to the bit pattern of its type and hands it to EncodeRaw,
 * which alone lays out the bytes and applies swapped. The two layouts build on these: ChannelBytes
 * puts values one after another, BlockBytes interleaves columns in records of fixed length. Sizes
 * and offsets come from DatTypeWidth, so a new type needs its width there as well as a conversion
 * in EncodeValue.
 */
#include "tests/support/dat_data_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "datfile/channel_header.h"

namespace testsupport {
namespace {

// The type codes of the reader's channel records.
using ZelFile::kAscii;
using ZelFile::kInt16;
using ZelFile::kInt32;
using ZelFile::kReal32;
using ZelFile::kReal48;
using ZelFile::kReal64;
using ZelFile::kTwoc12;
using ZelFile::kTwoc16;
using ZelFile::kWord16;
using ZelFile::kWord32;
using ZelFile::kWord8;

// The 48-bit pattern of a REAL48 (byte 0 the exponent) for a double.
uint64_t Real48Bits(double value) {
  // REAL48 has no NaN. Without this test the exponent field of a NaN, 2047, would reach the clamp
  // below and give the largest number.
  if (value == 0.0 || std::isnan(value)) return 0;
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint64_t sign = bits >> 63;
  // The exponent bias changes from 1023 to 129, a difference of 894: 1.0 holds 1023 and gets 129,
  // so its bytes are 81 00 00 00 00 00.
  const int64_t exponent = static_cast<int64_t>((bits >> 52) & 0x7FF) - 894;
  uint64_t fraction = (bits & ((uint64_t{1} << 52) - 1)) >> 13;
  int64_t e = exponent;
  // An exponent byte of 0 means zero in REAL48, so a magnitude too small for it becomes 0 and
  // loses its sign.
  if (e < 1) return 0;
  // Infinity ends up here too; the sign is kept.
  if (e > 255) {
    e = 255;
    fraction = (uint64_t{1} << 39) - 1;
  }
  // Byte 0 exponent; bytes 1..4 and the low 7 bits of byte 5 the fraction; bit 47 the sign.
  return static_cast<uint64_t>(e) | (fraction << 8) | (sign << 47);
}

}  // namespace

int DatTypeWidth(int32_t type) {
  switch (type) {
    case kInt16:
    case kWord16:
    case kTwoc12:
    case kTwoc16:
      return 2;
    case kInt32:
    case kWord32:
    case kReal32:
      return 4;
    case kWord8:
      return 1;
    case kReal48:
      return 6;
    case kReal64:
      return 8;
    default:
      // With width 0, EncodeRaw returns an empty string and a column adds no bytes.
      return 0;
  }
}

std::string EncodeRaw(int32_t type, uint64_t raw, bool swapped) {
  const int width = DatTypeWidth(type);
  std::string bytes(static_cast<size_t>(width), '\0');
  for (int k = 0; k < width; ++k) {
    const char b = static_cast<char>((raw >> (8 * k)) & 0xFF);
    // Byte k holds bits 8k to 8k+7, so the result does not depend on the host's byte order. The
    // INT16 word 0x1234 gives 34 12, or 12 34 when swapped.
    bytes[static_cast<size_t>(swapped ? width - 1 - k : k)] = b;
  }
  return bytes;
}

std::string EncodeValue(int32_t type, double value, bool swapped) {
  switch (type) {
    case kInt16:
    case kInt32:
    case kWord8:
    case kWord16:
    case kWord32:
      // A negative value wraps to its 64-bit two's complement, whose low bytes are the stored
      // form: -2 as INT16 gives FE FF.
      return EncodeRaw(type, static_cast<uint64_t>(std::llround(value)), swapped);
    case kTwoc12:
      // The mask clears the upper four bits of the two-byte word: 0 gives 0x800, 2048 gives 0 and
      // 4095 gives 0x7FF.
      return EncodeRaw(type, static_cast<uint64_t>(std::llround(value) - 2048) & 0xFFF, swapped);
    case kTwoc16:
      return EncodeRaw(type, static_cast<uint64_t>(std::llround(value) - 32768) & 0xFFFF, swapped);
    case kReal48:
      return EncodeRaw(type, Real48Bits(value), swapped);
    case kReal32:
      return EncodeRaw(type, std::bit_cast<uint32_t>(static_cast<float>(value)), swapped);
    case kReal64:
      return EncodeRaw(type, std::bit_cast<uint64_t>(value), swapped);
    default:
      return std::string();
  }
}

namespace {

std::string EncodeAt(const DataColumn& column, size_t i, bool swapped) {
  if (!column.raw.empty()) return EncodeRaw(column.type, column.raw[i], swapped);
  return EncodeValue(column.type, column.values[i], swapped);
}

}  // namespace

std::string ChannelBytes(const DataColumn& column, bool swapped, size_t lead) {
  std::string bytes(lead, '\0');
  bytes.reserve(lead + column.size() * static_cast<size_t>(DatTypeWidth(column.type)));
  for (size_t i = 0; i < column.size(); ++i) bytes += EncodeAt(column, i, swapped);
  return bytes;
}

std::string ChannelBytes(int32_t type, int64_t count, const std::function<double(int64_t)>& value,
                         bool swapped) {
  const size_t width = static_cast<size_t>(DatTypeWidth(type));
  std::string bytes(static_cast<size_t>(count) * width, '\0');
  for (int64_t i = 0; i < count; ++i) {
    const std::string one = EncodeValue(type, value(i), swapped);
    // The encoded value is exactly width bytes long, so the replacement overwrites zeros and moves
    // nothing.
    bytes.replace(static_cast<size_t>(i) * width, width, one);
  }
  return bytes;
}

std::vector<int32_t> BlockColumnOffsets(const std::vector<DataColumn>& columns) {
  std::vector<int32_t> offsets;
  int32_t at = 0;
  for (const DataColumn& c : columns) {
    // The offset is taken before the column's own width is added: widths 4 and 2 give offsets 0
    // and 4.
    offsets.push_back(at);
    at += DatTypeWidth(c.type);
  }
  return offsets;
}

std::string BlockBytes(const std::vector<DataColumn>& columns, bool swapped, size_t pad) {
  size_t records = 0;
  size_t recordBytes = pad;
  for (const DataColumn& c : columns) {
    records = std::max(records, c.size());
    recordBytes += static_cast<size_t>(DatTypeWidth(c.type));
  }
  std::string bytes;
  bytes.reserve(records * recordBytes);
  for (size_t r = 0; r < records; ++r) {
    for (const DataColumn& c : columns) {
      if (r < c.size()) {
        bytes += EncodeAt(c, r, swapped);
      } else {
        // The gap must be filled, or the later columns of this record and all records after it
        // would move.
        bytes.append(static_cast<size_t>(DatTypeWidth(c.type)), '\0');
      }
    }
    bytes.append(pad, '\0');
  }
  return bytes;
}

bool WriteDataFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Output is buffered, so a write error may show only at the flush; the destructor would not
  // report it.
  return static_cast<bool>(out.flush());
}

bool WriteSparseDataFile(const std::string& path, int64_t size,
                         const std::vector<DataPiece>& pieces) {
  {
    // The inner scope closes the new, empty file before it is resized by its path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::resize_file(path, static_cast<uintmax_t>(size), ec);
  if (ec) return false;
  // Opening with in as well as out keeps the contents; out alone would cut the file back to
  // nothing.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) return false;
  for (const DataPiece& p : pieces) {
    // Pieces are written in the order given, so where two overlap the later one wins.
    out.seekp(static_cast<std::streamoff>(p.offset));
    out.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
  }
  return static_cast<bool>(out.flush());
}

}  // namespace testsupport
