// Tree.to_netcdf of the Python package against `vekorv export FOLDER -o FILE.nc` of the same
// folder: 40 measurements of 4 scaled INT16 channels of 50,000 values and one of 2 channels of
// 4,000,000 (16 M values, 128 MB of float64). Both sides live in one process each that has
// written the folder once before the rounds: this process runs the tool's export through the
// command's entry (the driver library loaded each time), and one Python process, told by a line
// on its standard input, opens a tree and writes. A round is one of each, into the work folder;
// the ratio is taken within a round.
//
//   bench_python_netcdf --work=DIR
#include <sys/wait.h>
#include <unistd.h>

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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMeasurements = 40;
constexpr int kRounds = 3;


std::string ProgramFolder() {
  std::error_code e;
  fs::path self = fs::read_symlink("/proc/self/exe", e);
  return e ? std::string(".") : self.parent_path().string();
}

bool MakeFolder(const std::string& folder) {
  std::error_code e;
  fs::create_directories(folder, e);
  for (int i = 0; i < kMeasurements; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "run_%02d", i);
    if (!benchsupport::WriteInt16Measurement(folder, name, 4, 50000)) return false;
  }
  return benchsupport::WriteInt16Measurement(folder, "long_run", 2, 4000000);
}

double Export(const std::string& bin, const std::string& folder, const std::string& out) {
  std::ostringstream o, err;
  vekcli::Io io{o, err, bin, false};
  Clock::time_point start = Clock::now();
  int rc = vekcli::RunVekorv({"export", folder, "-o", out}, io);
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) std::fprintf(stderr, "export failed: %s", err.str().c_str());
  return rc == 0 ? s : -1;
}

// The Python side: one process, a write per line "go" on its standard input.
class PythonSide {
 public:
  bool Start(const std::string& bin, const std::string& folder, const std::string& out) {
    int in[2], back[2];
    if (pipe(in) != 0 || pipe(back) != 0) return false;
    fs::path source = fs::path(__FILE__).parent_path();
    const std::string script = (source / "python_to_netcdf.py").string();
    const std::string package = (source.parent_path() / "python").string();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(back[1], 1);
      close(in[1]);
      close(back[0]);
      execl("/usr/bin/python3", "python3", script.c_str(), package.c_str(), bin.c_str(),
            folder.c_str(), out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(back[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(back[0], "r");
    char line[256];
    return to_ && from_ && std::fgets(line, sizeof line, from_) &&
           std::string(line) == "ready\n";
  }
  // The seconds of one write, or -1.
  double Round() {
    if (std::fputs("go\n", to_) < 0 || std::fflush(to_) != 0) return -1;
    char line[256];
    double seconds = -1;
    int groups = -1;
    if (!std::fgets(line, sizeof line, from_)) return -1;
    std::sscanf(line, "seconds: %lf groups: %d", &seconds, &groups);
    return groups == kMeasurements + 1 ? seconds : -1;
  }
  ~PythonSide() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string work = benchsupport::WorkFolder(argc, argv, nullptr);
  const std::string folder = work + "/python_netcdf";
  if (!MakeFolder(folder)) {
    std::fprintf(stderr, "cannot make the measurements in %s\n", folder.c_str());
    return 1;
  }
  const std::string bin = ProgramFolder();
  const std::string toolOut = work + "/python_netcdf_tool.nc";
  const std::string pythonOut = work + "/python_netcdf_package.nc";
  Export(bin, folder, toolOut);  // the files in the page cache
  PythonSide side;
  if (!side.Start(bin, folder, pythonOut)) {
    std::fprintf(stderr, "the Python side did not start\n");
    return 1;
  }
  benchsupport::Samples tool, python;
  for (int round = 0; round < kRounds; ++round) {
    tool.push_back(Export(bin, folder, toolOut));
    python.push_back(side.Round());
    std::printf("round %d: export %.3f s, Tree.to_netcdf %.3f s\n", round + 1, tool.back(),
                python.back());
  }
  std::error_code e;
  fs::remove(toolOut, e);
  fs::remove(pythonOut, e);
  benchsupport::Goal("python_to_netcdf_vs_export", benchsupport::Ratios(python, tool), "<=", 1.5);
  return 0;
}
