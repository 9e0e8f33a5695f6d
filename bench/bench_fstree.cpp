// Walking a folder of 10,000 ".dat" files with the path object, against the system's find
// program reading the same sizes and times. Prints one goal line:
//   goal dir_walk_vs_find: <our time / find's time> (target <=2) <met|missed>
//
// Arguments: --work=DIR names a folder where the data folder may be made (once; it is reused
// when present); every other argument goes to the benchmark library.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "fstree/file_find.h"
#include "platform/platform.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kRepetitions = 9;

std::string g_folder;

// The data folder below work, made when it is not complete yet.
bool PrepareFolder(const std::string& work) {
  g_folder = benchsupport::SmallFilesFolder(work, "fstree_walk_10000", kFiles);
  return !g_folder.empty();
}

// One walk of the folder for "*.dat", reading what a listing of files reads.
int64_t WalkOnce() {
  int64_t sum = 0;
  int count = 0;
  ToFileFind find;
  for (bool more = find.Start(g_folder, "*.dat"); more; more = find.Next()) {
    sum += find.Size();
    sum += find.Modified();
    ++count;
  }
  benchmark::DoNotOptimize(sum);
  return count;
}

std::string FindCommand() {
  return "find '" + g_folder + "' -maxdepth 1 -iname '*.dat' -printf '%s %T@\\n' >/dev/null";
}

double SecondsOf(const std::chrono::steady_clock::duration& d) {
  return std::chrono::duration<double>(d).count();
}

double WalkSeconds() {
  const auto start = std::chrono::steady_clock::now();
  WalkOnce();
  return SecondsOf(std::chrono::steady_clock::now() - start);
}

double FindSeconds() {
  static const std::string command = FindCommand();
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = SecondsOf(std::chrono::steady_clock::now() - start);
  return rc == 0 ? seconds : -1.0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_DirWalk(benchmark::State& state) {
  for (auto _ : state) {
    if (WalkOnce() != kFiles) state.SkipWithError("the walk did not see every file");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_DirWalk)->Unit(benchmark::kMillisecond);

void BM_FindProgram(benchmark::State& state) {
  for (auto _ : state) {
    const double seconds = FindSeconds();
    if (seconds < 0) state.SkipWithError("find failed");
    state.SetIterationTime(std::max(seconds, 0.0));
  }
}
BENCHMARK(BM_FindProgram)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  const std::string work = benchsupport::WorkFolder(argc, argv, &rest);
  if (!PrepareFolder(work)) {
    std::printf("cannot make the data folder below %s\n", work.c_str());
    benchsupport::Goal("dir_walk_vs_find", benchsupport::Samples{}, "<=", 2);
    return 1;
  }

  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The goal: medians of alternating runs, after one warm-up of each so that both see the
  // folder in the cache.
  WalkSeconds();
  FindSeconds();
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int i = 0; i < kRepetitions; ++i) {
    ours.push_back(WalkSeconds());
    theirs.push_back(FindSeconds());
  }
  const double find = Median(theirs);
  const double walk = Median(ours);
  std::printf("walk %.3f ms, find %.3f ms (medians of %d)\n", walk * 1e3, find * 1e3, kRepetitions);
  benchsupport::Goal("dir_walk_vs_find", benchsupport::Ratios(ours, theirs), "<=", 2);
  return 0;
}
