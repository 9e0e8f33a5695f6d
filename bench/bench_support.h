// What every benchmark program shares: its --work folder, the goal lines, the numpy yardstick
// and the folder of 10,000 small DAT files that the walks and listings read.
#ifndef VEKORV_BENCH_BENCH_SUPPORT_H_
#define VEKORV_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>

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

// Prints "goal NAME: MEASURED (target OPVALUE) met|missed", op ">=" or "<=". A negative or NaN
// measurement (nothing measured) never meets a goal.
inline void Goal(const char* name, double measured, const char* op, double target) {
  const bool known = measured >= 0;
  const bool met = known && (op[0] == '>' ? measured >= target : measured <= target);
  std::printf("goal %s: %.3f (target %s%g) %s\n", name, measured, op, target,
              met ? "met" : "missed");
  std::fflush(stdout);
}

// Runs a yardstick script of bench/ with /usr/bin/python3, echoes what it prints and returns
// the number of its line "seconds: S", or a negative number when it failed.
inline double RunPythonYardstick(const std::string& script, const std::string& arguments) {
  std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / script;
  if (!std::filesystem::exists(path)) path = std::filesystem::path("bench") / script;
  const std::string command = "/usr/bin/python3 '" + path.string() + "' " + arguments;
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

// Keeps the best seconds per iteration of every benchmark while printing as usual: the best of
// the repetitions counts, as the yardsticks run by themselves take their best run.
class BestTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      auto [it, fresh] = seconds_.emplace(r.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The best seconds of a benchmark, or -1 when it never ran without an error.
  double Of(const std::string& name) const {
    auto found = seconds_.find(name);
    return found == seconds_.end() ? -1.0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

// Runs the registered benchmarks with their repetitions in random interleaving, so a noisy
// neighbour on the machine weighs on a case and its baseline alike, and keeps the best times in
// *times. args holds the program's arguments (the program's name first).
inline void RunInterleaved(std::vector<char*> args, BestTimes* times) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks(times);
  benchmark::Shutdown();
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
