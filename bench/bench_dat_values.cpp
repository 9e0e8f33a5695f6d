// Channel value reads on 10 million values from the page cache, against a plain positioned read
// of the same bytes, against the 1024-record chunk reads of a BLOCK column plus the filling of
// the output (what a reader doing nothing else would cost) and against numpy, with the goal
// lines of the data reader. Every case and its baseline are single calls, interleaved round by
// round, each writing into a fresh output array made as numpy makes one (so that the reader
// pays what numpy pays for its fresh array); the goals take the median of the rounds' ratios.
//
//   bench_dat_values --work=DIR
//
// The data files are made once in DIR (and reused when they are there with the right size);
// each is read once before anything is timed, so every measurement reads from the page cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/alloc_watch.h"
#include "bench/bench_support.h"
#include "datfile/channel_data.h"
#include "platform/platform.h"
#include "tests/support/channel_record.h"
#include "tests/support/dat_data_writer.h"

namespace {

using ZelFile::TOChannelHeader;
using ZelFile::TOChannelSet;

constexpr int32_t kCount = 10'000'000;
constexpr int32_t kBlockChannels = 8;
constexpr int32_t kBlockColumn = 3;
constexpr double kUndefined = ZelFile::kDefaultUndefined;
// The INT16 channel: scaled, with a NoValue band around the scaled value of raw -32768.
constexpr double kFactor = 0.01;
constexpr double kOffset = 5.0;
constexpr double kInt16NoValue = -32768 * kFactor + kOffset;

std::string gReal64Path;
std::string gInt16Path;
std::string gBlockPath;

// Writes a data file unless one of the expected size is there already.
bool MakeFile(const std::string& path, int64_t size, const std::function<std::string()>& bytes) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == static_cast<uintmax_t>(size) && !ec) return true;
  const std::string b = bytes();
  return static_cast<int64_t>(b.size()) == size && testsupport::WriteDataFile(path, b);
}

int16_t Int16Value(int64_t i) {
  if (i % 997 == 0) return -32768;  // NoValues spread through the channel
  return static_cast<int16_t>((i * 7919) % 60000 - 30000);
}

// Reads the whole file once so that it stands in the page cache.
bool Warm(const std::string& path) {
  std::unique_ptr<platform::ReadFile> f = platform::ReadFile::Open(path);
  if (!f) return false;
  std::vector<char> buffer(1 << 20);
  int64_t size = f->Size();
  for (int64_t at = 0; at < size; at += static_cast<int64_t>(buffer.size()))
    if (f->ReadAt(at, buffer.data(), static_cast<int64_t>(buffer.size())) <= 0) return false;
  return true;
}

TOChannelHeader Record(int32_t type, const std::string& path, int32_t save, int32_t begin,
                       int32_t stride) {
  return testsupport::ChannelRecord(type, path, kCount, save, begin, stride);
}

std::unique_ptr<TOChannelSet> Real64Set() {
  auto set = std::make_unique<TOChannelSet>(true, kUndefined, true);
  set->FinishChannel(Record(ZelFile::kReal64, gReal64Path, ZelFile::kSaveChannel, 0, 0));
  return set;
}

std::unique_ptr<TOChannelSet> Int16Set() {
  auto set = std::make_unique<TOChannelSet>(true, kUndefined, true);
  TOChannelHeader r = Record(ZelFile::kInt16, gInt16Path, ZelFile::kSaveChannel, 0, 0);
  r.increment = kFactor;
  r.startValue = kOffset;
  r.channelNoValue = kInt16NoValue;
  set->FinishChannel(r);
  return set;
}

std::unique_ptr<TOChannelSet> BlockSet() {
  auto set = std::make_unique<TOChannelSet>(true, kUndefined, true);
  set->FinishChannel(
      Record(ZelFile::kInt16, gBlockPath, ZelFile::kSaveBlock, kBlockColumn, 2 * kBlockChannels));
  return set;
}

