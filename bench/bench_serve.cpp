// The goals of the viewer `vekorv serve`, each against one reading of the same channel through
// the driver's exports, measured in the same run:
// - the first envelope of a 10,000,000-value channel for a 1,000-pixel panel (the viewer opens
//   its session, finds the channel by its key, reads it once into its pyramid and answers),
//   within 1.5 times that reading;
// - every later zoom or pan on that channel (deep zooms read their range, wide ones come from
//   the pyramid), each within a twentieth of it;
// - the statistics of a range of 100,000,000 values of a channel of that length, once its
//   pyramid exists (whole blocks from their sums, the ends read), within a twentieth of one
//   reading of that channel, run by run;
// - a search over the catalogue of 10,000 measurements (words in file names, titles and channel
//   names, and a date range), once the catalogue has been read, within 50 ms;
// - the resident size of the process after 36 whole-range envelopes in turn of three INT16
//   channels of 100,000,000 values with a cache of 40 MiB (each envelope on a thread of its
//   own, as the server's connections make them): every one builds a pyramid and drops another;
//   at most the cache and 64 MiB.
// They go through the viewer's request handling (target parsing, checks, the answer's JSON)
// without sockets; the reading loads the library and walks to the channel as a host does.
//
//   bench_serve --work=DIR [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/int16_measurement.h"
#include "host/client.h"
#include "host/services.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"
#include "tools/vekorv/serve/route.h"
#include "tools/vekorv/serve/viewer.h"
#include "tools/vekorv/core/session.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kCount = 10'000'000;
constexpr int kZooms = 40;
constexpr int64_t kStatsCount = 100'000'000;
constexpr int kCatalogSize = 10'000;

std::string gBin, gFolder, gKey;

// name.dat with a channel "Pressure" of count INT16 values over an implicit time (the data file
// is written once and kept for later runs).
bool WriteMeasurement(const std::string& folder, const std::string& name, int64_t count) {
  const std::string data = folder + "/" + name + ".i16";
  std::error_code ec;
  if (!fs::exists(data, ec) || fs::file_size(data, ec) != static_cast<uintmax_t>(count) * 2) {
    if (!testsupport::WriteDataFile(data, testsupport::ChannelBytes(0, count, [](int64_t i) {
          return std::floor(std::sin(i * 1e-5) * 20000 + (i * 7919) % 2000);
        })))
      return false;
  }
  testsupport::DatHeader h;
  h.firstLine = testsupport::DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, name);
  testsupport::DatFileChannel f;
  f.name = "Pressure";
  f.type = 0;
  f.dataFile = name + ".i16";
  f.length = count;
  h.Channel(testsupport::DatImplicitChannel("Time", count, 0, 1e-4).Key(202, "s"));
  h.Channel(testsupport::DatExplicitChannel(f).Key(240, "0").Key(241, "0.01").Key(202, "bar"));
  return !h.Write(folder + "/" + name + ".dat").empty();
}

// A folder of kCatalogSize dated measurements in 100 subfolders, each with an implicit time and
// two channels named after its number, made once (a marker file says it is complete).
std::string WriteCatalog(const std::string& work) {
  const fs::path folder = fs::path(work) / "serve_catalog";
  const fs::path ready = fs::path(work) / "serve_catalog.ready";
  std::error_code ec;
  if (fs::exists(ready, ec)) return folder.string();
  for (int i = 0; i < kCatalogSize; ++i) {
    const fs::path sub = folder / ("bench" + std::to_string(i / 100));
    fs::create_directories(sub, ec);
    char day[16];
    std::snprintf(day, sizeof day, "%02d.%02d.2026", i % 28 + 1, i / 28 % 12 + 1);
    testsupport::DatHeader h;
    h.firstLine = testsupport::DatFirstLine(110, true);
    h.Global(1, "WINDOWS").Global(101, "Run " + std::to_string(i) + " of the endurance test");
    h.Global(104, day).Global(105, "08:30:00").Global(110, "#dd.mm.yyyy hh:nn:ss");
    h.Channel(testsupport::DatImplicitChannel("Time", 1000, 0, 0.01).Key(202, "s"));
    h.Channel(testsupport::DatImplicitChannel("Speed " + std::to_string(i), 1000, 0, 1).Key(202, "1/min"));
    h.Channel(testsupport::DatImplicitChannel("Oil temperature", 1000, 20, 0.01).Key(202, "degC"));
    char name[32];
    std::snprintf(name, sizeof name, "run%05d.dat", i);
    if (h.Write((sub / name).string()).empty()) return std::string();
  }
  return std::ofstream(ready).good() ? folder.string() : std::string();
}

