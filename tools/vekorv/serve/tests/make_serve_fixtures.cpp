// vekorv-serve-fixtures <folder>: the measurements the viewer's tests read, written with our own
// DAT writer: in <folder>/runs a long run (300,000 values, past the size that gets a pyramid,
// with undefined values in a block and here and there) and a short run in a subfolder; in
// <folder>/elsewhere a measurement of a root the server is not given; in <folder>/compare two
// dated runs of one channel at different rates (1 ms and 5 ms), a run whose time is an explicit
// channel marked monotone, and a measurement deep in folders for the search to find.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

using namespace testsupport;

namespace {

constexpr double kUndefined = 1.1111111e+300;

double Pressure(int64_t i) {
  if ((i >= 100000 && i < 101000) || i % 7919 == 0) return kUndefined;
  return std::sin(i * 0.0001) * 50 + ((i * 7) % 13) * 0.25 + (i == 200123 ? 400 : 0);
}

bool LongRun(const std::string& folder) {
  const int64_t n = 300000;
  if (!WriteDataFile(folder + "/run_a_pressure.r64", ChannelBytes(7, n, Pressure))) return false;
  if (!WriteDataFile(folder + "/run_a_speed.r32", ChannelBytes(6, n, [](int64_t i) {
                       return std::floor(std::cos(i * 0.00003) * 3000);
                     })))
    return false;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Run A");
  DatFileChannel p;
  p.name = "Pressure";
  p.type = 7;
  p.dataFile = "run_a_pressure.r64";
  p.length = n;
  DatFileChannel s;
  s.name = "Speed";
  s.type = 6;
  s.dataFile = "run_a_speed.r32";
  s.length = n;
  h.Channel(DatImplicitChannel("Time", n, 0, 0.001).Key(202, "s"));
  h.Channel(DatExplicitChannel(p).Key(202, "bar"));
  h.Channel(DatExplicitChannel(s).Key(202, "1/min"));
  return !h.Write(folder + "/run_a.dat").empty();
}

bool ShortRun(const std::string& folder, const std::string& name, const std::string& title) {
  std::filesystem::create_directories(std::filesystem::path(folder + "/" + name).parent_path());
  std::string data = name + "_force.r64";
  if (!WriteDataFile(folder + "/" + data,
                     ChannelBytes(7, 500, [](int64_t i) { return i == 250 ? kUndefined : i * 0.5 - 20; })))
    return false;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, title);
  DatFileChannel f;
  f.name = "Force";
  f.type = 7;
  f.dataFile = std::filesystem::path(data).filename().string();
  f.length = 500;
  h.Channel(DatImplicitChannel("Time", 500, 0, 0.01).Key(202, "s"));
  h.Channel(DatExplicitChannel(f).Key(202, "N"));
  return !h.Write(folder + "/" + name + ".dat").empty();
}

// A dated run of "Speed" [1/min] (REAL32) over an implicit time of n steps of dt seconds.
bool DatedRun(const std::string& folder, const std::string& name, const std::string& title,
              const std::string& time, int64_t n, double dt, double shift) {
  const std::string data = name + "_speed.r32";
  if (!WriteDataFile(folder + "/" + data, ChannelBytes(6, n, [=](int64_t i) {
                       double t = i * dt;
                       return 3000 + 400 * std::sin(t * 3 + shift) + t * 0.316162109375;
                     })))
    return false;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, title).Global(103, "Bench 4");
  h.Global(104, "01.11.2026").Global(105, time).Global(110, "#dd.mm.yyyy hh:nn:ss");
  h.Channel(DatImplicitChannel("Time", n, 0, dt).Key(202, "s"));
  h.Channel(DatExplicitChannel({"Speed", 6, data, n}).Key(202, "1/min"));
  return !h.Write(folder + "/" + name + ".dat").empty();
}

// A logger's run: the time is a channel of its own, rising in uneven steps, marked as time and
// increasing; the temperature lies along it.
bool LoggedRun(const std::string& folder) {
  const int64_t n = 1000;
  auto time = [](int64_t i) { return i * 0.02 + (i % 3) * 0.005 + (i >= 500 ? 3.0 : 0.0); };
  if (!WriteDataFile(folder + "/logged_t.r64", ChannelBytes(7, n, time))) return false;
  if (!WriteDataFile(folder + "/logged_temp.r32", ChannelBytes(6, n, [&](int64_t i) {
                       return 20 + 5 * std::cos(time(i));
                     })))
    return false;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Logger");
  h.Channel(DatExplicitChannel({"t", 7, "logged_t.r64", n})
                .Key(260, "TIME")
                .Key(253, "increasing")
                .Key(202, "s"));
  h.Channel(DatExplicitChannel({"Temperature", 6, "logged_temp.r32", n}).Key(202, "degC"));
  return !h.Write(folder + "/logged.dat").empty();
}

bool Compare(const std::string& folder) {
  std::filesystem::create_directories(folder + "/deep/er/still");
  return DatedRun(folder, "fast", "Fast run", "10:00:00", 2000, 0.001, 0) &&
         DatedRun(folder, "slow", "Slow run", "10:00:01", 400, 0.005, 0.5) && LoggedRun(folder) &&
         ShortRun(folder, "deep/er/still/needle", "Needle in the archive");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vekorv-serve-fixtures <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder + "/runs/sub");
  std::filesystem::create_directories(folder + "/elsewhere");
  if (!LongRun(folder + "/runs") || !ShortRun(folder + "/runs", "sub/run_b", "Run B") ||
      !ShortRun(folder + "/elsewhere", "hidden", "Hidden run") || !Compare(folder + "/compare")) {
    std::fprintf(stderr, "vekorv-serve-fixtures: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
