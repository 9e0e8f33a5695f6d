// The goals of reading archives:
// - the catalogue (vekorv.catalog) of 10,000 measurements, against `vekorv tree` of the same
//   folder less what `vekorv tree` of an empty folder takes (the process's start and end): at
//   most 1.5 times as long;
// - a full archive index of those 10,000 (`vekorv index`, a new file) against `vekorv catalog`
//   of them (CSV to /dev/null), each a process: at most 1.5 times as long; an update of that
//   index after 1% of the headers changed: at most 0.05 times the full index;
// - a query of one day's "Torque" rows from an index of 100,000 measurements, in this process
//   (QueryIndex, as the viewer asks) and through vekorv.query: at most 50 ms each;
// - opening the 10,000 measurements by their file keys, as the workers of vekorv.dask do, a
//   share of the process's open files at a time in a tree of its own, against opening them by
//   their paths in the same shares: at most 2 times as long;
// - the maximum of one channel over 400 measurements of 1,000,000 values each, through
//   vekorv.dask.map_measurements with 4 worker processes, against the same with 1: at least 3
//   times as fast. The goal line states the cores the machine had and how many were free (the
//   cores less the load average); with fewer than 4 free it is not judged.
//
//   bench_archive --work=DIR
//
// The archives are made once in DIR with our own writer and reused. The Python side runs in
// /usr/bin/python3 (bench_archive.py beside this file) with the package of this source tree and
// the libraries of this program's folder; vekorv is the one of this program's folder.
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "tools/vekorv/archive_index.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

constexpr int kCatalogCount = 10000;
constexpr int kIndexCount = 100000;
constexpr int kReadCount = 400;
constexpr int64_t kValues = 1000000;
constexpr int kRuns = 3;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ProgramFolder() {
  std::error_code e;
  fs::path self = fs::read_symlink("/proc/self/exe", e);
  return e ? std::string(".") : self.parent_path().string();
}

// Measurement n of an archive in its dated folder: an implicit time, an INT16 torque with a
// factor, and a REAL32 temperature whose header states its extremes.
bool WriteRun(const fs::path& root, int n, int64_t length) {
  char day[32], base[32];
  std::snprintf(day, sizeof day, "2026-%02d-%02d", 1 + n / 28 % 12, 1 + n % 28);
  std::snprintf(base, sizeof base, "run_%05d", n);
  const fs::path folder = root / day;
  std::error_code ec;
  fs::create_directories(folder, ec);
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS")
      .Global(101, std::string("Run ") + std::to_string(n))
      .Global(104, std::to_string(1 + n % 28) + ".01.2026")
      .Global(105, "08:30:00")
      .Global(110, "#dd.mm.yyyy hh:nn:ss");
  h.Channel(DatImplicitChannel("Time", length, 0.0, 0.001).Key(202, "s"));
  const std::string torque = std::string(base) + "_torque.i16";
  if (!WriteDataFile((folder / torque).string(), ChannelBytes(0, length, [n](int64_t i) {
                       return static_cast<double>((i * 7919 + n * 104729) % 60001 - 30000);
                     })))
    return false;
  DatFileChannel t{"Torque", 0, torque, length};
  h.Channel(DatExplicitChannel(t).Key(202, "Nm").Key(241, "0.01"));
  // The temperature is sampled more slowly: at most 1,000 values.
  const int64_t slow = std::min<int64_t>(length, 1000);
  const std::string oil = std::string(base) + "_oil.r32";
  if (!WriteDataFile((folder / oil).string(), ChannelBytes(6, slow, [n](int64_t i) {
                       return 60.0 + static_cast<double>((i + n) % 40);
                     })))
    return false;
  DatFileChannel o{"Oil temperature", 6, oil, slow};
  h.Channel(DatExplicitChannel(o)
                .Key(202,
                     "\xb0"
                     "C")
                .Key(250, "60")
                .Key(251, "99"));
  return !h.Write((folder / (std::string(base) + ".dat")).string()).empty();
}

