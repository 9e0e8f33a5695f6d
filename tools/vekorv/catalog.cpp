// The command `catalog`: one row per channel of every measurement below the roots, read from
// the headers alone, as text, CSV or JSON. The columns are those of the Python package's
// vekorv.catalog.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "tools/vekorv/commands.h"
#include "tools/vekorv/csv.h"
#include "tools/vekorv/header_date.h"
#include "tools/vekorv/session.h"
#include "tools/vekorv/target.h"
#include "tools/vekorv/text.h"
#include "tools/vekorv/units.h"

namespace vekcli {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSeparator =
#if defined(_WIN32)
    "\\";
#else
    "/";
#endif

// Seconds from the epoch of dates to 0001-01-01: an earlier date is a time of day alone.
constexpr double kYearOne = 365.0 * 86400.0;

struct Row {
  std::string root, path, title, date;
  bool hasChannel = false;
  std::string channel, unit, type, layout;
  int64_t number = 0, length = 0;
  std::optional<double> minimum, maximum;
  std::string key, fileKey, error;
  bool dateAsWritten = false;  // date holds the header's own texts (no key 110)
};

const char* const kColumns[] = {"root",    "path",    "title",    "date",   "channel", "number",
                                "unit",    "cf_unit", "type",     "layout", "length",  "minimum",
                                "maximum", "key",     "file_key", "error"};

std::string HeaderDate(Session& s, const Reference& matrix, bool* asWritten) {
  // Without key 110 the header's texts are the date: the values read from them stand for none.
  const HeaderDates written = AskHeaderDates(s, matrix);
  *asWritten = written.WithoutFormat() && !written.Joined().empty();
  if (written.WithoutFormat()) return written.Joined();
  Values d, t;
  if (!s.client().GetValues(matrix, "date", 1, 1, &d).ok() || d.dates.empty()) return "";
  DateValue when = d.dates[0];
  if (when.seconds == 0 && when.fraction == 0) return "";
  if (std::fmod(when.seconds, 86400.0) == 0 &&
      s.client().GetValues(matrix, "time", 1, 1, &t).ok() && !t.dates.empty()) {
    when.seconds += t.dates[0].seconds;
    when.fraction += t.dates[0].fraction;
  }
  return when.seconds < kYearOne ? "" : DateText(when);
}

std::vector<Reference> Sorted(std::vector<Reference> refs) {
  std::sort(refs.begin(), refs.end(),
            [](const Reference& a, const Reference& b) { return a.name() < b.name(); });
  return refs;
}

struct CatalogWalk {
  Session& s;
  std::vector<Row>& rows;

  void File(const Reference& file, const std::string& root, const std::string& path) {
    Row base;
    base.root = root;
    base.path = path;
    base.fileKey = s.Key(file, path);
    std::string label = s.Text(file, "fullpath");
    if (label.empty()) label = path;
    Reference matrix;
    try {
      matrix = Measurement(s, file, label);
    } catch (const Failure& f) {
      base.error = f.line;
      std::string cause = s.ReadCauseOfKey(base.fileKey);
      if (!cause.empty() && base.error.find(cause) == std::string::npos) base.error += ": " + cause;
      rows.push_back(base);
      return;
    }
    base.title = s.Text(matrix, "description");
    base.date = HeaderDate(s, matrix, &base.dateAsWritten);
    std::vector<Reference> channels = s.Related(matrix, "measurement_quantities", label);
    if (channels.empty()) rows.push_back(base);
    int64_t number = 0;
    for (Reference& c : channels) {
      Row r = base;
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
      r.key = s.Key(c, label + ":" + r.channel);
      rows.push_back(std::move(r));
    }
  }

