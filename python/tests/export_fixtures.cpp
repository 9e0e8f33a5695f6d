// vekorv-export-fixtures <folder>: writes the measurements the export tests read, with our own
// DAT writer. Texts are in Windows-1252 bytes.
//
//   types/types.dat      CHANNEL layout: a channel of every stored type, a scaled INT16 with a
//                        NoValue, names with umlauts, blanks, "/" and a leading digit, an
//                        implicit time channel; title, author, date, time, comments
//   block/block.dat      BLOCK layout with an explicit time channel marked monotone, and a
//                        shorter channel of its own length
//   names/names.dat      names the layout must change: two of one name, one ending in a blank,
//                        one that is a dimension's name, two implicit channels of one length,
//                        an empty channel
//   long/long.dat        150,000 values: more than one range and one chunk
//   short/short.dat      a data file that holds fewer values than the header claims
//   folder/              a.dat, sub/b.dat, sub/deeper/c.dat and broken.dat (no header)
//   raw/raw.dat          stored integer channels for --raw: scaled with a NoValue (tested on
//                        the scaled and on the stored value), NoValues that are no stored
//                        integer, unscaled, and a REAL64 channel
//   roundtrip/*.dat      the round trip's table: every stored type in either layout and byte
//                        order, with an implicit or an explicit time channel, scaled integers
//                        with a NoValue (also tested on the stored value), an empty channel,
//                        long and clashing names with umlauts; and time channels that cannot
//                        be coordinates (values that repeat, go back or are undefined, an
//                        implicit increment of 0)
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

using namespace testsupport;

namespace {

std::string Join(const std::string& a, const std::string& b) { return a + "/" + b; }

DatHeader NewHeader(const std::string& title) {
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, title);
  return h;
}

bool Column(const std::string& folder, const std::string& file, const DataColumn& col) {
  return WriteDataFile(Join(folder, file), ChannelBytes(col));
}

bool Types(const std::string& folder) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {"int16", 0, {-32768, -1, 0, 1, 32767}},
      {"int32", 1, {-2147483648.0, -5, 0, 7, 2147483647.0}},
      {"word8", 2, {0, 1, 127, 128, 255}},
      {"word16", 3, {0, 1, 32768, 65534, 65535}},
      {"word32", 4, {0, 1, 2147483648.0, 4294967294.0, 4294967295.0}},
      {"real48", 5, {0, 1.5, -3.25e10, 1.0 / 3.0, 6.02e23}},
      {"real32", 6, {0.1, -1.5, 3.4e38, 1e-38, 1234.5678}},
      {"real64", 7, {0.1, 1.0 / 3.0, -2.5e-300, 1e250, 5e-324}},
      {"twoc12", 9, {0, 1, 2048, 4094, 4095}},
      {"twoc16", 10, {0, 1, 32768, 65534, 65535}},
  };
  DatHeader h = NewHeader(
      "Pr\xFC"
      "fstand Gr\xF6\xDF"
      "e");
  h.Global(103, "Fixture writer")
      .Global(104, "22.12.2026")
      .Global(105, "09:30:15")
      .Global(110, "#dd.mm.yyyy hh:nn:ss")
      .Global(102, "First comment")
      .Global(102, "Zweite Zeile: \xE4\xF6\xFC");
  h.Channel(DatImplicitChannel("Zeit", 5, 0, 0.5).Key(202, "s").Key(201, "Zeit seit Start"));
  for (const Case& c : cases) {
    std::string file = std::string("types_") + c.name + ".bin";
    if (!Column(folder, file, DataColumn{c.type, c.values, {}})) return false;
    DatFileChannel f{c.name, c.type, file, 5};
    h.Channel(DatExplicitChannel(f).Key(202, std::string("u_") + c.name));
  }
  // Scaled INT16 with a NoValue: raw -2020 is 0.5 * -2020 + 10 = -1000, the NoValue.
  if (!Column(folder, "types_scaled.bin", DataColumn{0, {-2020, 0, 100, -2020, 32767}, {}}))
    return false;
  DatFileChannel scaled{
      "Gr\xF6\xDF"
      "e Wert",
      0, "types_scaled.bin", 5};
  h.Channel(DatExplicitChannel(scaled)
                .Key(201, "Scaled with a NoValue")
                .Key(202, "\xB5m")
                .Key(240, "10")
                .Key(241, "0.5")
                .Key(254, "-1000"));
  if (!Column(folder, "types_temp.bin", DataColumn{7, {20.5, 21, 21.5, 22, 22.5}, {}}))
    return false;
  h.Channel(DatExplicitChannel({"Druck/Kanal 2", 7, "types_temp.bin", 5})
                .Key(202,
                     "\xB0"
                     "C"));
  h.Channel(DatExplicitChannel({"2nd stage", 7, "types_temp.bin", 5}).Key(202, "bar"));
  return !h.Write(Join(folder, "types.dat")).empty();
}

