// What every benchmark program shares: its --work folder, the goal lines, the numpy yardstick
// and the folder of 10,000 small DAT files that the walks and listings read.
#ifndef VEKORV_BENCH_BENCH_SUPPORT_H_
#define VEKORV_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// Takes --work=DIR out of the arguments into *work (default: a folder below the temporary
// folder, made when missing); every other argument is appended to *rest in order.
inline std::string WorkFolder(int argc, char** argv, std::vector<char*>* rest) {
  std::string work;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--work=", 7) == 0)
      work = argv[i] + 7;
    else if (rest != nullptr)
      rest->push_back(argv[i]);
  }
  if (work.empty()) work = (std::filesystem::temp_directory_path() / "vekorv-bench").string();
  std::error_code ec;
  std::filesystem::create_directories(work, ec);
  return work;
}

// numerator / denominator, or NaN (nothing measured) when either is not above 0.
inline double Ratio(double numerator, double denominator) {
  return numerator > 0 && denominator > 0 ? numerator / denominator
                                          : std::numeric_limits<double>::quiet_NaN();
}

// The measurements of one goal, one per run (a ratio, seconds, a fraction).
using Samples = std::vector<double>;

// The number of cores this program may run on (1 under `taskset -c N`).
inline int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// The median of the samples (the mean of the middle two for an even number), NaN for none.
inline double Median(Samples s) {
  if (s.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(s.begin(), s.end());
  const size_t n = s.size();
  return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

// Run by run: f(a[i], b[i]) for every run i that both have.
template <class F>
Samples Pairwise(const Samples& a, const Samples& b, F f) {
  Samples out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(f(a[i], b[i]));
  return out;
}

// Run by run: numerator[i] / denominator[i].
inline Samples Ratios(const Samples& numerator, const Samples& denominator) {
  return Pairwise(numerator, denominator, [](double n, double d) { return Ratio(n, d); });
}

// The spread of a measurement's runs: its smallest, median and largest sample (NaN for none).
struct Spread {
  double min, median, max;
  size_t runs;
};

inline Spread SpreadOf(const Samples& s) {
  if (s.empty()) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan, 0};
  }
  const auto [low, high] = std::minmax_element(s.begin(), s.end());
  return {*low, Median(s), *high, s.size()};
}

// Calls measure() runs times and keeps what each call returns, in order: the samples of a
// measurement that is not a benchmark of its own (a child process, a peak of memory).
template <class F>
Samples Repeat(int runs, F measure) {
  Samples out;
  for (int i = 0; i < runs; ++i) out.push_back(static_cast<double>(measure()));
  return out;
}

// "NAME M ms" with M the median of the seconds, for a goal line's note; several sides are
// joined by Sides().
inline std::string Milliseconds(const std::string& name, const Samples& seconds) {
  char text[128];
  std::snprintf(text, sizeof text, "%s %.1f ms", name.c_str(), SpreadOf(seconds).median * 1e3);
  return text;
}

// The two sides of a ratio in milliseconds: "numpy 31.0 ms, driver 15.2 ms".
inline std::string Sides(const std::string& first, const Samples& firstSeconds,
                         const std::string& second, const Samples& secondSeconds) {
  return Milliseconds(first, firstSeconds) + ", " + Milliseconds(second, secondSeconds);
}

// Prints "goal NAME: MEDIAN (target OPVALUE) met|missed  [min A, max B, N runs, C core(s)]",
// op ">=" or "<=": the median of the runs is judged, min and max show the spread. A negative or
// NaN measurement (nothing measured) counts as a run that missed; no runs at all miss. A note,
// when given, closes the brackets ("...; numpy 31.0 ms, driver 15.2 ms]"): the medians of the
// two sides of a ratio, so that they can be compared with a run by hand.
inline void Goal(const char* name, const Samples& runs, const char* op, double target,
                 const std::string& note = std::string()) {
  Samples known;
  bool failed = runs.empty();
  for (double r : runs) {
    if (r >= 0)
      known.push_back(r);
    else
      failed = true;
  }
  // A run that measured nothing counts as the worst run.
  const double worst = op[0] == '>' ? 0.0 : std::numeric_limits<double>::infinity();
  Samples all = known;
  if (failed) all.push_back(worst);
  const double median = Median(all);
  const bool met = !runs.empty() && (op[0] == '>' ? median >= target : median <= target);
  const auto [low, high] = std::minmax_element(all.begin(), all.end());
  const int cores = Cores();
  std::printf("goal %s: %.3f (target %s%g) %s  [min %.3f, max %.3f, %zu runs, %d core%s%s%s]\n",
              name, all.empty() ? -1.0 : median, op, target, met ? "met" : "missed",
              all.empty() ? -1.0 : *low, all.empty() ? -1.0 : *high, runs.size(), cores,
              cores == 1 ? "" : "s", note.empty() ? "" : "; ", note.c_str());
  std::fflush(stdout);
}