bool Read(TOChannelSet& set, double* out) {
  int32_t channel = 0, start = 0, count = kCount;
  return set.GetChannelValues(channel, start, count, out);
}

// ---- The single calls, each into a fresh output array made as numpy makes one ----

constexpr int kRounds = 9;

// One read of the channel of set into a fresh array.
double ReaderCall(TOChannelSet& set) {
  return benchsupport::SecondsOf([&] {
    benchsupport::NumpyLikeArray out(kCount);
    if (out.data() == nullptr || !Read(set, out.data())) std::abort();
    benchmark::DoNotOptimize(out.data()[kCount - 1]);
  });
}

// The same 80 MB of the REAL64 file with one positioned read into a fresh array.
double PositionedReadCall(platform::ReadFile* f) {
  return benchsupport::SecondsOf([&] {
    benchsupport::NumpyLikeArray out(kCount);
    const int64_t bytes = int64_t{kCount} * 8;
    if (out.data() == nullptr || f->ReadAt(0, out.data(), bytes) != bytes) std::abort();
    benchmark::DoNotOptimize(out.data()[kCount - 1]);
  });
}

// The floor of a BLOCK read: the file of 8 interleaved channels read in chunks of 1024 records
// (16 KB each), as a BLOCK read must, with nothing picked out or decoded, and a fresh output
// array filled: what a reader doing nothing else would cost.
double ChunksAndFillCall(platform::ReadFile* f, std::vector<unsigned char>* buffer) {
  return benchsupport::SecondsOf([&] {
    const int64_t chunk = static_cast<int64_t>(buffer->size());
    const int64_t size = int64_t{kCount} * 2 * kBlockChannels;
    for (int64_t at = 0; at < size; at += chunk)
      if (f->ReadAt(at, buffer->data(), std::min(chunk, size - at)) <= 0) std::abort();
    benchmark::DoNotOptimize(buffer->data());
    benchsupport::NumpyLikeArray out(kCount);
    if (out.data() == nullptr) std::abort();
    std::fill(out.data(), out.data() + kCount, 1.0);
    benchmark::DoNotOptimize(out.data()[kCount - 1]);
  });
}

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

using benchsupport::Goal;

}  // namespace

