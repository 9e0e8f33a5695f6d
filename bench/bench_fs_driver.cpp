// What a host gets from the file-system driver, through the loaded library. Prints two goals:
//   goal fs_files_size_modified_vs_find: <ours / find> (target <=3) <met|missed>
//     "files" of a folder of 10,000 ".dat" files in one request, then "size" and "modified" of
//     each, against the system's find program reading the same sizes and times;
//   goal fs_register_2m_vs_1m: <time of 2,000,000 / time of 1,000,000> (target <=2.2) <met|missed>
//     registering nodes in the instance store stays near linear;
//   goal fs_files_100k_vs_10k: <(ours 100k / 10k) / (find's 100k / 10k)> (target <=1.05)
//     the "files" of 100,000 files against 10,000, beside find's ratio on the same folders.
//
// Arguments: --work=DIR names a folder where the data folder may be made (once; reused when
// present); every other argument goes to the benchmark library.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/host_bench.h"
#include "fstree/instance_store.h"
#include "host/client.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kRepetitions = 7;

std::string g_folder;
std::string g_bin;

bool PrepareFolder(const std::string& work) {
  g_folder = benchsupport::SmallFilesFolder(work, "fsdriver_files_10000", kFiles);
  return !g_folder.empty();
}

double SecondsOf(const std::chrono::steady_clock::duration& d) {
  return std::chrono::duration<double>(d).count();
}

// One host session: a new driver with the folder as its root, the files in one request, then
// the size and the modification time of each. Answers the seconds, or -1 on a wrong answer.
double HostSeconds(vekhost::Client& client) {
  if (!client.Create().ok() || !client.SetParameter(g_folder).ok()) return -1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<vekhost::Reference> roots;
  client.GetInstances("rootdir", 0, 1, &roots);
  vekhost::Values files;
  bool right = roots.size() == 1 && client.GetValues(roots[0], "files", 1, kFiles, &files).ok() &&
               files.references.size() == kFiles;
  int64_t sum = 0;
  if (right) {
    vekhost::Values v;
    for (const vekhost::Reference& f : files.references) {
      client.GetValues(f, "size", 1, 1, &v);
      sum += v.integers.empty() ? 0 : v.integers[0];
      client.GetValues(f, "modified", 1, 1, &v);
      sum += v.dates.empty() ? 0 : static_cast<int64_t>(v.dates[0].seconds);
    }
  }
  files = vekhost::Values{};
  roots.clear();
  const double seconds = SecondsOf(std::chrono::steady_clock::now() - start);
  benchmark::DoNotOptimize(sum);
  client.Delete();
  return right ? seconds : -1;
}

// One "files" request of a new driver whose root is folder: the seconds, or -1 when it did not
// list count files.
double FilesSeconds(vekhost::Client& client, const std::string& folder, int count) {
  if (!client.Create().ok() || !client.SetParameter(folder).ok()) return -1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<vekhost::Reference> roots;
  client.GetInstances("rootdir", 0, 1, &roots);
  vekhost::Values files;
  const bool right = roots.size() == 1 &&
                     client.GetValues(roots[0], "files", 1, count, &files).ok() &&
                     files.references.size() == static_cast<size_t>(count);
  files = vekhost::Values{};
  roots.clear();
  const double seconds = SecondsOf(std::chrono::steady_clock::now() - start);
  client.Delete();
  return right ? seconds : -1;
}

double FindSeconds() {
  static const std::string command =
      "find '" + g_folder + "' -maxdepth 1 -iname '*.dat' -printf '%s %T@\\n' >/dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = SecondsOf(std::chrono::steady_clock::now() - start);
  return rc == 0 ? seconds : -1.0;
}

// Registers n distinct file nodes in a new store.
double RegisterSeconds(int n) {
  auto store = std::make_unique<ToOrvInstanceStore>();
  std::string folder = "/data/run/";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    auto node = std::make_unique<ToOrvNode>();
    node->name = benchsupport::SmallFileName(i);
    node->entity = "file";
    node->fullPath = folder + node->name;
    node->parentId = 1;
    benchmark::DoNotOptimize(store->Register(std::move(node)));
  }
  const double seconds = SecondsOf(std::chrono::steady_clock::now() - start);
  store.reset();
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::unique_ptr<vekhost::Client> g_client;

