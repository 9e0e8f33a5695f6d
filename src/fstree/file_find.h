// ToFileFind: the path object through which the file-system tree sees the disk. It looks up one
// path, or walks the entries of one folder for one wildcard, and always stands on one entry
// (its path, attributes, size and three times). Shell links are followed: a ".lnk" entry is
// reported as its target, and a wildcard walk ends with the folder's links whose targets have the
// wildcard's extension (the link phase).
//
// Paths are joined at the platform separator. On Linux the file-system root "/" stands for a
// drive root: Start("/", "") gives one synthetic directory entry with the path "/", zero times
// and no system search, just as Start("C:", "") and Start("C:\", "") do in every build.
#ifndef VEKORV_FSTREE_FILE_FIND_H_
#define VEKORV_FSTREE_FILE_FIND_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fstree/path_rules.h"
#include "platform/platform.h"

class ToFileFind {
 public:
  ToFileFind();
  ~ToFileFind();
  // The object owns its search handle: it moves, it is not copied.
  ToFileFind(const ToFileFind&) = delete;
  ToFileFind& operator=(const ToFileFind&) = delete;
  ToFileFind(ToFileFind&& other) noexcept;
  ToFileFind& operator=(ToFileFind&& other) noexcept;

  // Ends a live search and clears everything; the three times become the current time.
  void Reset();

  // Looks up path itself (empty wildcard) or starts a walk of the folder path for wildcard, and
  // stands on the first entry. False when nothing is found. A path that is not searched
  // (IsUnsearchedPath: one holding "?" under Windows) is taken as it stands when the wildcard is
  // empty (result true, attributes 0, no times) and gives false with a wildcard. On Linux a
  // drive text ("D:") gives false with a wildcard. A path ending in a separator gets no second
  // one before the wildcard.
  bool Start(const std::string& path, const std::string& wildcard);

  // Moves to the next entry; false at the end of the walk, where the entry is cleared (path
  // empty, attributes, size and times 0) and every further call is false until the next Start.
  // "." and ".." never appear. Only a wildcard walk (a pattern with "*" or "?") other than "*.*"
  // has a link phase; a lookup of one path ends when that path is not found.
  bool Next();

  // ---- The current entry ----
  const std::string& Path() const { return path_; }
  // The ".lnk" file through which the entry was reached; "" for a plain entry.
  const std::string& Link() const { return link_; }
  // Low 32 bits of the size in bytes; FullSize has all 64.
  uint32_t Size() const { return static_cast<uint32_t>(size_); }
  uint64_t FullSize() const { return size_; }
  uint32_t Attributes() const { return attributes_; }
  bool IsDirectory() const { return (attributes_ & platform::kAttrDirectory) != 0; }
  bool IsArchive() const { return (attributes_ & platform::kAttrArchive) != 0; }
  bool IsReadOnly() const { return (attributes_ & platform::kAttrReadOnly) != 0; }
  bool IsCompressed() const { return (attributes_ & platform::kAttrCompressed) != 0; }
  bool IsSystem() const { return (attributes_ & platform::kAttrSystem) != 0; }
  bool IsHidden() const { return (attributes_ & platform::kAttrHidden) != 0; }
  bool IsTemporary() const { return (attributes_ & platform::kAttrTemporary) != 0; }
  bool IsNormal() const { return (attributes_ & platform::kAttrNormal) != 0; }
  // Seconds since 1970 on the local clock (EntrySeconds); 0 when the system gave no creation
  // time.
  int64_t Created() const { return created_; }
  int64_t Accessed() const { return accessed_; }
  int64_t Modified() const { return modified_; }

  // Parts of Path() by SplitPath.
  std::string Drive() const;
  std::string Dir() const;
  std::string Extension() const;
  // The title of Path(); for an entry reached through a link, the title of the link file, without
  // a trailing extension equal to the target's ("Run 1.dat.lnk" and "Run 1.lnk" both give
  // "Run 1" for a target x.dat).
  std::string Title() const;
  // Title() followed by Extension().
  std::string Name() const;
  // Drive() followed by Dir().
  std::string Root() const;

  // ---- The search ----
  // The path given to Start was taken as it stands, without a search (IsUnsearchedPath).
  bool QuestionMark() const { return questionMark_; }
  const std::string& SearchText() const { return searchText_; }
  // The search text up to and including its last separator, and the rest.
  const std::string& Folder() const { return folder_; }
  const std::string& Pattern() const { return pattern_; }
  // The wildcard when it is neither "*.*" nor "*" (names are checked against it once more);
  // empty otherwise.
  const std::string& Filter() const { return filter_; }
  bool InLinkPhase() const { return linkPhase_; }

  // Makes the current entry from a record of folder (no system search). The entry's times are
  // EntrySeconds with the given hour offset, or all 0 when the record has no creation time.
  // Links are not followed here.
  void TakeRecord(const std::string& folder, const platform::FindRecord& record, int hourOffset);

 private:
  // Clears the entry and ends the walk; always false.
  bool End();
  // Follows the current entry when it is a ".lnk" file whose target exists. knownTarget is the
  // link's target when the caller has already resolved it.
  void FollowLink(const std::string* knownTarget);

  platform::FindHandle handle_ = platform::kInvalidFind;
  std::string searchText_;
  bool questionMark_ = false;
  std::string folder_;
  std::string pattern_;
  std::string filter_;
  std::string path_;
  std::string link_;
  uint32_t attributes_ = 0;
  uint64_t size_ = 0;
  bool linkPhase_ = false;
  int64_t created_ = 0;
  int64_t accessed_ = 0;
  int64_t modified_ = 0;
  // Set at the end of a walk so that a further Next does not start the search again.
  bool ended_ = false;
  // What the system search is given: the search text, except on Linux for a walk whose wildcard
  // has no "*" or "?" (the folder's "*", so that the filter matches names without regard to
  // case, as under Windows).
  std::string systemText_;
  // On Linux a name may hold "*": a lookup of such a path takes only the entry of exactly that
  // name, never the others the pattern would match.
  bool exactName_ = false;
};

// What CountEntries counts.
enum class EntryKind { kDirectories, kFiles };

// The number of distinct entries of the directory entry's folder that are of the kind wanted,
// over all wildcards in order; an entry reached through a link counts by its link path, any other
// by its path (exact comparison, so "*.dat" and "*.DAT" count a file once). 0 for an entry whose
// path held "?", for a found entry that is not a directory, for an empty path and for an empty
// list. An entry with attributes 0 (a path that was not looked up) is walked like a directory.
size_t CountEntries(const ToFileFind& directory, const std::vector<std::string>& wildcards,
                    EntryKind kind);

#endif  // VEKORV_FSTREE_FILE_FIND_H_
