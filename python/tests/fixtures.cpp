// vekorv-py-fixtures <folder>: writes the measurements the Python package's tests read, with our
// own DAT writer, and beside each channel the values the driver must give for it, as
// little-endian doubles in "<header name>.<channel name>.f64".
//
//   types/types.dat      one CHANNEL-layout channel per binary type, a masked, a scaled, a
//                        NoValue and an offset channel, an implicit one; every global key
//   block/block.dat      interleaved BLOCK layout in big-endian byte order, with padding
//   broken/broken.dat    not a header at all
//   missing/missing.dat  a header whose data file is not there
//   text/utf8.dat        title "Prüfstand Größe", channels "Größe" [µm] and "Temperatur" [°C],
//                        the header's texts in UTF-8 bytes
//   text/cp1252.dat      the same texts in Windows-1252 bytes
//   text/undefined.dat   a channel name with the five bytes Windows-1252 leaves undefined
//   short/short.dat      a channel whose header claims 1000 values over a data file of 600,
//                        beside an implicit time channel of 1000
//   huge/huge.dat        a header claiming 2^31 - 1 values over a data file of 1,000 bytes
//   bad/                 headers the DAT reader refuses: no "ZELEXTENDED" first line, an
//                        unknown data type, a file of 0 bytes
//   refresh/before.dat   an implicit channel and two stored ones; refresh/after.dat: one
//                        stored channel, for a header that shrinks under a refresh
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

using namespace testsupport;

