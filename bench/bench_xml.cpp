// Speed of the XML reader: a walk over many top-level elements, measured against a plain
// memchr scan for every "<" of the same text, which is the least work any reader of these
// texts must do. Prints one goal line for bench/run and an informational line showing that
// the walk's time per byte does not grow with the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "xml/reader.h"

namespace {

constexpr int kElements = 50000;  // of 20 bytes each: 1,000,000 bytes

// `count` top-level elements <item>NNNNNNN</item>, 20 bytes each.
std::string MakeText(int count) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 20);
  char content[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(content, sizeof content, "%07d", i % 10000000);
    text += "<item>";
    text += content;
    text += "</item>";
  }
  return text;
}

const std::string& Text(int count) {
  static std::map<int, std::string> texts;
  auto it = texts.find(count);
  if (it == texts.end()) it = texts.emplace(count, MakeText(count)).first;
  return it->second;
}

void BM_MemchrScan(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t found = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) !=
           nullptr) {
      ++found;
      ++p;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MemchrScan)->Arg(kElements)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// One memchr pass over the whole text for a byte it does not hold: the speed of memory.
void BM_MemchrPass(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(text.data(), '\x01', text.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MemchrPass)->Arg(kElements)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// Init (which copies the text) and Next over every element.
void BM_XmlWalk(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ToXMLReader reader(text, false);
    int elements = 0;
    while (reader.Next()) ++elements;
    if (elements != state.range(0)) state.SkipWithError("wrong element count");
    benchmark::DoNotOptimize(elements);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlWalk)
    ->Arg(kElements / 2)
    ->Arg(kElements)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);

// The walk as the drivers do it: each element's name and content taken as strings.
void BM_XmlWalkNameContent(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ToXMLReader reader(text, false);
    std::size_t bytes = 0;
    while (reader.Next()) bytes += reader.Name().size() + reader.Content().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlWalkNameContent)->Arg(kElements)->Unit(benchmark::kMicrosecond);

// Keeps the console output and remembers each benchmark's real time per iteration.
class Recorder : public benchmark::ConsoleReporter {
 public:
  // No colours: the lines printed after the table must start with their own words.
  Recorder() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      microseconds_[run.run_name.function_name + "/" + run.run_name.args].push_back(
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6);
    }
  }
  // The median; negative when the benchmark did not run.
  double Microseconds(const std::string& name) const {
    const auto it = microseconds_.find(name);
    return it == microseconds_.end() ? -1.0 : benchsupport::Median(it->second);
  }
  // Every repetition, in order.
  benchsupport::Samples Runs(const std::string& name) const {
    const auto it = microseconds_.find(name);
    return it == microseconds_.end() ? benchsupport::Samples() : it->second;
  }

 private:
  std::map<std::string, benchsupport::Samples> microseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // bench/run names a folder for data files; this benchmark makes its texts in memory.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--work=", 7) != 0) args.push_back(argv[i]);
  }
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  const std::string full = std::to_string(kElements);
  const std::string half = std::to_string(kElements / 2);
  const double memchr_us = recorder.Microseconds("BM_MemchrScan/" + full);
  const double walk_us = recorder.Microseconds("BM_XmlWalk/" + full);
  const double half_us = recorder.Microseconds("BM_XmlWalk/" + half);
  if (walk_us > 0 && half_us > 0) {
    const double full_bytes = static_cast<double>(Text(kElements).size());
    const double half_bytes = static_cast<double>(Text(kElements / 2).size());
    const double per_byte_full = walk_us * 1000.0 / full_bytes;
    const double per_byte_half = half_us * 1000.0 / half_bytes;
    std::printf("info xml_walk_ns_per_byte: 0.5MB %.3f, 1MB %.3f (1MB/0.5MB %.2f; linear ~1)\n",
                per_byte_half, per_byte_full, per_byte_full / per_byte_half);
  }
  const double pass_us = recorder.Microseconds("BM_MemchrPass/" + full);
  if (pass_us > 0 && walk_us > 0) {
    std::printf("info xml_walk_vs_one_memchr_pass: %.1f (one pass for an absent byte)\n",
                walk_us / pass_us);
  }
  benchsupport::Goal("xml_walk_vs_memchr",
                     benchsupport::Ratios(recorder.Runs("BM_XmlWalk/" + full),
                                          recorder.Runs("BM_MemchrScan/" + full)),
                     "<=", 20);
  return 0;
}
