// What the benchmarks of a host's view share: the driver library loaded through its exports with
// the substitute host's services, the walk from a root folder to a measurement, the times of
// interleaved repetitions, timings of child processes and the goal lines.
//
// Everything here goes through the 27 exports exactly as a host calls them; nothing links the
// driver's own objects.
#ifndef VEKORV_BENCH_HOST_BENCH_H_
#define VEKORV_BENCH_HOST_BENCH_H_

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/client.h"
#include "host/services.h"
#include "vekorv/abi.h"

namespace hostbench {

// The folder of the running program: the build puts the driver library and VekHost beside it.
inline std::string BinFolder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path().string();
  return self.parent_path().string();
}

// Takes --work=DIR out of the arguments (default: a folder below the temporary folder) and
// puts the random interleaving of repetitions in front of the benchmark flags, so a noisy
// neighbour on the machine weighs on a case and its baseline alike.
inline std::string TakeWorkFolder(int argc, char** argv, std::vector<char*>* args) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  const std::string work = benchsupport::WorkFolder(argc, argv, args);
  args->insert(args->begin() + 1, interleave.data());
  return work;
}

using benchsupport::BestTimes;

using benchsupport::Goal;
using benchsupport::Ratio;

// Runs argv as a child process with its output thrown away; the seconds from start to end, or
// a negative number when it could not be run or failed.
inline double TimeChild(const std::vector<std::string>& argv) {
  std::vector<char*> cargs;
  for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(126);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The loaded driver library and one driver object whose only root is a folder.
class Session {
 public:
  // Loads the library (once per process: the first call keeps the client for the others).
  static vekhost::Client* Library(std::string* error) {
    static std::string why;
    static std::unique_ptr<vekhost::Client> client = [] {
      std::unique_ptr<vekhost::Client> c = vekhost::Client::Open(BinFolder(), &why);
      if (c && !c->Init(0).ok()) {
        why = "IndDriverInit with VekHost failed";
        c.reset();
      }
      return c;
    }();
    if (!client && error) *error = why;
    return client.get();
  }

  // A new driver object with folder as its root, initialised. False with *error set.
  static bool Start(vekhost::Client& c, const std::string& folder, std::string* error) {
    vekhost::Result r = c.Create();
    if (r.ok()) r = c.SetParameter(folder);
    if (r.ok()) r = c.Initialize();
    if (!r.ok()) *error = "driver set-up failed with code " + std::to_string(r.code);
    return r.ok();
  }

  // The references of a relation from start (1 = first) for up to n values.
  static std::vector<vekhost::Reference> Follow(vekhost::Client& c, const vekhost::Reference& from,
                                                const std::string& relation, int32_t n,
                                                std::string* error) {
    vekhost::Values v;
    vekhost::Result r = c.GetValues(from, relation, 1, n, &v);
    if (!r.ok() || v.references.empty())
      *error = "\"" + relation + "\" of " + from.entity() + " " + from.name() +
               " gave no reference (code " + std::to_string(r.code) + " " + r.message + ")";
    return std::move(v.references);
  }

  // The ZELMatrix instance of the DAT file named fileName in the driver's only root.
  static vekhost::Reference Measurement(vekhost::Client& c, const std::string& fileName,
                                        std::string* error) {
    std::vector<vekhost::Reference> roots;
    c.GetInstances("rootdir", 0, 1, &roots);
    if (roots.empty()) {
      *error = "no root folder";
      return {};
    }
    std::vector<vekhost::Reference> files = Follow(c, roots[0], "files", 1 << 20, error);
    for (vekhost::Reference& f : files) {
      if (f.name() != fileName) continue;
      std::vector<vekhost::Reference> m = Follow(c, f, "measurements", 1, error);
      if (!m.empty()) return std::move(m[0]);
      return {};
    }
    if (error->empty()) *error = "no file " + fileName + " in the root folder";
    return {};
  }
};

}  // namespace hostbench

#endif  // VEKORV_BENCH_HOST_BENCH_H_
