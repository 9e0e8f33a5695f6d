// The commands that look at instances: tree, info, key, resolve, model, call.
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "tools/vekorv/commands.h"
#include "tools/vekorv/core/attributes.h"
#include "tools/vekorv/core/channel.h"
#include "tools/vekorv/core/driver_batches.h"
#include "tools/vekorv/core/folders_on_path.h"
#include "tools/vekorv/core/header_date.h"
#include "tools/vekorv/core/paths.h"
#include "tools/vekorv/core/session.h"
#include "tools/vekorv/core/target.h"
#include "tools/vekorv/core/text.h"

namespace vekcli {

using Json = nlohmann::ordered_json;

// Roots given with --roots win over those derived from the targets. Without either,
// RootsForTargets gets an empty list, as for a call whose argument is XML or left out.
std::string RunRoots(const Options& o, const std::vector<std::string>& targets) {
  if (o.rootsGiven) return CheckedRootsText(o.roots);
  std::vector<Target> parsed;
  for (const std::string& t : targets) parsed.push_back(ParseTarget(t));
  return RootsForTargets(parsed);
}

namespace {

// Padded to the width a terminal shows (a "ö" is one column, not two bytes).
std::string Pad(const std::string& s, size_t width) {
  // Width is counted in terminal columns, but the padding is plain blanks of one column each. A
  // text already wider than the column comes back uncut, which also keeps the unsigned subtraction
  // from wrapping.
  const size_t shown = DisplayWidth(s);
  return shown >= width ? s : s + std::string(width - shown, ' ');
}

// ---- tree ----

struct ChannelLine {
  // The defaults are what is shown when the driver gives no value, since the attributes are read
  // one by one.
  int64_t number = 0;
  std::string name, type, unit;
  int64_t length = 0;
  bool implicit = false;
  int64_t held = -1;  // values the data file holds when fewer than the header claims; else -1
};

// Either ok with the fields filled, or not ok with the error line. After a failure part-way, some
// channels may already be in the list, so readers test ok first.
struct MeasurementView {
  bool ok = false;
  std::string error;
  std::string name, title;
  std::vector<ChannelLine> channels;
};

MeasurementView ViewMeasurement(Session& s, const Reference& file, const std::string& label,
                                const std::string& headerPath) {
  MeasurementView m;
  try {
    Reference matrix = Measurement(s, file, label);
    m.name = Name(matrix);
    m.title = s.Text(matrix, "description");
    std::vector<Reference> channels = s.Listing(matrix, "measurement_quantities", label);
    for (Reference& c : channels) {
      ChannelLine l;
      l.name = Name(c);
      s.Integer(c, "channelnumber", &l.number);
      l.unit = s.Text(c, "unit_string");
      l.type = s.Text(c, "chndatatype");
      s.Integer(c, "no_of_values", &l.length);
      Values column;
      if (s.client().GetValues(c, "local_columns", 1, 1, &column).ok() &&
          !column.references.empty() && column.references[0])
        l.implicit = s.Text(column.references[0], "sequence_representation") == "implicit_linear";
      l.held = HeldWhenShort(s, c, l.type, l.implicit, l.length, headerPath);
      m.channels.push_back(l);
    }
    m.ok = true;
  } catch (const Failure& f) {
    m.error = f.line;
  }
  return m;
}

// A failed measurement gives an object with only "error", so a reader of the document can tell the
// two cases apart by that key.
Json MeasurementJson(const MeasurementView& m) {
  if (!m.ok) return Json{{"error", m.error}};
  Json channels = Json::array();
  for (const ChannelLine& c : m.channels) {
    channels.push_back({{"number", c.number},
                        {"name", c.name},
                        {"type", c.implicit ? "implicit" : c.type},
                        {"length", c.length},
                        {"unit", c.unit}});
    // Present only when the data file falls short; its absence means that no shortage was found.
    if (c.held >= 0) channels.back()["held"] = c.held;
  }
  return Json{{"name", m.name}, {"title", m.title}, {"channels", channels}};
}

// level is the level of the heading line, and the channels count as one level deeper. For a file
// directly below a root the heading is level 2 and the channels level 3, so a depth of 2 shows the
// heading alone. A negative depth sets no limit.
void PrintMeasurement(const MeasurementView& m, const std::string& indent, int level, int depth,
                      std::ostream& out) {
  if (depth >= 0 && level > depth) return;
  if (!m.ok) {
    out << indent << "(no measurement: " << m.error << ")\n";
    return;
  }
  std::string head = m.title.empty() ? m.name : m.title;
  out << indent << head << ": " << m.channels.size()
      << (m.channels.size() == 1 ? " channel\n" : " channels\n");
  if (depth >= 0 && level + 1 > depth) return;
  // The widths come from a first pass over all channels. They are therefore at least as large as
  // each entry, and the subtractions for the right-aligned numbers below cannot go under zero.
  size_t wName = 0, wType = 0, wLength = 0, wNumber = 0;
  for (const ChannelLine& c : m.channels) {
    wNumber = std::max(wNumber, std::to_string(c.number).size());
    wName = std::max(wName, DisplayWidth(c.name));
    wType = std::max(wType, DisplayWidth(c.implicit ? std::string("implicit") : c.type));
    wLength = std::max(wLength, std::to_string(c.length).size());
  }
  for (const ChannelLine& c : m.channels) {
    std::string length = std::to_string(c.length);
    std::string number = std::to_string(c.number);
    std::string line = indent + "  " + std::string(wNumber - number.size(), ' ') + number + "  " +
                       Pad(c.name, wName) + "  " + Pad(c.implicit ? "implicit" : c.type, wType) +
                       "  " + std::string(wLength - length.size(), ' ') + length + " values";
    if (!c.unit.empty()) line += "  [" + c.unit + "]";
    if (c.held >= 0) line += "  (the data file holds " + std::to_string(c.held) + ")";
    out << line << "\n";
  }
}

// The files the driver object keeps open for a measurement it read: its header and at most one
// data file per stored channel.
int64_t FilesKeptOpen(const MeasurementView& m) {
  int64_t files = 1;
  for (const ChannelLine& c : m.channels) files += c.implicit ? 0 : 1;
  return files;
}

// Entries by name (SortedByName), so a listing reads the same whatever order the disk gives. The
// walk reads through the driver objects of DriverBatches: once the measurements shown hold the
// open-file budget, it goes on in a new driver object, finding the folder it is in again by the
// names on its way from the root, and continues after the last entry shown.
struct TreeWalk {
  DriverBatches& d;
  const Options& o;
  std::ostream& out;
  size_t root = 0;  // the index of the root being walked
  // The directories from the root down to the one being listed; names[i] is the name of the
  // folder at depth i + 1 in the one at depth i.
  FoldersOnPath onPath;
  std::vector<std::string> names;
  bool failed = false;  // a folder could not be read

