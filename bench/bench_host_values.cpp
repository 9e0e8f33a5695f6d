// Channel values as a host gets them: 10 million values of one DAT measurement asked through
// IndGetValues of a double_sequence of the loaded driver library, against the same bytes read
// by themselves into an array of the host's allocator, against numpy doing the same work, and
// in requests of 4,096 against one request; and the peak memory of one request against its
// output array.
//
//   bench_host_values --work=DIR
//
// The measurement (one header, three data files) is made once in DIR/host_values and reused
// when its files are there with the right sizes; every data file is read once before anything
// is timed, so every measurement reads from the page cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/host_bench.h"
#include "datfile/exception.h"
#include "datfile/matrix.h"
#include "platform/platform.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

namespace {

constexpr int32_t kCount = 10'000'000;
constexpr int32_t kSmallRequest = 4096;
constexpr int kRepetitions = 5;
constexpr int32_t kBlockChannels = 8;
constexpr int32_t kBlockColumn = 3;
constexpr int32_t kBlockStride = 2 * kBlockChannels;  // bytes of one record
constexpr double kUndefined = ZelFile::kDefaultUndefined;
// The INT16 channel: scaled, with its NoValue at the scaled value of raw -32768.
constexpr double kFactor = 0.01;
constexpr double kOffset = 5.0;
constexpr double kInt16NoValue = -32768 * kFactor + kOffset;
// Channel indices in the header: REAL64, INT16, then the eight BLOCK columns.
constexpr int kReal64Channel = 0;
constexpr int kInt16Channel = 1;
constexpr int kColumnChannel = 2 + kBlockColumn;

struct Files {
  std::string folder, header, real64, int16, block;
};
Files gFiles;

// The driver, and the double_sequence instances of the three channels that are timed.
vekhost::Client* gClient = nullptr;
vekhost::Reference gReal64, gInt16, gColumn;

double Real64Value(int64_t i) {
  // The largest double is the header's NoValue: these come out as the undefined value.
  return i % 1009 == 0 ? 1.7976931348623157e308 : std::sin(i * 1e-3) * 1e3;
}

int16_t Int16Value(int64_t i) {
  if (i % 997 == 0) return -32768;  // NoValues spread through the channel
  return static_cast<int16_t>((i * 7919) % 60000 - 30000);
}

// Value r of BLOCK column k.
int16_t BlockValue(int64_t r, int64_t k) { return Int16Value(r + k * 101); }

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Writes a data file unless one of the expected size is there already.
bool MakeFile(const std::string& path, int64_t size, const std::function<std::string()>& bytes) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == static_cast<uintmax_t>(size) && !ec) return true;
  const std::string b = bytes();
  return static_cast<int64_t>(b.size()) == size && testsupport::WriteDataFile(path, b);
}

bool MakeMeasurement(const std::string& work) {
  gFiles.folder = (std::filesystem::path(work) / "host_values").string();
  std::filesystem::create_directories(gFiles.folder);
  auto in = [](const char* name) { return gFiles.folder + platform::kSeparator + name; };
  gFiles.header = in("m.dat");
  gFiles.real64 = in("r64.bin");
  gFiles.int16 = in("i16.bin");
  gFiles.block = in("block8.bin");

  testsupport::DatHeader h;
  h.Global(1, "WIN").Global(101, "values through the exports").Global(103, "bench");
  h.Channel(testsupport::DatExplicitChannel({"r64", ZelFile::kReal64, "r64.bin", kCount}));
  h.Channel(testsupport::DatExplicitChannel({"i16", ZelFile::kInt16, "i16.bin", kCount})
                .Key(240, Number(kOffset))
                .Key(241, Number(kFactor))
                .Key(254, Number(kInt16NoValue)));
  for (int k = 0; k < kBlockChannels; ++k) {
    testsupport::DatFileChannel c{std::string(1, 'b').append(std::to_string(k)), ZelFile::kInt16,
                                  "block8.bin", kCount};
    c.block = true;
    c.begin = k + 1;
    c.strideValues = kBlockChannels;
    h.Channel(testsupport::DatExplicitChannel(c));
  }
  return !h.Write(gFiles.header).empty() &&
         MakeFile(
             gFiles.real64, int64_t{kCount} * 8,
             [] { return testsupport::ChannelBytes(ZelFile::kReal64, kCount, Real64Value); }) &&
         MakeFile(gFiles.int16, int64_t{kCount} * 2,
                  [] {
                    return testsupport::ChannelBytes(ZelFile::kInt16, kCount,
                                                     [](int64_t i) { return Int16Value(i); });
                  }) &&
         // Eight interleaved INT16 columns are the bytes of one INT16 channel of 8 times as
         // many values, record after record.
         MakeFile(gFiles.block, int64_t{kCount} * kBlockStride, [] {
           return testsupport::ChannelBytes(
               ZelFile::kInt16, int64_t{kCount} * kBlockChannels,
               [](int64_t i) { return BlockValue(i / kBlockChannels, i % kBlockChannels); });
         });
}

