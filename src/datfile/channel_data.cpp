// Finishing a channel block against its data file, and reading a range of a channel's values.
//
// Every offset, size and byte count below is 64-bit, and each one that comes from a record or a
// request is checked against the data file before it sizes a read or an allocation: a header
// may hold any length, begin index or stride, and the data file may be shorter than the header
// says (also when it was shortened after the header was read).
#include "datfile/channel_data.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "datfile/decode.h"
#include "datfile/numbers.h"
#include "platform/platform.h"

namespace ZelFile {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// A BLOCK read picks values out of chunks of at most this many records.
constexpr int64_t kChunkRecords = 1024;
// The chunk buffer never grows past this; records longer than kChunkBytes / 1024 are fetched in
// smaller chunks, so a huge stride cannot make a huge allocation.
constexpr int64_t kChunkBytes = int64_t{16} << 20;

// Reads exactly n bytes at offset with one request (the file answers less only at its end);
// false on an error or a short read.
bool ReadExactly(platform::ReadFile* file, int64_t offset, unsigned char* buffer, int64_t n) {
  return file->ReadAt(offset, buffer, n) == n;
}

// Whether bytes [offset, offset + n) lie inside a file of the given size.
bool InsideFile(int64_t offset, int64_t n, int64_t size) {
  return offset >= 0 && n >= 0 && size >= 0 && offset <= size && n <= size - offset;
}

DecodeRule RuleFor(const TOChannelHeader& c, bool byteSwap, double undefined) {
  DecodeRule rule;
  rule.type = c.dataType;
  rule.byteSwap = byteSwap;
  rule.mask = static_cast<uint32_t>(c.bitMask);
  rule.scale = !(ApproxEqual(1.0, c.increment) && ApproxEqual(0.0, c.startValue));
  rule.factor = c.increment;
  rule.offset = c.startValue;
  rule.bandLow = c.bandLow;
  rule.bandHigh = c.bandHigh;
  rule.undefined = undefined;
  rule.rawBandTest = c.rawNoValueTest;
  return rule;
}

}  // namespace

platform::ReadFile* TODataFileCache::Open(const std::string& path) {
  auto found = files_.find(path);
  if (found != files_.end()) return found->second.get();
  std::unique_ptr<platform::ReadFile> file = platform::ReadFile::Open(path);
  if (!file) return nullptr;
  platform::ReadFile* raw = file.get();
  files_.emplace(path, std::move(file));
  return raw;
}

void TOChannelSet::FinishChannel(TOChannelHeader record) {
  TOChannelHeader& r = record;
  if (r.dataType == kAscii) {
    if (skipAscii_) return;
    throw Exception{kUnsupportedKind, "Ascii bulk data is not supported by the plugin!",
                    "channel \"" + r.name + "\": ASCII data is not supported"};
  }
  if (!r.implicit && r.length != 0 && checkDataFiles_) {
    const SizedFile* data = SizedDataFile(r.dataFile);
    if (data == nullptr) {
      const std::string reason = platform::OpenFailureText(r.dataFile);
      throw Exception{kNoDataFile, "Binary file does not exist!",
                      "data file " + r.dataFile + ": " + (reason.empty() ? "cannot be read" : reason)};
    }
    const int64_t size = data->size;
    const int64_t width = r.width;
    const int64_t first = int64_t{r.beginIndex} * width;
    if (first > size)
      throw Exception{kBadNumber, "Channel byte offset is beyond end of file!",
                      "data file " + r.dataFile + ": channel \"" + r.name + "\" begins at byte " +
                          std::to_string(first) + ", beyond its " + std::to_string(size) +
                          " bytes"};
    if (r.saveType == kSaveBlock) {
      int64_t stride = r.stride;
      if (stride == 0 && r.length > 0) stride = size / r.length;
      if (stride < width) stride = width;
      if (size - first >= width && stride > 0) {
        const int64_t count = (size - first - width) / stride + 1;
        const int64_t length = r.length < 0 ? count : std::min<int64_t>(r.length, count);
        // Only a file of more than 2^31 values could give a longer channel.
        r.length = static_cast<int32_t>(std::min(length, kInt32Max));
        RaiseMaxLength(r.length);
      }
      r.stride = static_cast<int32_t>(std::min(stride, kInt32Max));
    }
  }
  const double v = r.channelNoValue;
  const double spread = (v < 0 ? -v : v) * BandFactor(r.dataType);
  r.bandLow = v - spread;
  r.bandHigh = v + spread;
  const int32_t index = channels_.empty() ? 0 : channels_.rbegin()->first + 1;
  channels_.emplace_hint(channels_.end(), index, std::move(r));
}