// Reads every value of a channel through the exports, in ranges of 65,536 values, from
// loading the library on; the sum of the first value of each range, or NaN on failure.
double ReadThroughExports(const std::string& key, int64_t count) {
  std::string error;
  std::unique_ptr<vekhost::Client> c = vekhost::Client::Open(gBin, &error);
  if (!c || !c->Init(0).ok() || !c->Create().ok() || !c->SetParameter(gFolder).ok() ||
      !c->Initialize().ok())
    return NAN;
  std::string tag;
  c->LoadModel(&tag, 1);
  vekhost::Reference channel;
  if (!c->GetInstanceByKey(key, &channel).ok() || !channel) return NAN;
  vekhost::Values col, seq;
  c->GetValues(channel, "local_columns", 1, 1, &col);
  if (col.references.empty()) return NAN;
  c->GetValues(col.references[0], "values", 1, 1, &seq);
  if (seq.references.empty()) return NAN;
  double sum = 0;
  if (!benchsupport::ReadInRanges(*c, seq.references[0], count, &sum)) return NAN;
  return sum;
}

double ReadThroughExports() { return ReadThroughExports(gKey, kCount); }

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

vekserve::HttpResponse Get(vekserve::Router& router, const std::string& target) {
  return router.Handle({"GET", target, "127.0.0.1:8765", ""});
}

std::string EnvelopeTarget(int64_t start, int64_t count, int width) {
  return "/api/envelope?key=" + vekserve::PercentEncode(gKey) + "&start=" + std::to_string(start) +
         "&count=" + std::to_string(count) + "&width=" + std::to_string(width);
}

void BM_ReadThroughExports(benchmark::State& state) {
  for (auto _ : state) {
    double sum = ReadThroughExports();
    if (std::isnan(sum)) state.SkipWithError("reading through the exports failed");
    benchmark::DoNotOptimize(sum);
  }
}

void BM_FirstEnvelope(benchmark::State& state) {
  for (auto _ : state) {
    auto viewer = std::make_unique<vekserve::Viewer>(gBin, gFolder, size_t{256} << 20);
    vekserve::Router router(vekserve::RouterOptions{"", "127.0.0.1", 8765}, viewer.get());
    vekserve::HttpResponse r = Get(router, EnvelopeTarget(0, kCount, 1000));
    if (r.status != 200 || r.body.find("\"pyramid\"") == std::string::npos)
      state.SkipWithError(("the first envelope failed: " + r.body.substr(0, 200)).c_str());
    state.PauseTiming();  // closing the session is not the answer's time
    viewer.reset();
    state.ResumeTiming();
  }
}

// Zooms in steps down to a few hundred values and pans on each level: kZooms requests.
std::vector<std::string> ZoomTargets() {
  std::vector<std::string> targets;
  int64_t span = kCount;
  int64_t centre = 3'141'592;
  for (int i = 0; i < kZooms; ++i) {
    if (i % 2 == 0) span = std::max<int64_t>(400, span / 3);
    else centre += span / 4;  // a pan by a quarter
    int64_t start = std::clamp<int64_t>(centre - span / 2, 0, kCount - span);
    targets.push_back(EnvelopeTarget(start, span, 1000));
  }
  return targets;
}

void BM_LaterZooms(benchmark::State& state) {
  vekserve::Viewer viewer(gBin, gFolder, size_t{256} << 20);
  vekserve::Router router(vekserve::RouterOptions{"", "127.0.0.1", 8765}, &viewer);
  Get(router, EnvelopeTarget(0, kCount, 1000));  // the first envelope builds the pyramid
  const std::vector<std::string> targets = ZoomTargets();
  for (auto _ : state) {
    for (const std::string& t : targets) {
      vekserve::HttpResponse r = Get(router, t);
      if (r.status != 200) state.SkipWithError(("a zoom failed: " + r.body.substr(0, 200)).c_str());
      benchmark::DoNotOptimize(r.body.data());
    }
  }
}

BENCHMARK(BM_ReadThroughExports)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_FirstEnvelope)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_LaterZooms)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

using benchsupport::Goal;