// Reads a whole file once so that it stands in the page cache.
bool Warm(const std::string& path) {
  std::unique_ptr<platform::ReadFile> f = platform::ReadFile::Open(path);
  if (!f) return false;
  std::vector<char> buffer(1 << 20);
  const int64_t size = f->Size();
  for (int64_t at = 0; at < size; at += static_cast<int64_t>(buffer.size()))
    if (f->ReadAt(at, buffer.data(), static_cast<int64_t>(buffer.size())) <= 0) return false;
  return true;
}

// One IndGetValues of "values" from start (1 = first) for count values, as a host asks: the
// request record and its name are the host's, the array comes from DaNew inside the call and
// goes back to DaDelete here. Returns the number of doubles delivered (-1 on a non-zero code)
// and, when given, calls look on the array before it goes back.
int64_t Request(const vekhost::Reference& sequence, int32_t start, int32_t count,
                const std::function<void(const double*, int32_t)>& look = nullptr) {
  TypedValueRecord request{};
  DaSetString(&request.name, "values");
  request.start = start;
  request.requested = count;
  vekhost::Status status;
  gClient->exports().IndGetValues(gClient->handle(), sequence.get(), &request, status.get());
  const bool filled = status.code() == 0 && (request.flags & kValueReserved) == 0 &&
                      request.type == kDtDouble && request.data != nullptr;
  const int64_t delivered = filled ? request.count : (status.code() == 0 ? 0 : -1);
  if (filled) {
    const double* values = static_cast<const double*>(request.data);
    if (look) look(values, request.count);
    benchmark::DoNotOptimize(values[request.count - 1]);
  }
  if (request.data != nullptr && (request.flags & kValueBorrowed) == 0)
    DaDelete(request.type, request.data);
  DaClearString(&request.name);
  return delivered;
}

// The double_sequence of channel index c: submatrices -> local_columns -> values.
vekhost::Reference Sequence(const vekhost::Reference& matrix, int c, std::string* error) {
  vekhost::Values v;
  gClient->GetValues(matrix, "submatrices", c + 1, 1, &v);
  if (v.references.empty()) {
    *error = "no submatrix " + std::to_string(c);
    return {};
  }
  std::vector<vekhost::Reference> column =
      hostbench::Session::Follow(*gClient, v.references[0], "local_columns", 1, error);
  if (column.empty()) return {};
  std::vector<vekhost::Reference> sequence =
      hostbench::Session::Follow(*gClient, column[0], "values", 1, error);
  if (sequence.empty()) return {};
  return std::move(sequence[0]);
}