bool Block(const std::string& folder) {
  // Records of 16 bytes: REAL64, REAL32, INT16 and 2 bytes of padding.
  std::vector<DataColumn> cols = {
      {7, {0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6}, {}},
      {6, {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5}, {}},
      {0, {-3, -2, -1, 0, 1, 2, 3}, {}},
  };
  if (!WriteDataFile(Join(folder, "block.bin"), BlockBytes(cols, false, 2))) return false;
  std::vector<int32_t> offsets = BlockColumnOffsets(cols);
  const int record = 8 + 4 + 2 + 2;
  const char* names[] = {"Time", "Travel", "Force"};
  DatHeader h = NewHeader("Block run");
  for (size_t c = 0; c < cols.size(); ++c) {
    int width = DatTypeWidth(cols[c].type);
    DatFileChannel f{names[c], cols[c].type, "block.bin", 7};
    f.block = true;
    f.begin = offsets[c] / width + 1;
    f.strideValues = record / width;
    DatChannelBlock b = DatExplicitChannel(f);
    if (c == 0) b.Key(260, "TIME").Key(253, "increasing").Key(202, "s");
    h.Channel(b);
  }
  if (!Column(folder, "block_extra.bin", DataColumn{7, {9, 8, 7}, {}})) return false;
  h.Channel(DatExplicitChannel({"Extra", 7, "block_extra.bin", 3}));
  return !h.Write(Join(folder, "block.dat")).empty();
}

bool Names(const std::string& folder) {
  if (!Column(folder, "names.bin", DataColumn{7, {1, 2, 3, 4}, {}})) return false;
  DatHeader h = NewHeader("Names");
  h.Channel(DatImplicitChannel("Count", 4, 1, 1));
  h.Channel(DatImplicitChannel("Other count", 4, 10, -1));
  h.Channel(DatExplicitChannel({"Same", 7, "names.bin", 4}));
  h.Channel(DatExplicitChannel({"Same", 7, "names.bin", 4}));
  h.Channel(DatExplicitChannel({"length_3", 7, "names.bin", 3}));
  h.Channel(DatExplicitChannel({"end", 7, "names.bin", 3}));
  h.Channel(DatExplicitChannel({"Nothing", 7, "names.bin", 0}));
  return !h.Write(Join(folder, "names.dat")).empty();
}

bool Long(const std::string& folder) {
  const int64_t n = 150000;
  if (!WriteDataFile(Join(folder, "long.r32"),
                     ChannelBytes(6, n, [](int64_t i) { return std::sin(i * 0.001) * 100; })))
    return false;
  DatHeader h = NewHeader("Long run");
  h.Channel(DatImplicitChannel("t", n, 0, 0.001).Key(202, "s"));
  h.Channel(DatExplicitChannel({"Wave", 6, "long.r32", n}).Key(202, "V"));
  return !h.Write(Join(folder, "long.dat")).empty();
}

bool Short(const std::string& folder) {
  if (!Column(folder, "short.r64", DataColumn{7, {1, 2, 3, 4, 5, 6}, {}})) return false;
  DatHeader h = NewHeader("Cut short");
  h.Channel(DatExplicitChannel({"Level", 7, "short.r64", 10}).Key(202, "m"));
  return !h.Write(Join(folder, "short.dat")).empty();
}

