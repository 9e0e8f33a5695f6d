#include "fstree/instance_store.h"

#include <algorithm>

#include "fstree/path_rules.h"
#include "platform/platform.h"
#include "plugin/instance_ids.h"

namespace {

// Under Windows one file may be spelled in any case; on Linux the case tells two files apart.
constexpr bool kKeysIgnoreCase = platform::kSeparator == '\\';

void AppendFolded(std::string* out, const std::string& text) {
  for (char c : text) out->push_back(platform::LowerChar(c));
}

// The entity (no case) and the key (no case only under Windows) in one text. The entity never
// holds a NUL, so the NUL keeps "ab"+"c" apart from "a"+"bc".
std::string LookupKey(const ToOrvNode& node) {
  std::string key;
  key.reserve(node.entity.size() + 1 + node.fullPath.size() + node.link.size() + node.name.size());
  AppendFolded(&key, node.entity);
  key.push_back('\0');
  if (kKeysIgnoreCase) {
    AppendFolded(&key, node.fullPath);
    AppendFolded(&key, node.link);
    AppendFolded(&key, node.name);
  } else {
    key += node.fullPath;
    key += node.link;
    key += node.name;
  }
  return key;
}

bool IsTokenBreak(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

ToOrvInstanceStore::ToOrvInstanceStore() : fileWildcards_{"*.dat"}, dirWildcards_{"*.*"} {}

ToOrvInstanceStore::~ToOrvInstanceStore() = default;

uint32_t ToOrvInstanceStore::Register(std::unique_ptr<ToOrvNode> node, const ToOrvNode** held) {
  if (held) *held = nullptr;
  if (!node) return 0;
  auto [slot, added] = ids_.try_emplace(LookupKey(*node), 0);
  if (!added) {
    if (held) *held = NodeOfId(slot->second);
    return slot->second;
  }
  try {
    const uint32_t id = DataCache::NextInstanceId();
    slot->second = id;
    const ToOrvNode* kept = node.get();
    if (nodes_.empty() || nodes_.back().first < id) {
      nodes_.emplace_back(id, std::move(node));
    } else {  // only after the process-wide counter went round
      nodes_.emplace(std::upper_bound(nodes_.begin(), nodes_.end(), id,
                                      [](uint32_t v, const auto& e) { return v < e.first; }),
                     id, std::move(node));
    }
    if (held) *held = kept;
    return id;
  } catch (...) {
    ids_.erase(slot);
    throw;
  }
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