void BM_HostFilesSizeModified(benchmark::State& state) {
  for (auto _ : state) {
    const double seconds = HostSeconds(*g_client);
    if (seconds < 0) state.SkipWithError("the driver did not answer every file");
    state.SetIterationTime(std::max(seconds, 0.0));
  }
}
BENCHMARK(BM_HostFilesSizeModified)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Register(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(RegisterSeconds(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Register)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void Goal(const char* name, const benchsupport::Samples& ratios, double target) {
  benchsupport::Goal(name, ratios, "<=", target);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  const std::string work = benchsupport::WorkFolder(argc, argv, &rest);
  g_bin = std::filesystem::absolute(std::filesystem::path(argv[0])).parent_path().string();
  std::string error;
  g_client = vekhost::Client::Open(g_bin, &error);
  if (!PrepareFolder(work) || !g_client || !g_client->Init(0).ok()) {
    std::printf("cannot prepare the run: %s\n", error.c_str());
    Goal("fs_files_size_modified_vs_find", {}, 3);
    Goal("fs_register_2m_vs_1m", {}, 2.2);
    return 1;
  }

  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Medians of alternating runs, after one warm-up of each.
  HostSeconds(*g_client);
  FindSeconds();
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int i = 0; i < kRepetitions; ++i) {
    ours.push_back(HostSeconds(*g_client));
    theirs.push_back(FindSeconds());
  }
  const double find = Median(theirs);
  const double host = Median(ours);
  std::printf("host %.1f ms, find %.1f ms\n", host * 1e3, find * 1e3);
  Goal("fs_files_size_modified_vs_find", benchsupport::Ratios(ours, theirs), 3);

  std::vector<double> one;
  std::vector<double> two;
  for (int i = 0; i < 5; ++i) {
    one.push_back(RegisterSeconds(1000000));
    two.push_back(RegisterSeconds(2000000));
  }
  std::printf("register 1,000,000: %.0f ms, 2,000,000: %.0f ms\n", Median(one) * 1e3,
              Median(two) * 1e3);
  Goal("fs_register_2m_vs_1m", benchsupport::Ratios(two, one), 2.2);

  // Scaling of the "files" relation: 100,000 files against 10,000, judged against find's own
  // ratio on the same two folders in the same rounds, since what grows past 10,000 entries is
  // the kernel's work per entry, which both pay. find reads the size and time of every entry,
  // as the relation does; its start (find on an empty folder, in the same round) is taken off
  // both of its times, so that its ratio is that of its work per entry. Alternating, after one
  // request of each.
  const std::string large = benchsupport::SmallFilesFolder(work, "fsdriver_files_100000", 100000);
  const std::string empty = (std::filesystem::path(work) / "fsdriver_files_0").string();
  std::error_code made;
  std::filesystem::create_directories(empty, made);
  auto findOnce = [](const std::string& folder) {
    return hostbench::TimeChild(
        {"/usr/bin/find", folder, "-maxdepth", "1", "-iname", "*.dat", "-printf", "%s %T@\\n"});
  };
  benchsupport::Samples ten, hundred, findTen, findHundred, findStart;
  if (!large.empty()) {
    FilesSeconds(*g_client, g_folder, kFiles);
    FilesSeconds(*g_client, large, 100000);
    findOnce(g_folder);
    findOnce(large);
    for (int i = 0; i < 7; ++i) {
      ten.push_back(FilesSeconds(*g_client, g_folder, kFiles));
      hundred.push_back(FilesSeconds(*g_client, large, 100000));
      findStart.push_back(findOnce(empty));
      findTen.push_back(findOnce(g_folder));
      findHundred.push_back(findOnce(large));
    }
    std::printf(
        "files of 10,000: %.1f ms, of 100,000: %.1f ms; find %.1f ms and %.1f ms, its "
        "start %.1f ms (medians)\n",
        Median(ten) * 1e3, Median(hundred) * 1e3, Median(findTen) * 1e3, Median(findHundred) * 1e3,
        Median(findStart) * 1e3);
  }
  const benchsupport::Samples driverRatios = benchsupport::Ratios(hundred, ten);
  benchsupport::Samples finds;
  for (size_t i = 0; i < findTen.size(); ++i)
    finds.push_back(benchsupport::Ratio(findHundred[i] - findStart[i], findTen[i] - findStart[i]));
  char note[128];
  std::snprintf(note, sizeof note, "driver %.2f, find %.2f (100k / 10k, medians)",
                Median(driverRatios.empty() ? benchsupport::Samples{-1} : driverRatios),
                Median(finds.empty() ? benchsupport::Samples{-1} : finds));
  benchsupport::Goal("fs_files_100k_vs_10k", benchsupport::Ratios(driverRatios, finds), "<=", 1.05,
                     note);
  g_client.reset();
  return 0;
}