bool Folder(const std::string& folder) {
  std::filesystem::create_directories(Join(folder, "sub/deeper"));
  const struct {
    const char* path;
    const char* title;
    double start;
  } files[] = {
      {"a.dat", "First", 0}, {"sub/b.dat", "Second", 10}, {"sub/deeper/c.dat", "Third", 20}};
  for (const auto& f : files) {
    std::string data = std::filesystem::path(f.path).stem().string() + ".r64";
    std::string dir = Join(folder, std::filesystem::path(f.path).parent_path().string());
    if (!Column(dir, data, DataColumn{7, {f.start, f.start + 1, f.start + 2}, {}})) return false;
    DatHeader h = NewHeader(f.title);
    h.Channel(DatImplicitChannel("n", 3, 1, 1));
    h.Channel(DatExplicitChannel({"Value", 7, data, 3}).Key(202, "V"));
    if (h.Write(Join(folder, f.path)).empty()) return false;
  }
  DatHeader broken;
  broken.firstLine = "THIS IS NO DAT HEADER";
  broken.beginGlobal = false;
  broken.endGlobal = false;
  return !broken.Write(Join(folder, "broken.dat")).empty();
}

bool Raw(const std::string& folder) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<double> values;  // as the reader gives them, before scaling
    std::vector<std::pair<int, std::string>> keys;
  };
  const std::vector<Case> cases = {
      // -32768 × 0.001 − 5 lies in the band around the NoValue -37.768.
      {"Scaled",
       0,
       {-32768, -1, 0, 1234, 32767, -32768},
       {{241, "0.001"}, {240, "-5"}, {254, "-37.768"}}},
      // The NoValue 7 is tested on the stored value (key 255).
      {"Flagged",
       0,
       {7, -7, 0, 8, 7, 32767},
       {{241, "0.25"}, {240, "100"}, {254, "7"}, {255, "1"}}},
      // No stored value is the NoValue 65533.5; its band takes 65533 and 65534, and 65535 is a
      // value: the fill value must be one that no value takes.
      {"Level", 3, {0, 65535, 65534, 65533, 7, 1}, {{254, "65533.5"}}},
      {"Wide",
       1,
       {-1001000, -2147483648.0, 2147483647.0, 0, 123456, -1001000},
       {{241, "0.001"}, {240, "0.5"}, {254, "-1000.5"}}},
      {"Offset", 9, {0, 4095, 2048, 1, 4094, 2047}, {{241, "0.01"}, {240, "-20.48"}}},
      {"Count", 2, {0, 255, 254, 3, 128, 1}, {}},
      // Scaled without an offset and without an undefined value.
      {"Tenths", 0, {-32768, -3, 0, 1, 32767, 12345}, {{241, "0.1"}}},
      {"Big", 4, {4294967295.0, 0, 4294967294.0, 1, 4294967295.0, 2}, {{254, "4294967295"}}},
      {"Speed", 7, {0.1, -2.5, 1e300, 0, 3, 4}, {{241, "2"}}},
  };
  DatHeader h = NewHeader("Raw");
  h.Channel(DatImplicitChannel("Zeit", 6, 0, 0.5));
  for (const Case& c : cases) {
    std::string file = std::string("raw_") + c.name + ".bin";
    if (!Column(folder, file, DataColumn{c.type, c.values, {}})) return false;
    DatChannelBlock b = DatExplicitChannel({c.name, c.type, file, 6});
    for (const auto& [key, value] : c.keys) b.Key(key, value);
    h.Channel(b);
  }
  return !h.Write(Join(folder, "raw.dat")).empty();
}

// One measurement of the round trip's table.
struct RoundCase {
  const char* name;
  bool block;          // BLOCK layout: every channel in records beside a copy of the time
  bool swapped;        // key 112 "Low -> High": every value's bytes reversed
  bool implicitTime;   // else an explicit REAL64 time channel marked increasing
  const char* date;    // keys 104 and 105 ("" for none)
  const char* format;  // key 110 ("" for none: the date in the common day.month.year form)
};

// The bytes of a data file that holds one channel's values: in BLOCK layout each record holds
// the value at its start and the time in the record's last 8 bytes; records are a multiple of
// both widths long. The channel's key 221 and 222 follow from begin and stride.
bool RoundColumn(const std::string& path, int32_t type, const std::vector<double>& values,
                 const std::vector<double>& time, bool block, bool swapped, int64_t* stride) {
  std::string bytes;
  const int width = DatTypeWidth(type);
  if (!block) {
    for (double v : values) bytes += EncodeValue(type, v, swapped);
    *stride = 0;
    return WriteDataFile(path, bytes);
  }
  int record = 8;
  while (record < width + 8 || record % width != 0) record += 8;
  for (size_t r = 0; r < values.size(); ++r) {
    std::string rec = EncodeValue(type, values[r], swapped);
    rec.resize(static_cast<size_t>(record - 8), '\0');
    rec += EncodeValue(7, r < time.size() ? time[r] : 0, swapped);
    bytes += rec;
  }
  *stride = record / width;
  return WriteDataFile(path, bytes);
}

