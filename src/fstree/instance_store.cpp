#include "fstree/instance_store.h"

#include <algorithm>

#include "fstree/path_rules.h"
#include "platform/platform.h"
#include "plugin/instance_ids.h"

namespace {

// Under Windows one file may be spelled in any case; on Linux the case tells two files apart.
constexpr bool kKeysIgnoreCase = platform::kSeparator == '\\';

// The characters of a node's key, fullPath + link + name, one after another, folded when keys
// ignore case.
template <class F>
void EachKeyChar(const ToOrvNode& node, F&& f) {
  for (const std::string* part : {&node.fullPath, &node.link, &node.name})
    for (char c : *part) f(kKeysIgnoreCase ? platform::LowerChar(c) : c);
}

size_t KeySize(const ToOrvNode& node) {
  return node.fullPath.size() + node.link.size() + node.name.size();
}

std::string FoldedKey(const ToOrvNode& node) {
  std::string key;
  key.reserve(KeySize(node));
  EachKeyChar(node, [&key](char c) { key.push_back(c); });
  return key;
}

// Whether two nodes have the same entity and key, as the store compares them.
bool SameNode(const ToOrvNode& a, const ToOrvNode& b) {
  if (a.entity.size() != b.entity.size() || KeySize(a) != KeySize(b)) return false;
  for (size_t i = 0; i < a.entity.size(); ++i)
    if (platform::LowerChar(a.entity[i]) != platform::LowerChar(b.entity[i])) return false;
  if (!kKeysIgnoreCase && a.fullPath.size() == b.fullPath.size() && a.link.size() == b.link.size())
    return a.fullPath == b.fullPath && a.link == b.link && a.name == b.name;
  return FoldedKey(a) == FoldedKey(b);  // the same key split otherwise among its three parts
}

bool IsTokenBreak(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// FNV-1a over the folded entity, a NUL (which no entity holds, so "ab"+"c" and "a"+"bc" stay
// apart) and the key's characters.
uint64_t ToOrvNodeIndex::HashOf(const ToOrvNode& node) {
  uint64_t h = 14695981039346656037ull;
  auto add = [&h](char c) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  };
  for (char c : node.entity) add(platform::LowerChar(c));
  add('\0');
  EachKeyChar(node, add);
  h ^= h >> 29;  // the low bits choose the slot: let the high ones reach them
  return h == 0 ? 1 : h;
}

ToOrvNodeIndex::Slot* ToOrvNodeIndex::Find(const ToOrvNode& node, uint64_t hash) {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.node == nullptr || (s.hash == hash && SameNode(*s.node, node))) return &s;
  }
}

void ToOrvNodeIndex::Reserve() {
  if ((count_ + 1) * 2 <= slots_.size()) return;
  std::vector<Slot> bigger(slots_.empty() ? 64 : slots_.size() * 2);
  const size_t mask = bigger.size() - 1;
  for (const Slot& s : slots_) {
    if (s.node == nullptr) continue;
    size_t i = static_cast<size_t>(s.hash) & mask;
    while (bigger[i].node != nullptr) i = (i + 1) & mask;
    bigger[i] = s;
  }
  slots_.swap(bigger);
}

ToOrvInstanceStore::ToOrvInstanceStore() : fileWildcards_{"*.dat"}, dirWildcards_{"*.*"} {}

ToOrvInstanceStore::~ToOrvInstanceStore() = default;

uint32_t ToOrvInstanceStore::Register(std::unique_ptr<ToOrvNode> node, const ToOrvNode** held) {
  if (held) *held = nullptr;
  if (!node) return 0;
  const uint64_t hash = ToOrvNodeIndex::HashOf(*node);
  ToOrvNodeIndex::Slot* slot = ids_.Find(*node, hash);
  if (slot != nullptr && slot->node != nullptr) {
    if (held) *held = slot->node;
    return slot->id;
  }
  // Room first, so that nothing is left half done when memory runs out.
  ids_.Reserve();
  if (nodes_.size() == nodes_.capacity()) nodes_.reserve(std::max<size_t>(16, nodes_.size() * 2));
  slot = ids_.Find(*node, hash);
  const uint32_t id = DataCache::NextInstanceId();
  const ToOrvNode* kept = node.get();
  if (nodes_.empty() || nodes_.back().first < id) {
    nodes_.emplace_back(id, std::move(node));
  } else {  // only after the process-wide counter went round
    nodes_.emplace(std::upper_bound(nodes_.begin(), nodes_.end(), id,
                                    [](uint32_t v, const auto& e) { return v < e.first; }),
                   id, std::move(node));
  }
  ids_.Fill(slot, hash, kept, id);
  if (held) *held = kept;
  return id;
}

const ToOrvNode* ToOrvInstanceStore::NodeOfId(uint32_t id) const {
  auto it = std::lower_bound(nodes_.begin(), nodes_.end(), id,
                             [](const auto& e, uint32_t v) { return e.first < v; });
  return it == nodes_.end() || it->first != id ? nullptr : it->second.get();
}

void ToOrvInstanceStore::SetWildcards(std::vector<std::string>& list, const std::string& text) {
  list.clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsTokenBreak(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !IsTokenBreak(text[end])) ++end;
    if (end > i) {
      std::string token = text.substr(i, end - i);
      bool known = false;
      for (const std::string& w : list) known = known || EqualNoCase(w, token);
      if (!known) list.push_back(std::move(token));
    }
    i = end;
  }
}
