// vekorv-make-samples <folder>: writes the bundled sample measurements with our own DAT writer.
// The samples are small and cover the common shapes: a CHANNEL measurement with an implicit
// time channel, an interleaved BLOCK measurement in big-endian byte order, and a German header
// in the OEM code page (texts here are Windows-1252 bytes) beside the same header written as UTF-16.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

using namespace testsupport;

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

bool EngineRun(const std::string& folder) {
  const int n = 200;
  DataColumn speed{6, {}, {}};  // REAL32
  DataColumn torque{0, {}, {}};  // INT16, scaled by key 241/240
  for (int i = 0; i < n; ++i) {
    speed.values.push_back(1500.0 + 400.0 * std::sin(i * 0.05));
    torque.values.push_back(std::round(1000.0 * std::cos(i * 0.03)));
  }
  torque.values[57] = -9999;  // a missing point
  if (!WriteDataFile(Join(folder, "engine_run_speed.r32"), ChannelBytes(speed))) return false;
  if (!WriteDataFile(Join(folder, "engine_run_torque.i16"), ChannelBytes(torque))) return false;

  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS")
      .Global(2, "110")
      .Global(101, "Engine run 7")
      .Global(102, "Warm start, full load ramp")
      .Global(103, "Test bench 2")
      .Global(104, "22.12.2026")
      .Global(105, "09:30:00")
      .Global(111, "9.9e37")
      .Global(112, "High -> Low");
  h.Channel(DatImplicitChannel("Time", n, 0.0, 0.01).Key(202, "s"));
  DatFileChannel s;
  s.name = "Speed";
  s.type = 6;
  s.dataFile = "engine_run_speed.r32";
  s.length = n;
  h.Channel(DatExplicitChannel(s).Key(202, "1/min").Key(201, "Crankshaft speed"));
  DatFileChannel t;
  t.name = "Torque";
  t.type = 0;
  t.dataFile = "engine_run_torque.i16";
  t.length = n;
  h.Channel(DatExplicitChannel(t)
                .Key(202, "Nm")
                .Key(240, "0")
                .Key(241, "0.25")
                .Key(254, "-9999")
                .Key(255, "1"));
  return !h.Write(Join(folder, "engine_run.dat")).empty();
}

bool BlockRun(const std::string& folder) {
  const int n = 128;
  // Records of 8 bytes: WORD16, WORD16, REAL32; every column starts at a multiple of its width.
  std::vector<DataColumn> cols{{3, {}, {}}, {3, {}, {}}, {6, {}, {}}};
  for (int i = 0; i < n; ++i) {
    cols[0].values.push_back(i * 10);
    cols[1].values.push_back(65535 - i * 7);
    cols[2].values.push_back(i * 0.125 - 3.0);
  }
  if (!WriteDataFile(Join(folder, "block_run.blk"), BlockBytes(cols, /*swapped=*/true)))
    return false;
  const std::vector<int32_t> offsets = BlockColumnOffsets(cols);
  const int record = 2 + 2 + 4;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Block run").Global(112, "Low -> High");
  const char* names[] = {"Pressure A", "Pressure B", "Position"};
  for (int c = 0; c < 3; ++c) {
    const int width = DatTypeWidth(cols[c].type);
    DatFileChannel f;
    f.name = names[c];
    f.type = cols[c].type;
    f.dataFile = "block_run.blk";
    f.length = n;
    f.block = true;
    // Key 221 counts in values of the channel's own width from the start of the file.
    f.begin = offsets[c] / width + 1;
    f.strideValues = record / width;
    h.Channel(DatExplicitChannel(f));
  }
  return !h.Write(Join(folder, "block_run.dat")).empty();
}

bool GermanRun(const std::string& folder) {
  DatHeader h;
  h.firstLine = DatFirstLine(0, false);
  h.Global(1, "DOS")
      .Global(101, "Pr\xFC" "fstand Messung")
      .Global(102, "K\xFChlwasser 85 \xB0" "C, \xD6l warm")
      .Global(103, "M\xFCller");
  h.Channel(DatImplicitChannel("Zeit", 50, 0.0, 0.5, DatWords::kGerman).Key(202, "s"));
  h.Channel(DatImplicitChannel("Weg", 50, 10.0, 0.2, DatWords::kGerman).Key(202, "mm"));
  if (h.Write(Join(folder, "german_dos.dat"), DatEncoding::kOem850).empty()) return false;
  h.firstLine = DatFirstLine(110, false);
  return !h.Write(Join(folder, "german_utf16.dat"), DatEncoding::kUtf16).empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vekorv-make-samples <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (!EngineRun(folder) || !BlockRun(folder) || !GermanRun(folder)) {
    std::fprintf(stderr, "vekorv-make-samples: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