// A goal of one measurement (a count that does not vary from run to run).
inline void Goal(const char* name, double measured, const char* op, double target) {
  Goal(name, Samples{measured}, op, target);
}

// Runs a yardstick script of bench/ with /usr/bin/python3, echoes what it prints and returns
// the number of its line "seconds: S", or a negative number when it failed. runs, when above 0,
// is handed to the script as YARDSTICK_RUNS: how many times it repeats its work (its best run
// counts).
inline double RunPythonYardstick(const std::string& script, const std::string& arguments,
                                 int runs = 0) {
  std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / script;
  if (!std::filesystem::exists(path)) path = std::filesystem::path("bench") / script;
  const std::string command = (runs > 0 ? "YARDSTICK_RUNS=" + std::to_string(runs) + " " : "") +
                              "/usr/bin/python3 '" + path.string() + "' " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double seconds = -1;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::fputs(line, stdout);
    std::sscanf(line, "seconds: %lf", &seconds);
  }
  if (pclose(pipe) != 0) return -1;
  return seconds;
}

// Keeps the seconds per iteration of every repetition of every benchmark while printing as
// usual, in the order of the repetitions.
class BestTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      Samples& s = seconds_[r.run_name.function_name];
      const size_t at = static_cast<size_t>(r.repetition_index);
      if (s.size() <= at) s.resize(at + 1, -1.0);
      s[at] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The seconds of every repetition of a benchmark (-1 for one that failed), none when it
  // never ran.
  Samples Runs(const std::string& name) const {
    auto found = seconds_.find(name);
    return found == seconds_.end() ? Samples() : found->second;
  }
  // The median seconds of a benchmark, or -1 when it never ran without an error.
  double Of(const std::string& name) const {
    Samples ok;
    for (double t : Runs(name))
      if (t > 0) ok.push_back(t);
    return ok.empty() ? -1.0 : Median(ok);
  }

 private:
  std::map<std::string, Samples> seconds_;
};

// Runs the registered benchmarks with their repetitions in random interleaving, so a noisy
// neighbour on the machine weighs on a case and its baseline alike, and keeps the times in
// *times. args holds the program's arguments (the program's name first).
inline void RunInterleaved(std::vector<char*> args, BestTimes* times) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks(times);
  benchmark::Shutdown();
}

// Registers a benchmark NAME that runs a yardstick script once per repetition, timed by the
// script itself (its best of three runs: the first one also warms numpy up), so that its
// repetitions interleave with those of the case it is held against and no process start is
// counted. Call before RunInterleaved.
inline void RegisterYardstick(const std::string& name, const std::string& script,
                              const std::string& arguments, int repetitions) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [script, arguments](benchmark::State& state) {
                                 for (auto _ : state) {
                                   const double s = RunPythonYardstick(script, arguments, 3);
                                   if (s <= 0) {
                                     state.SkipWithError("the yardstick failed");
                                     break;
                                   }
                                   state.SetIterationTime(s);
                                 }
                               })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->Unit(benchmark::kMillisecond);
}

// The name of file i of a folder of small DAT files: m00000.dat, m00001.dat, ...
inline std::string SmallFileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "m%05d.dat", i);
  return name;
}

// The folder work/name holding count small files, made once: a marker file beside it says that
// it is complete, so a later run reuses it. The folder's path, or "" when it cannot be made.
inline std::string SmallFilesFolder(const std::string& work, const std::string& name, int count) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(work) / name;
  const fs::path ready = fs::path(work) / (name + ".ready");
  std::error_code ec;
  if (fs::exists(ready, ec)) return folder.string();
  fs::create_directories(folder, ec);
  if (ec) return std::string();
  for (int i = 0; i < count; ++i) {
    std::ofstream out(folder / SmallFileName(i), std::ios::binary);
    out << "title: " << i << "\n";
    if (!out) return std::string();
  }
  return std::ofstream(ready).good() ? folder.string() : std::string();
}

}  // namespace benchsupport

#endif  // VEKORV_BENCH_BENCH_SUPPORT_H_
