// vekorv-serve-fixtures <folder>: the measurements the viewer's tests read, written with our own
// DAT writer: in <folder>/runs a long run (300,000 values, past the size that gets a pyramid,
// with undefined values in a block and here and there) and a short run in a subfolder; in
// <folder>/elsewhere a measurement of a root the server is not given; in <folder>/odd the cases
// the page must show as they are: a file name that is not UTF-8, channels of different lengths,
// a header that cannot be read and a data file shorter than its header claims; in <folder>/big
// two INT16 channels of 2,000,000 values and an implicit channel of 2^31 - 1; in
// <folder>/memory three INT16 channels of kMemoryValues each; below <folder>/wide, in a folder of
// a long path, a measurement of 33 channels and 45 measurements of one; in <folder>/compare
// two dated runs of one channel at different rates (1 ms and 5 ms), a run whose time is an
// explicit channel marked monotone, and a measurement deep in folders for the search to find; in
// <folder>/many, 100 small measurements in three folders.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>

#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

using namespace testsupport;

namespace {

constexpr double kUndefined = 1.1111111e+300;
// Long enough that the pyramids of the three channels, made and dropped in turn, would keep
// the server's memory growing if freed pyramids were not given back.
constexpr int64_t kMemoryValues = 16000000;

double Pressure(int64_t i) {
  if ((i >= 100000 && i < 101000) || i % 7919 == 0) return kUndefined;
  return std::sin(i * 0.0001) * 50 + ((i * 7) % 13) * 0.25 + (i == 200123 ? 400 : 0);
}

// A header with the first line and the globals every fixture has.
DatHeader Header(const std::string& title) {
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, title);
  return h;
}

// A channel of `length` values of a type read from a data file.
DatFileChannel FileChannel(const std::string& name, int32_t type, const std::string& file,
                           int64_t length) {
  DatFileChannel f;
  f.name = name;
  f.type = type;
  f.dataFile = file;
  f.length = length;
  return f;
}

bool LongRun(const std::string& folder) {
  const int64_t n = 300000;
  if (!WriteDataFile(folder + "/run_a_pressure.r64", ChannelBytes(7, n, Pressure))) return false;
  if (!WriteDataFile(folder + "/run_a_speed.r32", ChannelBytes(6, n, [](int64_t i) {
                       return std::floor(std::cos(i * 0.00003) * 3000);
                     })))
    return false;
  DatHeader h = Header("Run A");
  DatFileChannel p = FileChannel("Pressure", 7, "run_a_pressure.r64", n);
  DatFileChannel s = FileChannel("Speed", 6, "run_a_speed.r32", n);
  h.Channel(DatImplicitChannel("Time", n, 0, 0.001).Key(202, "s"));
  h.Channel(DatExplicitChannel(p).Key(202, "bar"));
  h.Channel(DatExplicitChannel(s).Key(202, "1/min"));
  return !h.Write(folder + "/run_a.dat").empty();
}