namespace {

constexpr int kCount = 37;
constexpr double kUndefined = 1.1111111e300;

std::string Join(const std::string& a, const std::string& b) { return a + "/" + b; }

bool WriteExpected(const std::string& path, const std::vector<double>& values) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(values.data(), sizeof(double), values.size(), f) == values.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<double> Make(const std::function<double(int)>& value) {
  std::vector<double> v;
  for (int i = 0; i < kCount; ++i) v.push_back(value(i));
  return v;
}

struct TypeCase {
  const char* name;
  int32_t type;
  std::function<double(int)> value;
};

bool Types(const std::string& root) {
  const std::string folder = Join(root, "types");
  const std::vector<TypeCase> cases = {
      {"int16", 0, [](int i) { return -300.0 + 17 * i; }},
      {"int32", 1, [](int i) { return -100000.0 + 5555 * i; }},
      {"word8", 2, [](int i) { return 7.0 * i; }},
      {"word16", 3, [](int i) { return 1700.0 * i; }},
      {"word32", 4, [](int i) { return 4000000000.0 - 100000000.0 * i; }},
      {"real48", 5, [](int i) { return -2.5 + 0.75 * i; }},
      {"real32", 6, [](int i) { return 0.125 * i - 1.0; }},
      {"real64", 7, [](int i) { return 0.1 * i * 3.7 + 1.0; }},
      {"twoc12", 9, [](int i) { return 100.0 * i + 5.0; }},
      {"twoc16", 10, [](int i) { return 1800.0 * i + 3.0; }},
  };
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS")
      .Global(2, "{@R:110}")
      .Global(101, "Every type")
      .Global(102, "First comment")
      .Global(102, "Second comment")
      .Global(106, "Name one")
      .Global(103, "Fixture writer")
      .Global(104, "22.12.2026")
      .Global(105, "09:30:15")
      .Global(110, "#dd.mm.yyyy hh:nn:ss")
      .Global(111, "9.9e37")
      .Global(112, "High -> Low")
      .Global(120, "Courier")
      .Global(121, "10")
      .Global(122, "Arial")
      .Global(123, "12")
      .Global(130, "add one")
      .Global(131, "add two")
      .Global(132, "add three")
      .Global(133, "add four");
  for (const TypeCase& c : cases) {
    DataColumn col{c.type, Make(c.value), {}};
    const std::string data = std::string("types_") + c.name + ".bin";
    if (!WriteDataFile(Join(folder, data), ChannelBytes(col))) return false;
    if (!WriteExpected(Join(folder, std::string("types.") + c.name + ".f64"), col.values))
      return false;
    DatFileChannel f;
    f.name = c.name;
    f.type = c.type;
    f.dataFile = data;
    f.length = kCount;
    h.Channel(DatExplicitChannel(f).Key(202, std::string("u_") + c.name));
  }

  // Masked: WORD16 words with key 215 keeping the low 12 bits.
  {
    DataColumn col{3, Make([](int i) { return 1700.0 * i; }), {}};
    std::vector<double> expected;
    for (double v : col.values) expected.push_back(static_cast<double>(static_cast<int>(v) & 4095));
    if (!WriteDataFile(Join(folder, "types_masked.bin"), ChannelBytes(col))) return false;
    if (!WriteExpected(Join(folder, "types.masked.f64"), expected)) return false;
    DatFileChannel f{"masked", 3, "types_masked.bin", kCount};
    h.Channel(DatExplicitChannel(f).Key(215, "4095"));
  }
  // Scaled: INT16 raw values times key 241 plus key 240; every attribute key of a channel.
  {
    DataColumn col{0, Make([](int i) { return -300.0 + 17 * i; }), {}};
    std::vector<double> expected;
    for (double v : col.values) expected.push_back(v * 0.25 + 10.0);
    if (!WriteDataFile(Join(folder, "types_scaled.bin"), ChannelBytes(col))) return false;
    if (!WriteExpected(Join(folder, "types.scaled.f64"), expected)) return false;
    DatFileChannel f{"scaled", 0, "types_scaled.bin", kCount};
    h.Channel(DatExplicitChannel(f)
                  .Key(201, "Scaled torque")
                  .Key(202, "Nm")
                  .Key(230, ";")
                  .Key(231, ",")
                  .Key(232, "E")
                  .Key(240, "10")
                  .Key(241, "0.25")
                  .Key(250, "-65")
                  .Key(251, "89")
                  .Key(252, "no")
                  .Key(253, "increasing")
                  .Key(260, "TIME")
                  .Key(270, "1.5")
                  .Key(271, "2.5")
                  .Key(272, "3.5")
                  .Key(273, "4.5")
                  .Key(274, "5.5")
                  .Key(275, "6.5")
                  .Key(280, "11")
                  .Key(281, "12")
                  .Key(282, "13")
                  .Key(283, "14")
                  .Key(284, "15")
                  .Key(300, "text one")
                  .Key(301, "text two"));
  }
  // NoValue: REAL64 values equal to key 254 come out as the undefined value.
  {
    DataColumn col{7, Make([](int i) { return i * 2.0; }), {}};
    col.values[3] = -999.0;
    col.values[10] = -999.0;
    col.values[kCount - 1] = -999.0;
    std::vector<double> expected = col.values;
    for (double& v : expected)
      if (v == -999.0) v = kUndefined;
    if (!WriteDataFile(Join(folder, "types_novalue.bin"), ChannelBytes(col))) return false;
    if (!WriteExpected(Join(folder, "types.novalue.f64"), expected)) return false;
    DatFileChannel f{"novalue", 7, "types_novalue.bin", kCount};
    h.Channel(DatExplicitChannel(f).Key(254, "-999").Key(252, "yes"));
  }
  // Offset: the channel's values start at value 5 of its file (key 221).
  {
    DataColumn col{4, Make([](int i) { return 3.0 * i + 1.0; }), {}};
    if (!WriteDataFile(Join(folder, "types_offset.bin"), ChannelBytes(col, false, 4 * 4)))
      return false;
    if (!WriteExpected(Join(folder, "types.offset.f64"), col.values)) return false;
    DatFileChannel f{"offset", 4, "types_offset.bin", kCount};
    f.begin = 5;
    h.Channel(DatExplicitChannel(f));
  }
  // Implicit: value i is i * 0.125 + 5.
  {
    if (!WriteExpected(Join(folder, "types.implicit.f64"),
                       Make([](int i) { return i * 0.125 + 5.0; })))
      return false;
    h.Channel(DatImplicitChannel("implicit", kCount, 5.0, 0.125).Key(202, "s"));
  }
  return !h.Write(Join(folder, "types.dat")).empty();
}

bool Block(const std::string& root) {
  const std::string folder = Join(root, "block");
  // Records of 16 bytes: REAL64, INT32, WORD8 and 3 bytes of padding, every value big-endian.
  std::vector<DataColumn> cols{{7, Make([](int i) { return i * 1.5 - 7.0; }), {}},
                               {1, Make([](int i) { return -40000.0 * i + 12345.0; }), {}},
                               {2, Make([](int i) { return 255.0 - 6 * i; }), {}}};
  if (!WriteDataFile(Join(folder, "block.bin"), BlockBytes(cols, /*swapped=*/true, 3)))
    return false;
  const std::vector<int32_t> offsets = BlockColumnOffsets(cols);
  const int record = 8 + 4 + 1 + 3;
  const char* names[] = {"b_real64", "b_int32", "b_word8"};
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Interleaved").Global(112, "Low -> High");
  for (int c = 0; c < 3; ++c) {
    const int width = DatTypeWidth(cols[c].type);
    DatFileChannel f{names[c], cols[c].type, "block.bin", kCount};
    f.block = true;
    f.begin = offsets[c] / width + 1;
    f.strideValues = record / width;
    h.Channel(DatExplicitChannel(f));
    if (!WriteExpected(Join(folder, std::string("block.") + names[c] + ".f64"), cols[c].values))
      return false;
  }
  return !h.Write(Join(folder, "block.dat")).empty();
}

bool Broken(const std::string& root) {
  if (!WriteDataFile(Join(root, "broken/broken.dat"), "this is no header\r\n")) return false;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(101, "Data file missing");
  DatFileChannel f{"gone", 7, "not_there.bin", kCount};
  h.Channel(DatExplicitChannel(f));
  return !h.Write(Join(root, "missing/missing.dat")).empty();
}

// The texts both hosts must show alike, in the bytes of one code page or the other.
bool Texts(const std::string& root) {
  struct Version {
    const char* file;
    const char* title;
    const char* size;
    const char* micro;
    const char* degree;
  };
  const Version versions[] = {
      {"utf8.dat", "Prüfstand Größe", "Größe", "µm", "°C"},
      // Octal escapes, so that no letter after them is read as part of the byte.
      {"cp1252.dat", "Pr\374fstand Gr\366\337e", "Gr\366\337e", "\265m", "\260C"},
  };
  for (const Version& v : versions) {
    DatHeader h;
    h.firstLine = DatFirstLine(110, true);
    h.Global(1, "WINDOWS").Global(101, v.title);
    h.Channel(DatImplicitChannel(v.size, 5, 0.0, 2.0).Key(202, v.micro));
    h.Channel(DatImplicitChannel("Temperatur", 5, 20.0, 0.5).Key(202, v.degree));
    if (h.Write(Join(root, std::string("text/") + v.file)).empty()) return false;
  }
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Undefined bytes");
  h.Channel(DatImplicitChannel("x\201\215\217\220\235y", 5, 0.0, 1.0).Key(202, "\200"));
  return !h.Write(Join(root, "text/undefined.dat")).empty();
}

// One stored channel of a REAL64 data file holding held values i * 0.5, whose header claims
// claimed values.
DatChannelBlock StoredChannel(const std::string& folder, const std::string& name, int64_t claimed,
                              int held) {
  DataColumn col{7, {}, {}};
  for (int i = 0; i < held; ++i) col.values.push_back(i * 0.5);
  const std::string data = name + ".r64";
  if (!WriteDataFile(Join(folder, data), ChannelBytes(col))) return DatChannelBlock{};
  DatFileChannel f{name, 7, data, claimed};
  return DatExplicitChannel(f);
}

bool Short(const std::string& root) {
  {
    DatHeader h;
    h.firstLine = DatFirstLine(110, true);
    h.Global(1, "WINDOWS").Global(101, "Short data file");
    h.Channel(DatImplicitChannel("Time", 1000, 0.0, 0.01).Key(202, "s"));
    DatChannelBlock c = StoredChannel(Join(root, "short"), "short", 1000, 600);
    if (c.lines.empty()) return false;
    h.Channel(c.Key(202, "mm"));
    if (h.Write(Join(root, "short/short.dat")).empty()) return false;
  }
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Huge claim");
  DatChannelBlock c = StoredChannel(Join(root, "huge"), "huge", 2147483647, 125);
  if (c.lines.empty()) return false;
  h.Channel(c);
  return !h.Write(Join(root, "huge/huge.dat")).empty();
}

bool Bad(const std::string& root) {
  {
    DatHeader h;
    h.firstLine = "NOT A FIRST LINE";
    h.Global(101, "No first line");
    h.Channel(DatImplicitChannel("t", 3, 0.0, 1.0));
    if (h.Write(Join(root, "bad/nozel.dat")).empty()) return false;
  }
  {
    DatHeader h;
    h.firstLine = DatFirstLine(110, true);
    h.Global(101, "Unknown type");
    DatFileChannel f{"x", 7, "x.r64", 3};
    DatChannelBlock c = DatExplicitChannel(f);
    for (std::string& line : c.lines)
      if (line.rfind("214,", 0) == 0) line = "214,FLOAT";
    h.Channel(c);
    if (h.Write(Join(root, "bad/badtype.dat")).empty()) return false;
    if (!WriteDataFile(Join(root, "bad/x.r64"), std::string(24, '\0'))) return false;
  }
  return WriteDataFile(Join(root, "bad/empty.dat"), "");
}

bool Refresh(const std::string& root) {
  const std::string folder = Join(root, "refresh");
  DatHeader before;
  before.firstLine = DatFirstLine(110, true);
  before.Global(1, "WINDOWS").Global(101, "Before");
  before.Channel(DatImplicitChannel("t", 10, 0.0, 1.0).Key(202, "s"));
  DatChannelBlock a = StoredChannel(folder, "a", 10, 10);
  DatChannelBlock b = StoredChannel(folder, "b", 10, 10);
  if (a.lines.empty() || b.lines.empty()) return false;
  before.Channel(a).Channel(b);
  if (before.Write(Join(folder, "before.dat")).empty()) return false;
  DatHeader after;
  after.firstLine = DatFirstLine(110, true);
  after.Global(1, "WINDOWS").Global(101, "After");
  DatChannelBlock c = StoredChannel(folder, "c", 4, 4);
  if (c.lines.empty()) return false;
  after.Channel(c.Key(202, "V"));
  return !after.Write(Join(folder, "after.dat")).empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vekorv-py-fixtures <folder>\n");
    return 2;
  }
  const std::string root = argv[1];
  std::error_code error;
  for (const char* sub :
       {"types", "block", "broken", "missing", "text", "short", "huge", "bad", "refresh"})
    std::filesystem::create_directories(Join(root, sub), error);
  if (!Types(root) || !Block(root) || !Broken(root) || !Texts(root) || !Short(root) || !Bad(root) ||
      !Refresh(root)) {
    std::fprintf(stderr, "vekorv-py-fixtures: cannot write into %s\n", root.c_str());
    return 1;
  }
  return 0;
}