// Statistics of 100,000,000 values against one reading of the channel, run by run: three runs,
// each a reading and the best of five statistics answers of a range off the block boundaries.
int StatsGoal() {
  if (!WriteMeasurement(gFolder, "serve100m", kStatsCount)) {
    std::fprintf(stderr, "cannot write the 100,000,000-value measurement in %s\n", gFolder.c_str());
    return 1;
  }
  const std::string key = "ZELChannel 0 \"" + gFolder + "|serve100m.dat\" 2";
  const std::string target = "/api/stats?key=" + vekserve::PercentEncode(key) +
                             "&start=12345&count=" + std::to_string(kStatsCount - 20000);
  vekserve::Viewer viewer(gBin, gFolder, size_t{512} << 20);
  vekserve::Router router(vekserve::RouterOptions{"", "127.0.0.1", 8765}, &viewer);
  auto t0 = std::chrono::steady_clock::now();
  vekserve::HttpResponse first = Get(router, target);  // builds the pyramid
  const double build = Seconds(t0);
  if (first.status != 200 || first.body.find("\"pyramid\"") == std::string::npos) {
    std::fprintf(stderr, "the statistics failed: %s\n", first.body.substr(0, 300).c_str());
    return 1;
  }
  benchsupport::Samples ratios;
  double best = 1e30, bestRead = 1e30;
  for (int run = 0; run < 3; ++run) {
    t0 = std::chrono::steady_clock::now();
    if (std::isnan(ReadThroughExports(key, kStatsCount))) return 1;
    const double read = Seconds(t0);
    double stats = 1e30;
    for (int k = 0; k < 5; ++k) {
      t0 = std::chrono::steady_clock::now();
      vekserve::HttpResponse r = Get(router, target);
      stats = std::min(stats, Seconds(t0));
      if (r.status != 200) return 1;
      benchmark::DoNotOptimize(r.body.data());
    }
    ratios.push_back(100 * benchsupport::Ratio(stats, read));  // in percent: it is small
    best = std::min(best, stats);
    bestRead = std::min(bestRead, read);
  }
  std::printf("100000000 values: read through the exports %.4f s, the first statistics (with the "
              "pyramid) %.4f s, later statistics %.6f s\n",
              bestRead, build, best);
  Goal("serve_stats_100m_vs_read_percent", ratios, "<=", 100.0 / 20);
  return 0;
}

// Searches over 10,000 measurements once the catalogue has been read: three runs of a round of
// queries, each query's best of the round's repetitions; the slowest query counts per run.
int SearchGoal(const std::string& work) {
  const std::string folder = WriteCatalog(work);
  if (folder.empty()) {
    std::fprintf(stderr, "cannot write the catalogue's measurements in %s\n", work.c_str());
    return 1;
  }
  vekserve::Viewer viewer(gBin, folder, size_t{64} << 20);
  vekserve::Router router(vekserve::RouterOptions{"", "127.0.0.1", 8765}, &viewer);
  const std::vector<std::string> targets = {
      "/api/search?q=endurance",                       // every measurement (200 answered)
      "/api/search?q=run%2009876",                     // one title
      "/api/search?q=speed%20777",                     // a channel name
      "/api/search?q=oil&from=2026-03-01&to=2026-03-31",  // words and a month
      "/api/search?q=nothing%20like%20this",           // no hit: every record looked at
  };
  auto t0 = std::chrono::steady_clock::now();
  vekserve::HttpResponse first = Get(router, targets[0]);
  const double reading = Seconds(t0);
  if (first.status != 200 || first.body.find("run00000.dat") == std::string::npos) {
    std::fprintf(stderr, "the search failed: %s\n", first.body.substr(0, 300).c_str());
    return 1;
  }
  benchsupport::Samples runs;
  for (int run = 0; run < 3; ++run) {
    double slowest = 0;
    for (const std::string& t : targets) {
      double best = 1e30;
      for (int k = 0; k < 3; ++k) {
        t0 = std::chrono::steady_clock::now();
        vekserve::HttpResponse r = Get(router, t);
        best = std::min(best, Seconds(t0));
        if (r.status != 200) return 1;
      }
      slowest = std::max(slowest, best);
    }
    runs.push_back(slowest * 1000);
  }
  std::printf("%d measurements: the catalogue read on the first search in %.3f s\n", kCatalogSize,
              reading);
  Goal("serve_search_10k_measurements_ms", runs, "<=", 50);
  return 0;
}

// VmRSS of this process, in MiB.
double ResidentMiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  double kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atof(line + 6);
  std::fclose(f);
  return kb < 0 ? -1 : kb / 1024;
}