const TOChannelSet::SizedFile* TOChannelSet::SizedDataFile(const std::string& path) {
  auto found = sizes_.find(path);
  if (found != sizes_.end()) return &found->second;
  platform::ReadFile* file = files_.Open(path);
  const int64_t size = file ? file->Size() : -1;
  if (size < 0) return nullptr;
  return &sizes_.emplace(path, SizedFile{file, size}).first->second;
}

void TOChannelSet::ApplyMaxLengthToImplicit() {
  for (auto& [index, c] : channels_)
    if (c.implicit && c.length == -1) c.length = maxLength_;
}

const TOChannelHeader* TOChannelSet::Find(int32_t index) const {
  auto found = channels_.find(index);
  return found == channels_.end() ? nullptr : &found->second;
}

bool TOChannelSet::GetChannelValues(int32_t& channel, int32_t& start, int32_t& count, double* out) {
  const TOChannelHeader* c = Find(channel);
  if (!c) return false;
  if (int64_t{start} + count > c->length) return false;
  if (count > 0 && !out) return false;

  if (c->implicit) {
    for (int32_t i = 0; i < count; ++i)
      out[i] = static_cast<double>(int64_t{start} + i) * c->increment + c->startValue;
    return true;
  }

  // A record whose width does not belong to its type cannot be decoded; the parser always sets
  // the two together.
  const int64_t width = c->width;
  if (width <= 0 || width != TypeWidth(c->dataType)) return false;
  if (start < 0 || count < 0) return false;
  // The output array holds count doubles; on a 32-bit build its byte size must be addressable.
  if (static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / sizeof(double))
    return false;
  platform::ReadFile* file = files_.Open(c->dataFile);
  if (!file) return false;
  // Records shorter than a value would overlap; the finishing step never leaves them so. A
  // BLOCK channel without a usable stride fails even for a request of no values.
  const int64_t stride = c->stride;
  if (c->saveType == kSaveBlock && (stride <= 0 || stride < width)) return false;
  const int64_t first = int64_t{c->beginIndex} * width;
  // A CHANNEL request for no values still positions the file at its first value, which fails
  // before the start of the file; a BLOCK request for no values reads nothing.
  if (count == 0) return c->saveType == kSaveBlock || first + int64_t{start} * width >= 0;
  const int64_t size = file->Size();
  const DecodeRule rule = RuleFor(*c, byteSwap_, undefined_);

  if (c->saveType != kSaveBlock) {
    // One read into the tail of the output array, then one decode pass from the front: value i
    // lies at byte count * (8 - w) + i * w, never before the double i that replaces it.
    const int64_t offset = first + int64_t{start} * width;
    const int64_t bytes = int64_t{count} * width;
    if (!InsideFile(offset, bytes, size)) return false;
    unsigned char* base = reinterpret_cast<unsigned char*>(out);
    unsigned char* raw = base + (int64_t{count} * 8 - bytes);
    if (!ReadExactly(file, offset, raw, bytes)) return false;
    return DecodeValues(rule, raw, width, count, out);
  }

  const int64_t offset = first + int64_t{start} * stride;
  const int64_t extent = (int64_t{count} - 1) * stride + width;
  if (!InsideFile(offset, extent, size)) return false;

  int64_t perChunk = std::min<int64_t>(count, kChunkRecords);
  if (perChunk * stride > kChunkBytes) perChunk = std::max<int64_t>(1, kChunkBytes / stride);
  // A chunk reads whole records, except the last one, which ends at the last value's last byte.
  // When one record is longer than the chunk buffer, each chunk holds one value and reads only
  // its bytes.
  const bool fullRecords = perChunk * stride <= kChunkBytes;
  const int64_t bufferBytes = fullRecords ? perChunk * stride : (perChunk - 1) * stride + width;
  std::unique_ptr<unsigned char[]> buffer(
      new (std::nothrow) unsigned char[static_cast<size_t>(bufferBytes)]);
  if (!buffer) throw Exception{kNoMemory, "Unable to allocate memory for block read!"};

  int64_t done = 0;
  int64_t position = offset;
  while (done < count) {
    const int64_t n = std::min<int64_t>(perChunk, count - done);
    const bool last = done + n == count;
    const int64_t bytes = (last || !fullRecords) ? (n - 1) * stride + width : n * stride;
    if (!ReadExactly(file, position, buffer.get(), bytes)) return false;
    if (!DecodeValues(rule, buffer.get(), stride, n, out + done)) return false;
    done += n;
    position += n * stride;
  }
  return true;
}

}  // namespace ZelFile
