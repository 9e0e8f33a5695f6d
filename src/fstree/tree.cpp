/*
 * Turns the configured roots text into root objects and wildcard lists, and answers names, ids and
 * counts from them. SetRoots fills the lists; RootInstance then registers a root in the instance
 * store and hands out its id, and the counting methods go from such an id back to the node's path
 * and look at the disk. Directory and file roots are kept in separate lists, so an index is valid
 * only together with its RootKind. Defaults are collected beside this and handed on as one array.
 */
#include "fstree/tree.h"

#include "fstree/file_find.h"
#include "platform/platform.h"

namespace {

// The search goes on behind the inserted text, so a replacement is never scanned again. The from
// text must not be empty: it would match at every position and the loop would not end.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  size_t at = 0;
  while ((at = text->find(from, at)) != std::string::npos) {
    text->replace(at, from.size(), to);
    at += to.size();
  }
}

// Puts ";" between the tokens only: "*.dat" and "*.txt" give "*.dat;*.txt", an empty list gives
// "".
std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ';';
    out += list[i];
  }
  return out;
}

// The records of the defaults list are handed on as one array.
static_assert(sizeof(DataCache::ToTypedValue) == sizeof(TypedValueRecord));

}  // namespace

// The ampersand has to come last. Done first, "&amp;gt;" would become "&gt;" and then ">", though
// it stands for the text "&gt;".
std::string Unescape(const std::string& text) {
  std::string out = text;
  ReplaceAll(&out, "&gt;", ">");
  ReplaceAll(&out, "&lt;", "<");
  ReplaceAll(&out, "&amp;", "&");
  return out;
}

bool IsWalkableWildcard(const std::string& wildcard) {
  return wildcard.find_first_of("\\/:") == std::string::npos;
}

ToOrvRoot::~ToOrvRoot() = default;
ToOrvRootDir::~ToOrvRootDir() = default;
ToOrvRootFile::~ToOrvRootFile() = default;

// Presence decides, not content: an empty alias gives an empty name and does not fall back to the
// path.
std::string ToOrvRoot::RootName() const {
  auto it = attributes_.find("alias");
  return it != attributes_.end() ? it->second : path_;
}

std::string ToOrvRoot::RootPath() const {
  // Applies in both builds and takes off one backslash only. A root text of a single "\" thus
  // becomes empty, which CountBelow answers with 0.
  if (!path_.empty() && path_.back() == '\\') return path_.substr(0, path_.size() - 1);
  // On Linux the separator of a folder root goes too, except that of the file-system root "/".
  if (platform::kSeparator == '/' && path_.size() > 1 && path_.back() == '/')
    return path_.substr(0, path_.size() - 1);
  return path_;
}

ToOrv::ToOrv() = default;
ToOrv::~ToOrv() = default;

void ToOrv::SetRoots(const std::string& rootsText) {
  ToXMLReader reader(rootsText, true);
  // With the first-element flag the reader already stands on the first element, if any.
  for (bool on = !reader.Name().empty(); on; on = reader.Next()) {
    const std::string name = reader.Name();
    const std::string content = Unescape(reader.Content());
    if (name == "rootdir" || name == "rootfile") {
      AttributeMap attributes = reader.Attributes();
      // Values are unescaped in place; the attribute names stay as the reader gave them.
      for (auto& [key, value] : attributes) value = Unescape(value);
      if (name == "rootdir")
        rootDirs_.push_back(std::make_unique<ToOrvRootDir>(content, std::move(attributes)));
      else
        rootFiles_.push_back(std::make_unique<ToOrvRootFile>(content, std::move(attributes)));
    } else if (name == "FileWldCrd") {
      SetWildcards(fileWildcards_, content);
    } else if (name == "DirWldCrd") {
      SetWildcards(dirWildcards_, content);
    }
  }
}

std::pair<bool, int32_t> ToOrv::CountRoots(const std::string& entity) const {
  if (entity == "rootdir") return {true, RootCount(RootKind::kDir)};
  if (entity == "rootfile") return {true, RootCount(RootKind::kFile)};
  return {false, 0};
}

int32_t ToOrv::RootCount(RootKind kind) const {
  return static_cast<int32_t>(kind == RootKind::kDir ? rootDirs_.size() : rootFiles_.size());
}

RootRef ToOrv::RootInstance(RootKind kind, int32_t index) {
  // The check covers negative indexes as well, so the element access below stays in range.
  if (index < 0 || index >= RootCount(kind)) return {};
  // The two lists hold different pointer types, so both branches are cast to the common base.
  const ToOrvRoot& root = kind == RootKind::kDir
                              ? static_cast<const ToOrvRoot&>(*rootDirs_[index])
                              : static_cast<const ToOrvRoot&>(*rootFiles_[index]);
  auto node = std::make_unique<ToOrvNode>();
  node->name = root.RootName();
  node->entity = kind == RootKind::kDir ? "rootdir" : "rootfile";
  node->fullPath = root.RootPath();
  const ToOrvNode* held = nullptr;
  const uint32_t id = Register(std::move(node), &held);
  // The name comes from the node the store holds, which may be from an earlier registration,
  // because the new node was moved away.
  return {id, held ? held->name : std::string()};
}

std::string ToOrv::WildcardsText() const {
  return "<FileWldCrd>" + Joined(fileWildcards_) + "</FileWldCrd><DirWldCrd>" +
         Joined(dirWildcards_) + "</DirWldCrd>";
}

uint32_t ToOrv::CountChildren(uint32_t id) const { return CountBelow(id, true); }
uint32_t ToOrv::CountFiles(uint32_t id) const { return CountBelow(id, false); }

// Looks up the folder itself first, then counts the entries below it that fit the wildcard list of
// the wanted kind.
uint32_t ToOrv::CountBelow(uint32_t id, bool directories) const {
  const ToOrvNode* node = NodeOfId(id);
  // An empty root names nothing: it is not looked up, so it cannot stand for the current folder.
  if (node == nullptr || node->fullPath.empty()) return 0;
  ToFileFind entry;
  if (!entry.Start(node->fullPath, "")) return 0;
  return static_cast<uint32_t>(
      CountEntries(entry, directories ? dirWildcards_ : fileWildcards_,
                   directories ? EntryKind::kDirectories : EntryKind::kFiles));
}

void ToOrv::AppendDefault(const TypedValueRecord& record) {
  defaults_.push_back(DataCache::ToTypedValue::Of(const_cast<TypedValueRecord*>(&record)));
}

// The pointer leads to the first of DefaultCount records lying side by side. A later AppendDefault
// may move the array, so fetch it again after adding.
TypedValueRecord* ToOrv::DefaultRecords() {
  return defaults_.empty() ? nullptr : defaults_.front().record();
}
