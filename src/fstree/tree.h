// The file-system tree: the configured roots, the two wildcard lists and the defaults, over the
// instance store. The file-system driver derives from it.
#ifndef VEKORV_FSTREE_TREE_H_
#define VEKORV_FSTREE_TREE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fstree/instance_store.h"
#include "plugin/typed_value.h"
#include "xml/reader.h"

// Replaces every "&gt;" by ">", then every "&lt;" by "<", then every "&amp;" by "&".
std::string Unescape(const std::string& text);

// True when a wildcard token may be used to walk a folder: one holding "\", "/" or ":" would
// reach outside the listed folder, so walks and counts pass it over (it stays in its list).
bool IsWalkableWildcard(const std::string& wildcard);

// One configured root: its path text and attributes as the roots text gave them (unescaped).
class ToOrvRoot {
 public:
  ToOrvRoot(std::string path, AttributeMap attributes)
      : path_(std::move(path)), attributes_(std::move(attributes)) {}
  virtual ~ToOrvRoot();

  // The "alias" attribute (any case of the name) when present, even when empty; else the path.
  std::string RootName() const;
  // The path text without one trailing "\" ("C:\" gives "C:").
  std::string RootPath() const;
  const std::string& PathText() const { return path_; }

 private:
  std::string path_;
  AttributeMap attributes_;
};

class ToOrvRootDir : public ToOrvRoot {
 public:
  using ToOrvRoot::ToOrvRoot;
  ~ToOrvRootDir() override;
};

class ToOrvRootFile : public ToOrvRoot {
 public:
  using ToOrvRoot::ToOrvRoot;
  ~ToOrvRootFile() override;
};

enum class RootKind { kDir, kFile };

// A root as an instance: id 0 when there is no such root.
struct RootRef {
  uint32_t id = 0;
  std::string name;
};

class ToOrv : public ToOrvInstanceStore {
 public:
  ToOrv();
  ~ToOrv() override;

  // Reads the elements "rootdir", "rootfile", "FileWldCrd" and "DirWldCrd" of a roots text
  // (contents and attribute values unescaped). Roots are appended after those of earlier
  // calls; a wildcard element replaces its list. Other elements, and a text that is no XML,
  // change nothing.
  void SetRoots(const std::string& rootsText);

  // "rootdir" and "rootfile" (exact names): handled, with the number of roots of the kind.
  // Any other name: not handled, 0.
  std::pair<bool, int32_t> CountRoots(const std::string& entity) const;
  int32_t RootCount(RootKind kind) const;

  // Registers root index of the kind (name RootName, path RootPath, parent 0) and answers its
  // id and name; id 0 for an index outside the roots.
  RootRef RootInstance(RootKind kind, int32_t index);

  // <FileWldCrd>F</FileWldCrd><DirWldCrd>D</DirWldCrd>, each list joined with ";".
  std::string WildcardsText() const;

  // The counts of the relations "children" (directories, directory wildcards) and "files"
  // (files, file wildcards) of an instance; 0 for an id the store never issued and for a path
  // that cannot be looked up.
  uint32_t CountChildren(uint32_t id) const;
  uint32_t CountFiles(uint32_t id) const;

  const std::vector<std::unique_ptr<ToOrvRootDir>>& RootDirs() const { return rootDirs_; }
  const std::vector<std::unique_ptr<ToOrvRootFile>>& RootFiles() const { return rootFiles_; }

  // The defaults, in the order SetDefaults appended them, as one array of records for a
  // driver's SetDefaults.
  void AppendDefault(const TypedValueRecord& record);
  TypedValueRecord* DefaultRecords();
  int32_t DefaultCount() const { return static_cast<int32_t>(defaults_.size()); }

 private:
  uint32_t CountBelow(uint32_t id, bool directories) const;

  std::vector<DataCache::ToTypedValue> defaults_;
  std::vector<std::unique_ptr<ToOrvRootDir>> rootDirs_;
  std::vector<std::unique_ptr<ToOrvRootFile>> rootFiles_;
};

#endif  // VEKORV_FSTREE_TREE_H_
