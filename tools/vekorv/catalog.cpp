// The command `catalog`: one row per channel of every measurement below the roots, read from
// the headers alone, as text, CSV or JSON. The columns are those of the Python package's
// vekorv.catalog.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include <set>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "tools/vekorv/catalog.h"
#include "tools/vekorv/core/folders_on_path.h"
#include "tools/vekorv/core/paths.h"
#include "tools/vekorv/core/civil.h"
#include "tools/vekorv/export/units.h"
#include "tools/vekorv/commands.h"
#include "tools/vekorv/csv.h"
#include "tools/vekorv/core/header_date.h"
#include "tools/vekorv/core/session.h"
#include "tools/vekorv/core/target.h"
#include "tools/vekorv/core/text.h"

namespace vekcli {

namespace {

using Json = nlohmann::ordered_json;

// Seconds from the epoch of dates to 0001-01-01: an earlier date is a time of day alone.
constexpr double kYearOne = 365.0 * 86400.0;
// Day 0 of the driver's dates is 719527 days before 1970-01-01.
constexpr double kUnixDay0 = 719527.0 * 86400.0;

std::string CivilText(const CivilTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, static_cast<int>(t.second));
  std::string out = text;
  const double fraction = t.second - std::floor(t.second);
  if (fraction > 0) {
    std::string f = Shortest(fraction);  // "0.25"
    if (f.size() > 1 && f[0] == '0') out += f.substr(1);
  }
  return out;
}

// The header's date, with its own texts and where the date came from: read with the date format
// (key 110) when it has one, else from its texts in the common form.
void HeaderDate(Session& s, const Reference& matrix, CatalogRow* row) {
  // The attribute "time_format" is the header's key 110: with it, the date attribute holds the
  // date, and the named method (which finds the measurement again by its key, listing every
  // folder on its path) is not needed.
  HeaderDates written;
  if (s.Text(matrix, "time_format").empty()) written = AskHeaderDates(s, matrix);
  if (written.WithoutFormat()) {
    row->dateText = written.Joined();
    const std::optional<CivilTime> t = ReadCommonForm(written.date, written.time);
    row->date = t ? CivilText(*t) : "";
    row->dateSource = t ? "common form" : "none";
    if (t)
      row->clock = static_cast<double>(DaysFromCivil(t->year, t->month, t->day)) * 86400.0 +
                   t->hour * 3600.0 + t->minute * 60.0 + t->second;
    return;
  }
  row->dateSource = "none";
  Values d, t;
  if (!s.client().GetValues(matrix, "date", 1, 1, &d).ok() || d.dates.empty()) return;
  DateValue when = d.dates[0];
  if (when.seconds == 0 && when.fraction == 0) return;
  if (std::fmod(when.seconds, 86400.0) == 0 &&
      s.client().GetValues(matrix, "time", 1, 1, &t).ok() && !t.dates.empty()) {
    when.seconds += t.dates[0].seconds;
    when.fraction += t.dates[0].fraction;
  }
  if (when.seconds < kYearOne) return;
  row->date = DateText(when);
  row->dateSource = "format";
  row->clock = when.seconds - kUnixDay0 + when.fraction;
}

}  // namespace

std::optional<double> MeasurementClock(Session& s, const Reference& matrix) {
  CatalogRow row;
  HeaderDate(s, matrix, &row);
  return row.clock;
}

const char* const kCatalogColumns[23] = {
    "root",   "path",      "title",      "date",     "date_text",   "date_source",
    "channel", "number",   "unit",       "cf_unit",  "type",     "layout",      "length",
    "minimum", "maximum",  "key",        "file_key", "error",       "header_size",
    "header_modified",     "data_file",  "data_size", "data_modified"};

FileStamp StampOf(const std::string& path) {
  FileStamp st;
#if !defined(_WIN32)
  // One stat for both (an update looks at every header and data file of the archive).
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return st;
  st.size = static_cast<int64_t>(info.st_size);
  st.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#else
  std::error_code ec;
  const std::filesystem::path p(path);
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return st;
  const auto when = std::filesystem::last_write_time(p, ec);
  if (ec) return st;
  st.size = static_cast<int64_t>(size);
  st.modified = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::file_clock::to_sys(when).time_since_epoch())
                    .count();
#endif
  return st;
}

