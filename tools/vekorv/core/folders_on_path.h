// The folders from where a walk began down to the folder it lists, so that a folder it reaches
// again through a link is seen as one of its own ancestors and not entered a second time. A
// symbolic link is seen by the path the system resolves, a shell link by the id the driver gave
// the folder when it first listed it.
#ifndef VEKORV_TOOLS_VEKORV_CORE_FOLDERS_ON_PATH_H_
#define VEKORV_TOOLS_VEKORV_CORE_FOLDERS_ON_PATH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vekorv/core/driver_batches.h"
#include "tools/vekorv/core/session.h"

namespace vekcli {

class FoldersOnPath {
 public:
  // One folder as the walk meets it.
  struct Folder {
    uint32_t id = 0;
    std::string resolved;  // its path with every link resolved; "" when the driver gives none
    std::string path;      // its path as the driver gives it (its name when it gives none)
  };
  // dir: a folder instance; path: its full path as the driver gives it ("" when none).
  static Folder Of(const Reference& dir, const std::string& path);
  // A folder by its path alone (id 0: seen by the resolved path only).
  static Folder OfPath(const std::string& path);

  // The path of the folder on the walk's path that f is again; null when it is none of them.
  // Valid until the next Push or Pop.
  const std::string* LinkBack(const Folder& f) const;

  void Push(Folder f) { onPath_.push_back(std::move(f)); }
  void Pop() { onPath_.pop_back(); }
  // Leaves the first n folders (the walk went back up to a folder at depth n).
  void Keep(size_t n) {
    if (onPath_.size() > n) onPath_.resize(n);
  }
  size_t size() const { return onPath_.size(); }

  // After d.Renew(): the folders take the ids the new driver object gives them, which a shell
  // link back to one of them has. names: from root number root of d down to the deepest folder
  // on the path; the first folder on the path is the one at names[0, base).
  void Renewed(DriverBatches& d, size_t root, const std::vector<std::string>& names,
               size_t base = 0);

 private:
  std::vector<Folder> onPath_;
};

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_FOLDERS_ON_PATH_H_