// The folder work/name with count runs of length values, made once (a marker beside it).
std::string Archive(const std::string& work, const std::string& name, int count, int64_t length) {
  const fs::path folder = fs::path(work) / name;
  const fs::path ready = fs::path(work) / (name + ".ready");
  std::error_code ec;
  if (fs::exists(ready, ec)) return folder.string();
  fs::remove_all(folder, ec);
  for (int n = 0; n < count; ++n)
    if (!WriteRun(folder, n, length)) return "";
  return std::ofstream(ready).good() ? folder.string() : "";
}

// The seconds of each of kRuns runs of a command, after one run that brings the headers into
// the page cache; -1 for a run that failed.
benchsupport::Samples TimeCommand(const std::string& command) {
  benchsupport::Samples out;
  for (int i = 0; i < kRuns + 1; ++i) {
    auto start = std::chrono::steady_clock::now();
    const bool ok = std::system(command.c_str()) == 0;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i > 0) out.push_back(ok ? s : -1);
  }
  return out;
}

double Seconds(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The numbers of the lines "sample NAME S" that a yardstick script prints, by name.
std::map<std::string, benchsupport::Samples> PythonSamples(const std::string& arguments) {
  const std::string script = (fs::path(__FILE__).parent_path() / "bench_archive.py").string();
  std::map<std::string, benchsupport::Samples> out;
  FILE* pipe = popen(("/usr/bin/python3 " + Quote(script) + " " + arguments).c_str(), "r");
  if (!pipe) return out;
  char line[256], name[64];
  double v = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    std::fputs(line, stdout);
    if (std::sscanf(line, "sample %63s %lf", name, &v) == 2) out[name].push_back(v);
  }
  if (pclose(pipe) != 0) out.clear();
  return out;
}

// Moves the modification time of every hundredth header of the archive of count runs on by
// seconds (the update reads exactly those again).
int TouchOnePercent(const std::string& folder, int count, int seconds) {
  int touched = 0;
  for (int n = 0; n < count; n += 100) {
    char day[32], base[40];
    std::snprintf(day, sizeof day, "2026-%02d-%02d", 1 + n / 28 % 12, 1 + n % 28);
    std::snprintf(base, sizeof base, "run_%05d.dat", n);
    const fs::path p = fs::path(folder) / day / base;
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    if (ec) continue;
    fs::last_write_time(p, t + std::chrono::seconds(seconds), ec);
    touched += !ec;
  }
  return touched;
}

int Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

