/*
 * Turns a registered node and an entity name into an object that answers questions about that
 * node. CreateNodeInfo picks the class, fetches the node from the store and calls Init, which
 * keeps the node pointer and starts the lookup in entry_. The getters for times, path, size,
 * attributes and parent then read entry_, while GetAlias works from the node's own texts. The base
 * class answers as for a node with no parent, no size and no root status, and derived classes
 * override what differs for their entity.
 */
#include "fstree/node_info.h"

#include "fstree/path_rules.h"

namespace {

// GetEntityName returns these by reference and CreateNodeInfo compares against the same objects,
// so the name asked for and the name reported agree.
const std::string kDirabstract = "dirabstract";
const std::string kRootdir = "rootdir";
const std::string kDir = "dir";
const std::string kFileabstract = "fileabstract";
const std::string kRootfile = "rootfile";
const std::string kFile = "file";

// "/data/run.1.dat" splits into title "run.1" and extension ".dat" and gives "run.1.dat"; a path
// ending in its separator gives "".
std::string NameOf(const std::string& path) {
  const PathParts parts = SplitDiskPath(path);
  return parts.title + parts.extension;
}

}  // namespace

ToMetaNodeinfo::~ToMetaNodeinfo() = default;

bool ToMetaNodeinfo::Init(const ToOrvNode* node) {
  // Stored before the checks, so GetAlias still answers from the node when the lookup finds
  // nothing.
  node_ = node;
  if (node == nullptr || node->fullPath.empty()) {
    entry_.Start("", "");  // an empty text is never searched: this only clears the entry
    return false;
  }
  return entry_.Start(node->fullPath, "");
}

// The creation time gates all three getters: when it is 0, accessed and modified times are refused
// too and *seconds is left untouched.
bool ToMetaNodeinfo::HasTimes() { return entry_.Created() != 0; }

bool ToMetaNodeinfo::GetCreated(int64_t* seconds) {
  if (!HasTimes()) return false;
  *seconds = entry_.Created();
  return true;
}

bool ToMetaNodeinfo::GetAccessed(int64_t* seconds) {
  if (!HasTimes()) return false;
  *seconds = entry_.Accessed();
  return true;
}

bool ToMetaNodeinfo::GetModified(int64_t* seconds) {
  if (!HasTimes()) return false;
  *seconds = entry_.Modified();
  return true;
}

bool ToMetaNodeinfo::GetFullpath(std::string* path) {
  *path = entry_.Path();
  return true;
}

bool ToMetaNodeinfo::GetAttributes(std::string* letters) {
  *letters = AttributeLetters(entry_.Attributes());
  return true;
}

bool ToMetaNodeinfo::GetParentDir(std::string*, std::string*) { return false; }
bool ToMetaNodeinfo::HasParent() { return false; }
bool ToMetaNodeinfo::GetSize(uint32_t*) { return false; }

std::string ToMetaNodeinfo::GetAlias() {
  if (node_ == nullptr) return std::string();
  return NameOf(node_->link.empty() ? node_->fullPath : node_->link);
}

bool ToMetaNodeinfo::IsRoot() { return false; }

const std::string& ToMetaDirabstract::GetEntityName() const { return kDirabstract; }
// A directory "photos.old" has no extension here, though its alias keeps the ".old".
bool ToMetaDirabstract::GetExtension(std::string*) { return false; }

const std::string& ToMetaRootdir::GetEntityName() const { return kRootdir; }
// NameOf would give "" for a root such as "C:\" or "/", which has neither title nor extension, so
// the whole text is returned.
std::string ToMetaRootdir::GetAlias() {
  if (node_ == nullptr) return std::string();
  return node_->link.empty() ? node_->fullPath : node_->link;
}
bool ToMetaRootdir::IsRoot() { return true; }

const std::string& ToMetaDir::GetEntityName() const { return kDir; }
bool ToMetaDir::GetParentDir(std::string* dir, std::string* entity) {
  *dir = entry_.Dir();
  *entity = kDirabstract;
  return true;
}
bool ToMetaDir::HasParent() { return true; }

const std::string& ToMetaFileabstract::GetEntityName() const { return kFileabstract; }
bool ToMetaFileabstract::GetSize(uint32_t* size) {
  // A path taken as it stands was not looked up: its size is unknown, not 0.
  if (entry_.QuestionMark()) return false;
  *size = entry_.Size();
  return true;
}
bool ToMetaFileabstract::GetExtension(std::string* extension) {
  *extension = entry_.Extension();
  return true;
}

const std::string& ToMetaRootfile::GetEntityName() const { return kRootfile; }
bool ToMetaRootfile::IsRoot() { return true; }

const std::string& ToMetaFile::GetEntityName() const { return kFile; }
bool ToMetaFile::GetParentDir(std::string* dir, std::string* entity) {
  *dir = entry_.Dir();
  *entity = kDirabstract;
  return true;
}
bool ToMetaFile::HasParent() { return true; }

std::unique_ptr<ToMetaNodeinfo> CreateNodeInfo(const ToOrvInstanceStore& store,
                                               const std::string& entity, uint32_t id) {
  std::unique_ptr<ToMetaNodeinfo> info;
  if (entity == kDir)
    info = std::make_unique<ToMetaDir>();
  else if (entity == kFile)
    info = std::make_unique<ToMetaFile>();
  else if (entity == kDirabstract)
    info = std::make_unique<ToMetaDirabstract>();
  else if (entity == kFileabstract)
    info = std::make_unique<ToMetaFileabstract>();
  else if (entity == kRootdir)
    info = std::make_unique<ToMetaRootdir>();
  else if (entity == kRootfile)
    info = std::make_unique<ToMetaRootfile>();
  else
    return nullptr;
  const ToOrvNode* node = store.NodeOfId(id);
  if (node == nullptr) return nullptr;
  // The result is dropped, so a non-null info does not prove that the path was found.
  info->Init(node);
  return info;
}
