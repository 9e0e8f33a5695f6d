// What a host gets from the file-system driver, through the loaded library. Prints two goals:
//   goal fs_files_size_modified_vs_find: <ours / find> (target <=3) <met|missed>
//     "files" of a folder of 10,000 ".dat" files in one request, then "size" and "modified" of
//     each, against the system's find program reading the same sizes and times;
//   goal fs_register_2m_vs_1m: <time of 2,000,000 / time of 1,000,000> (target <=2.2) <met|missed>
//     registering nodes in the instance store stays near linear.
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

#include "fstree/instance_store.h"
#include "host/client.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kRepetitions = 7;

std::string g_folder;
std::string g_bin;

std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "m%05d.dat", i);
  return name;
}

bool PrepareFolder(const std::string& work) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(work) / "fsdriver_files_10000";
  const fs::path ready = fs::path(work) / "fsdriver_files_10000.ready";
  g_folder = folder.string();
  std::error_code ec;
  if (fs::exists(ready, ec)) return true;
  fs::create_directories(folder, ec);
  if (ec) return false;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream out(folder / FileName(i), std::ios::binary);
    out << "title: " << i << "\n";
    if (!out) return false;
  }
  return std::ofstream(ready).good();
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
    node->name = FileName(i);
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

void Goal(const char* name, double ratio, double target) {
  std::printf("goal %s: %.2f (target <=%g) %s\n", name, ratio, target,
              ratio == ratio && ratio <= target ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 0 && arg.rfind("--work=", 0) == 0)
      work = arg.substr(7);
    else
      rest.push_back(argv[i]);
  }
  if (work.empty()) work = (std::filesystem::temp_directory_path() / "vekorv-bench").string();
  g_bin = std::filesystem::absolute(std::filesystem::path(argv[0])).parent_path().string();
  std::string error;
  g_client = vekhost::Client::Open(g_bin, &error);
  if (!PrepareFolder(work) || !g_client || !g_client->Init(0).ok()) {
    std::printf("cannot prepare the run: %s\n", error.c_str());
    Goal("fs_files_size_modified_vs_find", 0.0 / 0.0, 3);
    Goal("fs_register_2m_vs_1m", 0.0 / 0.0, 2.2);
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
  Goal("fs_files_size_modified_vs_find", (find > 0 && host >= 0) ? host / find : 0.0 / 0.0, 3);

  std::vector<double> one;
  std::vector<double> two;
  for (int i = 0; i < 3; ++i) {
    one.push_back(RegisterSeconds(1000000));
    two.push_back(RegisterSeconds(2000000));
  }
  std::printf("register 1,000,000: %.0f ms, 2,000,000: %.0f ms\n", Median(one) * 1e3,
              Median(two) * 1e3);
  Goal("fs_register_2m_vs_1m", Median(two) / Median(one), 2.2);
  g_client.reset();
  return 0;
}