  // Files by name, then the subdirectories by name, as the Python package walks.
  void Dir(const Reference& dir, const std::string& root, const std::string& prefix) {
    std::string path = s.Text(dir, "fullpath");
    for (Reference& f : Sorted(s.Related(dir, "files", path))) File(f, root, prefix + Name(f));
    for (Reference& d : Sorted(s.Related(dir, "children", path)))
      Dir(d, root, prefix + Name(d) + kSeparator);
  }
};

std::string Number(double v) { return Shortest(v); }

// The number of characters of a UTF-8 text, which is how wide a terminal shows it.
size_t Width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void PrintText(const std::vector<Row>& rows, std::ostream& out) {
  struct Cells {
    std::vector<std::string> cells;
    std::string error;
  };
  const std::vector<std::string> heads = {"path",   "channel", "unit",    "type", "layout",
                                          "length", "minimum", "maximum", "date", "title"};
  std::vector<Cells> lines;
  std::vector<size_t> width(heads.size());
  for (size_t i = 0; i < heads.size(); ++i) width[i] = heads[i].size();
  for (const Row& r : rows) {
    Cells l;
    if (!r.error.empty()) {
      l.cells = {r.path};
      l.error = r.error;
    } else {
      l.cells = {r.path,
                 r.channel,
                 r.unit,
                 r.type,
                 r.layout,
                 r.hasChannel ? std::to_string(r.length) : "",
                 r.minimum ? Number(*r.minimum) : "",
                 r.maximum ? Number(*r.maximum) : "",
                 r.dateAsWritten ? r.date + " (as written)" : r.date,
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

void PrintCsv(const std::vector<Row>& rows, std::ostream& out) {
  CsvWriter w(out);
  for (const char* c : kColumns) w.Text(c);
  w.EndRow();
  for (const Row& r : rows) {
    w.Text(r.root);
    w.Text(r.path);
    w.Text(r.title);
    w.Text(r.date);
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
    w.EndRow();
  }
  if (!w.Flush()) Fail("catalog", "cannot write the CSV");
}

Json Text(const std::string& s) { return s.empty() ? Json() : Json(s); }

void PrintJson(const std::vector<std::string>& roots, const std::vector<Row>& rows,
               std::ostream& out) {
  Json all = Json::array();
  for (const Row& r : rows) {
    Json j;
    j["root"] = r.root;
    j["path"] = r.path;
    j["title"] = Text(r.title);
    j["date"] = Text(r.date);
    if (r.dateAsWritten) j["date_header_text"] = true;
    j["channel"] = r.hasChannel ? Json(r.channel) : Json();
    j["number"] = r.hasChannel ? Json(r.number) : Json();
    j["unit"] = r.hasChannel ? Json(r.unit) : Json();
    j["cf_unit"] = r.hasChannel ? Json(MappedUnit(r.unit)) : Json();
    j["type"] = Text(r.type);
    j["layout"] = Text(r.layout);
    j["length"] = r.hasChannel ? Json(r.length) : Json();
    j["minimum"] = r.minimum ? Json(*r.minimum) : Json();
    j["maximum"] = r.maximum ? Json(*r.maximum) : Json();
    j["key"] = Text(r.key);
    j["file_key"] = Text(r.fileKey);
    j["error"] = Text(r.error);
    all.push_back(std::move(j));
  }
  out << Json{{"roots", roots}, {"rows", all}}.dump(2, ' ', false, Json::error_handler_t::replace)
      << "\n";
}

}  // namespace

int CatalogCommand(const Options& o, Io& io) {
  if (o.targets.empty() && !o.rootsGiven)
    throw Failure{kExitUsage, "catalog: give the roots as arguments or with --roots"};
  if (!o.targets.empty() && o.rootsGiven)
    throw Failure{kExitUsage, "catalog: give the roots either as arguments or with --roots"};
  if (o.json && o.csv) throw Failure{kExitUsage, "catalog: give --json or --csv, not both"};
  std::string roots = o.roots;
  if (!o.rootsGiven) {
    roots.clear();
    for (size_t i = 0; i < o.targets.size(); ++i) {
      std::error_code ec;
      const std::filesystem::path given(o.targets[i]);
      if (!std::filesystem::exists(given, ec))
        Fail(NativePath(o.targets[i]), "no such file or directory");
      // Absolute, so the keys in the catalogue find their channels from any working folder.
      std::filesystem::path absolute = std::filesystem::absolute(given, ec);
      const std::string root = ec ? o.targets[i] : absolute.lexically_normal().string();
      roots += std::string(i ? "|" : "").append(RootEntry(root));
    }
  }
  Session s(io.binFolder, roots);
  std::vector<Row> rows;
  std::vector<std::string> rootPaths;
  CatalogWalk walk{s, rows};
  for (Reference& root : s.Roots()) {
    std::string path = s.Text(root, "fullpath");
    // A root that is not there has no path.
    if (path.empty()) Fail(Name(root), "no such file or directory");
    rootPaths.push_back(path);
    if (root.entity() == "rootfile") {
      std::string name = path.substr(path.find_last_of("/\\") + 1);
      walk.File(root, path, name);
    } else {
      walk.Dir(root, path, "");
    }
  }
  if (o.json)
    PrintJson(rootPaths, rows, io.out);
  else if (o.csv)
    PrintCsv(rows, io.out);
  else
    PrintText(rows, io.out);
  return 0;
}

}  // namespace vekcli
