// Opening a measurement of 36,000 channel blocks as a host does: a new driver object with the
// header's folder as its root, the "files" of that root, the "measurements" of the DAT file, and
// the count and the list of its "measurement_quantities", all through the loaded library's
// exports; against parsing the same header with the reader alone plus the host's own making and
// giving back of the channel references. The parse in turn is held against a line count of
// the same bytes in this process (one read of the file, then memchr over it), the least any
// header reader must do; `wc -l`, which starts a process, is shown beside it.
//
//   bench_host_open --work=DIR [benchmark flags]
//
// The header and its data files are made once in DIR/host_open_36000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

constexpr int kBlocks = 36000;
constexpr int kDataFiles = 8;
constexpr int kChildRuns = 15;

std::string gFolder;
std::string gHeader;
vekhost::Client* gClient = nullptr;

// A letter and a number: "t12".
std::string Named(char letter, int number) {
  std::string name(1, letter);
  return name.append(std::to_string(number));
}

// Half implicit channels, half CHANNEL channels over a few data files, with the keys a real
// header carries (as in the reader's own header benchmark), in work/host_open_BLOCKS/m.dat.
// Sets *folder; the header's path, or "" when it cannot be written.
std::string WriteHeader(const std::string& work, int blocks, std::string* folder) {
  *folder = (std::filesystem::path(work) / ("host_open_" + std::to_string(blocks))).string();
  std::filesystem::create_directories(*folder);
  for (int f = 0; f < kDataFiles; ++f) {
    if (!testsupport::WriteDataFile(
            *folder + platform::kSeparator + Named('d', f) + ".r64",
            testsupport::ChannelBytes(ZelFile::kReal64, 1000, [](int64_t i) { return i * 0.5; })))
      return std::string();
  }
  testsupport::DatHeader h;
  h.Global(1, "WIN").Global(101, "benchmark").Global(103, "bench").Global(111, "-9999");
  for (int i = 0; i < 10; ++i) h.Global(102, "comment line " + std::to_string(i));
  for (int b = 0; b < blocks; ++b) {
    testsupport::DatChannelBlock block;
    if (b % 2 == 0) {
      block = testsupport::DatImplicitChannel(Named('t', b), 1000, 0.0, 0.001);
    } else {
      block = testsupport::DatExplicitChannel(
          {Named('c', b), ZelFile::kReal64, Named('d', b % kDataFiles) + ".r64", 1000});
      block.Key(202, "m/s").Key(250, "-12.5").Key(251, "12.5").Key(254, "NOVALUE");
    }
    block.Key(201, "channel number " + std::to_string(b)).Key(253, "not calculated");
    h.Channel(block);
  }
  return h.Write(*folder + platform::kSeparator + "m.dat");
}

bool MakeHeader(const std::string& work) {
  gHeader = WriteHeader(work, kBlocks, &gFolder);
  return !gHeader.empty();
}

// The number of channels read, or -1 with *error set.
int ParseHeader(std::string* error) {
  ZelFile::TOZELMatrix m(gHeader, true, ZelFile::kDefaultUndefined, true);
  try {
    m.Read();
  } catch (const ZelFile::Exception& e) {
    *error = e.message;
    return -1;
  }
  return m.GetChannelCount();
}

// The number of channel references a host gets, or -1 with *error set. The driver object is
// made for this one opening and deleted at its end, with every reference given back.
int OpenMeasurementIn(const std::string& folder, std::string* error) {
  if (!hostbench::Session::Start(*gClient, folder, error)) return -1;
  int got = -1;
  {
    vekhost::Reference matrix = hostbench::Session::Measurement(*gClient, "m.dat", error);
    int32_t count = 0;
    if (matrix && gClient->CountValues(matrix, "measurement_quantities", &count).ok()) {
      vekhost::Values channels;
      vekhost::Result r = gClient->GetValues(matrix, "measurement_quantities", 1, count, &channels);
      if (r.ok()) got = static_cast<int>(channels.references.size());
      if (got != count) *error = "listed " + std::to_string(got) + " of " + std::to_string(count);
      if (got != count) got = -1;
    } else if (matrix) {
      *error = "the channels could not be counted";
    }
  }
  gClient->Delete();
  return got;
}

int OpenMeasurement(std::string* error) { return OpenMeasurementIn(gFolder, error); }

void BM_HeaderParse(benchmark::State& state) {
  std::string error;
  for (auto _ : state) {
    if (ParseHeader(&error) != kBlocks) {
      state.SkipWithError(error.empty() ? "wrong channel count" : error.c_str());
      break;
    }
  }
}

void BM_OpenMeasurement(benchmark::State& state) {
  std::string error;
  for (auto _ : state) {
    if (OpenMeasurement(&error) != kBlocks) {
      state.SkipWithError(error.empty() ? "wrong channel count" : error.c_str());
      break;
    }
  }
}

