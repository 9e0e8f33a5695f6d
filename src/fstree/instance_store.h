// The instance store of the file-system tree: every file-system object the host has seen, under
// a stable 32-bit instance id taken from the process-wide instance id counter.
#ifndef VEKORV_FSTREE_INSTANCE_STORE_H_
#define VEKORV_FSTREE_INSTANCE_STORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One registered instance. Owned by the store from the moment it is registered.
struct ToOrvNode {
  std::string name;       // the instance name given to the host
  std::string entity;     // "rootdir", "rootfile", "dir" or "file"
  std::string fullPath;   // the path of the object
  std::string link;       // the ".lnk" file through which it was found; "" otherwise
  uint32_t parentId = 0;  // the directory instance it was listed under; 0 for roots

  // Full path, link and name joined without separator: what identifies the object.
  std::string Key() const { return fullPath + link + name; }
};

// The nodes of a store by what identifies them: their entity (without regard to case) and key
// (without regard to case only under Windows). One array of slots, probed one after another from
// the slot of a node's hash, kept at most half full: a look-up touches one or two neighbouring
// slots, however many nodes there are.
class ToOrvNodeIndex {
 public:
  struct Slot {
    uint64_t hash = 0;  // never 0 for a node
    const ToOrvNode* node = nullptr;
    uint32_t id = 0;
  };

  static uint64_t HashOf(const ToOrvNode& node);
  // The slot of a node like this one, or the empty slot where it would go.
  Slot* Find(const ToOrvNode& node, uint64_t hash);
  // Makes room for one more node (may throw std::bad_alloc, changing nothing); slots found
  // before are then no longer valid.
  void Reserve();
  // Fills the empty slot Find gave.
  void Fill(Slot* slot, uint64_t hash, const ToOrvNode* node, uint32_t id) {
    *slot = {hash, node, id};
    ++count_;
  }

 private:
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

class ToOrvInstanceStore {
 public:
  ToOrvInstanceStore();
  virtual ~ToOrvInstanceStore();
  ToOrvInstanceStore(const ToOrvInstanceStore&) = delete;
  ToOrvInstanceStore& operator=(const ToOrvInstanceStore&) = delete;

  // Registers a node and answers its id. When the store already holds a node of the same entity
  // and key (entity without regard to case; the key without regard to case under Windows, with
  // regard to case on Linux, where a.dat and A.dat are two files), the node given is dropped and
  // the known id answered. *held (when given) points at the node the store keeps for the id.
  // 0 for a null node.
  uint32_t Register(std::unique_ptr<ToOrvNode> node, const ToOrvNode** held = nullptr);

  // The node of an id, or null when the store never issued the id. Valid while the store lives.
  const ToOrvNode* NodeOfId(uint32_t id) const;

  // Empties the list, then appends each token of the text (split at ";", blank, tab, carriage
  // return and line feed; empty pieces dropped) that the list does not yet hold (compared without
  // regard to case). An empty text leaves the list empty.
  static void SetWildcards(std::vector<std::string>& list, const std::string& text);

  const std::vector<std::string>& FileWildcards() const { return fileWildcards_; }
  const std::vector<std::string>& DirWildcards() const { return dirWildcards_; }
  size_t NodeCount() const { return nodes_.size(); }

 protected:
  std::vector<std::string> fileWildcards_;  // for the relation "files"; initially "*.dat"
  std::vector<std::string> dirWildcards_;   // for the relation "children"; initially "*.*"

 private:
  // The nodes in ascending order of id (ids only grow, so a new node goes to the end): one
  // contiguous array, searched by halving.
  std::vector<std::pair<uint32_t, std::unique_ptr<ToOrvNode>>> nodes_;
  // Every node kept, by its entity and key, with its id.
  ToOrvNodeIndex ids_;
};

#endif  // VEKORV_FSTREE_INSTANCE_STORE_H_