void CatalogRowsOfFile(Session& s, const Reference& file, const std::string& root,
                       const std::string& path, const std::string& headerPath,
                       std::vector<CatalogRow>* rows) {
  CatalogRow base;
  base.root = root;
  base.path = path;
  base.fileKey = s.Key(file, path);
  base.header = StampOf(headerPath);
  std::string label = s.Text(file, "fullpath");
  if (label.empty()) label = path;
  Reference matrix;
  try {
    matrix = Measurement(s, file, label);
  } catch (const Failure& f) {
    base.error = f.line;
    std::string cause = s.ReadCauseOfKey(base.fileKey);
    if (!cause.empty() && base.error.find(cause) == std::string::npos) base.error += ": " + cause;
    rows->push_back(base);
    return;
  }
  base.title = s.Text(matrix, "description");
  HeaderDate(s, matrix, &base);
  std::vector<Reference> channels = s.Related(matrix, "measurement_quantities", label);
  const size_t quote = base.fileKey.find('"');
  const std::string keyTail = quote != std::string::npos && base.fileKey.back() == '"'
                                  ? base.fileKey.substr(quote)
                                  : "";
  if (channels.empty()) rows->push_back(base);
  int64_t number = 0;
  for (Reference& c : channels) {
    CatalogRow r = base;
    r.hasChannel = true;
    r.channel = Name(c);
    r.number = ++number;
    r.unit = s.Text(c, "unit_string");
    bool implicit = false;
    Values column;
    if (s.client().GetValues(c, "local_columns", 1, 1, &column).ok() &&
        !column.references.empty() && column.references[0])
      implicit = s.Text(column.references[0], "sequence_representation") == "implicit_linear";
    r.type = implicit ? "" : s.Text(c, "chndatatype");
    r.layout = implicit ? "implicit" : s.Text(c, "storage_mode");
    s.Integer(c, "no_of_values", &r.length);
    double v = 0;
    if (s.Real(c, "minimum", &v) && v != kUndefined) r.minimum = v;
    if (s.Real(c, "maximum", &v) && v != kUndefined) r.maximum = v;
    // The driver names a channel by the quoted path text of its file's key and its number
    // (after the entity and its id, which resolution passes over): made here, it saves a
    // request that walks the channel's folder again.
    r.key = keyTail.empty() ? s.Key(c, label + ":" + r.channel)
                            : "ZELChannel " + std::to_string(static_cast<int32_t>(c.id())) +
                                  " " + keyTail + " " + std::to_string(r.number);
    if (!implicit) {
      r.dataFile = s.Text(c, "filename");
      if (!r.dataFile.empty()) r.data = StampOf(r.dataFile);
    }
    rows->push_back(std::move(r));
  }
}

int64_t FilesHeld(const std::vector<CatalogRow>& rows, size_t from) {
  std::set<std::string> data;
  for (size_t i = from; i < rows.size(); ++i)
    if (!rows[i].dataFile.empty()) data.insert(rows[i].dataFile);
  return 1 + static_cast<int64_t>(data.size());
}

namespace {

// Files by name, then the subdirectories by name, as the Python package walks; a folder of more
// measurements than one driver object may hold is listed again in the next one, which goes on
// after the last file read. A folder that is one of its own ancestors (a link back up the tree)
// is not walked again.
void WalkRoot(DriverBatches& d, size_t index, const std::string& root,
              std::vector<CatalogRow>* rows) {
  std::vector<std::vector<std::string>> stack{{}};
  FoldersOnPath onPath;  // the folders from the root down to the one walked
  while (!stack.empty()) {
    const std::vector<std::string> names = std::move(stack.back());
    stack.pop_back();
    std::string prefix;
    for (const std::string& n : names) prefix += n + kSeparator;
    const Reference* dir = d.Find(index, names);
    if (dir != nullptr) {
      // Depth first: the folders above this one are the first on the path.
      onPath.Keep(names.size());
      FoldersOnPath::Folder here = FoldersOnPath::Of(*dir, d.s().Text(*dir, "fullpath"));
      if (onPath.LinkBack(here)) continue;
      onPath.Push(std::move(here));
    }
    std::string done;  // the last file read; "" none yet
    bool renewed = true;
    while (dir != nullptr && renewed) {
      renewed = false;
      const std::string path = d.s().Text(*dir, "fullpath");
      {
        std::vector<Reference> files = SortedByName(d.s().Listing(*dir, "files", path));
        for (const Reference& f : files) {
          const std::string name = Name(f);
          if (!done.empty() && name <= done) continue;
          if (d.Due()) {
            renewed = true;
            break;
          }
          const size_t from = rows->size();
          CatalogRowsOfFile(d.s(), f, root, prefix + name, path + kSeparator + name, rows);
          d.Held(FilesHeld(*rows, from));
          done = name;
        }
      }  // the listing is given back before its driver object goes
      if (renewed) {
        d.Renew();
        onPath.Renewed(d, index, names);
        dir = d.Find(index, names);
      }
    }
    if (dir == nullptr) continue;  // gone meanwhile
    const std::vector<Reference>& subs = d.Children(index, names, *dir);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      std::vector<std::string> child = names;
      child.push_back(Name(*it));
      stack.push_back(std::move(child));
    }
  }
}

