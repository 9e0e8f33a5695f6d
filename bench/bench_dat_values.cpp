// Channel value reads on 10 million values from the page cache, against a plain positioned read
// of the same bytes, against the 1024-record chunk reads of a BLOCK column plus the filling of
// the output (what a reader doing nothing else would cost) and against numpy, with the goal
// lines of the data reader. Every case and its baseline write into the same output array, made
// and touched before anything is timed.
//
//   bench_dat_values --work=DIR [benchmark flags]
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
std::vector<double> gOut;  // one output array, touched before any timing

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

bool Read(TOChannelSet& set) {
  int32_t channel = 0, start = 0, count = kCount;
  return set.GetChannelValues(channel, start, count, gOut.data());
}

void BM_PlainPositionedRead(benchmark::State& state) {
  std::unique_ptr<platform::ReadFile> f = platform::ReadFile::Open(gReal64Path);
  const int64_t bytes = int64_t{kCount} * 8;
  for (auto _ : state) {
    if (f->ReadAt(0, gOut.data(), bytes) != bytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(gOut.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// The floor of a BLOCK read: the file of 8 interleaved channels read in chunks of 1024 records
// (16 KB each), as a BLOCK read must, with nothing picked out or decoded.
void BM_PlainChunkedRead(benchmark::State& state) {
  std::unique_ptr<platform::ReadFile> f = platform::ReadFile::Open(gBlockPath);
  const int64_t chunk = int64_t{1024} * 2 * kBlockChannels;
  const int64_t size = int64_t{kCount} * 2 * kBlockChannels;
  std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
  for (auto _ : state) {
    for (int64_t at = 0; at < size; at += chunk) {
      if (f->ReadAt(at, buffer.data(), std::min(chunk, size - at)) <= 0)
        state.SkipWithError("short read");
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// What any reader pays besides its reads: writing the 10 million doubles of the output.
void BM_OutputFill(benchmark::State& state) {
  for (auto _ : state) {
    std::fill(gOut.begin(), gOut.end(), 1.0);
    benchmark::DoNotOptimize(gOut.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

template <std::unique_ptr<TOChannelSet> (*kMake)()>
void BM_GetChannelValues(benchmark::State& state) {
  std::unique_ptr<TOChannelSet> set = kMake();
  for (auto _ : state) {
    if (!Read(*set)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(gOut.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_PlainPositionedRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_PlainChunkedRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_OutputFill)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK_TEMPLATE(BM_GetChannelValues, Real64Set)
    ->Name("BM_Real64Channel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK_TEMPLATE(BM_GetChannelValues, Int16Set)
    ->Name("BM_Int16ScaledNoValue")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK_TEMPLATE(BM_GetChannelValues, BlockSet)
    ->Name("BM_Int16BlockColumn")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

using benchsupport::Goal;

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  const std::string work = benchsupport::WorkFolder(argc, argv, &args);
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
  gOut.assign(kCount, 0.0);

  // The largest allocation of one REAL64 read of 10 million values, the file already open, in
  // each of three reads.
  benchsupport::Samples extraFraction;
  for (int run = 0; run < 3; ++run) {
    std::unique_ptr<TOChannelSet> set = Real64Set();
    allocwatch::Start();
    const bool ok = Read(*set);
    const size_t largest = allocwatch::Stop();
    extraFraction.push_back(ok ? static_cast<double>(largest) / (double{kCount} * 8) : -1.0);
  }

  // numpy's work on the same files, interleaved with the cases; the band of the INT16 channel
  // as the reader computes it.
  const TOChannelHeader* int16 = Int16Set()->Find(0);
  benchsupport::RegisterYardstick(
      "Numpy_Int16Scaled", "numpy_int16.py",
      "scaled '" + gInt16Path + "' " + std::to_string(kCount) + " " + Number(kFactor) + " " +
          Number(kOffset) + " " + Number(int16->bandLow) + " " + Number(int16->bandHigh) + " " +
          Number(kUndefined),
      kRepetitions);
  // The BLOCK column is unscaled, with the default NoValue's band.
  const TOChannelHeader* column = BlockSet()->Find(0);
  benchsupport::RegisterYardstick(
      "Numpy_Int16Column", "numpy_int16.py",
      "column '" + gBlockPath + "' " + std::to_string(kCount) + " " +
          std::to_string(kBlockChannels) + " " + std::to_string(kBlockColumn) + " 1 0 " +
          Number(column->bandLow) + " " + Number(column->bandHigh) + " " + Number(kUndefined),
      kRepetitions);

  benchsupport::BestTimes reporter;
  benchsupport::RunInterleaved(args, &reporter);

  auto runs = [&](const char* name) { return reporter.Runs(name); };
  const benchsupport::Samples pread = runs("BM_PlainPositionedRead");
  const benchsupport::Samples real64 = runs("BM_Real64Channel");
  const benchsupport::Samples int16Time = runs("BM_Int16ScaledNoValue");
  const benchsupport::Samples block = runs("BM_Int16BlockColumn");
  const benchsupport::Samples chunked = runs("BM_PlainChunkedRead");
  const benchsupport::Samples fill = runs("BM_OutputFill");
  const benchsupport::Samples numpyScaled = runs("Numpy_Int16Scaled");
  const benchsupport::Samples numpyColumn = runs("Numpy_Int16Column");
  auto median = [&](const char* name) { return reporter.Of(name); };
  std::printf(
      "seconds (medians): pread %.6f real64 %.6f int16 %.6f block %.6f chunk reads %.6f output "
      "fill %.6f numpy %.6f numpy column %.6f\n",
      median("BM_PlainPositionedRead"), median("BM_Real64Channel"),
      median("BM_Int16ScaledNoValue"), median("BM_Int16BlockColumn"),
      median("BM_PlainChunkedRead"), median("BM_OutputFill"), median("Numpy_Int16Scaled"),
      median("Numpy_Int16Column"));
  const benchsupport::Samples floor =
      benchsupport::Pairwise(chunked, fill, [](double a, double b) { return a + b; });
  // Not goals: the BLOCK column against numpy's memmap column doing the same work, and the
  // chunk reads alone against it.
  std::printf("info int16_block_column_vs_numpy_column: %.3f\n",
              benchsupport::Median(benchsupport::Ratios(numpyColumn, block)));
  std::printf("info chunk_reads_alone_vs_numpy_column: %.3f\n",
              benchsupport::Median(benchsupport::Ratios(numpyColumn, chunked)));
  Goal("real64_channel_vs_pread", benchsupport::Ratios(pread, real64), ">=", 0.8);
  Goal("int16_scaled_vs_numpy", benchsupport::Ratios(numpyScaled, int16Time), ">=", 2);
  Goal("int16_block_column_vs_chunk_reads", benchsupport::Ratios(floor, block), ">=", 0.8);
  Goal("real64_read_extra_alloc", extraFraction, "<=", 0.1);
  return 0;
}