double FreeCores(int cores) {
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) return cores;
  return std::max(0.0, cores - load[0]);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = benchsupport::WorkFolder(argc, argv, nullptr);
  const std::string bin = ProgramFolder();
  const std::string python = (fs::path(__FILE__).parent_path().parent_path() / "python").string();
  const std::string small = Archive(work, "archive_catalog", kCatalogCount, 50);
  const std::string large = Archive(work, "archive_read", kReadCount, kValues);
  if (small.empty() || large.empty()) {
    std::fprintf(stderr, "cannot make the archives in %s\n", work.c_str());
    return 1;
  }
  const std::string head = Quote(python) + " " + Quote(bin) + " ";

  // `vekorv tree` is a process of its own: its start (loading, the driver's set-up, the exit),
  // timed on an empty folder, is taken off, as the catalogue is timed inside a Python process
  // that has loaded the driver already.
  const fs::path empty = fs::path(work) / "archive_empty";
  std::error_code made;
  fs::create_directories(empty, made);
  const std::string vekorv = Quote(bin + "/vekorv");
  const benchsupport::Samples start = TimeCommand(vekorv + " tree " + Quote(empty.string()) +
                                                  " >/dev/null");
  const benchsupport::Samples walk = TimeCommand(vekorv + " tree " + Quote(small) + " >/dev/null");
  benchsupport::Samples tree, catalog;
  for (int i = 0; i < kRuns; ++i) {
    tree.push_back(walk[i] > 0 && start[i] >= 0 && start[i] < walk[i] ? walk[i] - start[i] : -1);
    catalog.push_back(benchsupport::RunPythonYardstick(
        "bench_archive.py", head + "catalog " + Quote(small) + " 1"));
  }
  benchsupport::Goal("catalog_vs_tree", benchsupport::Ratios(catalog, tree), "<=", 1.5,
                     benchsupport::Sides("vekorv.catalog", catalog, "vekorv tree", tree));

  // The index: a full one into a new file, then an update after 1% changed, run by run.
  const std::string db = (fs::path(work) / "archive_catalog.db").string();
  const benchsupport::Samples listed =
      TimeCommand(vekorv + " catalog --csv " + Quote(small) + " >/dev/null");
  benchsupport::Samples full, update;
  for (int i = 0; i < kRuns; ++i) {
    std::error_code ec;
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove(db + tail, ec);
    full.push_back(Seconds(vekorv + " index " + Quote(small) + " --db " + Quote(db) +
                           " >/dev/null"));
    const int touched = TouchOnePercent(small, kCatalogCount, 10 * (i + 1));
    update.push_back(touched == kCatalogCount / 100
                         ? Seconds(vekorv + " index " + Quote(small) + " --db " + Quote(db))
                         : -1);
  }
  benchsupport::Goal("index_full_vs_catalog", benchsupport::Ratios(full, listed), "<=", 1.5,
                     benchsupport::Sides("vekorv index", full, "vekorv catalog", listed));
  benchsupport::Goal("index_update_1pct_vs_full", benchsupport::Ratios(update, full), "<=", 0.05,
                     benchsupport::Sides("update", update, "full index", full));

  // A query over an index of 100,000 measurements, made once.
  const std::string many = Archive(work, "archive_index", kIndexCount, 20);
  const std::string manyDb = (fs::path(work) / "archive_index.db").string();
  const fs::path manyReady = fs::path(work) / "archive_index.db.ready";
  std::error_code ec;
  if (!many.empty() && !fs::exists(manyReady, ec)) {
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove(manyDb + tail, ec);
    if (std::system((vekorv + " index " + Quote(many) + " --db " + Quote(manyDb)).c_str()) == 0)
      std::ofstream(manyReady.string()) << "made\n";
  }
  vekcli::IndexQuery q;
  q.channels = {"Torque"};
  q.dateFrom = "2026-01-05";
  q.dateTo = "2026-01-06";
  benchsupport::Samples query;
  size_t found = 0;
  for (int i = 0; i < kRuns + 2; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    try {
      found = vekcli::QueryIndex(manyDb, q).size();
    } catch (const vekcli::Failure& f) {
      std::printf("query: %s\n", f.line.c_str());
      found = 0;
    }
    const double ms =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
    query.push_back(found ? ms : -1);
  }
  std::printf("query of one day's Torque over %d measurements: %zu rows\n", kIndexCount, found);
  benchsupport::Goal("index_query_100k_ms", query, "<=", 50);
  auto pyQuery = PythonSamples(head + "query " + Quote(manyDb) + " " + std::to_string(kRuns + 2));
  benchsupport::Samples pyMs;
  for (double s : pyQuery["query"]) pyMs.push_back(s * 1e3);
  benchsupport::Goal("index_query_100k_python_ms", pyMs, "<=", 50);

  // Opening by key against opening by path, in one worker's tree.
  auto opened = PythonSamples(head + "open " + Quote(small) + " " + std::to_string(kRuns));
  benchsupport::Goal("open_by_key_vs_path", benchsupport::Ratios(opened["key"], opened["path"]),
                     "<=", 2, benchsupport::Sides("by key", opened["key"], "by path",
                                                  opened["path"]));

  const double one = benchsupport::RunPythonYardstick(
      "bench_archive.py", head + "max " + Quote(large) + " " + std::to_string(kRuns) + " 1");
  const int cores = Cores();
  const double free = FreeCores(cores);
  const double four = benchsupport::RunPythonYardstick(
      "bench_archive.py", head + "max " + Quote(large) + " " + std::to_string(kRuns) + " 4");
  const double speedup = benchsupport::Ratio(one, four);
  std::printf("seconds: 1 worker %.6f, 4 workers %.6f\n", one, four);
  if (free < 4) {
    std::printf(
        "goal dask_max_4_vs_1_workers: %.3f (target >=3) not judged: %.1f of %d cores "
        "free, 4 needed\n",
        speedup, free, cores);
  } else {
    const bool met = speedup >= 3;
    std::printf("goal dask_max_4_vs_1_workers: %.3f (target >=3) %s (%d cores, %.1f free)\n",
                speedup, met ? "met" : "missed", cores, free);
  }
  return 0;
}
