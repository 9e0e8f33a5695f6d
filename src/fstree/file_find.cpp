#include "fstree/file_find.h"

#include <chrono>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace {

constexpr char kLinkExtension[] = ".lnk";

// The current moment in the unit of the entry times: seconds since 1970 on the local clock.
int64_t NowSeconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count() +
         static_cast<int64_t>(LocalHourOffset()) * 3600;
}

// The length of a record's name, which the record may fill to its last byte.
size_t NameLength(const platform::FindRecord& record) {
  const void* end = std::memchr(record.name, '\0', sizeof(record.name));
  return end == nullptr ? sizeof(record.name) : static_cast<const char*>(end) - record.name;
}

bool IsDotEntry(const char* name) {
  return (name[0] == '.' && name[1] == '\0') ||
         (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

// A pattern that names many entries rather than one path.
bool HasWildcard(const std::string& pattern) {
  return pattern.find_first_of("*?") != std::string::npos;
}

}  // namespace

ToFileFind::ToFileFind() { Reset(); }

ToFileFind::~ToFileFind() { CloseFind(handle_); }

ToFileFind::ToFileFind(ToFileFind&& other) noexcept { *this = std::move(other); }

ToFileFind& ToFileFind::operator=(ToFileFind&& other) noexcept {
  if (this == &other) return *this;
  CloseFind(handle_);
  handle_ = std::exchange(other.handle_, platform::kInvalidFind);
  searchText_ = std::move(other.searchText_);
  questionMark_ = other.questionMark_;
  folder_ = std::move(other.folder_);
  pattern_ = std::move(other.pattern_);
  filter_ = std::move(other.filter_);
  path_ = std::move(other.path_);
  link_ = std::move(other.link_);
  attributes_ = other.attributes_;
  size_ = other.size_;
  linkPhase_ = other.linkPhase_;
  created_ = other.created_;
  accessed_ = other.accessed_;
  modified_ = other.modified_;
  ended_ = other.ended_;
  systemText_ = std::move(other.systemText_);
  exactName_ = other.exactName_;
  // The source keeps no search: its walk is over.
  other.ended_ = true;
  return *this;
}

void ToFileFind::Reset() {
  CloseFind(handle_);
  handle_ = platform::kInvalidFind;
  searchText_.clear();
  questionMark_ = false;
  folder_.clear();
  pattern_.clear();
  filter_.clear();
  path_.clear();
  link_.clear();
  attributes_ = 0;
  size_ = 0;
  linkPhase_ = false;
  created_ = accessed_ = modified_ = NowSeconds();
  ended_ = false;
  systemText_.clear();
  exactName_ = false;
}

bool ToFileFind::Start(const std::string& path, const std::string& wildcard) {
  Reset();
  questionMark_ = IsUnsearchedPath(path);
  if (wildcard != "*.*" && wildcard != "*") filter_ = wildcard;
  if (!wildcard.empty() && questionMark_) return End();
  // Linux has no drive roots: below a drive text lies nothing.
  if constexpr (platform::kSeparator == '/') {
    if (!wildcard.empty() && IsBareDriveText(path)) return End();
  }

  searchText_ = path;
  if (!wildcard.empty()) {
    // "C:\" and "/" already end in a separator; a second one would show in every path found.
    if (searchText_.empty() || searchText_.back() != platform::kSeparator)
      searchText_.push_back(platform::kSeparator);
    searchText_ += wildcard;
  }
  const auto last = searchText_.rfind(platform::kSeparator);
  if (last == std::string::npos) {
    // A text without a separator names an entry of the current folder ("samples"), or of a
    // drive's current folder ("C:run"): only the drive belongs to the folder, or every path
    // found would repeat the name. A drive root ("C:", and "C:\\" under Linux) stays whole.
    const std::string drive = SplitPath(searchText_).drive;
    std::string rest = searchText_.substr(drive.size());
    if (rest.empty() || rest == "\\" || rest == "/") {
      folder_ = searchText_;
    } else {
      folder_ = drive;
      pattern_ = std::move(rest);
    }
  } else {
    folder_ = searchText_.substr(0, last + 1);
    pattern_ = searchText_.substr(last + 1);
  }

  if (questionMark_) {
    // Nothing is known of an entry that was not looked up: it has no times, never the clock's.
    path_ = path;
    created_ = accessed_ = modified_ = 0;
    return true;
  }
  systemText_ = searchText_;
  if constexpr (platform::kSeparator == '/') {
    if (!wildcard.empty() && !HasWildcard(wildcard)) {
      systemText_ = folder_ + "*";
      filter_ = wildcard;
    } else if (wildcard.empty() && HasWildcard(pattern_)) {
      exactName_ = true;
    }
  }
  return Next();
}

bool ToFileFind::Next() {
  if (ended_) return false;
  // A path with "?" (such as one with the "\\?\" prefix) is one entry taken as it stands; it
  // must not become a wildcard search now.
  if (questionMark_) return End();
  // Only a walk for a wildcard has links to add; a lookup of one path that found nothing has
  // nothing else to offer, and "*.*" has already reported every link in its place.
  const bool linksFollow = pattern_ != "*.*" && HasWildcard(pattern_);
  platform::FindRecord record;
  for (;;) {
    std::string target;
    bool resolved = false;
    if (!linkPhase_) {
      bool found;
      if (handle_ == platform::kInvalidFind) {
        handle_ = FindFirstEntry(systemText_, &record);
        found = handle_ != platform::kInvalidFind;
      } else {
        found = FindNextEntry(handle_, &record);
      }
      if (!found) {
        CloseFind(handle_);
        handle_ = platform::kInvalidFind;
        if (!linksFollow) return End();
        linkPhase_ = true;
        continue;
      }
      // The system may match a name by another form of it (a short name); check the long one.
      if (!filter_.empty() && record.name[0] != '\0' && !MatchWildcard(record.name, filter_))
        continue;
      if (exactName_ && pattern_ != record.name) continue;
    } else {
      if (handle_ != platform::kInvalidFind) {
        if (!FindNextEntry(handle_, &record)) return End();
      } else {
        handle_ = FindFirstEntry(folder_ + "*" + kLinkExtension, &record);
        if (handle_ == platform::kInvalidFind) return End();
      }
      // Only links whose targets carry the pattern's extension belong to this walk. A link that
      // cannot be read has no target and was already reported as itself if its name matched.
      const std::string wanted = SplitPath(pattern_).extension;
      for (;;) {
        target = ResolveLink(folder_ + record.name);
        if (!target.empty() && EqualNoCase(SplitPath(target).extension, wanted)) break;
        if (!FindNextEntry(handle_, &record)) return End();
      }
      resolved = true;
    }
    if (IsDotEntry(record.name)) continue;
    TakeRecord(folder_, record, LocalHourOffset());
    FollowLink(resolved ? &target : nullptr);
    return true;
  }
}

void ToFileFind::TakeRecord(const std::string& folder, const platform::FindRecord& record,
                            int hourOffset) {
  path_.assign(folder);
  path_.append(record.name, NameLength(record));
  link_.clear();
  attributes_ = record.attributes;
  size_ = record.size;
  if (record.creation != 0) {
    created_ = EntrySeconds(record.creation, hourOffset);
    accessed_ = EntrySeconds(record.access, hourOffset);
    modified_ = EntrySeconds(record.write, hourOffset);
  } else {
    created_ = accessed_ = modified_ = 0;
  }
}

void ToFileFind::FollowLink(const std::string* knownTarget) {
  if (!EndsWithNoCase(path_, kLinkExtension)) return;
  const std::string target = knownTarget != nullptr ? *knownTarget : ResolveLink(path_);
  if (target.empty()) return;
  platform::FindRecord record;
  const platform::FindHandle found = FindFirstEntry(target, &record);
  if (found == platform::kInvalidFind) return;  // a missing target: the link stays an entry
  CloseFind(found);
  link_ = std::move(path_);
  const auto last = target.rfind(platform::kSeparator);
  path_ = last == std::string::npos ? std::string() : target.substr(0, last + 1);
  path_.append(record.name, NameLength(record));
  attributes_ = record.attributes;
  size_ = record.size;
  const int offset = LocalHourOffset();
  created_ = EntrySeconds(record.creation, offset);
  accessed_ = EntrySeconds(record.access, offset);
  modified_ = EntrySeconds(record.write, offset);
}

bool ToFileFind::End() {
  CloseFind(handle_);
  handle_ = platform::kInvalidFind;
  ended_ = true;
  path_.clear();
  link_.clear();
  attributes_ = 0;
  size_ = 0;
  created_ = accessed_ = modified_ = 0;
  return false;
}

std::string ToFileFind::Drive() const { return SplitDiskPath(path_).drive; }
std::string ToFileFind::Dir() const { return SplitDiskPath(path_).dir; }
std::string ToFileFind::Extension() const { return SplitDiskPath(path_).extension; }

std::string ToFileFind::Title() const {
  if (link_.empty()) return SplitDiskPath(path_).title;
  std::string title = SplitDiskPath(link_).title;
  const std::string own = SplitDiskPath(title).extension;
  if (!own.empty() && EqualNoCase(own, Extension())) title.resize(title.size() - own.size());
  return title;
}

std::string ToFileFind::Name() const { return Title() + Extension(); }

std::string ToFileFind::Root() const {
  const PathParts parts = SplitDiskPath(path_);
  return parts.drive + parts.dir;
}

size_t CountEntries(const ToFileFind& directory, const std::vector<std::string>& wildcards,
                    EntryKind kind) {
  if (directory.QuestionMark()) return 0;
  if (!directory.IsDirectory() && directory.Attributes() != 0) return 0;
  // A lookup that found nothing leaves an empty path; walking it would count the entries of the
  // file-system root instead.
  if (directory.Path().empty()) return 0;
  const bool wantDirectories = kind == EntryKind::kDirectories;
  std::unordered_set<std::string> keys;
  for (const std::string& wildcard : wildcards) {
    // A wildcard holding a separator or a drive would reach outside the folder.
    if (wildcard.find_first_of("\\/:") != std::string::npos) continue;
    ToFileFind walk;
    for (bool more = walk.Start(directory.Path(), wildcard); more; more = walk.Next()) {
      if (walk.IsDirectory() != wantDirectories) continue;
      keys.insert(walk.Link().empty() ? walk.Path() : walk.Link());
    }
  }
  return keys.size();
}