std::string Number(double v) { return Shortest(v); }

// The number of characters of a UTF-8 text, which is how wide a terminal shows it.
size_t Width(const std::string& s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are skipped: "é" is C3 A9 in UTF-8 and
  // counts 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Turns an empty text into null.
Json Text(const std::string& s) { return s.empty() ? Json() : Json(s); }

template <typename T>
Json Maybe(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

}  // namespace

void PrintCatalogText(const std::vector<CatalogRow>& rows, std::ostream& out) {
  struct Cells {
    std::vector<std::string> cells;
    std::string error;
  };
  const std::vector<std::string> heads = {"path",   "channel", "unit",    "type", "layout",
                                          "length", "minimum", "maximum", "date", "title"};
  std::vector<Cells> lines;
  std::vector<size_t> width(heads.size());
  for (size_t i = 0; i < heads.size(); ++i) width[i] = heads[i].size();
  for (const CatalogRow& r : rows) {
    Cells l;
    if (!r.error.empty()) {
      l.cells = {r.path};
      l.error = r.error;
    } else {
      // A date read from the header's own texts says so; texts that give none are shown.
      std::string date = r.date;
      if (r.dateSource == "common form") date += " (common form)";
      if (r.date.empty() && !r.dateText.empty()) date = r.dateText + " (as written, no date)";
      l.cells = {r.path,
                 r.channel,
                 r.unit,
                 r.type,
                 r.layout,
                 r.hasChannel ? std::to_string(r.length) : "",
                 r.minimum ? Number(*r.minimum) : "",
                 r.maximum ? Number(*r.maximum) : "",
                 date,
                 r.title};
      for (size_t i = 0; i < l.cells.size(); ++i) width[i] = std::max(width[i], Width(l.cells[i]));
    }
    lines.push_back(std::move(l));
  }
  auto emit = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      bool right = i == 5 || i == 6 || i == 7;  // numbers to the right
      size_t pad = width[i] - std::min(width[i], Width(cells[i]));
      if (i) line += "  ";
      if (right) line += std::string(pad, ' ');
      line += cells[i];
      if (!right) line += std::string(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  };
  emit(heads);
  for (const Cells& l : lines) {
    if (!l.error.empty()) {
      std::string path = l.cells[0];
      out << path << std::string(width[0] - std::min(width[0], Width(path)), ' ')
          << "  (no measurement: " << l.error << ")\n";
    } else {
      emit(l.cells);
    }
  }
}

void PrintCatalogCsv(const std::vector<CatalogRow>& rows, std::ostream& out) {
  CsvWriter w(out);
  for (const char* c : kCatalogColumns) w.Text(c);
  w.EndRow();
  auto number = [&w](const auto& v) {
    if (v)
      w.Text(std::to_string(*v));
    else
      w.Empty();
  };
  for (const CatalogRow& r : rows) {
    w.Text(r.root);
    w.Text(r.path);
    w.Text(r.title);
    w.Text(r.date);
    w.Text(r.dateText);
    w.Text(r.dateSource);
    w.Text(r.channel);
    w.Text(r.hasChannel ? std::to_string(r.number) : "");
    w.Text(r.unit);
    w.Text(r.hasChannel ? MappedUnit(r.unit) : "");
    w.Text(r.type);
    w.Text(r.layout);
    w.Text(r.hasChannel ? std::to_string(r.length) : "");
    if (r.minimum)
      w.Number(*r.minimum);
    else
      w.Empty();
    if (r.maximum)
      w.Number(*r.maximum);
    else
      w.Empty();
    w.Text(r.key);
    w.Text(r.fileKey);
    w.Text(r.error);
    number(r.header.size);
    number(r.header.modified);
    w.Text(r.dataFile);
    number(r.data.size);
    number(r.data.modified);
    w.EndRow();
  }
  if (!w.Flush()) Fail("catalog", "cannot write the CSV");
}

void PrintCatalogJson(const std::vector<std::string>& roots, const std::vector<CatalogRow>& rows,
                      std::ostream& out) {
  Json all = Json::array();
  for (const CatalogRow& r : rows) {
    Json j;
    j["root"] = r.root;
    j["path"] = r.path;
    j["title"] = Text(r.title);
    j["date"] = Text(r.date);
    j["date_text"] = Text(r.dateText);
    j["date_source"] = Text(r.dateSource);
    j["channel"] = r.hasChannel ? Json(r.channel) : Json();
    j["number"] = r.hasChannel ? Json(r.number) : Json();
    j["unit"] = r.hasChannel ? Json(r.unit) : Json();
    j["cf_unit"] = r.hasChannel ? Json(MappedUnit(r.unit)) : Json();
    j["type"] = Text(r.type);
    j["layout"] = Text(r.layout);
    j["length"] = r.hasChannel ? Json(r.length) : Json();
    j["minimum"] = Maybe(r.minimum);
    j["maximum"] = Maybe(r.maximum);
    j["key"] = Text(r.key);
    j["file_key"] = Text(r.fileKey);
    j["error"] = Text(r.error);
    j["header_size"] = Maybe(r.header.size);
    j["header_modified"] = Maybe(r.header.modified);
    j["data_file"] = Text(r.dataFile);
    j["data_size"] = Maybe(r.data.size);
    j["data_modified"] = Maybe(r.data.modified);
    all.push_back(std::move(j));
  }
  out << Json{{"roots", roots}, {"rows", all}}.dump(2, ' ', false, Json::error_handler_t::replace)
      << "\n";
}

std::string CatalogRoots(const std::vector<std::string>& targets, const std::string& given,
                         bool rootsGiven, const char* command) {
  const std::string c = command;
  if (targets.empty() && !rootsGiven)
    throw Failure{kExitUsage, c + ": give the roots as arguments or with --roots"};
  if (!targets.empty() && rootsGiven)
    throw Failure{kExitUsage, c + ": give the roots either as arguments or with --roots"};
  if (rootsGiven) return given;
  std::string roots;
  for (size_t i = 0; i < targets.size(); ++i) {
    std::error_code ec;
    const std::filesystem::path path(targets[i]);
    if (!std::filesystem::exists(path, ec)) Fail(NativePath(targets[i]), "no such file or directory");
    // Absolute, so the keys in the catalogue find their channels from any working folder.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string root = ec ? targets[i] : absolute.lexically_normal().string();
    roots += std::string(i ? "|" : "").append(RootEntry(root));
  }
  return roots;
}

void WalkCatalog(const std::string& binFolder, const std::string& rootsText,
                 std::vector<std::string>* rootPaths, std::vector<CatalogRow>* rows,
                 int64_t budget) {
  DriverBatches d(binFolder, rootsText, budget);
  for (size_t i = 0; i < d.RootCount(); ++i) {
    if (d.Due()) d.Renew();
    const Reference& root = d.Root(i);
    std::string path = d.s().Text(root, "fullpath");
    // A root that is not there has no path.
    if (path.empty()) Fail(Name(root), "no such file or directory");
    if (rootPaths) rootPaths->push_back(path);
    if (root.entity() == "rootfile") {
      std::string name = path.substr(path.find_last_of("/\\") + 1);
      const size_t from = rows->size();
      CatalogRowsOfFile(d.s(), root, path, name, path, rows);
      d.Held(FilesHeld(*rows, from));
    } else {
      WalkRoot(d, i, path, rows);
    }
  }
}

int CatalogCommand(const Options& o, Io& io) {
  if (o.json && o.csv) throw Failure{kExitUsage, "catalog: give --json or --csv, not both"};
  const std::string roots = CatalogRoots(o.targets, o.roots, o.rootsGiven, "catalog");
  std::vector<CatalogRow> rows;
  std::vector<std::string> rootPaths;
  WalkCatalog(io.binFolder, roots, &rootPaths, &rows);
  if (o.json)
    PrintCatalogJson(rootPaths, rows, io.out);
  else if (o.csv)
    PrintCatalogCsv(rows, io.out);
  else
    PrintCatalogText(rows, io.out);
  return 0;
}

}  // namespace vekcli