// Checks a few values of each timed channel against what was written, through the exports.
bool CheckValues(const ZelFile::TOChannelHeader& int16, std::string* error) {
  auto int16Of = [&](int64_t i) {
    const double d = Int16Value(i) * kFactor + kOffset;
    return d >= int16.bandLow && d <= int16.bandHigh ? kUndefined : d;
  };
  struct Case {
    const vekhost::Reference* sequence;
    std::function<double(int64_t)> expected;
    const char* name;
  } cases[] = {
      {&gReal64, [](int64_t i) { return i % 1009 == 0 ? kUndefined : Real64Value(i); }, "r64"},
      {&gInt16, int16Of, "i16"},
      {&gColumn, [](int64_t r) { return static_cast<double>(BlockValue(r, kBlockColumn)); },
       "block column"},
  };
  for (const Case& c : cases) {
    // Positions 1 to 2,000 and the last 2,000 (1-based), so NoValues fall into both.
    for (int32_t start : {1, kCount - 1999}) {
      bool same = true;
      const int64_t n = Request(*c.sequence, start, 2000, [&](const double* v, int32_t got) {
        for (int32_t k = 0; k < got; ++k) same = same && v[k] == c.expected(start - 1 + k);
      });
      if (n != 2000 || !same) {
        *error = std::string("the ") + c.name + " values from position " + std::to_string(start) +
                 (n != 2000 ? " were not delivered" : " are not those written");
        return false;
      }
    }
  }
  return true;
}

// ---- The timed calls ----
//
// Every case and its baseline are single calls, interleaved round by round. Each call that
// delivers values gets a fresh output array from the host's allocator (DaNew: calloc, which for
// arrays of this size is a fresh mapping of the system's, with transparent huge pages advised
// from 4 MiB on) and gives it back (DaDelete): numpy makes and frees its arrays the same way
// (malloc, a fresh mapping, the same advice), and its calls are timed with the array's making
// and freeing in them.

constexpr int kRounds = 9;

// The baseline of a REAL64 request: the same 80 MB read with one positioned read into a fresh
// array, made by the host's allocator as the array of every request is.
double FreshArrayReadCall(platform::ReadFile* f) {
  return benchsupport::SecondsOf([&] {
    const int64_t bytes = int64_t{kCount} * 8;
    void* array = DaNew(kDtDouble, kCount);
    if (array == nullptr || f->ReadAt(0, array, bytes) != bytes) std::abort();
    benchmark::DoNotOptimize(static_cast<double*>(array)[kCount - 1]);
    DaDelete(kDtDouble, array);
  });
}

// The floor of a BLOCK column: the reads of 1024 records (16 KB) each that the reader makes for
// one column, from the column's first value on, with nothing picked out, decoded or delivered.
double ChunkReadsCall(platform::ReadFile* f, std::vector<unsigned char>* buffer) {
  return benchsupport::SecondsOf([&] {
    const int64_t first = int64_t{kBlockColumn} * 2;
    for (int64_t done = 0; done < kCount; done += 1024) {
      const int64_t n = std::min<int64_t>(1024, kCount - done);
      const int64_t bytes = (n - 1) * kBlockStride + 2;  // nothing past the chunk's last value
      if (f->ReadAt(first + done * kBlockStride, buffer->data(),
                    n == 1024 ? n * kBlockStride : bytes) <= 0)
        std::abort();
    }
    benchmark::DoNotOptimize(buffer->data());
  });
}

// What every request through the exports pays besides reading: the host's output array is made
// for the request, and writing it first touches each of its pages.
double FreshArrayFillCall() {
  return benchsupport::SecondsOf([] {
    double* array = static_cast<double*>(DaNew(kDtDouble, kCount));
    if (array == nullptr) std::abort();
    std::fill(array, array + kCount, 1.0);
    benchmark::DoNotOptimize(array[kCount - 1]);
    DaDelete(kDtDouble, array);
  });
}

// One request of all values of a sequence; -1 when it did not deliver them.
double OneRequestCall(const vekhost::Reference& sequence) {
  bool ok = true;
  const double s = benchsupport::SecondsOf([&] { ok = Request(sequence, 1, kCount) == kCount; });
  return ok ? s : -1.0;
}