// The resident size after the envelope sequence, one run per element; -1 for a failed run.
benchsupport::Samples ResidentAfterEnvelopes(const std::string& work, int runs) {
  constexpr int64_t kLong = 100'000'000;
  const std::string folder = (fs::path(work) / "serve-memory").string();
  fs::create_directories(folder);
  benchsupport::Samples out;
  if (!benchsupport::WriteInt16Measurement(folder, "serve100m", 3, kLong)) return {-1};
  for (int run = 0; run < runs; ++run) {
    vekserve::Viewer viewer(gBin, folder, size_t{40} << 20);
    vekserve::Router router(vekserve::RouterOptions{"", "127.0.0.1", 8765}, &viewer);
    bool ok = true;
    for (int i = 0; i < 36 && ok; ++i) {
      std::string target = "/api/envelope?key=" +
                           vekserve::PercentEncode(vekserve::EncodeKey(
                               "ZELChannel 0 \"" + folder + "|serve100m.dat\" " +
                               std::to_string(i % 3 + 1))) +
                           "&width=1000";
      std::thread request([&] { ok = Get(router, target).status == 200; });
      request.join();
    }
    out.push_back(ok ? ResidentMiB() : -1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  vekserve::GiveBackFreedMemory();  // as vekorv serve does
  std::vector<char*> args;
  const std::string work = benchsupport::WorkFolder(argc, argv, &args);
  gFolder = (fs::path(work) / "serve").string();
  fs::create_directories(gFolder);
  gBin = fs::absolute(fs::path(argv[0])).parent_path().string();
  if (!WriteMeasurement(gFolder, "serve10m", kCount)) {
    std::fprintf(stderr, "cannot write the measurement in %s\n", gFolder.c_str());
    return 1;
  }
  gKey = "ZELChannel 0 \"" + gFolder + "|serve10m.dat\" 2";
  if (std::isnan(ReadThroughExports())) {  // also brings the data file into the page cache
    std::fprintf(stderr, "cannot read %s through the exports\n", gKey.c_str());
    return 1;
  }
  benchsupport::BestTimes reporter;
  benchsupport::RunInterleaved(args, &reporter);
  const double read = reporter.Of("BM_ReadThroughExports");
  const double first = reporter.Of("BM_FirstEnvelope");
  const double zooms = reporter.Of("BM_LaterZooms");
  const double zoom = zooms > 0 ? zooms / kZooms : -1;
  // Every zoom on its own, five runs of all of them: a run's figure is its slowest zoom, held
  // against the read of the same repetition round; the line gives their median, min and max.
  double slowest = -1;
  benchsupport::Samples slowestOfRun;
  {
    vekserve::Viewer viewer(gBin, gFolder, size_t{256} << 20);
    vekserve::Router router(vekserve::RouterOptions{"", "127.0.0.1", 8765}, &viewer);
    Get(router, EnvelopeTarget(0, kCount, 1000));
    const std::vector<std::string> targets = ZoomTargets();
    std::vector<double> best(targets.size(), 1e30);
    for (int run = 0; run < 5; ++run) {
      double worst = 0;
      for (size_t i = 0; i < targets.size(); ++i) {
        auto t0 = std::chrono::steady_clock::now();
        vekserve::HttpResponse r = Get(router, targets[i]);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r.status != 200) {
          std::fprintf(stderr, "a zoom failed: %s\n", r.body.c_str());
          return 1;
        }
        best[i] = std::min(best[i], t);
        worst = std::max(worst, t);
      }
      slowestOfRun.push_back(worst);
    }
    for (double t : best) slowest = std::max(slowest, t);
  }
  std::printf("10000000 values: read through the exports %.4f s, first envelope %.4f s, "
              "later zoom or pan %.6f s on average, %.6f s the slowest (%d of them)\n",
              read, first, zoom, slowest, kZooms);
  // Run by run: each first envelope against the read of the same repetition round.
  Goal("serve_first_envelope_10m_vs_read_ratio",
       benchsupport::Ratios(reporter.Runs("BM_FirstEnvelope"),
                            reporter.Runs("BM_ReadThroughExports")),
       "<=", 1.5);
  Goal("serve_later_zoom_vs_read_ratio",
       benchsupport::Ratios(slowestOfRun, reporter.Runs("BM_ReadThroughExports")), "<=", 1.0 / 20);
  Goal("serve_resident_mib_after_100m_envelopes_cache_40", ResidentAfterEnvelopes(work, 3), "<=",
       40 + 64);
  return StatsGoal() | SearchGoal(work);
}
