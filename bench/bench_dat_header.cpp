// Parsing DAT headers of 10,000 and 20,000 channel blocks: reading a header is one read of the
// file and one pass over its lines, so twice the blocks may take at most 2.2 times as long.
//
// Usage: bench_dat_header --work=DIR [benchmark options]; the header and data files are made
// in DIR.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "datfile/exception.h"
#include "datfile/matrix.h"
#include "platform/platform.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

namespace {

std::string g_work = ".";
std::map<int, std::string> g_headers;  // blocks -> header path

// Half implicit channels, half CHANNEL channels over a few data files that exist, with the
// keys a real header carries.
std::string MakeHeader(int blocks) {
  const std::string dir = g_work + platform::kSeparator + "dat_header_" + std::to_string(blocks);
  std::filesystem::create_directories(dir);
  const int kFiles = 8;
  for (int f = 0; f < kFiles; ++f) {
    testsupport::WriteDataFile(
        dir + platform::kSeparator + "d" + std::to_string(f) + ".r64",
        testsupport::ChannelBytes(ZelFile::kReal64, 1000, [](int64_t i) { return i * 0.5; }));
  }
  testsupport::DatHeader h;
  h.Global(1, "WIN").Global(101, "benchmark").Global(103, "bench").Global(111, "-9999");
  for (int i = 0; i < 10; ++i) h.Global(102, "comment line " + std::to_string(i));
  for (int b = 0; b < blocks; ++b) {
    testsupport::DatChannelBlock block;
    if (b % 2 == 0) {
      block = testsupport::DatImplicitChannel("t" + std::to_string(b), 1000, 0.0, 0.001);
    } else {
      block = testsupport::DatExplicitChannel({"c" + std::to_string(b), ZelFile::kReal64,
                                               "d" + std::to_string(b % kFiles) + ".r64", 1000});
      block.Key(202, "m/s").Key(250, "-12.5").Key(251, "12.5").Key(254, "NOVALUE");
    }
    block.Key(201, "channel number " + std::to_string(b)).Key(253, "not calculated");
    h.Channel(block);
  }
  return h.Write(dir + platform::kSeparator + "m.dat");
}

void BM_ParseHeader(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  const std::string& path = g_headers[blocks];
  for (auto _ : state) {
    ZelFile::TOZELMatrix m(path, true, ZelFile::kDefaultUndefined, true);
    try {
      m.Read();
    } catch (const ZelFile::Exception& e) {
      state.SkipWithError(e.message.c_str());
      break;
    }
    if (m.GetChannelCount() != blocks) {
      state.SkipWithError("wrong channel count");
      break;
    }
    benchmark::DoNotOptimize(m.GetChannelCount());
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
// Repetitions of the two sizes run interleaved, and the ratio is taken repetition by
// repetition, so a noisy neighbour on the machine weighs on both sizes alike.
BENCHMARK(BM_ParseHeader)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(7);

// Keeps the time per iteration of every repetition of each size beside the console output.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      seconds[r.run_name.args].push_back(t);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, benchsupport::Samples> seconds;  // by the size argument
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--work=", 7) == 0) {
      g_work = argv[i] + 7;
    } else {
      args.push_back(argv[i]);
    }
  }
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  std::filesystem::create_directories(g_work);
  for (int blocks : {10000, 20000}) g_headers[blocks] = MakeHeader(blocks);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  benchsupport::Goal("dat_header_20k_vs_10k",
                     benchsupport::Ratios(recorder.seconds["20000"], recorder.seconds["10000"]),
                     "<=", 2.2);
  return 0;
}
