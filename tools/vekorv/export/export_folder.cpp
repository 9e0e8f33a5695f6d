/*
 * Finds measurements by their names below one folder and moves on to a new driver object whenever
 * DriverBatches says one is due. Walk goes down the tree through WalkDir and hands each DAT file
 * to the visitor, while Open finds one file again from the names Walk gave. Both rely on names,
 * which outlive a driver object, whereas References do not; so Renew gives back the kept listing
 * before it replaces the driver object.
 */
#include "tools/vekorv/export/export_folder.h"

#include <algorithm>

#include "tools/vekorv/core/target.h"
#include "tools/vekorv/core/text.h"

namespace vekcli {

ExportFolder::ExportFolder(const std::string& binFolder, const std::string& rootsText,
                           const std::string& folder, int64_t budget)
    : d_(binFolder, rootsText, budget) {
  FindPath(d_.s(), folder, &root_, &names_);
  // The first base_ names lead to the exported folder and stay fixed; the walk pushes and pops
  // only behind them.
  base_ = names_.size();
}

// The listed files are given back while d_, which owns their driver object, still exists.
ExportFolder::~ExportFolder() { Forget(); }

void ExportFolder::Forget() {
  listed_.clear();
  listedNames_.clear();
  listedAt_.clear();
  haveListing_ = false;
}

void ExportFolder::Renew() {
  // The order matters: the listing belongs to the old driver object, and onPath_ can be renewed
  // only from the new one.
  Forget();
  d_.Renew();
  onPath_.Renewed(d_, root_, names_, base_);
}

void ExportFolder::Walk(const Visit& visit, std::vector<LinkBack>* links) {
  // Drops names left behind by a walk that ended in an exception.
  names_.resize(base_);
  WalkDir(visit, links);
}

void ExportFolder::WalkDir(const Visit& visit, std::vector<LinkBack>* links) {
  const Reference* dir = d_.Find(root_, names_);
  if (dir == nullptr) return;  // gone since its folder was listed
  const std::string path = s().Text(*dir, "fullpath");
  FoldersOnPath::Folder here = FoldersOnPath::Of(*dir, path);
  // Checked before the folder is pushed, as it would otherwise match itself; without the check a
  // link to an ancestor would recurse without end.
  if (const std::string* ancestor = onPath_.LinkBack(here)) {
    links->push_back({here.path, *ancestor});
    return;
  }
  onPath_.Push(std::move(here));
  const std::vector<std::string> below(names_.begin() + base_, names_.end());
  // The files by name; after a new driver object the folder is listed again and the walk goes
  // on after the last file given.
  std::string last;
  bool renewed = true;
  while (renewed) {
    renewed = false;
    std::vector<std::pair<std::string, Reference>> files;
    for (Reference& f : s().Listing(*dir, "files", path)) {
      std::string name = Name(f);
      if (EndsWithNoCase(name, ".dat") && (last.empty() || name > last))
        files.emplace_back(std::move(name), std::move(f));
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, file] : files) {
      // Asked before the visit, so last still names the last file visited. If a renewal falls due
      // before b in a, b, c, the new listing keeps only names above "a" and goes on with b.
      if (d_.Due()) {
        renewed = true;
        break;
      }
      std::vector<std::string> pieces = below;
      pieces.push_back(name);
      d_.Held(visit(file, pieces));
      last = name;
    }
    if (renewed) {
      files.clear();  // given back before its driver object goes
      Renew();
      // dir pointed into the old driver object and has to be looked up again.
      dir = d_.Find(root_, names_);
      if (dir == nullptr) break;  // gone meanwhile
    }
  }
  // Then the subfolders by name, each found again by its names in the driver object of its
  // turn.
  std::vector<std::string> subs;
  if (dir != nullptr)
    for (const Reference& r : d_.Children(root_, names_, *dir, &path)) subs.push_back(Name(r));
  std::sort(subs.begin(), subs.end());
  for (const std::string& name : subs) {
    names_.push_back(name);
    WalkDir(visit, links);
    names_.pop_back();
  }
  onPath_.Pop();
}

const Reference* ExportFolder::Open(const std::vector<std::string>& names) {
  if (names.empty()) return nullptr;
  if (d_.Due()) Renew();
  std::vector<std::string> at(names_.begin(), names_.begin() + base_);
  at.insert(at.end(), names.begin(), names.end() - 1);
  if (!haveListing_ || listedAt_ != at) {
    // Also clears haveListing_, so when the folder is not found the next Open looks again rather
    // than trusting an old listing.
    Forget();
    const Reference* dir = d_.Find(root_, at);
    if (dir == nullptr) return nullptr;
    const std::string path = s().Text(*dir, "fullpath");
    std::vector<std::pair<std::string, Reference>> files;
    for (Reference& f : s().Listing(*dir, "files", path)) {
      std::string name = Name(f);
      files.emplace_back(std::move(name), std::move(f));
    }
    // The binary search below needs this order, and listedNames_ and listed_ are filled together
    // so that one index fits both.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, file] : files) {
      listedNames_.push_back(std::move(name));
      listed_.push_back(std::move(file));
    }
    listedAt_ = std::move(at);
    haveListing_ = true;
  }
  auto found = std::lower_bound(listedNames_.begin(), listedNames_.end(), names.back());
  if (found == listedNames_.end() || *found != names.back()) return nullptr;
  return &listed_[static_cast<size_t>(found - listedNames_.begin())];
}

}  // namespace vekcli
