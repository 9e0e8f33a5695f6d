/*
 * Walks folders below a set of roots through a session that can be replaced midway. Listings are
 * sorted and cached by root index and folder names until Renew drops the session with everything
 * taken from it. References end with their session, so a walk keeps names, and Find steps down
 * from the root through the cached listings to a current reference.
 */
#include "tools/vekorv/core/driver_batches.h"

#include <algorithm>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "tools/vekorv/core/paths.h"

namespace vekcli {

int64_t OpenFileBudget() {
#if defined(_WIN32)
  return 1000;  // the system's limit of open handles is far above it
#else
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1000;
  if (limit.rlim_cur == RLIM_INFINITY) return int64_t{1} << 20;
  // A soft limit of 1024 gives (1024 - 64) / 2 = 480; at 80 or below, the floor of 8 applies.
  return std::max<int64_t>(8, (static_cast<int64_t>(limit.rlim_cur) - 64) / 2);
#endif
}

std::vector<Reference> SortedByName(std::vector<Reference> refs) {
  std::sort(refs.begin(), refs.end(),
            [](const Reference& a, const Reference& b) { return a.name() < b.name(); });
  return refs;
}

DriverBatches::DriverBatches(const std::string& binFolder, const std::string& rootsText,
                             int64_t budget)
    : bin_(binFolder), rootsText_(rootsText), budget_(budget < 0 ? OpenFileBudget() : budget) {
  s_ = std::make_unique<Session>(bin_, rootsText_);
  roots_ = s_->Roots();
}

DriverBatches::~DriverBatches() {
  children_.clear();
  roots_.clear();
}

void DriverBatches::Renew() {
  // References go while their session still exists, and the old session is closed before the next
  // one is made.
  children_.clear();
  roots_.clear();
  s_.reset();
  s_ = std::make_unique<Session>(bin_, rootsText_);
  roots_ = s_->Roots();
  held_ = 0;
  ++generation_;
}

const std::vector<Reference>& DriverBatches::Children(size_t index,
                                                      const std::vector<std::string>& names,
                                                      const Reference& dir,
                                                      const std::string* subject) {
  std::string key, named = Name(roots_.at(index));
  // The zero byte after each name keeps {"ab", "c"} and {"a", "bc"} apart; Find must build the
  // same key.
  for (const std::string& n : names) key += n + '\0', named += kSeparator + n;
  auto it = children_.find({index, key});
  if (it == children_.end()) {
    Listed l;
    l.refs = SortedByName(s_->Listing(dir, "children", subject ? *subject : named));
    for (const Reference& r : l.refs) l.names.push_back(Name(r));
    it = children_.emplace(std::make_pair(index, key), std::move(l)).first;
  }
  // Inserting into a map moves no entry, so the pointer Find holds into one listing survives the
  // next.
  return it->second.refs;
}

const Reference* DriverBatches::Find(size_t index, const std::vector<std::string>& names) {
  const Reference* dir = &roots_.at(index);
  std::vector<std::string> above;
  for (const std::string& name : names) {
    const std::vector<Reference>& refs = Children(index, above, *dir);
    std::string key;
    for (const std::string& n : above) key += n + '\0';
    const std::vector<std::string>& shown = children_.at({index, key}).names;
    auto found = std::find(shown.begin(), shown.end(), name);
    if (found == shown.end()) return nullptr;
    dir = &refs[static_cast<size_t>(found - shown.begin())];
    above.push_back(name);
  }
  return dir;
}

}  // namespace vekcli
