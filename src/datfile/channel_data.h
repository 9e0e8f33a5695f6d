// The channel data reader: finishing a channel block against its data file, the cache of open
// data files, and reading a range of a channel's values as doubles.
#ifndef VEKORV_DATFILE_CHANNEL_DATA_H_
#define VEKORV_DATFILE_CHANNEL_DATA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "datfile/channel_header.h"
#include "datfile/exception.h"
#include "platform/platform.h"

namespace ZelFile {

// Data files by path (compared with regard to case), opened read-only on first use and kept
// open until the cache dies. A path that cannot be opened is not entered.
class TODataFileCache {
 public:
  // The open file, or null. The cache keeps ownership.
  platform::ReadFile* Open(const std::string& path);

 private:
  std::map<std::string, std::unique_ptr<platform::ReadFile>> files_;
};

// The channel records by index. The finishing step gives indices without gaps (0, then the
// largest index plus 1), so a record stands at its index in a row of fixed blocks of records: a
// look-up is one bounds check and two steps, a new record never moves the others, and the
// blocks are small enough to come from the allocator's reused memory rather than from fresh
// pages. An index set from outside past the end leaves empty slots before it, which count as no
// channel.
class ChannelTable {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The record at index, made (empty) when there is none; an index below 0 names a scratch
  // record that is not stored.
  TOChannelHeader& operator[](int32_t index);
  // The record at index, or null.
  const TOChannelHeader* Find(int32_t index) const {
    if (index < 0 || index >= end_ || !used_[index]) return nullptr;
    return &blocks_[index >> kBlockBits][index & (kBlock - 1)];
  }
  TOChannelHeader* Find(int32_t index) {
    return const_cast<TOChannelHeader*>(static_cast<const ChannelTable*>(this)->Find(index));
  }
  // The index the next stored channel gets: 0 for an empty table, else the largest plus 1.
  int32_t NextIndex() const { return end_; }
  // Stores record at NextIndex().
  void Append(TOChannelHeader&& record) {
    Place(std::move(record));
    used_.back() = 1;
    ++count_;
  }
  // Calls f(index, record) for every stored record in index order.
  template <class F>
  void ForEach(F&& f) {
    for (int32_t i = 0; i < end_; ++i)
      if (used_[i]) f(i, blocks_[i >> kBlockBits][i & (kBlock - 1)]);
  }

 private:
  static constexpr int kBlockBits = 6;
  static constexpr int32_t kBlock = 1 << kBlockBits;
  // Puts record into the slot at end_, which becomes part of the table (not yet used). Each
  // block is reserved whole when it is started, so its records never move.
  void Place(TOChannelHeader&& record);

  std::vector<std::vector<TOChannelHeader>> blocks_;
  std::vector<unsigned char> used_;  // by index
  int32_t end_ = 0;                  // slots in use or skipped: the largest index plus 1
  size_t count_ = 0;
  TOChannelHeader discarded_;
};

// The part of a measurement matrix that holds the channels: the matrix object owns one and
// forwards its channel operations to it.
class TOChannelSet {
 public:
  TOChannelSet(bool skipAscii, double undefined, bool checkDataFiles)
      : skipAscii_(skipAscii), checkDataFiles_(checkDataFiles), undefined_(undefined) {}

  // Stores a copy of the completed record as the next channel (index 0, then the largest index
  // plus 1), skips it (ASCII while skipping) or throws Exception (-4, -6, -7).
  // The record is taken by value, so a caller done with it can move it in.
  void FinishChannel(TOChannelHeader record);
  // Writes count doubles for values start .. start+count-1 (0-based) of the channel into out;
  // false on any failure (out then holds partial results). Throws Exception{-8} only when the
  // chunk buffer of a BLOCK read cannot be allocated.
  bool GetChannelValues(int32_t& channel, int32_t& start, int32_t& count, double* out);

  // Raised by every key 220 line and by every derived length.
  void RaiseMaxLength(int32_t length) {
    if (length > maxLength_) maxLength_ = length;
  }
  // After all headers were read: implicit channels of length -1 get the maximum length.
  void ApplyMaxLengthToImplicit();
  // Ends a read: the data file sizes taken while finishing its channels are forgotten, so a
  // later read sees the files as they are then.
  void ForgetFileSizes() { sizes_.clear(); }

  ChannelTable& channels() { return channels_; }
  const ChannelTable& channels() const { return channels_; }
  const TOChannelHeader* Find(int32_t index) const { return channels_.Find(index); }
  int32_t maxLength() const { return maxLength_; }
  bool byteSwap() const { return byteSwap_; }
  void setByteSwap(bool on) { byteSwap_ = on; }
  double undefined() const { return undefined_; }
  bool skipAscii() const { return skipAscii_; }
  bool checkDataFiles() const { return checkDataFiles_; }
  TODataFileCache& files() { return files_; }

 private:
  // The open file and its size for each data file path met while finishing channels: many
  // channels share a data file, and its size is taken once per read. Looked up, never walked.
  struct SizedFile {
    platform::ReadFile* file;
    int64_t size;
  };
  // The file and size of a data file for the finishing step, or null when it cannot be opened
  // or sized (which is not remembered).
  const SizedFile* SizedDataFile(const std::string& path);

  ChannelTable channels_;
  std::unordered_map<std::string, SizedFile> sizes_;
  int32_t maxLength_ = 0;
  bool byteSwap_ = false;
  bool skipAscii_;
  bool checkDataFiles_;
  double undefined_;
  TODataFileCache files_;
};

}  // namespace ZelFile

#endif  // VEKORV_DATFILE_CHANNEL_DATA_H_
