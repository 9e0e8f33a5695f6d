// The goals of the command-line host vekorv, each against a baseline measured in the same run:
// - exporting 8 scaled INT16 channels of 1,000,000 values to CSV, against numpy (fromfile,
//   scale, savetxt with '%.17g') on the same data files;
// - plotting a channel of 10,000,000 values, against reading those values once through the
//   driver's exports in ranges, as a host does, in a process of its own as the plot has one
//   (this program started again with --read-once), so both sides pay a process start;
// - `vekorv tree` of a folder of 10,000 small DAT files, against `find -exec head -c 4096` over
//   the same files: a process per file, which is the point: that is what reading each header
//   with a tool of its own costs, and the tree must stay within a few times of it;
// - the peak memory of `vekorv --json values` of 10,000,000 values, which must not grow with
//   the number of values.
// Every goal is measured in several runs, case and baseline alternating, and judged on the
// median.
//
//   bench_cli --work=DIR
// The vekorv program and the driver library are taken from this program's folder.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/int16_measurement.h"
#include "host/client.h"
#include "host/services.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kChannels = 8;
constexpr int64_t kExportCount = 1000000;
constexpr int64_t kPlotCount = 10000000;
constexpr int kRuns = 3;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a shell command line with its output thrown away; its time in seconds and, when given,
// its peak resident memory in bytes; -1 when it failed.
double TimeChild(const std::string& command, double* peakBytes = nullptr) {
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", (command + " >/dev/null").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  const double s = Seconds(start);
  if (peakBytes != nullptr) *peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// A folder of count small DAT headers (one implicit channel each), made once: a marker beside
// it says it is complete. Its path, or "" when it cannot be made.
std::string SmallHeaders(const std::string& work, int count) {
  const fs::path folder = fs::path(work) / "cli_tree_10000";
  const fs::path ready = fs::path(work) / "cli_tree_10000.ready";
  std::error_code ec;
  if (fs::exists(ready, ec)) return folder.string();
  fs::create_directories(folder, ec);
  for (int i = 0; i < count; ++i) {
    testsupport::DatHeader h;
    h.Global(1, "WINDOWS").Global(101, "small " + std::to_string(i));
    h.Channel(testsupport::DatImplicitChannel("Time", 100, 0.0, 0.01));
    if (h.Write((folder / benchsupport::SmallFileName(i)).string()).empty()) return std::string();
  }
  return std::ofstream(ready).good() ? folder.string() : std::string();
}

double NumpySeconds(const std::string& script, const std::string& out,
                    const std::vector<std::string>& files) {
  std::string command =
      "/usr/bin/python3 '" + script + "' '" + out + "' 0.01 -5 " + std::to_string(kExportCount);
  for (const std::string& f : files) command += " '" + f + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char line[256];
  double seconds = -1;
  while (std::fgets(line, sizeof line, pipe)) std::sscanf(line, "seconds: %lf", &seconds);
  if (pclose(pipe) != 0) return -1;
  return seconds;
}

// Reads every value of the first channel of a measurement through the exports, in ranges of
// 65536 values, from loading the library on: what a host pays to read a channel once.
double ReadThroughExports(const std::string& bin, const std::string& folder,
                          const std::string& file, double* check) {
  Clock::time_point start = Clock::now();
  std::string error;
  std::unique_ptr<vekhost::Client> c = vekhost::Client::Open(bin, &error);
  if (!c || !c->Init(0).ok() || !c->Create().ok() || !c->SetParameter(folder).ok() ||
      !c->Initialize().ok())
    return -1;
  std::string tag;
  c->LoadModel(&tag, 1);
  std::vector<vekhost::Reference> roots;
  c->GetInstances("rootdir", 0, 1, &roots);
  if (roots.empty()) return -1;
  int32_t n = 0;
  c->CountValues(roots[0], "files", &n);
  vekhost::Values files;
  c->GetValues(roots[0], "files", 1, n, &files);
  for (vekhost::Reference& f : files.references) {
    if (f.name() != file) continue;
    vekhost::Values m, ch, col, seq;
    c->GetValues(f, "measurements", 1, 1, &m);
    if (m.references.empty()) return -1;
    c->GetValues(m.references[0], "measurement_quantities", 1, 1, &ch);
    if (ch.references.empty()) return -1;
    c->GetValues(ch.references[0], "local_columns", 1, 1, &col);
    if (col.references.empty()) return -1;
    c->GetValues(col.references[0], "values", 1, 1, &seq);
    if (seq.references.empty()) return -1;
    // The lean way: one request per range into an array the host reserves.
    double sum = 0;
    if (!benchsupport::ReadInRanges(*c, seq.references[0], kPlotCount, &sum)) return -1;
    *check = sum;
    return Seconds(start);
  }
  return -1;
}

using benchsupport::Goal;

}  // namespace

