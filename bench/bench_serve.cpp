// The goals of the viewer `vekorv serve`, each against one reading of the same channel through
// the driver's exports, measured in the same run:
// - the first envelope of a 10,000,000-value channel for a 1,000-pixel panel (the viewer opens
//   its session, finds the channel by its key, reads it once into its pyramid and answers),
//   within 1.5 times that reading;
// - every later zoom or pan on that channel (deep zooms read their range, wide ones come from
//   the pyramid), each within a twentieth of it.
// Both go through the viewer's request handling (target parsing, checks, the answer's JSON)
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
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/int16_measurement.h"
#include "host/client.h"
#include "host/services.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"
#include "tools/vekorv/serve/route.h"
#include "tools/vekorv/serve/viewer.h"
#include "tools/vekorv/session.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kCount = 10'000'000;
constexpr int kZooms = 40;

std::string gBin, gFolder, gKey;

bool WriteMeasurement(const std::string& folder) {
  const std::string data = folder + "/serve10m.i16";
  std::error_code ec;
  if (!fs::exists(data, ec) || fs::file_size(data, ec) != static_cast<uintmax_t>(kCount) * 2) {
    if (!testsupport::WriteDataFile(data, testsupport::ChannelBytes(0, kCount, [](int64_t i) {
          return std::floor(std::sin(i * 1e-5) * 20000 + (i * 7919) % 2000);
        })))
      return false;
  }
  testsupport::DatHeader h;
  h.firstLine = testsupport::DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Ten million");
  testsupport::DatFileChannel f;
  f.name = "Pressure";
  f.type = 0;
  f.dataFile = "serve10m.i16";
  f.length = kCount;
  h.Channel(testsupport::DatImplicitChannel("Time", kCount, 0, 1e-4).Key(202, "s"));
  h.Channel(testsupport::DatExplicitChannel(f).Key(240, "0").Key(241, "0.01").Key(202, "bar"));
  return !h.Write(folder + "/serve10m.dat").empty();
}

// Reads every value of the channel through the exports, in ranges of 65,536 values, from
// loading the library on; the sum of the first value of each range, or NaN on failure.
double ReadThroughExports() {
  std::string error;
  std::unique_ptr<vekhost::Client> c = vekhost::Client::Open(gBin, &error);
  if (!c || !c->Init(0).ok() || !c->Create().ok() || !c->SetParameter(gFolder).ok() ||
      !c->Initialize().ok())
    return NAN;
  std::string tag;
  c->LoadModel(&tag, 1);
  vekhost::Reference channel;
  if (!c->GetInstanceByKey(gKey, &channel).ok() || !channel) return NAN;
  vekhost::Values col, seq;
  c->GetValues(channel, "local_columns", 1, 1, &col);
  if (col.references.empty()) return NAN;
  c->GetValues(col.references[0], "values", 1, 1, &seq);
  if (seq.references.empty()) return NAN;
  double sum = 0;
  if (!benchsupport::ReadInRanges(*c, seq.references[0], kCount, &sum)) return NAN;
  return sum;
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  const std::string work = benchsupport::WorkFolder(argc, argv, &args);
  gFolder = (fs::path(work) / "serve").string();
  fs::create_directories(gFolder);
  gBin = fs::absolute(fs::path(argv[0])).parent_path().string();
  if (!WriteMeasurement(gFolder)) {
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
  // Every zoom on its own: the best of five runs of each, and the slowest of those counts.
  double slowest = -1;
  {
    vekserve::Viewer viewer(gBin, gFolder, size_t{256} << 20);
    vekserve::Router router(vekserve::RouterOptions{"", "127.0.0.1", 8765}, &viewer);
    Get(router, EnvelopeTarget(0, kCount, 1000));
    const std::vector<std::string> targets = ZoomTargets();
    std::vector<double> best(targets.size(), 1e30);
    for (int run = 0; run < 5; ++run) {
      for (size_t i = 0; i < targets.size(); ++i) {
        auto t0 = std::chrono::steady_clock::now();
        vekserve::HttpResponse r = Get(router, targets[i]);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r.status != 200) {
          std::fprintf(stderr, "a zoom failed: %s\n", r.body.c_str());
          return 1;
        }
        best[i] = std::min(best[i], t);
      }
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
  Goal("serve_later_zoom_vs_read_ratio", benchsupport::Ratio(slowest, read), "<=", 1.0 / 20);
  return 0;
}