int main(int argc, char** argv) {
  // Other arguments (the benchmark flags bench/run hands every program) are not used here.
  const std::string work = benchsupport::WorkFolder(argc, argv, nullptr);
  gReal64Path = (std::filesystem::path(work) / "values_real64.bin").string();
  gInt16Path = (std::filesystem::path(work) / "values_int16.bin").string();
  gBlockPath = (std::filesystem::path(work) / "values_int16_block8.bin").string();

  const bool made =
      MakeFile(gReal64Path, int64_t{kCount} * 8,
               [] {
                 return testsupport::ChannelBytes(ZelFile::kReal64, kCount, [](int64_t i) {
                   return i % 1009 == 0 ? 1.7976931348623157e308 : std::sin(i * 1e-3) * 1e3;
                 });
               }) &&
      MakeFile(gInt16Path, int64_t{kCount} * 2,
               [] {
                 return testsupport::ChannelBytes(ZelFile::kInt16, kCount,
                                                  [](int64_t i) { return Int16Value(i); });
               }) &&
      // The BLOCK layout of 8 INT16 channels is the same byte sequence as one INT16 channel of
      // 8 times as many values, record after record.
      MakeFile(gBlockPath, int64_t{kCount} * 2 * kBlockChannels, [] {
        return testsupport::ChannelBytes(
            ZelFile::kInt16, int64_t{kCount} * kBlockChannels,
            [](int64_t i) { return Int16Value(i / kBlockChannels + (i % kBlockChannels) * 101); });
      });
  if (!made || !Warm(gReal64Path) || !Warm(gInt16Path) || !Warm(gBlockPath)) {
    std::fprintf(stderr, "cannot make the data files in %s\n", work.c_str());
    return 1;
  }
  std::vector<double> watched(kCount);

  // The largest allocation of one REAL64 read of 10 million values, the file already open, in
  // each of three reads.
  benchsupport::Samples extraFraction;
  for (int run = 0; run < 3; ++run) {
    std::unique_ptr<TOChannelSet> set = Real64Set();
    allocwatch::Start();
    const bool ok = Read(*set, watched.data());
    const size_t largest = allocwatch::Stop();
    extraFraction.push_back(ok ? static_cast<double>(largest) / (double{kCount} * 8) : -1.0);
  }

  // numpy's work on the same files, one call at a time, interleaved with the reader's; the band
  // of the INT16 channel as the reader computes it.
  const TOChannelHeader* int16 = Int16Set()->Find(0);
  benchsupport::ServedYardstick numpyScaled(
      "numpy_int16.py", "scaled '" + gInt16Path + "' " + std::to_string(kCount) + " " +
                            Number(kFactor) + " " + Number(kOffset) + " " + Number(int16->bandLow) +
                            " " + Number(int16->bandHigh) + " " + Number(kUndefined));
  // The BLOCK column is unscaled, with the default NoValue's band.
  const TOChannelHeader* column = BlockSet()->Find(0);
  benchsupport::ServedYardstick numpyColumn(
      "numpy_int16.py", "column '" + gBlockPath + "' " + std::to_string(kCount) + " " +
                            std::to_string(kBlockChannels) + " " + std::to_string(kBlockColumn) +
                            " 1 0 " + Number(column->bandLow) + " " + Number(column->bandHigh) +
                            " " + Number(kUndefined));

  std::unique_ptr<TOChannelSet> real64Set = Real64Set(), int16Set = Int16Set(),
                                blockSet = BlockSet();
  std::unique_ptr<platform::ReadFile> real64File = platform::ReadFile::Open(gReal64Path);
  std::unique_ptr<platform::ReadFile> blockFile = platform::ReadFile::Open(gBlockPath);
  std::vector<unsigned char> chunk(size_t{1024} * 2 * kBlockChannels);
  if (!real64File || !blockFile) return 1;
  std::map<std::string, benchsupport::Samples> s = benchsupport::InterleavedCalls(
      {
          {"pread", [&] { return PositionedReadCall(real64File.get()); }},
          {"real64", [&] { return ReaderCall(*real64Set); }},
          {"int16", [&] { return ReaderCall(*int16Set); }},
          {"numpy", [&] { return numpyScaled.Once(); }},
          {"block", [&] { return ReaderCall(*blockSet); }},
          {"chunks+fill", [&] { return ChunksAndFillCall(blockFile.get(), &chunk); }},
          {"numpy column", [&] { return numpyColumn.Once(); }},
      },
      kRounds);

  std::printf("milliseconds (medians of %d single calls, each into a fresh array):", kRounds);
  for (const auto& [name, seconds] : s)
    std::printf(" %s %.2f", name.c_str(), benchsupport::Median(seconds) * 1e3);
  std::printf("\n");
  using benchsupport::Ratios;
  using benchsupport::Sides;
  // Not a goal: the BLOCK column against numpy's memmap column doing the same work.
  std::printf("info int16_block_column_vs_numpy_column: %.3f\n",
              benchsupport::Median(Ratios(s["numpy column"], s["block"])));
  Goal("real64_channel_vs_pread", Ratios(s["pread"], s["real64"]), ">=", 0.8,
       Sides("pread", s["pread"], "reader", s["real64"]));
  Goal("int16_scaled_vs_numpy", Ratios(s["numpy"], s["int16"]), ">=", 2,
       Sides("numpy", s["numpy"], "reader", s["int16"]));
  Goal("int16_block_column_vs_chunk_reads", Ratios(s["chunks+fill"], s["block"]), ">=", 0.8,
       Sides("chunk reads and fill", s["chunks+fill"], "reader", s["block"]));
  Goal("real64_read_extra_alloc", extraFraction, "<=", 0.1);
  return 0;
}