int main(int argc, char** argv) {
  // bench_cli --read-once BIN FOLDER FILE: the read of the plot's baseline, in this process.
  if (argc == 5 && std::strcmp(argv[1], "--read-once") == 0) {
    double check = 0;
    return ReadThroughExports(argv[2], argv[3], argv[4], &check) < 0 ? 1 : 0;
  }
  const std::string work = benchsupport::WorkFolder(argc, argv, nullptr);
  std::string folder = (fs::path(work) / "cli").string();
  fs::create_directories(folder);
  std::string bin = fs::absolute(fs::path(argv[0])).parent_path().string();
  std::string vekorv = bin + "/vekorv";
  std::string script = (fs::path(__FILE__).parent_path() / "numpy_csv.py").string();
  if (!benchsupport::WriteInt16Measurement(folder, "export8", kChannels, kExportCount) ||
      !benchsupport::WriteInt16Measurement(folder, "plot10m", 1, kPlotCount)) {
    std::fprintf(stderr, "cannot write the measurements in %s\n", folder.c_str());
    return 1;
  }
  std::vector<std::string> files;
  for (int c = 0; c < kChannels; ++c)
    files.push_back(folder + "/export8_" + std::to_string(c) + ".i16");

  // Export: the whole program, library load included, against numpy's work alone.
  benchsupport::Samples numpy, exports;
  for (int r = 0; r < kRuns; ++r) {
    numpy.push_back(NumpySeconds(script, folder + "/numpy.csv", files));
    const double s = TimeChild("'" + vekorv + "' export '" + folder + "/export8.dat' -o '" +
                               folder + "/vekorv.csv'");
    if (s < 0) std::fprintf(stderr, "vekorv export failed\n");
    exports.push_back(s);
  }
  std::printf("export of 8 x 1000000 INT16 values (medians): vekorv %.3f s, numpy %.3f s\n",
              benchsupport::Median(exports), benchsupport::Median(numpy));
  Goal("cli_export_csv_vs_numpy_speedup", benchsupport::Ratios(numpy, exports), ">=", 10);

  // Plot against one reading through the exports in a process of its own, alternating.
  benchsupport::Samples reads, plots;
  double check = 0;
  ReadThroughExports(bin, folder, "plot10m.dat", &check);
  const std::string self = fs::absolute(fs::path(argv[0])).string();
  for (int r = 0; r < kRuns; ++r) {
    reads.push_back(TimeChild("'" + self + "' --read-once '" + bin + "' '" + folder +
                              "' plot10m.dat"));
    plots.push_back(TimeChild("'" + vekorv + "' plot '" + folder + "/plot10m.dat:1' -o '" +
                              folder + "/plot.svg'"));
  }
  std::printf(
      "10000000 values (medians): plot %.3f s, read through the exports %.3f s (check %g)\n",
      benchsupport::Median(plots), benchsupport::Median(reads), check);
  Goal("cli_plot_10m_vs_read_ratio", benchsupport::Ratios(plots, reads), "<=", 2);

  // The tree of 10,000 small files against a process per file reading its first 4 KiB.
  const std::string small = SmallHeaders(work, 10000);
  benchsupport::Samples trees, finds;
  if (!small.empty()) {
    const std::string tree = "'" + vekorv + "' tree '" + small + "'";
    const std::string find = "find '" + small + "' -name '*.dat' -exec head -c 4096 {} \\;";
    TimeChild(tree);  // the folder is in the cache for both
    for (int r = 0; r < kRuns; ++r) {
      trees.push_back(TimeChild(tree));
      finds.push_back(TimeChild(find));
    }
    std::printf("10000 small DAT files (medians): vekorv tree %.3f s, find -exec head %.3f s\n",
                benchsupport::Median(trees), benchsupport::Median(finds));
  }
  Goal("cli_tree_10k_files_vs_find_exec_head", benchsupport::Ratios(trees, finds), "<=", 4);

  // JSON of 10,000,000 values: its peak resident memory in MiB, run by run.
  benchsupport::Samples peaks;
  for (int r = 0; r < kRuns; ++r) {
    double peak = -1;
    const double s =
        TimeChild("'" + vekorv + "' --json values '" + folder + "/plot10m.dat:1'", &peak);
    peaks.push_back(s < 0 ? -1.0 : peak / (1024.0 * 1024.0));
    std::printf("vekorv --json values of 10000000 values: %.3f s, peak %.1f MiB\n", s,
                peak / (1024.0 * 1024.0));
  }
  Goal("cli_json_values_10m_peak_mib", peaks, "<=", 64);
  return 0;
}