bool RoundTrip(const std::string& folder) {
  const std::vector<double> time = {0, 0.25, 0.5, 1, 2, 4};
  struct Column {
    std::string name;
    int32_t type;
    std::vector<double> values;  // as the reader gives them, before scaling
    std::vector<std::pair<int, std::string>> keys;
  };
  const std::string longName(300, 'L');
  const std::vector<Column> columns = {
      {"int16", 0, {-32768, -1, 0, 1, 32767, 5}, {{202, "Nm"}}},
      {"int32", 1, {-2147483648.0, -5, 0, 7, 2147483647.0, 1}, {{202, "U/min"}}},
      {"word8", 2, {0, 1, 127, 128, 255, 254}, {{202, "-"}}},
      {"word16", 3, {0, 1, 32768, 65534, 65535, 2}, {{202, "dB"}}},
      {"word32", 4, {0, 1, 2147483648.0, 4294967294.0, 4294967295.0, 3}, {{202, "bar(g)"}}},
      {"real48",
       5,
       {0, 1.5, -3.25e10, 1.0 / 3.0, 6.02e23, -1},
       {{202,
         "\xB0"
         "C"}}},
      {"real32", 6, {0.1, -1.5, 3.4e38, 1e-38, 1234.5678, 0}, {{250, "-1.5"}, {251, "3.4e38"}}},
      {"real64", 7, {0.1, 1.0 / 3.0, -2.5e-300, 1e250, 5e-324, -0.0}, {{202, "V"}}},
      {"twoc12", 9, {0, 1, 2048, 4094, 4095, 7}, {}},
      {"twoc16", 10, {0, 1, 32768, 65534, 65535, 9}, {}},
      // Scaled with a NoValue: -2020 x 0.5 + 10 is -1000.
      {"Gr\xF6\xDF"
       "e Wert",
       0,
       {-2020, 0, 100, -2020, 32767, 1},
       {{241, "0.5"}, {240, "10"}, {254, "-1000"}, {202, "\xB5m"}}},
      // The NoValue 7 tested on the stored value (key 255).
      {"Flagged", 3, {7, 8, 0, 7, 65535, 6}, {{241, "0.25"}, {240, "100"}, {254, "7"}, {255, "1"}}},
      {"Gr\xF6\xDF"
       "e/Wert",
       7,
       {1, 2, 3, 4, 5, 6},
       {}},  // "/" becomes "_": clashes with nothing, but MATLAB's name clashes with the first
      {longName, 7, {6, 5, 4, 3, 2, 1}, {}},
      {longName + "x", 7, {1, 1, 1, 1, 1, 1}, {}},  // the same name once cut to 255 bytes
      {"Leer", 7, {}, {}},
  };
  const std::vector<RoundCase> cases = {
      {"channel_le_implicit", false, false, true, "22.12.2026 09:30:15", "#dd.mm.yyyy hh:nn:ss"},
      {"channel_be_explicit", false, true, false, "", ""},
      {"block_le_explicit", true, false, false, "03.01.2027 23:59:58.5", ""},
      {"block_be_implicit", true, true, true, "1.2.2025 7:05", ""},
      // A date text in no form a date is read from: kept as written, the time stays plain.
      {"channel_le_textdate", false, false, true, "Dienstag 12Uhr", ""},
  };
  for (const RoundCase& c : cases) {
    DatHeader h = NewHeader(std::string("Round trip ") + c.name + " \xE4\xF6\xFC");
    if (*c.date) {
      std::string d = c.date;
      const size_t blank = d.find(' ');
      h.Global(104, d.substr(0, blank)).Global(105, d.substr(blank + 1));
      if (*c.format) h.Global(110, c.format);
    }
    if (c.swapped) h.Global(112, "Low -> High");
    int64_t stride = 0;
    if (c.implicitTime) {
      h.Channel(DatImplicitChannel("Zeit", 6, 0, 0.5).Key(202, "s"));
    } else {
      const std::string file = std::string(c.name) + "_time.bin";
      if (!RoundColumn(Join(folder, file), 7, time, time, c.block, c.swapped, &stride))
        return false;
      DatFileChannel f{"Zeit", 7, file, 6};
      f.block = c.block;
      f.strideValues = stride;
      h.Channel(DatExplicitChannel(f).Key(202, "ms").Key(260, "TIME").Key(253, "increasing"));
    }
    for (size_t k = 0; k < columns.size(); ++k) {
      const Column& col = columns[k];
      const std::string file = std::string(c.name) + "_" + std::to_string(k) + ".bin";
      if (!RoundColumn(Join(folder, file), col.type, col.values, time, c.block, c.swapped, &stride))
        return false;
      DatFileChannel f{col.name, col.type, file, static_cast<int64_t>(col.values.size())};
      f.block = c.block;
      f.strideValues = stride;
      DatChannelBlock b = DatExplicitChannel(f);
      for (const auto& [key, value] : col.keys) b.Key(key, value);
      h.Channel(b);
    }
    if (h.Write(Join(folder, std::string(c.name) + ".dat")).empty()) return false;
  }
  // Time channels that cannot be coordinates: each is an auxiliary coordinate of Signal.
  const struct {
    const char* name;
    std::vector<double> time;
  } bad[] = {{"repeats", {0, 1, 1, 2, 3, 4}},
             {"goes_back", {0, 1, 2, 1.5, 3, 4}},
             {"undefined", {0, 1, 99, 3, 4, 5}}};  // 99: the NoValue
  for (const auto& b : bad) {
    DatHeader h = NewHeader(std::string("Bad time ") + b.name);
    const std::string file = std::string("bad_") + b.name + ".bin";
    int64_t stride = 0;
    if (!RoundColumn(Join(folder, file), 7, b.time, {}, false, false, &stride)) return false;
    h.Channel(DatExplicitChannel({"Zeit", 7, file, 6})
                  .Key(202, "s")
                  .Key(260, "TIME")
                  .Key(253, "increasing")
                  .Key(254, "99"));
    if (!RoundColumn(Join(folder, "bad_signal.bin"), 7, {1, 2, 3, 4, 5, 6}, {}, false, false,
                     &stride))
      return false;
    h.Channel(DatExplicitChannel({"Signal", 7, "bad_signal.bin", 6}).Key(202, "V"));
    if (h.Write(Join(folder, std::string("bad_") + b.name + ".dat")).empty()) return false;
  }
  // WORD16 values at both ends of the range, each of the fill value's candidates (65535 the
  // type's default fill among them).
  std::vector<double> ends;
  for (int k = 0; k < 64; ++k) ends.push_back(65535 - k);
  for (int k = 0; k < 64; ++k) ends.push_back(k);
  DatHeader full = NewHeader("Both ends");
  full.Channel(DatImplicitChannel("Zeit", 128, 0, 1).Key(202, "s"));
  int64_t none = 0;
  if (!RoundColumn(Join(folder, "ends.bin"), 3, ends, {}, false, false, &none)) return false;
  full.Channel(DatExplicitChannel({"Ends", 3, "ends.bin", 128}));
  if (full.Write(Join(folder, "both_ends.dat")).empty()) return false;
  DatHeader still = NewHeader("Bad time still");
  still.Channel(DatImplicitChannel("Zeit", 6, 3, 0).Key(202, "s"));
  int64_t stride = 0;
  if (!RoundColumn(Join(folder, "bad_signal.bin"), 7, {1, 2, 3, 4, 5, 6}, {}, false, false,
                   &stride))
    return false;
  still.Channel(DatExplicitChannel({"Signal", 7, "bad_signal.bin", 6}).Key(202, "V"));
  return !still.Write(Join(folder, "bad_still.dat")).empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vekorv-export-fixtures <folder>\n");
    return 2;
  }
  const std::string root = argv[1];
  for (const char* sub : {"types", "block", "names", "long", "short", "folder", "raw", "roundtrip"})
    std::filesystem::create_directories(Join(root, sub));
  if (!Types(Join(root, "types")) || !Block(Join(root, "block")) || !Names(Join(root, "names")) ||
      !Long(Join(root, "long")) || !Short(Join(root, "short")) || !Folder(Join(root, "folder")) ||
      !Raw(Join(root, "raw")) || !RoundTrip(Join(root, "roundtrip"))) {
    std::fprintf(stderr, "vekorv-export-fixtures: cannot write into %s\n", root.c_str());
    return 1;
  }
  return 0;
}
