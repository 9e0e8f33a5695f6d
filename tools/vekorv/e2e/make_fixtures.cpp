// vekorv-cli-fixtures <folder>: writes the measurements the command-line host's tests read,
// with our own DAT writer: one channel of every stored type (scaled ones among them), a header
// that does not parse, a header that claims more values than its data file holds, a long
// channel, a DAT file in a subfolder, the same German header written in UTF-8 and in
// Windows-1252 bytes and the broken headers whose cause the tool tells (in broken/); with
// --loop, in the windows build, a folder with a shell link back to itself; with --writers, the
// measurements the tests of the writers read (Writers below).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

using namespace testsupport;

namespace {

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

struct TypeCase {
  const char* name;
  int32_t type;
  double factor, offset;  // keys 241, 240 when factor != 0
  std::vector<double> values;
};

bool AllTypes(const std::string& folder) {
  std::vector<TypeCase> cases = {
      {"i16", 0, 0, 0, {-32768, -1, 0, 1, 32767}},
      {"i16 scaled", 0, 0.001, 12.5, {-32768, -7, 0, 3, 32767}},
      {"i32", 1, 0, 0, {-2147483648.0, -5, 0, 7, 2147483647.0}},
      {"w8", 2, 0, 0, {0, 1, 127, 128, 255}},
      {"w16", 3, 0, 0, {0, 1, 32768, 65534, 65535}},
      {"w16 scaled", 3, 1.0 / 3.0, -1000, {0, 1, 2, 3, 65535}},
      {"w32", 4, 0, 0, {0, 1, 2147483648.0, 4294967294.0, 4294967295.0}},
      {"r48", 5, 0, 0, {0, 1.5, -3.25e10, 1.0 / 3.0, 6.02e23}},
      {"r32", 6, 0, 0, {0.1, -1.5, 3.4e38, 1e-38, 1234.5678}},
      {"r64", 7, 0, 0, {0.1, 1.0 / 3.0, -2.5e-300, 1e250, 5e-324}},
      {"t12", 9, 0, 0, {0, 1, 2048, 4094, 4095}},
      {"t16", 10, 0.5, 0, {0, 1, 32768, 65534, 65535}},
  };
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Every type");
  for (const TypeCase& c : cases) {
    std::string file = std::string("all_types_") + std::to_string(c.type) + "_" +
                       std::to_string(&c - cases.data()) + ".bin";
    DataColumn col{c.type, c.values, {}};
    if (!WriteDataFile(Join(folder, file), ChannelBytes(col))) return false;
    DatFileChannel f;
    f.name = c.name;
    f.type = c.type;
    f.dataFile = file;
    f.length = static_cast<int64_t>(c.values.size());
    DatChannelBlock b = DatExplicitChannel(f);
    if (c.factor != 0) {
      char factor[64], offset[64];
      std::snprintf(factor, sizeof factor, "%.17g", c.factor);
      std::snprintf(offset, sizeof offset, "%.17g", c.offset);
      b.Key(240, offset).Key(241, factor);
    }
    h.Channel(b);
  }
  return !h.Write(Join(folder, "all_types.dat")).empty();
}

bool Broken(const std::string& folder) {
  // No global header: the parser refuses it.
  DatHeader h;
  h.firstLine = "THIS IS NO DAT HEADER";
  h.beginGlobal = false;
  h.endGlobal = false;
  return !h.Write(Join(folder, "broken.dat")).empty();
}

bool Short(const std::string& folder) {
  DataColumn col{7, {}, {}};
  for (int i = 0; i < 600; ++i) col.values.push_back(i * 0.5);
  if (!WriteDataFile(Join(folder, "short.r64"), ChannelBytes(col))) return false;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Cut short");
  DatFileChannel f;
  f.name = "Level";
  f.type = 7;
  f.dataFile = "short.r64";
  f.length = 1000;
  h.Channel(DatImplicitChannel("Time", 1000, 0, 0.1).Key(202, "s"));
  h.Channel(DatExplicitChannel(f).Key(202, "m"));
  return !h.Write(Join(folder, "short.dat")).empty();
}

bool Long(const std::string& folder) {
  const int64_t n = 100000;
  std::string bytes = ChannelBytes(7, n, [](int64_t i) { return std::sin(i * 0.0005) * 10; });
  if (!WriteDataFile(Join(folder, "long.r64"), bytes)) return false;
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Long run");
  DatFileChannel f;
  f.name = "Wave";
  f.type = 7;
  f.dataFile = "long.r64";
  f.length = n;
  h.Channel(DatExplicitChannel(f).Key(202, "V"));
  return !h.Write(Join(folder, "long.dat")).empty();
}

bool Nested(const std::string& folder) {
  std::filesystem::create_directories(Join(folder, "sub"));
  DatHeader h;
  h.firstLine = DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Inner");
  h.Channel(DatImplicitChannel("Count", 4, 1, 1));
  return !h.Write(Join(folder, "sub/inner.dat")).empty();
}

// Title "Prüfstand Größe", channels "Größe" [µm] and "Temperatur" [°C], in UTF-8 and in
// Windows-1252 bytes.
bool German(const std::string& folder) {
  const struct {
    const char* file;
    const char* title;
    const char* size;
    const char* micro;
    const char* degree;
  } forms[] = {
      {"german_utf8.dat", "Pr\xC3\xBC" "fstand Gr\xC3\xB6\xC3\x9F" "e", "Gr\xC3\xB6\xC3\x9F" "e",
       "\xC2\xB5m", "\xC2\xB0" "C"},
      {"german_1252.dat", "Pr\xFC" "fstand Gr\xF6\xDF" "e", "Gr\xF6\xDF" "e", "\xB5m", "\xB0" "C"},
  };
  for (const auto& f : forms) {
    DatHeader h;
    h.firstLine = DatFirstLine(110, true);
    h.Global(1, "WINDOWS").Global(101, f.title);
    h.Channel(DatImplicitChannel(f.size, 3, 0, 0.5).Key(202, f.micro));
    h.Channel(DatImplicitChannel("Temperatur", 3, 20, 1).Key(202, f.degree));
    if (h.Write(Join(folder, f.file)).empty()) return false;
  }
  return true;
}

// Headers that do not read, each for another cause.
bool BrokenHeaders(const std::string& folder) {
  const std::string dir = Join(folder, "broken");
  std::filesystem::create_directories(dir);
  DatHeader noTag;
  noTag.firstLine = "DATFILE";
  noTag.Global(1, "WINDOWS");
  DatHeader badType;
  badType.firstLine = DatFirstLine(110, true);
  badType.Global(1, "WINDOWS").Global(101, "Bad type");
  DatFileChannel f;
  f.name = "Force";
  f.type = 7;
  f.dataFile = "float.r64";
  f.length = 4;
  DatChannelBlock block = DatExplicitChannel(f);
  for (std::string& line : block.lines)
    if (line.rfind("214,", 0) == 0) line = "214,FLOAT";
  badType.Channel(block);
  DatHeader noData;
  noData.firstLine = DatFirstLine(110, true);
  noData.Global(1, "WINDOWS").Global(101, "No data");
  f.dataFile = "gone.r64";
  noData.Channel(DatExplicitChannel(f));
  std::FILE* empty = std::fopen(Join(dir, "empty.dat").c_str(), "wb");
  if (empty == nullptr) return false;
  std::fclose(empty);
  return !noTag.Write(Join(dir, "notag.dat")).empty() &&
         !badType.Write(Join(dir, "float.dat")).empty() &&
         !noData.Write(Join(dir, "nodata.dat")).empty();
}

// Measurements with a date: written.dat without key 110 (its texts are the date), formatted.dat
// with the format that reads them.
bool Dates(const std::string& folder) {
  for (const bool formatted : {false, true}) {
    DatHeader h;
    h.firstLine = DatFirstLine(110, true);
    h.Global(1, "WINDOWS").Global(101, formatted ? "Formatted" : "Written");
    h.Global(104, "17.03.2021").Global(105, "12:34:56");
    if (formatted) h.Global(110, "dd.mm.yyyy hh:nn:ss");
    h.Channel(DatImplicitChannel("Time", 3, 0, 0.5));
    if (h.Write(Join(folder, formatted ? "formatted.dat" : "written.dat")).empty()) return false;
  }
  return true;
}

// A folder with a shell link to itself (windows; elsewhere the tests make symbolic links).
bool Loop(const std::string& folder) {
#if defined(_WIN32)
  const std::string dir = folder;
  std::string target = std::filesystem::absolute(dir).string();
  for (char& c : target)
    if (c == '/') c = '\\';
  return platform::CreateShellLink(Join(dir, "back.lnk"), target, "");
#else
  (void)folder;
  return true;
#endif
}

// The writers' fixtures:
//   noise/noise.dat    400,000 REAL64 values that do not compress, more than a small file
//                      system holds in any format
//   huge/huge.dat      an implicit channel of 300,000,000 values: an export of it takes long
//                      (stopped by the tests), and as a MAT 5 struct it would pass 2 GiB
//   names/names.dat    channel names of 256 ASCII bytes, of 300 bytes in two-byte characters,
//                      and two that differ only after 255 bytes
//   clash/             measurements whose netCDF group names are one: -r.dat and _-r.dat,
//                      M\u00e4.dat in NFC and in NFD, and the folders -d and _-d
//   control/control.dat  a title, channel name, unit and comment with terminal controls
bool Writers(const std::string& folder) {
  auto header = [](const std::string& title) {
    DatHeader h;
    h.firstLine = DatFirstLine(110, true);
    h.Global(1, "WINDOWS").Global(101, title);
    return h;
  };
  for (const char* dir : {"noise", "huge", "names", "clash/-d", "clash/_-d", "control"})
    std::filesystem::create_directories(Join(folder, dir));
  {
    const int64_t n = 400000;
    uint64_t state = 88172645463325252ull;
    std::string bytes = ChannelBytes(7, n, [&](int64_t) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    });
    if (!WriteDataFile(Join(folder, "noise/noise.r64"), bytes)) return false;
    DatHeader h = header("Noise");
    DatFileChannel f;
    f.name = "Noise";
    f.type = 7;
    f.dataFile = "noise.r64";
    f.length = n;
    h.Channel(DatImplicitChannel("Time", n, 0, 0.001).Key(202, "s"));
    h.Channel(DatExplicitChannel(f).Key(202, "V"));
    if (h.Write(Join(folder, "noise/noise.dat")).empty()) return false;
  }
  {
    DatHeader h = header("Huge");
    h.Channel(DatImplicitChannel("Count", 300000000, 0, 1));
    if (h.Write(Join(folder, "huge/huge.dat")).empty()) return false;
  }
  {
    DatHeader h = header("Long names");
    h.Channel(DatImplicitChannel(std::string(256, 'A'), 3, 0, 1));
    h.Channel(DatImplicitChannel(std::string(150, '\xE4'), 3, 1, 1));  // 300 bytes in UTF-8
    h.Channel(DatImplicitChannel(std::string(255, 'B') + "1", 3, 2, 1));
    h.Channel(DatImplicitChannel(std::string(255, 'B') + "2", 3, 3, 1));
    if (h.Write(Join(folder, "names/names.dat")).empty()) return false;
  }
  {
    const struct {
      const char* file;
      const char* title;
    } clash[] = {{"clash/-r.dat", "minus"},           {"clash/_-r.dat", "underscore"},
                 {"clash/M\xC3\xA4.dat", "composed"}, {"clash/Ma\xCC\x88.dat", "decomposed"},
                 {"clash/-d/x.dat", "in -d"},         {"clash/_-d/y.dat", "in _-d"}};
    for (const auto& c : clash) {
      DatHeader h = header(c.title);
      h.Channel(DatImplicitChannel("Count", 3, 0, 1));
      if (h.Write(Join(folder, c.file)).empty()) return false;
    }
  }
  {
    DatHeader h = header("\x1B]0;title\x07\x1B[2JRun");
    h.Global(102, "line\x1B[31m red");
    h.Channel(DatImplicitChannel("Speed\x1B[1m", 3, 0, 1).Key(202, "\x07rpm"));
    if (h.Write(Join(folder, "control/control.dat")).empty()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool loopOnly = argc == 3 && std::string(argv[2]) == "--loop";
  const bool datesOnly = argc == 3 && std::string(argv[2]) == "--dates";
  const bool writersOnly = argc == 3 && std::string(argv[2]) == "--writers";
  if (argc != 2 && !loopOnly && !datesOnly && !writersOnly) {
    std::fprintf(stderr, "usage: vekorv-cli-fixtures <folder> [--loop | --dates | --writers]\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  // The folder that links back to itself stands apart, so a walk of the others stays finite.
  if (loopOnly) return Loop(folder) ? 0 : 1;
  // The dated measurements stand apart too, so the listings of the others stay as they are.
  if (datesOnly) return Dates(folder) ? 0 : 1;
  if (writersOnly) return Writers(folder) ? 0 : 1;
  if (!AllTypes(folder) || !Broken(folder) || !Short(folder) || !Long(folder) || !Nested(folder) ||
      !German(folder) || !BrokenHeaders(folder)) {
    std::fprintf(stderr, "vekorv-cli-fixtures: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
