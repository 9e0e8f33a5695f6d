// Making and resolving the persistent keys of every channel of one measurement, through the
// loaded library, for 1,000 and for 2,000 channels. Prints one goal line:
//   goal keys_2000_vs_1000: <time for 2,000 / time for 1,000> (target <=2.2) <met|missed>
//
// Arguments: --work=DIR names a folder where the measurements may be made (once; they are
// reused when present); every other argument goes to the benchmark library.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/client.h"
#include "tests/support/dat_header_writer.h"

namespace {

namespace fs = std::filesystem;
using vekhost::Client;
using vekhost::Reference;
using vekhost::Values;

constexpr int kRepetitions = 7;

std::string g_bin;
std::string g_work;

// A folder holding run.dat with n implicit channels.
std::string MeasurementFolder(int n) {
  const fs::path folder = fs::path(g_work) / ("keys_" + std::to_string(n));
  const fs::path header = folder / "run.dat";
  std::error_code ec;
  if (fs::exists(header, ec)) return folder.string();
  fs::create_directories(folder, ec);
  testsupport::DatHeader h;
  h.Global(1, "WIN").Global(101, "keys");
  for (int i = 0; i < n; ++i)
    h.Channel(testsupport::DatImplicitChannel("channel " + std::to_string(i), 100, i, 0.5));
  if (h.Write(header.string()).empty()) return "";
  return folder.string();
}

// A driver with one root and the channels of its measurement.
struct Session {
  std::unique_ptr<Client> client;
  std::vector<Reference> channels;

  explicit Session(int n) {
    std::string error;
    client = Client::Open(g_bin, &error);
    if (!client) {
      std::printf("cannot load the driver: %s\n", error.c_str());
      return;
    }
    client->Init(0);
    client->Create();
    client->SetParameter(MeasurementFolder(n));
    client->Initialize();
    std::vector<Reference> roots;
    client->GetInstances("rootdir", 0, 1, &roots);
    if (roots.empty()) return;
    Values files;
    client->GetValues(roots[0], "files", 1, 1, &files);
    if (files.references.empty()) return;
    Values matrix;
    client->GetValues(files.references[0], "measurements", 1, 1, &matrix);
    if (matrix.references.empty()) return;
    Values channelList;
    client->GetValues(matrix.references[0], "measurement_quantities", 1, n, &channelList);
    channels = std::move(channelList.references);
  }
  ~Session() {
    channels.clear();
    if (client) client->Delete();
  }

  // Makes the key of every channel and resolves it; the number that came back as the channel
  // it was made of.
  size_t RoundTrip() {
    size_t same = 0;
    for (const Reference& channel : channels) {
      std::string key;
      client->GetPersistentKey(channel, &key);
      Reference found;
      client->GetInstanceByKey(key, &found);
      if (found && found.id() == channel.id()) ++same;
    }
    return same;
  }
};

std::map<int, std::unique_ptr<Session>>& Sessions() {
  static std::map<int, std::unique_ptr<Session>> sessions;
  return sessions;
}

Session& SessionOf(int n) {
  std::unique_ptr<Session>& s = Sessions()[n];
  if (!s) s = std::make_unique<Session>(n);
  return *s;
}

void BM_KeysOfAllChannels(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Session& session = SessionOf(n);
  if (session.channels.size() != static_cast<size_t>(n)) {
    state.SkipWithError("the measurement did not list every channel");
    return;
  }
  for (auto _ : state) {
    if (session.RoundTrip() != static_cast<size_t>(n)) state.SkipWithError("a key did not resolve");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_KeysOfAllChannels)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

double Seconds(Session& session) {
  const auto start = std::chrono::steady_clock::now();
  session.RoundTrip();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  g_work = benchsupport::WorkFolder(argc, argv, &rest);
  g_bin = fs::absolute(fs::path(argv[0])).parent_path().string();
  Session& small = SessionOf(1000);
  Session& large = SessionOf(2000);
  if (small.channels.size() != 1000 || large.channels.size() != 2000) {
    std::printf("the measurements did not list their channels (%zu, %zu)\n", small.channels.size(),
                large.channels.size());
    benchsupport::Goal("keys_2000_vs_1000", benchsupport::Samples{}, "<=", 2.2);
    return 1;
  }

  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The goal: interleaved runs of each size, after one warm-up of each, the ratio taken run by
  // run.
  Seconds(small);
  Seconds(large);
  benchsupport::Samples s1000, s2000;
  for (int i = 0; i < kRepetitions; ++i) {
    s1000.push_back(Seconds(small));
    s2000.push_back(Seconds(large));
  }
  std::printf("1000 channels %.3f ms, 2000 channels %.3f ms (medians of %d)\n",
              benchsupport::Median(s1000) * 1e3, benchsupport::Median(s2000) * 1e3, kRepetitions);
  benchsupport::Goal("keys_2000_vs_1000", benchsupport::Ratios(s2000, s1000), "<=", 2.2);
  Sessions().clear();
  return 0;
}
