// The driver objects of a walk over many measurements. A driver object keeps every measurement
// it opened, with its data files, until it is closed; a walk that reads more measurements than
// the process may hold files open goes on in a new driver object and finds its place again by
// the folders' names below their root.
#ifndef VEKORV_TOOLS_VEKORV_CORE_DRIVER_BATCHES_H_
#define VEKORV_TOOLS_VEKORV_CORE_DRIVER_BATCHES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/vekorv/core/session.h"

namespace vekcli {

// How many files the measurements read through one driver object may hold open: half of what
// the process may have open, the rest staying for the folders being listed and everything else.
int64_t OpenFileBudget();

// The instances sorted by name (the driver's text), as the walks list them.
std::vector<Reference> SortedByName(std::vector<Reference> refs);

// The driver objects of a walk over the roots of a roots text: once the measurements read
// through one hold the budget's files, the walk goes on in a new one (Renew), finding its folders
// again by their names below their root, one listing per folder and driver object.
class DriverBatches {
 public:
  // budget: files; -1 for OpenFileBudget().
  DriverBatches(const std::string& binFolder, const std::string& rootsText, int64_t budget);
  ~DriverBatches();
  Session& s() { return *s_; }
  size_t RootCount() const { return roots_.size(); }
  const Reference& Root(size_t index) const { return roots_.at(index); }
  // Notes files the last measurement read keeps open; whether a new driver object is due.
  void Held(int64_t files) { held_ += files; }
  bool Due() const { return held_ >= budget_; }
  // A new driver object; every reference of the one before is then invalid, and the caller must
  // have given back every reference it holds of it.
  void Renew();
  // Counts the driver objects: a reference taken from this one is valid while it stays the same.
  uint64_t Generation() const { return generation_; }
  // The subfolders of the folder of names below root index (dir: that folder), by name; valid
  // until the next Renew. subject: how a failed listing names the folder (null: by its names
  // below the root's name).
  const std::vector<Reference>& Children(size_t index, const std::vector<std::string>& names,
                                         const Reference& dir,
                                         const std::string* subject = nullptr);
  // The folder of names below root index in the current driver object; null when it is gone.
  // Valid until the next Renew.
  const Reference* Find(size_t index, const std::vector<std::string>& names);

 private:
  struct Listed {
    std::vector<Reference> refs;     // by name
    std::vector<std::string> names;  // their names, in UTF-8
  };
  std::string bin_, rootsText_;
  int64_t budget_, held_ = 0;
  uint64_t generation_ = 0;
  std::unique_ptr<Session> s_;
  std::vector<Reference> roots_;
  std::map<std::pair<size_t, std::string>, Listed> children_;
};

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_DRIVER_BATCHES_H_