// The host's own share of an opening: making and deleting one reference per channel with its
// services, as the listing of the channels makes them and the host gives them back.
void BM_HostReferences(benchmark::State& state) {
  std::vector<std::string> names;
  for (int b = 0; b < kBlocks; ++b) names.push_back(Named(b % 2 == 0 ? 't' : 'c', b));
  std::vector<ToInstExIdDa*> made(kBlocks);
  for (auto _ : state) {
    vekhost::Status status;
    for (int b = 0; b < kBlocks; ++b)
      made[b] = CreateToInstExIdDa(names[b].c_str(), 1000 + b, "ZELChannel", status.get());
    for (ToInstExIdDa* r : made) DeleteToInstExIdDa(r);
  }
}

// The least work a header reader can do: one read of the whole file, then its lines counted.
void BM_LineCount(benchmark::State& state) {
  int64_t lines = 0;
  for (auto _ : state) {
    std::unique_ptr<platform::ReadFile> f = platform::ReadFile::Open(gHeader);
    const int64_t size = f ? f->Size() : -1;
    std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    if (size < 0 || f->ReadAt(0, bytes.data(), size) != size) {
      state.SkipWithError("the header does not read");
      break;
    }
    lines = 0;
    for (const char* p = bytes.data(); (p = static_cast<const char*>(std::memchr(
                                            p, '\n', bytes.data() + bytes.size() - p))) != nullptr;
         ++p)
      ++lines;
    benchmark::DoNotOptimize(lines);
  }
}

BENCHMARK(BM_LineCount)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(7);
BENCHMARK(BM_HeaderParse)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(7);
BENCHMARK(BM_HostReferences)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_OpenMeasurement)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(7);

// Seconds of one opening of the measurement in folder with its channel listing, or -1 when it
// did not list expected channels.
double OpeningSeconds(const std::string& folder, int expected) {
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const int got = OpenMeasurementIn(folder, &error);
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return got == expected ? s : -1;
}

// The best of several runs of a child process, or -1.
double BestChild(const std::vector<std::string>& argv) {
  double best = -1;
  for (int i = 0; i < kChildRuns; ++i) {
    const double t = hostbench::TimeChild(argv);
    if (t > 0 && (best < 0 || t < best)) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  const std::string work = hostbench::TakeWorkFolder(argc, argv, &args);
  if (!MakeHeader(work)) {
    std::fprintf(stderr, "cannot make the header in %s\n", work.c_str());
    return 1;
  }
  std::string problem;
  gClient = hostbench::Session::Library(&problem);
  const bool ready = gClient != nullptr && OpenMeasurement(&problem) == kBlocks;
  if (!ready)
    std::printf("note: the measurement does not open through the exports: %s\n", problem.c_str());

  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  hostbench::BestTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();

  const double wc = BestChild({"/usr/bin/wc", "-l", gHeader});
  const double spawn = BestChild({"/bin/true"});
  const benchsupport::Samples parse = times.Runs("BM_HeaderParse");
  const benchsupport::Samples open = ready ? times.Runs("BM_OpenMeasurement") : benchsupport::Samples{-1};
  const benchsupport::Samples references = times.Runs("BM_HostReferences");
  const benchsupport::Samples lines = times.Runs("BM_LineCount");
  std::error_code ec;
  std::printf(
      "seconds (medians): header parse %.6f, opening through the exports %.6f, the host's "
      "references %.6f, read and line count %.6f; wc -l %.6f (best of %d), of it starting a "
      "process %.6f; header %.1f MB\n",
      times.Of("BM_HeaderParse"), ready ? times.Of("BM_OpenMeasurement") : -1.0,
      times.Of("BM_HostReferences"), times.Of("BM_LineCount"), wc, kChildRuns, spawn,
      static_cast<double>(std::filesystem::file_size(gHeader, ec)) / 1e6);
  // The opening's floor: the header parse and the host's own references, run by run.
  const benchsupport::Samples floor =
      benchsupport::Pairwise(parse, references, [](double a, double b) { return a + b; });
  hostbench::Goal("host_open_36k_channels_vs_header_parse", benchsupport::Ratios(open, floor),
                  "<=", 1.3);
  hostbench::Goal("header_parse_36k_vs_line_count", benchsupport::Ratios(parse, lines), "<=", 10);

  // Scaling: opening and listing 100,000 channels against 10,000, alternating, after one
  // opening of each.
  std::string small, large;
  const bool made = !WriteHeader(work, 10000, &small).empty() &&
                    !WriteHeader(work, 100000, &large).empty();
  benchsupport::Samples ten, hundred;
  if (made && ready) {
    OpeningSeconds(small, 10000);
    OpeningSeconds(large, 100000);
    for (int run = 0; run < 3; ++run) {
      ten.push_back(OpeningSeconds(small, 10000));
      hundred.push_back(OpeningSeconds(large, 100000));
    }
    std::printf("seconds (medians): opening 10,000 channels %.6f, 100,000 channels %.6f\n",
                benchsupport::Median(ten), benchsupport::Median(hundred));
  }
  hostbench::Goal("host_open_100k_vs_10k_channels", benchsupport::Ratios(hundred, ten), "<=", 11);
  return 0;
}
