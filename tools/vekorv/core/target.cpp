/*
 * Turns the text of a command's target into an instance of the driver. ParseTarget sorts the text
 * into a key, a path, or a path with a channel, and RootsForTargets can derive from such targets
 * the roots text a Session is built with. Locate then resolves a key directly, or walks from a
 * root down to the path with FindPath and on through Measurement and FindChannel. Paths are
 * compared after AbsolutePath on both sides, so spelling differences such as "./" do not matter.
 */
#include "tools/vekorv/core/target.h"

#include <filesystem>

#include "tools/vekorv/core/paths.h"
#include "tools/vekorv/core/text.h"

namespace fs = std::filesystem;

namespace vekcli {

namespace {
#if defined(_WIN32)
constexpr char kSeparatorChar = '\\';
#else
constexpr char kSeparatorChar = '/';
#endif
}  // namespace

// For "ZELChannel 17 ..." the letters end at 10, the blank follows, and the digits 17 must end at
// a blank or at the end of the text. "run 2.dat" fails because a dot follows the digit.
bool LooksLikeKey(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_'))
    ++i;
  if (i == 0 || i >= text.size() || text[i] != ' ') return false;
  ++i;
  if (i < text.size() && text[i] == '-') ++i;
  size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  // At least one digit is needed, so a lone minus sign is not an id.
  return i > digits && (i == text.size() || text[i] == ' ');
}

std::string NativePath(const std::string& path) {
  std::string p = path;
#if defined(_WIN32)
  for (char& c : p)
    if (c == '/') c = '\\';
#endif
  return p;
}

std::string RootEntry(const std::string& path) {
  // A drive given as "C:" stays a drive.
  const bool drive = path.size() == 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
  // Making "C:" absolute could turn it into a folder on that drive, so a bare drive skips this
  // step.
  std::string p = drive ? path : AbsolutePath(NativePath(path));
  while (p.size() > 1 && p.back() == kSeparatorChar && !(p.size() == 3 && p[1] == ':'))
    p.pop_back();
  // A path with a folder part or a drive is complete, and an empty one stays empty for the caller
  // to skip. What remains is a bare name, which gets the "." folder in front.
  if (p.empty() || p.find_first_of("/\\") != std::string::npos || (p.size() >= 2 && p[1] == ':'))
    return p;
  return std::string(".") + kSeparatorChar + p;
}

Target ParseTarget(const std::string& text) {
  Target t;
  t.text = text;
  // The key test comes before any look at the disk: "run 2" is taken as a key, while "./run 2" is
  // a path.
  if (LooksLikeKey(text)) {
    t.isKey = true;
    return t;
  }
  t.path = NativePath(text);
  std::error_code ec;
  if (fs::exists(t.path, ec)) return t;
  // The channel follows the colon after the header file's name: "run.dat:Speed", "run.dat:2".
  std::string lower = Lower(t.path);
  // The position found in the lower-case copy is used on t.path, so Lower must keep the length.
  // "Run.DAT:Speed" gives 3, hence the path "Run.DAT" and the channel "Speed".
  size_t at = lower.rfind(".dat:");
  if (at != std::string::npos) {
    t.hasChannel = true;
    t.channel = t.path.substr(at + 5);
    t.path = t.path.substr(0, at + 4);
  }
  return t;
}

namespace {

// The path text of a key: the text between the first two double quotes.
std::string KeyRoot(const std::string& key) {
  size_t open = key.find('"');
  if (open == std::string::npos) return "";
  size_t close = key.find('"', open + 1);
  std::string path =
      key.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  size_t bar = path.find('|');
  return bar == std::string::npos ? path : path.substr(0, bar);
}


// The folder that holds a path (the path itself for a directory), made absolute so that the
// keys made under it resolve from any working folder.
std::string RootOfPath(const std::string& path) {
  std::error_code ec;
  const std::string absolute = AbsolutePath(path);
  if (fs::is_directory(absolute, ec)) return absolute;
  return AbsolutePath(fs::path(absolute).parent_path().string());
}

fs::path Normal(const std::string& p) { return fs::path(AbsolutePath(p)); }

bool SameName(const std::string& a, const std::string& b) {
#if defined(_WIN32)
  return Lower(a) == Lower(b);
#else
  return a == b;
#endif
}

// The child of a directory instance with a name: among its directories, then its files.
Reference ChildNamed(Session& s, const Reference& dir, const std::string& name,
                     const std::string& subject) {
  for (const char* relation : {"children", "files"}) {
    std::vector<Reference> all = s.Related(dir, relation, subject);
    for (Reference& r : all) {
      std::string n = s.Text(r, "name");
      // The instance name stands in when the "name" attribute is empty or cannot be read.
      if (n.empty()) n = Name(r);
      if (SameName(n, name)) return std::move(r);
    }
  }
  return Reference();
}

}  // namespace

std::string RootsForTargets(const std::vector<Target>& targets) {
  std::vector<std::string> roots;
  for (const Target& t : targets) {
    std::string root = t.isKey ? KeyRoot(t.text) : RootEntry(RootOfPath(t.path));
    if (root.empty()) continue;
    bool seen = false;
    // Two files in one folder give the same root, which is listed once, at its first place.
    for (const std::string& r : roots) seen = seen || r == root;
    if (!seen) roots.push_back(root);
  }
  std::string text;
  for (size_t i = 0; i < roots.size(); ++i) text += std::string(i ? "|" : "").append(roots[i]);
  return text;
}

Reference FindPath(Session& s, const std::string& path) {
  size_t root = 0;
  std::vector<std::string> names;
  return FindPath(s, path, &root, &names);
}

Reference FindPath(Session& s, const std::string& path, size_t* rootIndex,
                   std::vector<std::string>* names) {
  // Tested on the disk first, so a missing path is reported as such and not as lying outside the
  // roots.
  RequireReadable(path);
  fs::path want = Normal(path);
  std::vector<Reference> roots = s.Roots();
  for (size_t index = 0; index < roots.size(); ++index) {
    Reference& root = roots[index];
    *rootIndex = index;
    // names and rootIndex are rewritten for each root tried; they hold a result only when the
    // function returns.
    names->clear();
    std::string full = s.Text(root, "fullpath");
    if (full.empty()) full = Name(root);
    fs::path base = Normal(full);
    // For "/data/a/run.dat" the base "/data" gives "a/run.dat", and the base "/data/b" gives
    // "../a/run.dat". A leading ".." means outside this root; an empty result means that no
    // relative path exists, as between two drives.
    fs::path rel = want.lexically_relative(base);
    if (rel.empty()) continue;
    if (rel == ".") return std::move(root);
    // A root file has nothing below it, so it can match only as the path itself, tested just
    // above.
    if (root.entity() == "rootfile") continue;
    auto first = rel.begin();
    if (first != rel.end() && first->string() == "..") continue;
    Reference current = std::move(root);
    for (const fs::path& piece : rel) {
      if (piece.empty() || piece == ".") continue;
      Reference next = ChildNamed(s, current, piece.string(), path);
      // The first root that contains the path by its text settles the search: a piece it does not
      // list ends in a Failure, and later roots are not tried.
      if (!next) Fail(path, "not listed below the root " + full + " (check the file wildcards)");
      names->push_back(Name(next));
      current = std::move(next);
    }
    return current;
  }
  Fail(path, "not below any of the roots");
}

Reference Measurement(Session& s, const Reference& file, const std::string& label) {
  Values v;
  // Asks the client directly, because the code is needed below to pick a cause; Session::Get would
  // have thrown already.
  Result r = s.client().GetValues(file, "measurements", 1, 1, &v);
  if (!r.ok()) {
    // The driver's code and message stay as they are; what it knows of the cause follows.
    std::string cause;
    // ReadCause may give "", and FailDriver then leaves the cause out of the line.
    if (r.code == 62) cause = s.ReadCause(file);
    if (r.code == 157)
      cause = (file.entity() == "dir" || file.entity() == "rootdir") ? "a folder, not a DAT file"
                                                                     : "not a DAT file";
    FailDriver(label, "cannot read \"measurements\"", r, cause);
  }
  for (Reference& m : v.references)
    if (m) return std::move(m);
  Fail(label, "the file has no measurement");
}

Reference FindChannel(Session& s, const Reference& matrix, const std::string& wanted,
                      const std::string& label) {
  std::vector<Reference> channels = s.Related(matrix, "measurement_quantities", label);
  // The wanted name may be in the driver's own encoding or in UTF-8, so both forms are compared.
  for (Reference& c : channels)
    if (c.name() == wanted || Name(c) == wanted) return std::move(c);
  int64_t number = 0;
  // Numbers are tried after all names, so a channel named "2" wins over the channel with number 2.
  if (ParseInteger(wanted, &number)) {
    for (Reference& c : channels) {
      int64_t n = 0;
      if (s.Integer(c, "channelnumber", &n) && n == number) return std::move(c);
    }
  }
  std::string names;
  // At most 12 names are listed to keep the line readable; the full count is still given.
  for (size_t i = 0; i < channels.size() && i < 12; ++i)
    names += std::string(i ? ", " : "").append(Name(channels[i]));
  if (channels.size() > 12) names += ", ...";
  Fail(label + ":" + wanted, "no such channel (the measurement has " +
                                 std::to_string(channels.size()) + ": " + names + ")");
}

Reference Locate(Session& s, const Target& t) {
  if (t.isKey) return s.Resolve(t.text);
  Reference r = FindPath(s, t.path);
  if (!t.hasChannel) return r;
  Reference m = Measurement(s, r, t.path);
  // "run.dat:" has a channel mark but no channel, and names the measurement itself.
  if (t.channel.empty()) return m;
  return FindChannel(s, m, t.channel, t.path);
}

Reference FileOfMeasurement(Session& s, const Reference& matrix) {
  Values v;
  if (!s.client().GetValues(matrix, "file", 1, 1, &v).ok()) return Reference();
  for (Reference& r : v.references)
    if (r) return std::move(r);
  return Reference();
}

std::string HeaderPathOf(Session& s, const Reference& datInstance) {
  Reference matrix;
  if (datInstance.entity() == "ZELMatrix") {
    Values v;
    // A copy of the reference the caller keeps.
    matrix = Reference::Make(datInstance.name(), datInstance.id(), datInstance.entity());
  } else {
    Values v;
    if (s.client().GetValues(datInstance, "measurement", 1, 1, &v).ok())
      for (Reference& r : v.references)
        if (r && !matrix) matrix = std::move(r);
  }
  // Reached with an empty matrix when the "measurement" request failed or gave no reference.
  if (!matrix) return "";
  // The "filename" attribute saves the way over the file instance, whose "fullpath" is the
  // fallback.
  std::string filename = s.Text(matrix, "filename");
  if (!filename.empty()) return filename;
  Reference file = FileOfMeasurement(s, matrix);
  return file ? s.Text(file, "fullpath") : "";
}

}  // namespace vekcli
