/*
 * Tells whether a folder is already on the walk's path by comparing driver ids and resolved paths,
 * and looks the ids up again by name after the driver object was replaced.
 */
#include "tools/vekorv/core/folders_on_path.h"

#include <filesystem>

namespace vekcli {

FoldersOnPath::Folder FoldersOnPath::Of(const Reference& dir, const std::string& path) {
  Folder f = OfPath(path);
  f.id = dir.id();
  if (path.empty()) f.path = Name(dir);
  return f;
}

FoldersOnPath::Folder FoldersOnPath::OfPath(const std::string& path) {
  Folder f;
  if (!path.empty()) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::canonical(path, ec);
    f.resolved = ec ? path : p.string();  // the path itself when the system cannot resolve it
  }
  f.path = path;
  return f;
}

const std::string* FoldersOnPath::LinkBack(const Folder& f) const {
  // An id of 0 or an empty resolved path means unknown, so two unknowns must not count as a match.
  for (const Folder& up : onPath_)
    if ((f.id != 0 && up.id == f.id) || (!f.resolved.empty() && up.resolved == f.resolved))
      return &up.path;
  return nullptr;
}

void FoldersOnPath::Renewed(DriverBatches& d, size_t root, const std::vector<std::string>& names,
                            size_t base) {
  for (size_t i = 0; i < onPath_.size(); ++i) {
    // With base 1, entry 0 is names[0, 1) and entry 2 is names[0, 3); names must reach that far.
    const std::vector<std::string> above(names.begin(), names.begin() + base + i);
    const Reference* up = d.Find(root, above);
    onPath_[i].id = up ? up->id() : 0;  // gone meanwhile: no id matches 0
  }
}

}  // namespace vekcli
