// vekorv-archive-fixtures <folder> <count>: writes an archive of count small measurements with
// our own DAT writer, in dated folders as a test department keeps them:
//
//   <folder>/2026-11-DD/run_NNNN.dat   measurement NNNN (0-based), in the folder of day NNNN % 28
//
// Every measurement has an implicit "Time" channel [s] and an "Oil temperature" REAL32 channel
// [°C] whose header gives its minimum and maximum (keys 250, 251); every second one an INT16
// "Torque" channel [Nm] with a factor (key 241); every third one a "Speed" REAL64 channel [1/min]
// interleaved with Torque in one BLOCK data file (when both are there). Lengths vary from 20 to
// 52 values. Beside them, in the folder of day 1:
//
//   broken.dat   a header that does not parse (key 214 names no type)
//   nodata.dat   a header whose data file is not there
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

using namespace testsupport;

namespace {

std::string Join(const std::string& a, const std::string& b) { return a + "/" + b; }

std::string DayFolder(int day) {
  char name[32];
  std::snprintf(name, sizeof name, "2026-11-%02d", day + 1);
  return name;
}

std::string Text(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

bool Measurement(const std::string& root, int n) {
  const std::string folder = Join(root, DayFolder(n % 28));
  char base[32];
  std::snprintf(base, sizeof base, "run_%04d", n);
  const int length = 20 + (n * 7) % 33;
  const bool torque = n % 2 == 0;
  const bool speed = n % 3 == 0;

  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", 6 + n % 12, n % 60, (n * 13) % 60);
  h.Global(1, "WINDOWS")
      .Global(101, "Run " + std::to_string(n))
      .Global(103, "Bench " + std::to_string(1 + n % 3))
      .Global(104, std::to_string(1 + n % 28) + ".11.2026")
      .Global(105, time)
      .Global(110, "#dd.mm.yyyy hh:nn:ss");
  h.Channel(DatImplicitChannel("Time", length, 0.0, 0.01).Key(202, "s"));

  // Oil temperature: REAL32, in a file of its own; the header states minimum and maximum.
  DataColumn oil{6, {}, {}};
  for (int i = 0; i < length; ++i) oil.values.push_back(60.0 + 0.25 * ((n + 3 * i) % 97));
  double lo = oil.values[0], hi = oil.values[0];
  for (double v : oil.values) lo = std::min(lo, v), hi = std::max(hi, v);
  if (!WriteDataFile(Join(folder, std::string(base) + "_oil.r32"), ChannelBytes(oil))) return false;
  DatFileChannel oc{"Oil temperature", 6, std::string(base) + "_oil.r32", length};
  h.Channel(DatExplicitChannel(oc)
                .Key(202,
                     "\xb0"
                     "C")  // the degree sign in the ANSI code page
                .Key(250, Text(lo))
                .Key(251, Text(hi)));

  // Torque (raw INT16 times 0.5) and Speed, interleaved in one BLOCK file when both are there.
  DataColumn tq{0, {}, {}}, sp{7, {}, {}};
  for (int i = 0; i < length; ++i) {
    tq.values.push_back(((n * 31 + i * 17) % 2001) - 1000.0);
    sp.values.push_back(800.0 + n + 1.5 * i);
  }
  const std::string data = std::string(base) + ".bin";
  if (torque && speed) {
    // Records of 16 bytes: the REAL64 speed, the INT16 torque and 6 bytes of padding.
    std::vector<DataColumn> cols{sp, tq};
    if (!WriteDataFile(Join(folder, data), BlockBytes(cols, false, 6))) return false;
    const std::vector<int32_t> offsets = BlockColumnOffsets(cols);
    const int record = 8 + 2 + 6;
    DatFileChannel s{"Speed", 7, data, length, true, offsets[0] / 8 + 1, record / 8};
    DatFileChannel t{"Torque", 0, data, length, true, offsets[1] / 2 + 1, record / 2};
    h.Channel(DatExplicitChannel(t).Key(202, "Nm").Key(241, "0.5"));
    h.Channel(DatExplicitChannel(s).Key(202, "1/min"));
  } else if (torque) {
    if (!WriteDataFile(Join(folder, data), ChannelBytes(tq))) return false;
    DatFileChannel t{"Torque", 0, data, length};
    h.Channel(DatExplicitChannel(t).Key(202, "Nm").Key(241, "0.5"));
  } else if (speed) {
    if (!WriteDataFile(Join(folder, data), ChannelBytes(sp))) return false;
    DatFileChannel s{"Speed", 7, data, length};
    h.Channel(DatExplicitChannel(s).Key(202, "1/min"));
  }
  return !h.Write(Join(folder, std::string(base) + ".dat")).empty();
}

bool Broken(const std::string& root) {
  const std::string folder = Join(root, DayFolder(0));
  DatHeader bad;
  bad.firstLine = DatFirstLine(110, true);
  bad.Global(101, "Broken");
  DatFileChannel f{"Torque", 0, "broken.bin", 10};
  DatChannelBlock block = DatExplicitChannel(f);
  for (std::string& line : block.lines)
    if (line.rfind("214,", 0) == 0) line = "214,FLOAT";
  bad.Channel(block);
  if (bad.Write(Join(folder, "broken.dat")).empty()) return false;
  DatHeader gone;
  gone.firstLine = DatFirstLine(110, true);
  gone.Global(101, "No data");
  DatFileChannel g{"Torque", 0, "nodata.bin", 10};
  gone.Channel(DatExplicitChannel(g));
  return !gone.Write(Join(folder, "nodata.dat")).empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vekorv-archive-fixtures <folder> <count>\n");
    return 2;
  }
  const std::string root = argv[1];
  const int count = std::atoi(argv[2]);
  std::error_code error;
  for (int day = 0; day < 28 && day < std::max(count, 1); ++day)
    std::filesystem::create_directories(Join(root, DayFolder(day)), error);
  for (int n = 0; n < count; ++n)
    if (!Measurement(root, n)) {
      std::fprintf(stderr, "vekorv-archive-fixtures: cannot write into %s\n", root.c_str());
      return 1;
    }
  if (!Broken(root)) {
    std::fprintf(stderr, "vekorv-archive-fixtures: cannot write into %s\n", root.c_str());
    return 1;
  }
  return 0;
}
