/*
 * Builds a fixed folder tree of DAT measurements and files that are meant to fail or be passed
 * over. Run1, Block and Implicit each write one measurement; where there is a data file it goes
 * first, into the same folder as the header that names it. Data and Header do the writing and
 * record each path in the MeasurementTree once it has succeeded. The type codes, lengths and
 * strides in a header are set by hand and must match the bytes written beside it.
 */
#include "tests/support/measurement_tree.h"

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

namespace testsupport {

namespace {

// The folder must come without a trailing separator, as one is always added.
std::string Join(const std::string& folder, const std::string& name) {
  return folder + platform::kSeparator + name;
}

bool Data(MeasurementTree* tree, const std::string& path, const std::string& bytes) {
  if (!WriteDataFile(path, bytes)) return false;
  tree->files.push_back(path);
  return true;
}

bool Header(MeasurementTree* tree, const std::string& path, const DatHeader& h,
            DatEncoding encoding = DatEncoding::kAnsi, bool reads = true) {
  if (h.Write(path, encoding).empty()) return false;
  tree->files.push_back(path);
  // A header written to fail on reading is listed among the files only, so headers holds just
  // those expected to read.
  if (reads) tree->headers.push_back(path);
  return true;
}

// run1.dat: an implicit time channel, REAL64 and scaled INT16 channels in files of their own,
// two comment lines.
bool Run1(MeasurementTree* tree, const std::string& folder) {
  const int n = 12;
  // Types 7 and 0 are REAL64 and INT16; the channel descriptions below must give the same codes.
  DataColumn speed{7, {}, {}};
  DataColumn torque{0, {}, {}};
  for (int i = 0; i < n; ++i) {
    speed.values.push_back(1000.0 + 12.5 * i);
    // Samples 3 and 8 hold -9999, the number that keys 254 and 270 of the Torque channel also
    // carry; the others run from -200 to 240.
    torque.values.push_back(i % 5 == 3 ? -9999 : 40 * i - 200);
  }
  if (!Data(tree, Join(folder, "run1_speed.r64"), ChannelBytes(speed))) return false;
  if (!Data(tree, Join(folder, "run1_torque.i16"), ChannelBytes(torque))) return false;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  // Keys 102 and 106 come twice, in pairs. Global appends in call order, so the order of these
  // calls is the order in the file.
  h.Global(1, "WINDOWS")
      .Global(101, "Run one")
      .Global(102, "cold start")
      .Global(106, "Start")
      .Global(102, "full load")
      .Global(106, "Load")
      .Global(103, "Bench 1")
      .Global(104, "17.03.2021")
      .Global(105, "12:34:56")
      .Global(110, "#dd.mm.yyyy hh:nn:ss");
  h.Channel(DatImplicitChannel("Time", n, 0.0, 0.5).Key(202, "s"));
  DatFileChannel s;
  s.name = "Speed";
  s.type = 7;
  s.dataFile = "run1_speed.r64";
  s.length = n;
  // Keys 250 and 251 hold the smallest and largest speed, 1000 and 1000 + 12.5 * 11 = 1137.5, and
  // must change with the loop above.
  h.Channel(DatExplicitChannel(s).Key(202, "1/min").Key(250, "1000").Key(251, "1137.5"));
  DatFileChannel t;
  t.name = "Torque";
  t.type = 0;
  t.dataFile = "run1_torque.i16";
  t.length = n;
  h.Channel(DatExplicitChannel(t).Key(241, "0.5").Key(254, "-9999").Key(270, "-9999"));
  return Header(tree, Join(folder, "run1.dat"), h);
}

// sub/block.dat: REAL32 and WORD16 interleaved in records of 8 bytes (2 bytes of padding),
// bytes swapped; the first channel's length comes from the size of the file.
bool Block(MeasurementTree* tree, const std::string& folder) {
  const int n = 9;
  std::vector<DataColumn> cols{{6, {}, {}}, {3, {}, {}}};
  for (int i = 0; i < n; ++i) {
    // Steps of 0.25 are exact in REAL32, so the stored values equal these doubles.
    cols[0].values.push_back(i * 0.25 - 1.0);
    cols[1].values.push_back(i * 100);
  }
  if (!Data(tree, Join(folder, "block.blk"), BlockBytes(cols, /*swapped=*/true, /*pad=*/2)))
    return false;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Block").Global(112, "Low -> High");
  DatFileChannel a;
  a.name = "Position";
  a.type = 6;
  a.dataFile = "block.blk";
  // The file has 9 records of 8 bytes, 72 in all, so the length to be found is 9, the same as n.
  a.length = -1;
  a.block = true;
  // The stride counts values of the channel's own width: 2 times 4 bytes here and 4 times 2 bytes
  // for Pressure both make the 8-byte record.
  a.strideValues = 2;
  h.Channel(DatExplicitChannel(a));
  DatFileChannel b;
  b.name = "Pressure";
  b.type = 3;
  b.dataFile = "block.blk";
  b.length = n;
  b.block = true;
  b.begin = 3;  // byte 4 of the first record, counted in values of 2 bytes
  b.strideValues = 4;
  h.Channel(DatExplicitChannel(b));
  return Header(tree, Join(folder, "block.dat"), h);
}

// sub/deep/implicit.DAT: implicit channels only, German words, OEM bytes.
bool Implicit(MeasurementTree* tree, const std::string& folder) {
  DatHeader h;
  h.firstLine = DatFirstLine(0, false);
  // The first text is split because a hex escape takes in every hex digit that follows, and the f
  // of fung is one. In the second text h is not, so it needs no split.
  h.Global(1, "DOS")
      .Global(101,
              "Pr\xFC"
              "fung")
      .Global(102, "K\xFChlwasser");
  h.Channel(DatImplicitChannel("Zeit", 5, 0.0, 0.5, DatWords::kGerman));
  h.Channel(DatImplicitChannel("Weg", 5, 10.0, 0.2, DatWords::kGerman).Key(202, "mm"));
  return Header(tree, Join(folder, "implicit.DAT"), h, DatEncoding::kOem850);
}

}  // namespace

bool MakeMeasurementTree(const std::string& root, MeasurementTree* tree) {
  tree->root = root;
  // The lists are emptied first, so a MeasurementTree can be used again.
  tree->headers.clear();
  tree->files.clear();
  const std::string sub = Join(root, "sub");
  const std::string deep = Join(sub, "deep");
  std::error_code ec;
  // This creates sub on the way to deep.
  std::filesystem::create_directories(deep, ec);
  std::filesystem::create_directories(Join(root, "empty"), ec);
  if (ec) return false;
  // The calls go from the root downwards, which gives headers its order. The first failure stops
  // the rest, and the files written until then stay on disk and in the list.
  if (!Run1(tree, root) || !Block(tree, sub) || !Implicit(tree, deep)) return false;

  // A header that does not parse and one whose data file is missing.
  const std::string broken = Join(root, "broken.dat");
  // Written through Data, so the path does not enter headers despite its .dat name.
  if (!Data(tree, broken, "not a measurement\r\n")) return false;
  DatHeader missing;
  missing.Global(1, "WINDOWS");
  DatFileChannel m;
  m.name = "Lost";
  // No file of this name may be added to sub, or the header would find its data.
  m.dataFile = "nowhere.r64";
  m.length = 4;
  missing.Channel(DatExplicitChannel(m));
  if (!Header(tree, Join(sub, "missing.dat"), missing, DatEncoding::kAnsi, /*reads=*/false))
    return false;
  return Data(tree, Join(root, "notes.txt"), "a file that is no measurement\n");
}

}  // namespace testsupport