bool ShortRun(const std::string& folder, const std::string& name, const std::string& title) {
  std::filesystem::create_directories(std::filesystem::path(folder + "/" + name).parent_path());
  std::string data = name + "_force.r64";
  if (!WriteDataFile(folder + "/" + data, ChannelBytes(7, 500, [](int64_t i) {
                       return i == 250 ? kUndefined : i * 0.5 - 20;
                     })))
    return false;
  DatHeader h = Header(title);
  DatFileChannel f = FileChannel("Force", 7, std::filesystem::path(data).filename().string(), 500);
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

// Channels of INT16 values i % 60000 - 30000, shifted per channel, scaled by 0.01.
bool Int16Run(const std::string& folder, const std::string& name, int channels, int64_t n,
              bool time) {
  DatHeader h = Header(name);
  if (time) h.Channel(DatImplicitChannel("Time", n, 0, 0.001).Key(202, "s"));
  for (int c = 0; c < channels; ++c) {
    std::string file = name + "_" + std::to_string(c) + ".i16";
    if (!WriteDataFile(folder + "/" + file, ChannelBytes(0, n, [c](int64_t i) {
                         return static_cast<double>((i * 37 + c * 1001) % 60000 - 30000);
                       })))
      return false;
    DatFileChannel f = FileChannel("Channel " + std::to_string(c + 1), 0, file, n);
    h.Channel(DatExplicitChannel(f).Key(241, "0.01").Key(202, "bar"));
  }
  return !h.Write(folder + "/" + name + ".dat").empty();
}

bool OddCases(const std::string& folder) {
  // "caf\xe9": the name in Latin-1, which is not UTF-8.
  if (!ShortRun(folder, "caf\xe9", "Latin-1 name")) return false;
  // Time and Short have 10 values, Long 20: past the tenth row the time is not known.
  if (!WriteDataFile(folder + "/uneven_short.r64",
                     ChannelBytes(7, 10, [](int64_t i) { return i * 1.0; })) ||
      !WriteDataFile(folder + "/uneven_long.r64",
                     ChannelBytes(7, 20, [](int64_t i) { return 100.0 + i; })))
    return false;
  DatHeader h = Header("Uneven");
  h.Channel(DatImplicitChannel("Time", 10, 0, 1).Key(202, "s"));
  for (auto [name, file, n] :
       {std::tuple{"Short", "uneven_short.r64", 10}, {"Long", "uneven_long.r64", 20}}) {
    DatFileChannel f = FileChannel(name, 7, file, n);
    h.Channel(DatExplicitChannel(f));
  }
  if (h.Write(folder + "/uneven.dat").empty()) return false;
  // A header that claims 1,000 values of a data file that holds 400.
  if (!WriteDataFile(folder + "/short_file.r64",
                     ChannelBytes(7, 400, [](int64_t i) { return i * 2.0; })))
    return false;
  DatHeader s = Header("Short file");
  DatFileChannel f = FileChannel("Cut", 7, "short_file.r64", 1000);
  s.Channel(DatExplicitChannel(f));
  if (s.Write(folder + "/short_file.dat").empty()) return false;
  // Not a header at all.
  return WriteDataFile(folder + "/broken_header.dat", "this is not a header\n\x01\x02");
}

bool Endless(const std::string& folder) {
  DatHeader h = Header("Endless");
  h.Channel(DatImplicitChannel("Ticks", 2147483647, 1, 0.5).Key(202, "s"));
  return !h.Write(folder + "/endless.dat").empty();
}

// In a folder whose path is at least 160 characters long: a measurement of 33 implicit
// channels, and 45 measurements of one channel each.
bool Wide(const std::string& folder) {
  std::string deep = folder + "/";
  while (deep.size() < 160) deep += "a_long_folder_name_";
  if (!std::filesystem::create_directories(deep)) return false;
  DatHeader h = Header("Wide");
  for (int c = 1; c <= 33; ++c)
    h.Channel(DatImplicitChannel("Channel " + std::to_string(c), 10, c, 0.5).Key(202, "V"));
  if (h.Write(deep + "/wide.dat").empty()) return false;
  for (int m = 0; m < 45; ++m) {
    DatHeader one = Header("One of many");
    one.Channel(DatImplicitChannel("Level", 10, m, 1).Key(202, "V"));
    if (one.Write(deep + "/many_" + std::to_string(100 + m) + ".dat").empty()) return false;
  }
  return true;
}

// 100 measurements of 20 values, in <folder>/a, <folder>/b/c and <folder>/b/d, each with a data
// file and values of its own: in each folder more than a server limited to a few dozen open
// files holds open at once.
bool Many(const std::string& folder) {
  for (int m = 0; m < 100; ++m) {
    const std::string place = folder + (m < 34 ? "/a" : m < 67 ? "/b/c" : "/b/d");
    std::filesystem::create_directories(place);
    char name[8];
    std::snprintf(name, sizeof name, "m%03d", m);
    const std::string data = std::string(name) + ".r64";
    if (!WriteDataFile(place + "/" + data,
                       ChannelBytes(7, 20, [m](int64_t i) { return m * 100.0 + i * 0.5; })))
      return false;
    DatHeader h = Header("Many " + std::to_string(m));
    h.Channel(DatImplicitChannel("Time", 20, m, 0.25).Key(202, "s"));
    h.Channel(DatExplicitChannel(FileChannel("Level", 7, data, 20)).Key(202, "V"));
    if (h.Write(place + "/" + name + ".dat").empty()) return false;
  }
  return true;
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
      !ShortRun(folder + "/elsewhere", "hidden", "Hidden run") ||
      !std::filesystem::create_directories(folder + "/odd") || !OddCases(folder + "/odd") ||
      !std::filesystem::create_directories(folder + "/big") ||
      !Int16Run(folder + "/big", "big", 2, 2000000, true) || !Endless(folder + "/big") ||
      !Wide(folder + "/wide") || !std::filesystem::create_directories(folder + "/memory") ||
      !Int16Run(folder + "/memory", "memory", 3, kMemoryValues, false) ||
      !Compare(folder + "/compare") || !Many(folder + "/many")) {
    std::fprintf(stderr, "vekorv-serve-fixtures: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