// The REAL64 channel in requests of 4,096 values.
double SmallRequestsCall() {
  bool ok = true;
  const double s = benchsupport::SecondsOf([&] {
    for (int32_t start = 1; start <= kCount && ok; start += kSmallRequest) {
      const int32_t n = std::min(kSmallRequest, kCount - start + 1);
      ok = Request(gReal64, start, n) == n;
    }
  });
  return ok ? s : -1.0;
}

// ---- Peak memory ----

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
int64_t StatusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kb = std::strtoll(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb < 0 ? -1 : kb * 1024;
}

// The resident memory that one request of all 10 million REAL64 values adds at its peak, over
// what the process held before, as a fraction of the output array; 0 when it cannot be seen.
// Writing 5 to clear_refs sets the resident peak back to what is resident now, so the peak
// after the request is the request's own.
double PeakOfOneRequest() {
  Request(gReal64, 1, kCount);  // the data file is open and the driver's tables are made
  FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return 0;
  const bool reset = std::fputs("5", clear) >= 0;
  if (std::fclose(clear) != 0 || !reset) return 0;
  const int64_t before = StatusBytes("VmRSS");
  const int64_t delivered = Request(gReal64, 1, kCount);
  const int64_t peak = StatusBytes("VmHWM");
  if (delivered != kCount || before < 0 || peak < before) return 0;
  const double array = double{kCount} * sizeof(double);
  std::printf("info peak of one request: %.1f MB over %.1f MB resident, output array %.1f MB\n",
              (peak - before) / 1e6, before / 1e6, array / 1e6);
  return (peak - before) / array;
}

// ---- Goals ----

void PrintGoals(std::map<std::string, benchsupport::Samples>& s,
                const benchsupport::Samples& peak) {
  using benchsupport::Median;
  using benchsupport::Ratios;
  using benchsupport::Sides;
  std::printf("milliseconds (medians of %d single calls):", kRounds);
  for (const auto& [name, seconds] : s)
    std::printf(" %s %.2f", name.c_str(), Median(seconds) * 1e3);
  std::printf("\n");
  // A BLOCK column cannot come faster than its chunk reads plus the filling of the host's fresh
  // output array: what a driver doing nothing else would cost.
  const benchsupport::Samples floor =
      benchsupport::Pairwise(s["chunk reads"], s["fill"], [](double a, double b) { return a + b; });
  std::printf("info host_block_column_vs_chunk_reads_alone: %.3f\n",
              Median(Ratios(s["chunk reads"], s["column"])));
  hostbench::Goal("host_real64_values_vs_fresh_array_read", Ratios(s["fresh read"], s["real64"]),
                  ">=", 0.8, Sides("fresh-array read", s["fresh read"], "driver", s["real64"]));
  hostbench::Goal("host_int16_values_vs_numpy", Ratios(s["numpy"], s["int16"]), ">=", 2,
                  Sides("numpy", s["numpy"], "driver", s["int16"]));
  hostbench::Goal("host_block_column_vs_chunk_reads", Ratios(floor, s["column"]), ">=", 0.8,
                  Sides("chunk reads and fill", floor, "driver", s["column"]));
  hostbench::Goal("host_block_column_vs_numpy", Ratios(s["numpy column"], s["column"]), ">=", 1.2,
                  Sides("numpy", s["numpy column"], "driver", s["column"]));
  hostbench::Goal("host_values_in_4096_requests_vs_one", Ratios(s["4096s"], s["real64"]), "<=", 1.5,
                  Sides("requests of 4096", s["4096s"], "one request", s["real64"]));
  hostbench::Goal("host_request_peak_vs_output_array", peak, "<=", 1.15);
}

}  // namespace

