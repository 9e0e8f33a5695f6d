// Node infos: short-lived objects that look one registered instance up on the disk and answer
// its per-entity attributes. One class per file-system entity of the model.
#ifndef VEKORV_FSTREE_NODE_INFO_H_
#define VEKORV_FSTREE_NODE_INFO_H_

#include <cstdint>
#include <memory>
#include <string>

#include "fstree/file_find.h"
#include "fstree/instance_store.h"

// Every getter answers whether the value exists and writes it through its argument. A node info
// borrows its node from the instance store, which must outlive it.
class ToMetaNodeinfo {
 public:
  ToMetaNodeinfo() = default;
  virtual ~ToMetaNodeinfo();
  ToMetaNodeinfo(const ToMetaNodeinfo&) = delete;
  ToMetaNodeinfo& operator=(const ToMetaNodeinfo&) = delete;

  // Keeps the node and looks its full path up; false when nothing is found there. An empty path
  // names nothing and is not looked up at all.
  virtual bool Init(const ToOrvNode* node);
  // The entry has a creation time.
  virtual bool HasTimes();
  // Seconds since 1970 on the local clock; false without times.
  virtual bool GetCreated(int64_t* seconds);
  virtual bool GetAccessed(int64_t* seconds);
  virtual bool GetModified(int64_t* seconds);
  // The path as the disk spells it after the lookup.
  virtual bool GetFullpath(std::string* path);
  // The eight attribute letters.
  virtual bool GetAttributes(std::string* letters);
  virtual bool GetParentDir(std::string* dir, std::string* entity);
  virtual bool HasParent();
  // Low 32 bits of the size; false for the directory kinds and for a path that was not looked
  // up (IsUnsearchedPath).
  virtual bool GetSize(uint32_t* size);
  // Name and extension of the node's link when it has one, else of its full path.
  virtual std::string GetAlias();
  virtual const std::string& GetEntityName() const = 0;
  virtual bool GetExtension(std::string* extension) = 0;
  virtual bool IsRoot();

  const ToFileFind& entry() const { return entry_; }
  const ToOrvNode* node() const { return node_; }

 protected:
  ToFileFind entry_;
  const ToOrvNode* node_ = nullptr;
};

class ToMetaDirabstract : public ToMetaNodeinfo {
 public:
  const std::string& GetEntityName() const override;
  bool GetExtension(std::string* extension) override;
};

class ToMetaRootdir : public ToMetaDirabstract {
 public:
  const std::string& GetEntityName() const override;
  // The node's link when it has one, else its full path.
  std::string GetAlias() override;
  bool IsRoot() override;
};

class ToMetaDir : public ToMetaDirabstract {
 public:
  const std::string& GetEntityName() const override;
  // The entry's directory part (without drive, with its separator) and "dirabstract".
  bool GetParentDir(std::string* dir, std::string* entity) override;
  bool HasParent() override;
};

class ToMetaFileabstract : public ToMetaNodeinfo {
 public:
  const std::string& GetEntityName() const override;
  bool GetSize(uint32_t* size) override;
  bool GetExtension(std::string* extension) override;
};

class ToMetaRootfile : public ToMetaFileabstract {
 public:
  const std::string& GetEntityName() const override;
  bool IsRoot() override;
};

class ToMetaFile : public ToMetaFileabstract {
 public:
  const std::string& GetEntityName() const override;
  bool GetParentDir(std::string* dir, std::string* entity) override;
  bool HasParent() override;
};

// The node info of the class the entity names exactly ("dir", "file", "dirabstract",
// "fileabstract", "rootdir", "rootfile"), initialised with the node of the id; null for any other
// entity and for an id the store never issued.
std::unique_ptr<ToMetaNodeinfo> CreateNodeInfo(const ToOrvInstanceStore& store,
                                               const std::string& entity, uint32_t id);

#endif  // VEKORV_FSTREE_NODE_INFO_H_
