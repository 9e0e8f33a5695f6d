// The goals of `vekorv export` into netCDF and MAT, each against a baseline measured in the
// same run:
// - exporting 8 scaled INT16 channels of 1,000,000 values to .nc, against xarray writing the
//   same float64 arrays from memory (Dataset.to_netcdf, the same chunks, no compression);
// - the same to .mat, against scipy.io.savemat of the same arrays from memory (both
//   compressed);
// - the peak memory of exporting a channel of 10,000,000 values to .nc;
// - exporting a channel of 100,000,000 values to MAT 7.3, against the same export to .nc, both
//   deflated at level 1 in chunks of 65536 values, and the peak memory of the MAT 7.3 export.
// Each ratio is taken run by run (the export and its baseline one after the other, each side
// the fastest of as many repetitions), and the goal judges the median of the runs (five for the
// short netCDF export, three for the others).
// The export runs in this process through the command's own entry (the driver library loaded
// each time), as the yardsticks run in theirs; the peak memory is that of the vekorv program
// run as a child.
//
//   bench_export --work=DIR
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/int16_measurement.h"
#include "tools/vekorv/app.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kChannels = 8;
constexpr int64_t kCount = 1000000;
constexpr int64_t kLongCount = 10000000;
constexpr int64_t kHugeCount = 100000000;
constexpr int kRuns = 3;

// Repetitions of an export within one run, of which the fastest counts, as the yardstick counts
// its fastest of as many: the netCDF export takes some 50 ms, where a neighbour on the machine
// weighs much; the MAT export some seconds.
constexpr int kNcRuns = 5, kNcRepeats = 5, kMatRepeats = 1;

// One export through the command's entry; its seconds, or -1 when it failed.
double Export(const std::string& bin, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  vekcli::Io io{out, err, bin, false};
  Clock::time_point start = Clock::now();
  int rc = vekcli::RunVekorv(args, io);
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) std::fprintf(stderr, "export failed: %s", err.str().c_str());
  return rc == 0 ? s : -1;
}

// The peak resident memory in MiB of a program run as a child, or -1 when it failed.
// The fastest of repeats exports, or -1 when one failed.
double BestExport(const std::string& bin, const std::vector<std::string>& args, int repeats) {
  double best = 1e30;
  for (int k = 0; k < repeats; ++k) {
    const double s = Export(bin, args);
    if (s < 0) return -1;
    best = std::min(best, s);
  }
  return best;
}

double PeakMiB(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

using benchsupport::Goal;
using benchsupport::Ratio;
using benchsupport::Samples;

}  // namespace

int main(int argc, char** argv) {
  const std::string work = benchsupport::WorkFolder(argc, argv, nullptr);
  std::string folder = (fs::path(work) / "export").string();
  fs::create_directories(folder);
  std::string bin = fs::absolute(fs::path(argv[0])).parent_path().string();
  if (!benchsupport::WriteInt16Measurement(folder, "export8", kChannels, kCount) ||
      !benchsupport::WriteInt16Measurement(folder, "long10m", 1, kLongCount)) {
    std::fprintf(stderr, "cannot write the measurements in %s\n", folder.c_str());
    return 1;
  }
  std::string files;
  for (int c = 0; c < kChannels; ++c)
    files += " '" + folder + "/export8_" + std::to_string(c) + ".i16'";
  const std::string counts = " 0.01 -5 " + std::to_string(kCount);

  const std::string dat = folder + "/export8.dat";
  // Run by run: the export to OUT.ext against the yardstick's mode, each the fastest of repeats.
  auto ratios = [&](const char* ext, const char* mode, const char* yardstick, int runs,
                    int repeats) {
    Samples out;
    for (int r = 0; r < runs; ++r) {
      double ours = BestExport(bin, {"export", dat, "-o", folder + "/vekorv." + ext}, repeats);
      double theirs = benchsupport::RunPythonYardstick(
          "xarray_export.py",
          std::string(mode) + " '" + folder + "/" + yardstick + "." + ext + "'" + counts + files,
          repeats);
      std::printf("export of 8 x 1000000 INT16 values: .%s %.3f s (%s %.3f s)\n", ext, ours,
                  yardstick, theirs);
      out.push_back(ours < 0 ? -1 : Ratio(ours, theirs));
    }
    return out;
  };
  const Samples ncRatio = ratios("nc", "nc", "xarray", kNcRuns, kNcRepeats);
  const Samples matRatio = ratios("mat", "mat", "scipy", kRuns, kMatRepeats);
  Goal("export_nc_vs_xarray_ratio", ncRatio, "<=", 1.2);
  Goal("export_mat_vs_savemat_ratio", matRatio, "<=", 1.2);

  const benchsupport::Samples peak = benchsupport::Repeat(3, [&] {
    return PeakMiB({bin + "/vekorv", "export", folder + "/long10m.dat", "-o",
                    folder + "/long10m.nc"});
  });
  std::printf("export of 10000000 values to .nc: peak %.1f MiB\n", benchsupport::Median(peak));
  Goal("export_nc_10m_peak_mib", peak, "<=", 64);

  if (!benchsupport::WriteInt16Measurement(folder, "long100m", 1, kHugeCount)) {
    std::fprintf(stderr, "cannot write the measurement long100m in %s\n", folder.c_str());
    return 1;
  }
  const std::string huge = folder + "/long100m.dat";
  Samples mat73Ratio;
  for (int r = 0; r < kRuns; ++r) {
    double nc = Export(bin, {"export", huge, "-o", folder + "/long100m.nc", "--compress", "1"});
    double mat73 =
        Export(bin, {"export", huge, "-o", folder + "/long100m.mat", "--mat73", "--compress", "1"});
    std::printf("export of 100000000 values at level 1: .nc %.3f s, MAT 7.3 %.3f s\n", nc, mat73);
    mat73Ratio.push_back(nc < 0 || mat73 < 0 ? -1 : Ratio(mat73, nc));
  }
  Goal("export_mat73_100m_vs_netcdf", mat73Ratio, "<=", 2);
  const benchsupport::Samples peak73 = benchsupport::Repeat(3, [&] {
    return PeakMiB({bin + "/vekorv", "export", huge, "-o", folder + "/long100m.mat", "--mat73",
                    "--compress", "1"});
  });
  std::printf("export of 100000000 values to MAT 7.3: peak %.1f MiB\n",
              benchsupport::Median(peak73));
  Goal("export_mat73_peak_mib", peak73, "<=", 64);
  fs::remove(folder + "/long100m.nc");
  fs::remove(folder + "/long100m.mat");
  return 0;
}