int main(int argc, char** argv) {
  // Other arguments (the benchmark flags bench/run hands every program) are not used here.
  const std::string work = benchsupport::WorkFolder(argc, argv, nullptr);
  if (!MakeMeasurement(work) || !Warm(gFiles.real64) || !Warm(gFiles.int16) ||
      !Warm(gFiles.block)) {
    std::fprintf(stderr, "cannot make the measurement in %s\n", work.c_str());
    return 1;
  }

  // The INT16 channel's NoValue band as the reader computes it, for numpy to use the same.
  ZelFile::TOZELMatrix reader(gFiles.header, true, kUndefined, true);
  try {
    reader.Read();
  } catch (const ZelFile::Exception& e) {
    std::fprintf(stderr, "the header does not read: %s\n", e.message.c_str());
    return 1;
  }
  const ZelFile::TOChannelHeader int16 = *reader.channelSet().Find(kInt16Channel);

  std::string problem;
  gClient = hostbench::Session::Library(&problem);
  vekhost::Reference matrix;
  if (gClient != nullptr && hostbench::Session::Start(*gClient, gFiles.folder, &problem))
    matrix = hostbench::Session::Measurement(*gClient, "m.dat", &problem);
  if (matrix) {
    gReal64 = Sequence(matrix, kReal64Channel, &problem);
    if (gReal64) gInt16 = Sequence(matrix, kInt16Channel, &problem);
    if (gInt16) gColumn = Sequence(matrix, kColumnChannel, &problem);
  }
  const bool ready = gColumn && CheckValues(int16, &problem);
  // Without values through the exports only the baselines are timed, and the goal lines miss.
  if (!ready) std::printf("note: no values through the exports: %s\n", problem.c_str());
  benchsupport::Samples peak;
  for (int run = 0; run < 3; ++run) peak.push_back(ready ? PeakOfOneRequest() : -1.0);

  // numpy's work on the same files, one call at a time, interleaved with the requests: the
  // INT16 channel scaled and banded, and the BLOCK column (unscaled) banded as the reader bands
  // it.
  const ZelFile::TOChannelHeader column = *reader.channelSet().Find(kColumnChannel);
  benchsupport::ServedYardstick numpyScaled(
      "numpy_int16.py", "scaled '" + gFiles.int16 + "' " + std::to_string(kCount) + " " +
                            Number(kFactor) + " " + Number(kOffset) + " " + Number(int16.bandLow) +
                            " " + Number(int16.bandHigh) + " " + Number(kUndefined));
  benchsupport::ServedYardstick numpyColumn(
      "numpy_int16.py", "column '" + gFiles.block + "' " + std::to_string(kCount) + " " +
                            std::to_string(kBlockChannels) + " " + std::to_string(kBlockColumn) +
                            " 1 0 " + Number(column.bandLow) + " " + Number(column.bandHigh) + " " +
                            Number(kUndefined));
  std::unique_ptr<platform::ReadFile> real64File = platform::ReadFile::Open(gFiles.real64);
  std::unique_ptr<platform::ReadFile> blockFile = platform::ReadFile::Open(gFiles.block);
  if (!real64File || !blockFile) return 1;
  std::vector<unsigned char> chunk(size_t{1024} * kBlockStride);
  // Without values through the exports the requests fail and their goals miss.
  auto request = [&](const vekhost::Reference& r) { return ready ? OneRequestCall(r) : -1.0; };
  std::map<std::string, benchsupport::Samples> s = benchsupport::InterleavedCalls(
      {
          {"fresh read", [&] { return FreshArrayReadCall(real64File.get()); }},
          {"real64", [&] { return request(gReal64); }},
          {"4096s", [&] { return ready ? SmallRequestsCall() : -1.0; }},
          {"int16", [&] { return request(gInt16); }},
          {"numpy", [&] { return numpyScaled.Once(); }},
          {"chunk reads", [&] { return ChunkReadsCall(blockFile.get(), &chunk); }},
          {"fill", [] { return FreshArrayFillCall(); }},
          {"column", [&] { return request(gColumn); }},
          {"numpy column", [&] { return numpyColumn.Once(); }},
      },
      kRounds);
  PrintGoals(s, peak);

  // The references go back before the driver object and the library.
  for (vekhost::Reference* r : {&gReal64, &gInt16, &gColumn, &matrix}) *r = vekhost::Reference();
  if (gClient != nullptr) gClient->Delete();
  return 0;
}