  bool IsDat(const std::string& name) { return EndsWithNoCase(name, ".dat"); }

  // Goes on in a new driver object (the caller holds no reference of the old one).
  void Renew() {
    d.Renew();
    onPath.Renewed(d, root, names);
  }

  // shown: the file's path as the listing names it (below a root as it was written).
  Json File(const Reference& file, const std::string& indent, int level, const std::string& shown) {
    std::string name = Name(file);
    // The text listing asks for no path it does not show: a channel's data file comes with its
    // full path from the driver.
    std::string path = o.json ? d.s().Text(file, "fullpath") : std::string();
    Json j{{"entity", file.entity()}, {"name", name}, {"path", path}};
    // A root file is named as it was given.
    if (!o.json) out << indent << (level == 0 && !shown.empty() ? shown : name) << "\n";
    if (IsDat(name) && (o.depth < 0 || level + 1 <= o.depth)) {
      MeasurementView m = ViewMeasurement(d.s(), file, shown.empty() ? name : shown, path);
      d.Held(FilesKeptOpen(m));
      if (o.json)
        j["measurement"] = MeasurementJson(m);
      else
        PrintMeasurement(m, indent + "  ", level + 1, o.depth, out);
    }
    return j;
  }

  // The folder at names below the root (first: its instance in the current driver object).
  // shown: the folder's path as the listing names it, with its trailing separator.
  Json Dir(const Reference& first, const std::string& label, const std::string& indent, int level,
           const std::string& shown) {
    std::string path = d.s().Text(first, "fullpath");
    Json j{{"entity", first.entity()}, {"name", Name(first)}, {"path", path}};
    FoldersOnPath::Folder here = FoldersOnPath::Of(first, path);
    if (const std::string* ancestor = onPath.LinkBack(here)) {
      // Reached again through a link: shown once, not entered.
      if (!o.json) out << indent << label << "  (link back to " << *ancestor << ")\n";
      j["link_back"] = *ancestor;
      return j;
    }
    const std::string problem = path.empty() ? "" : PathProblem(path);
    if (!problem.empty()) {
      failed = true;
      if (!o.json) out << indent << label << "  (cannot read: " << problem << ")\n";
      j["error"] = problem;
      return j;
    }
    if (!o.json) out << indent << label << "\n";
    if (o.depth >= 0 && level + 1 > o.depth) return j;
    onPath.Push(std::move(here));
    Json dirs = Json::array(), files = Json::array();
    // dir and subs: valid while the driver object is the one of generation.
    const Reference* dir = &first;
    uint64_t generation = d.Generation();
    const std::vector<Reference>* subs = &d.Children(root, names, *dir, &path);
    for (size_t k = 0; k < subs->size();) {
      const std::string before = (*subs)[k].name(), name = Name((*subs)[k]);
      names.push_back(name);
      dirs.push_back(
          Dir((*subs)[k], name + kSeparator, indent + "  ", level + 1, shown + name + kSeparator));
      names.pop_back();
      ++k;
      if (d.Generation() == generation) continue;
      // Renewed below: this folder again, and on after the subfolder just shown.
      generation = d.Generation();
      dir = d.Find(root, names);
      if (dir == nullptr) break;  // gone meanwhile
      subs = &d.Children(root, names, *dir, &path);
      auto after = [](const std::string& n, const Reference& r) { return n < r.name(); };
      k = static_cast<size_t>(std::upper_bound(subs->begin(), subs->end(), before, after) -
                              subs->begin());
    }
    std::string last;  // the name of the last file shown
    bool renewed = dir != nullptr;
    while (renewed) {
      renewed = false;
      {
        std::vector<Reference> listed = SortedByName(d.s().Listing(*dir, "files", path));
        for (Reference& f : listed) {
          if (!last.empty() && f.name() <= last) continue;  // shown by the driver object before
          if (d.Due()) {
            renewed = true;
            break;
          }
          // Given back as soon as it is shown: the host then holds few references at a time.
          const Reference done = std::move(f);
          files.push_back(File(done, indent + "  ", level + 1, shown + Name(done)));
          last = done.name();
        }
      }  // the listing is given back before its driver object goes
      if (renewed) {
        Renew();
        dir = d.Find(root, names);
        renewed = dir != nullptr;
      }
    }
    onPath.Pop();
    j["dirs"] = dirs;
    j["files"] = files;
    return j;
  }
};

// ---- values of attributes, for info ----

Json ValueJson(Values& v, size_t k) {
  // The JSON side of ValueText: numbers stay numbers, and what the text calls "undefined", "(no
  // date)" or "(none)" becomes null. A reference also carries its id. k must be below
  // ValueCount(v).
  switch (v.type) {
    case kDtByte:
    case kDtShort:
    case kDtLong:
    case kDtLongLong:
      return v.integers[k];
    case kDtFloat:
    case kDtDouble:
      // The driver's stand-in of an unset value (a minimum never computed): null, as in values.
      return v.reals[k] == kUndefined ? Json() : Json(v.reals[k]);
    case kDtDate: {
      std::string t = DateText(v.dates[k]);
      return t.empty() ? Json() : Json(t);
    }
    case kDtString:
      return v.strings[k];
    case kDtReference: {
      const Reference& r = v.references[k];
      if (!r) return Json();
      return Json{{"entity", r.entity()}, {"name", Name(r)}, {"id", r.id()}};
    }
    default:
      return Json();
  }
}

// The name of the target as used in messages and headings, with keys marked as such.
std::string SubjectOf(const Target& t) { return t.isKey ? "key " + t.text : t.text; }

}  // namespace

int TreeCommand(const Options& o, Io& io) {
  if (o.targets.empty() && !o.rootsGiven)
    throw Failure{kExitUsage, "tree: give the roots as arguments or with --roots"};
  if (!o.targets.empty() && o.rootsGiven)
    throw Failure{kExitUsage, "tree: give the roots either as arguments or with --roots"};
  std::string roots;
  if (o.rootsGiven) {
    roots = CheckedRootsText(o.roots);
  } else {
    for (size_t i = 0; i < o.targets.size(); ++i) {
      RequireReadable(NativePath(o.targets[i]));
      roots += std::string(i ? "|" : "").append(RootEntry(o.targets[i]));
    }
  }
  DriverBatches d(io.binFolder, roots, -1);
  // Texts of the headers and names on the disk are printed with their controls escaped; JSON
  // keeps them exact.
  ControlEscapingStream escaped(io.out);
  TreeWalk walk{d, o, o.json ? io.out : escaped, 0, {}, {}, false};
  Json all = Json::array();
  for (size_t i = 0; i < d.RootCount(); ++i) {
    walk.root = i;
    if (d.Due()) walk.Renew();
    const Reference& root = d.Root(i);
    std::string path = d.s().Text(root, "fullpath");
    std::string label = path.empty() ? Name(root) : path;
    // A root from the arguments is shown as it was written there.
    for (const std::string& arg : o.targets)
      if (!o.rootsGiven && RootEntry(arg) == (path.empty() ? Name(root) : path))
        label = NativePath(arg);
    if (root.entity() == "rootfile") {
      all.push_back(walk.File(root, "", 0, label));
    } else {
      bool ends = !label.empty() && (label.back() == '/' || label.back() == '\\');
      const std::string shown = ends ? label : label + kSeparator;
      all.push_back(walk.Dir(root, shown, "", 0, shown));
    }
  }
  if (o.json)
    io.out << Json{{"roots", all}}.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  if (walk.failed) throw Failure{kExitDriver, "tree: some folders could not be read"};
  return 0;
}

int InfoCommand(const Options& o, Io& io) {
  Target t = ParseTarget(o.targets.at(0));
  Session s(io.binFolder, RunRoots(o, o.targets));
  Reference r = Locate(s, t);
  std::string subject = SubjectOf(t);
  std::string model = ReadWholeFile(s.ModelPath());
  std::vector<std::string> names = EntityAttributes(s, model, r.entity());

  struct Row {
    std::string name, type;
    std::vector<std::string> texts;
    Json json;
    int32_t count = 0;
    std::string error;
  };
  std::vector<Row> rows;
  const int32_t kShown = 10;
  for (const std::string& name : names) {
    Row row;
    row.name = name;
    Json values = Json::array();
    vekhost::Result res = s.client().CountValues(r, name, &row.count);
    if (res.ok() && row.count > 0) {
      Values v;
      res = s.client().GetValues(r, name, 1, row.count, &v);
      for (std::string& text : v.strings) text = ToUtf8(text);
      if (res.ok()) {
        row.type = TypeName(v.type);
        size_t n = ValueCount(v);
        for (size_t k = 0; k < n; ++k) {
          values.push_back(ValueJson(v, k));
          if (o.all || k < static_cast<size_t>(kShown)) row.texts.push_back(ValueText(v, k));
        }
        if (!o.all && n > static_cast<size_t>(kShown))
          row.texts.push_back("... (" + std::to_string(n) + " in all)");
      }
    }
    if (!res.ok()) {
      row.error =
          "code " + std::to_string(res.code) + (res.message.empty() ? "" : ": " + res.message);
      while (!row.error.empty() && row.error.back() == '\n') row.error.pop_back();
    }
    if (row.count <= 0 && row.error.empty() && !o.all) continue;
    row.json = Json{{"name", name},
                    {"type", row.type.empty() ? Json() : Json(row.type)},
                    {"count", row.count},
                    {"values", values}};
    if (!row.error.empty()) row.json["error"] = row.error;
    rows.push_back(std::move(row));
  }
  // Without key 110 the header's date and time are no date values: shown as it writes them.
  if (r.entity() == "ZELMatrix") {
    const HeaderDates written = AskHeaderDates(s, r);
    for (Row& row : rows) {
      if (!written.WithoutFormat() || !row.error.empty() || row.count != 1) continue;
      const bool date = row.name == "date" || row.name == "HdDate";
      const bool time = row.name == "time" || row.name == "HdTime";
      const std::string& text = date ? written.date : written.time;
      if ((!date && !time) || text.empty()) continue;
      row.texts = {text + " " + kAsWritten};
      row.json["values"] = Json::array({text});
      row.json["header_text"] = true;
    }
  }

  if (o.json) {
    Json attrs = Json::array();
    for (Row& row : rows) attrs.push_back(row.json);
    Json doc{{"target", t.text},
             {"entity", r.entity()},
             {"name", Name(r)},
             {"id", r.id()},
             {"attributes", attrs}};
    io.out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
  }
  ControlEscapingStream out(io.out);  // the texts' controls escaped, as in tree
  out << r.entity() << " " << Name(r) << "  (" << subject << ")\n";
  size_t wName = 0, wType = 0;
  for (const Row& row : rows) {
    wName = std::max(wName, row.name.size());
    wType = std::max(wType, row.type.size());
  }
  for (const Row& row : rows) {
    std::string value;
    if (!row.error.empty()) {
      value = "(" + row.error + ")";
    } else if (row.count <= 0) {
      value = "(no value)";
    } else {
      for (size_t k = 0; k < row.texts.size(); ++k) value += (k ? ", " : "") + row.texts[k];
    }
    std::string line = "  " + Pad(row.name, wName) + "  " + Pad(row.type, wType) + "  " + value;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
  return 0;
}

// Finds the instance and asks the session for its key. The text output is the bare key on one
// line, so it can be given straight to resolve.
int KeyCommand(const Options& o, Io& io) {
  Target t = ParseTarget(o.targets.at(0));
  Session s(io.binFolder, RunRoots(o, o.targets));
  Reference r = Locate(s, t);
  std::string key = s.Key(r, SubjectOf(t));
  if (o.json) {
    io.out << Json{{"target", t.text}, {"entity", r.entity()}, {"name", Name(r)}, {"key", key}}
                  .dump(2, ' ', false, Json::error_handler_t::replace)
           << "\n";
  } else {
    io.out << key << "\n";
  }
  return 0;
}

// The form of the key is tested before the session is opened, so malformed text fails without
// starting the driver. It still ends with the driver exit code and not the usage one.
int ResolveCommand(const Options& o, Io& io) {
  const std::string& key = o.targets.at(0);
  if (!LooksLikeKey(key))
    throw Failure{kExitDriver, "key " + key + ": not a persistent key (ENTITY ID \"PATH\" ...)"};
  Session s(io.binFolder, RunRoots(o, o.targets));
  Reference r = s.Resolve(key);
  std::string path = s.Text(r, "fullpath");
  std::string file;
  // Only an instance without a path of its own needs this, such as a channel: the header file it
  // lies in is looked up instead. The output therefore has "path" or "file", but not both.
  if (path.empty()) file = HeaderPathOf(s, r);
  if (o.json) {
    Json doc{{"key", key}, {"entity", r.entity()}, {"name", Name(r)}, {"id", r.id()}};
    if (!path.empty()) doc["path"] = path;
    if (!file.empty()) doc["file"] = file;
    io.out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
  }
  io.out << r.entity() << " " << Name(r) << "\n";
  if (!path.empty()) io.out << "  path: " << path << "\n";
  if (!file.empty()) io.out << "  in: " << file << "\n";
  return 0;
}

// Takes no target, so it opens the session with the --roots text or with none. The file is read
// only with --text; otherwise its path is enough.
int ModelCommand(const Options& o, Io& io) {
  Session s(io.binFolder, o.rootsGiven ? o.roots : "");
  std::string path = s.ModelPath();
  std::string text;
  if (o.text) {
    text = ReadWholeFile(path);
    // ReadWholeFile gives "" for a missing file and for an empty one, so both are reported as
    // unreadable here.
    if (text.empty()) Fail(path, "cannot read the model file");
    // Leaves plain line feeds whatever line ends the file has, as it was read in binary mode.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  }
  if (o.json) {
    Json doc{{"tag", s.model_tag()}, {"path", path}};
    if (o.text) doc["text"] = text;
    io.out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else if (o.text) {
    io.out << text;
  } else {
    io.out << path << "\n";
  }
  return 0;
}

namespace {

// The elements of a flat answer text: <a>x</a><b>y</b> gives a = x, b = y.
Json AnswerElements(const std::string& text) {
  // Takes the elements of the outermost level only. Elements inside another stay as text in its
  // value, because the search goes on behind the outer closing tag. If a name comes twice, the
  // later value replaces the earlier.
  Json out = Json::object();
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    size_t close = text.find('>', i);
    if (close == std::string::npos) break;
    std::string name = text.substr(i + 1, close - i - 1);
    // A closing tag without its opening one, or a tag without a name, is stepped over.
    if (name.empty() || name[0] == '/') {
      i = close + 1;
      continue;
    }
    size_t endTag = text.find("</" + name + ">", close + 1);
    // An element that is never closed is skipped by its opening tag alone, so elements behind or
    // inside it are still found.
    if (endTag == std::string::npos) {
      i = close + 1;
      continue;
    }
    out[name] = text.substr(close + 1, endTag - close - 1);
    // The closing tag is the name plus three characters, two in front and one behind: for the name
    // a it is 4 long.
    i = endTag + name.size() + 3;
  }
  return out;
}

}  // namespace

// An argument that starts with an angle bracket is passed on as XML. Any other non-empty one is
// taken as a path or key: it also gives the session its roots, and its persistent key becomes the
// argument. An omitted or empty argument leaves the method element empty.
int CallCommand(const Options& o, Io& io) {
  std::string argument = o.argument;
  std::vector<std::string> targets;
  bool argumentIsTarget = o.hasArgument && !argument.empty() && argument[0] != '<';
  if (argumentIsTarget) targets.push_back(argument);
  Session s(io.binFolder, RunRoots(o, targets));
  if (argumentIsTarget) {
    Target t = ParseTarget(argument);
    // A key is used as it stands; a path must first be located to get one.
    std::string key = t.isKey ? t.text : s.Key(Locate(s, t), SubjectOf(t));
    argument = "<instkey>" + key + "</instkey>";
  }
  std::string request = "<method><" + o.method + ">" + argument + "</" + o.method + "></method>";
  std::string answer = s.Call(request, o.method);
  std::string open = "<" + o.method + "response>", close = "</" + o.method + "response>";
  // The first opening tag and the last closing tag are taken, so a response that contains the
  // closing tag's text itself is still kept whole.
  size_t a = answer.find(open), b = answer.rfind(close);
  // The last condition keeps the length in the next line from going below zero when the closing
  // tag stands before the opening one.
  bool answered = a != std::string::npos && b != std::string::npos && b >= a + open.size();
  std::string response = answered ? answer.substr(a + open.size(), b - a - open.size()) : "";
  // An answer without the method's own response element is taken to mean that the method is
  // unknown, and is quoted in full in the message. An empty response inside the element is a valid
  // answer.
  if (!answered)
    Fail("method " + o.method, "the driver does not know this method (answer: " + answer + ")");
  if (o.json) {
    io.out << Json{{"method", o.method},
                   {"request", request},
                   {"answer", answer},
                   {"response", response},
                   {"elements", AnswerElements(response)}}
                  .dump(2, ' ', false, Json::error_handler_t::replace)
           << "\n";
  } else {
    io.out << response << "\n";
  }
  return 0;
}

}  // namespace vekcli
