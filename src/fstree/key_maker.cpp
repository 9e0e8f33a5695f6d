#include "fstree/key_maker.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fstree/path_rules.h"
#include "fstree/zel_driver.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"

using DataCache::Host;
using DataCache::OwnStatus;
using DataCache::ToTypedValue;

namespace {

// Gives back, when it dies, every scratch reference added since it was made, except the one
// kept.
class ScratchGuard {
 public:
  explicit ScratchGuard(std::vector<ToInstExIdDa*>* scratch)
      : scratch_(scratch), mark_(scratch->size()) {}
  ~ScratchGuard() {
    for (size_t i = mark_; i < scratch_->size(); ++i)
      if ((*scratch_)[i] != nullptr && (*scratch_)[i] != kept_)
        Host().DeleteToInstExIdDa((*scratch_)[i]);
    scratch_->resize(mark_);
  }
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;
  ToInstExIdDa* Keep(ToInstExIdDa* reference) { return kept_ = reference; }

 private:
  std::vector<ToInstExIdDa*>* scratch_;
  size_t mark_;
  ToInstExIdDa* kept_ = nullptr;
};

// One value as the driver answered it: usable when the code was 0 and exactly one value came.
struct AskedValue {
  bool usable = false;
  int32_t type = kDtUnknown;
  std::string text;                   // type 8
  int64_t number = 0;                 // types 1 to 4
  ToInstExIdDa* reference = nullptr;  // type 9
};

// What every key element shares: the driver it asks and the scratch list of references.
struct KeyContext {
  DataCache::ToDriverExDa* driver;
  std::vector<ToInstExIdDa*>* scratch;
  // Set when a name cannot stand in a key; the key is then not made at all.
  bool refused = false;
  // Set when the driver could not answer for want of a host object (code 81): a key cut short
  // by that would name no instance, so none is made.
  bool hostFailed = false;

  // Asks one attribute of a reference, values from start 1. Every reference that comes back
  // goes to the scratch list. references receives all of them when given.
  AskedValue Ask(ToInstExIdDa* reference, const std::string& attribute, int32_t requested = 1,
                 std::vector<ToInstExIdDa*>* references = nullptr) {
    AskedValue value;
    ToTypedValue request(attribute, 1, requested);
    OwnStatus status;
    driver->GetValues(reference, request.record(), status.get());
    if (status.code() == DataCache::kNoMemory) hostFailed = true;
    const int32_t type = request.type();
    const int32_t count = request.count();
    const void* data = request.data();
    if (type == kDtReference && data != nullptr) {
      ToInstExIdDa* const* refs = static_cast<ToInstExIdDa* const*>(data);
      for (int32_t i = 0; i < count; ++i) {
        if (refs[i] == nullptr) continue;
        scratch->push_back(refs[i]);
        if (references) references->push_back(refs[i]);
      }
    }
    if (status.code() != 0 || count != 1 || data == nullptr) return value;
    switch (type) {
      case kDtByte:
        value.number = *static_cast<const uint8_t*>(data);
        break;
      case kDtShort:
        value.number = *static_cast<const int16_t*>(data);
        break;
      case kDtLong:
        value.number = *static_cast<const int32_t*>(data);
        break;
      case kDtLongLong:
        value.number = *static_cast<const int64_t*>(data);
        break;
      case kDtString:
        value.text = DataCache::Text(static_cast<const HostString*>(data));
        break;
      case kDtReference:
        value.reference = *static_cast<ToInstExIdDa* const*>(data);
        if (value.reference == nullptr) return value;
        break;
      default:
        return value;
    }
    value.type = type;
    value.usable = true;
    return value;
  }
};

// A text that can stand as one piece of a key's path: it cannot end the quoted text, the root
// or a name.
bool FitsInKey(const std::string& text, bool isName) {
  if (text.find_first_of("\"|") != std::string::npos) return false;
  return !isName || text.find('\\') == std::string::npos;
}

std::string Entity(const ToInstExIdDa* reference) { return DataCache::Text(&reference->entity); }

class ToOrvInfoElement;
std::unique_ptr<ToOrvInfoElement> ElementOf(ToInstExIdDa* reference, KeyContext* context);

// The key element of one instance reference (not owned).
class ToOrvInfoElement {
 public:
  ToOrvInfoElement(ToInstExIdDa* reference, KeyContext* context)
      : reference_(reference), context_(context) {}
  virtual ~ToOrvInfoElement() = default;

  // Entity, id in signed decimal, and the quoted path text. Without a path text there is no
  // key: one that names no path could never be resolved.
  virtual std::string KeyText() {
    std::string path;
    if (!PathText(&path)) return "";
    return Entity(reference_) + " " + std::to_string(static_cast<int32_t>(reference_->id)) + " \"" +
           path + "\"";
  }
  virtual bool PathText(std::string* text) = 0;

 protected:
  AskedValue Ask(const std::string& attribute) { return context_->Ask(reference_, attribute); }
  // The path text of the instance that the reference attribute leads to.
  bool PathTextOf(const std::string& attribute, std::string* text) {
    AskedValue value = Ask(attribute);
    if (!value.usable || value.reference == nullptr) return false;
    std::unique_ptr<ToOrvInfoElement> element = ElementOf(value.reference, context_);
    return element != nullptr && element->PathText(text);
  }
  // Key text with " " and the attribute's value appended when it can be read.
  std::string KeyTextWithNumber(const std::string& attribute) {
    std::string key = ToOrvInfoElement::KeyText();
    if (key.empty()) return key;
    AskedValue value = Ask(attribute);
    if (value.usable && value.type >= kDtByte && value.type <= kDtLongLong)
      key += " " + std::to_string(value.number);
    return key;
  }

  ToInstExIdDa* reference_;
  KeyContext* context_;
};

class ToOrvFileSystemRootdirElement : public ToOrvInfoElement {
 public:
  using ToOrvInfoElement::ToOrvInfoElement;
  // A root without a full path names nothing on the disk: no key could find it again.
  bool PathText(std::string* text) override {
    AskedValue path = Ask("fullpath");
    if (!path.usable || path.text.empty()) return false;
    if (!FitsInKey(path.text, false)) return Refuse();
    *text = path.text + "|";
    return true;
  }

 protected:
  bool Refuse() {
    context_->refused = true;
    return false;
  }
};

class ToOrvFileSystemRootfileElement : public ToOrvFileSystemRootdirElement {
 public:
  using ToOrvFileSystemRootdirElement::ToOrvFileSystemRootdirElement;
  bool PathText(std::string* text) override {
    AskedValue path = Ask("fullpath");
    if (!path.usable || path.text.empty()) return false;
    if (!FitsInKey(path.text, false)) return Refuse();
    *text = path.text;
    return true;
  }
};

class ToOrvFileSystemDirElement : public ToOrvFileSystemRootdirElement {
 public:
  using ToOrvFileSystemRootdirElement::ToOrvFileSystemRootdirElement;
  bool PathText(std::string* text) override { return PathWithName(text, "\\"); }

 protected:
  // The parent's path text, the name and end. The folders up to the root are walked in a loop,
  // not by one call per level, so a deep folder needs no more stack than one at the top. A level
  // whose name cannot be read has an empty path text, on which the levels below it build.
  bool PathWithName(std::string* text, const char* end) {
    // This instance, then each parent folder up to the first instance that is no folder.
    std::vector<ToInstExIdDa*> chain{reference_};
    std::unique_ptr<ToOrvInfoElement> top;
    for (;;) {
      AskedValue parent = context_->Ask(chain.back(), "parent");
      if (!parent.usable || parent.reference == nullptr) return false;
      if (Entity(parent.reference) == "dir") {
        chain.push_back(parent.reference);
        continue;
      }
      top = ElementOf(parent.reference, context_);
      break;
    }
    std::string path;
    if (top == nullptr || !top->PathText(&path)) return false;
    for (size_t i = chain.size(); i-- > 0;) {
      AskedValue name = context_->Ask(chain[i], "name");
      if (!name.usable) {
        path.clear();
        continue;
      }
      if (!FitsInKey(name.text, true)) return Refuse();
      path += name.text;
      path += i == 0 ? end : "\\";
    }
    *text = std::move(path);
    return true;
  }
};

class ToOrvFileSystemFileElement : public ToOrvFileSystemDirElement {
 public:
  using ToOrvFileSystemDirElement::ToOrvFileSystemDirElement;
  bool PathText(std::string* text) override { return PathWithName(text, ""); }
};

class ToOrvZelMatrixElement : public ToOrvInfoElement {
 public:
  using ToOrvInfoElement::ToOrvInfoElement;
  std::string KeyText() override {
    std::string key = ToOrvInfoElement::KeyText();
    return key.empty() ? key : key + " 1";
  }
  bool PathText(std::string* text) override { return PathTextOf("file", text); }
};

class ToOrvZelKanalElement : public ToOrvInfoElement {
 public:
  using ToOrvInfoElement::ToOrvInfoElement;
  std::string KeyText() override { return KeyTextWithNumber("channelnumber"); }
  bool PathText(std::string* text) override { return PathTextOf("measurement", text); }
};

class ToOrvSubmatrixElement : public ToOrvInfoElement {
 public:
  using ToOrvInfoElement::ToOrvInfoElement;
  bool PathText(std::string* text) override { return PathTextOf("measurement", text); }
};

class ToOrvLocalcolumnElement : public ToOrvInfoElement {
 public:
  using ToOrvInfoElement::ToOrvInfoElement;
  bool PathText(std::string* text) override { return PathTextOf("measurement_quantity", text); }
};

class ToOrvCommentsElement : public ToOrvInfoElement {
 public:
  using ToOrvInfoElement::ToOrvInfoElement;
  std::string KeyText() override { return KeyTextWithNumber("CommentIndex"); }
  bool PathText(std::string* text) override { return PathTextOf("ZELMatrix", text); }
};

std::unique_ptr<ToOrvInfoElement> ElementOf(ToInstExIdDa* reference, KeyContext* context) {
  const std::string entity = Entity(reference);
  if (entity == "rootfile")
    return std::make_unique<ToOrvFileSystemRootfileElement>(reference, context);
  if (entity == "rootdir")
    return std::make_unique<ToOrvFileSystemRootdirElement>(reference, context);
  if (entity == "file") return std::make_unique<ToOrvFileSystemFileElement>(reference, context);
  if (entity == "dir") return std::make_unique<ToOrvFileSystemDirElement>(reference, context);
  if (entity == "ZELMatrix") return std::make_unique<ToOrvZelMatrixElement>(reference, context);
  if (entity == "ZELChannel") return std::make_unique<ToOrvZelKanalElement>(reference, context);
  if (entity == "submatrix") return std::make_unique<ToOrvSubmatrixElement>(reference, context);
  if (entity == "localcolumn") return std::make_unique<ToOrvLocalcolumnElement>(reference, context);
  if (entity == "DataSetComment") return std::make_unique<ToOrvCommentsElement>(reference, context);
  return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipBlanks(const std::string& text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// Reads an unsigned decimal number at *at; false when there is no digit or it exceeds 32 bits.
bool ReadNumber(const std::string& text, size_t* at, uint32_t* number) {
  size_t i = *at;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > 0xFFFFFFFFull) return false;
    ++i;
  }
  if (i == *at) return false;
  *at = i;
  *number = static_cast<uint32_t>(value);
  return true;
}

// The optional trailing number from at on: blanks, then digits or nothing, then blanks only.
bool ReadTrailingNumber(const std::string& text, size_t at, uint32_t* number) {
  *number = 0;
  at = SkipBlanks(text, at);
  if (at == text.size()) return true;
  if (!ReadNumber(text, &at, number)) return false;
  return SkipBlanks(text, at) == text.size();
}

bool IsFileSystemEntity(const std::string& entity) {
  return entity == "file" || entity == "dir" || entity == "rootdir" || entity == "rootfile";
}

bool IsResolvableDatEntity(const std::string& entity) {
  return entity == "ZELMatrix" || entity == "ZELChannel" || entity == "DataSetComment";
}

// The names below the root in a relative path text; false for a path that could lead anywhere
// but down the driver's own listings (a leading separator, "." or "..", a "/").
bool SplitNames(const std::string& relative, std::vector<std::string>* names) {
  if (!relative.empty() && (relative[0] == '\\' || relative[0] == '/')) return false;
  size_t begin = 0;
  while (begin <= relative.size()) {
    size_t end = relative.find('\\', begin);
    if (end == std::string::npos) end = relative.size();
    std::string name = relative.substr(begin, end - begin);
    if (name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    if (!name.empty()) names->push_back(name);
    begin = end + 1;
  }
  return true;
}

}  // namespace

ToOrvKeyMaker::ToOrvKeyMaker(DataCache::ToDriverExDa* driver, ToOrvZelDrivRegistry* registry)
    : driver_(driver), registry_(registry) {}

std::string ToOrvKeyMaker::MakeKey(ToInstExIdDa* reference) {
  if (reference == nullptr) return "";
  ScratchGuard guard(&scratch_);
  KeyContext context{driver_, &scratch_};
  std::unique_ptr<ToOrvInfoElement> element = ElementOf(reference, &context);
  if (element == nullptr) return "";
  std::string key = element->KeyText();
  return context.refused || context.hostFailed ? "" : key;
}

bool ToOrvKeyMaker::ParseKey(const std::string& key, ToOrvKeyFields* fields) {
  ToOrvKeyFields f;
  size_t at = SkipBlanks(key, 0);
  const size_t entityBegin = at;
  while (at < key.size() && !IsBlank(key[at])) ++at;
  f.entity = key.substr(entityBegin, at - entityBegin);
  at = SkipBlanks(key, at);
  if (!ReadNumber(key, &at, &f.id)) return false;
  at = SkipBlanks(key, at);
  if (at < key.size() && key[at] == '"') ++at;
  const size_t close = key.find('"', at);
  if (close == std::string::npos || close == at) return false;
  f.path = key.substr(at, close - at);
  if (!ReadTrailingNumber(key, close + 1, &f.number)) return false;
  *fields = f;
  return true;
}

ToInstExIdDa* ToOrvKeyMaker::FindInstance(const std::string& key) {
  ScratchGuard guard(&scratch_);
  KeyContext context{driver_, &scratch_};

  // The entity, the quoted path text and the number after it.
  const std::string entity = key.substr(0, key.find(' '));
  const bool datEntity = IsResolvableDatEntity(entity);
  if (!datEntity && !IsFileSystemEntity(entity)) return nullptr;
  const size_t open = key.find('"');
  if (open == std::string::npos) return nullptr;
  const size_t close = key.find('"', open + 1);
  if (close == std::string::npos) return nullptr;
  const std::string path = key.substr(open + 1, close - open - 1);
  uint32_t number = 0;
  if (!ReadTrailingNumber(key, close + 1, &number)) return nullptr;

  // Root path and the names below it.
  const size_t bar = path.find('|');
  if (bar != std::string::npos && path.find('|', bar + 1) != std::string::npos) return nullptr;
  const std::string rootPath = path.substr(0, bar);
  if (rootPath.empty()) return nullptr;
  std::vector<std::string> names;
  if (bar != std::string::npos && !SplitNames(path.substr(bar + 1), &names)) return nullptr;

  // The configured root with that full path, as the disk spells it; its own attributes tell
  // whether it is still the kind of root it was configured as.
  ToInstExIdDa* current = nullptr;
  for (const char* kind : {"rootdir", "rootfile"}) {
    std::string rootEntity = kind;
    std::string second;
    int32_t count = 0;
    OwnStatus counted;
    driver_->InstancesCount(rootEntity, second, 0, &count, counted.get());
    if (counted.code() != 0 || count <= 0) continue;
    std::vector<uintptr_t> list(static_cast<size_t>(count), 0);
    int32_t skipped = 0;
    int32_t listed = 0;
    OwnStatus got;
    driver_->InstancesGet(rootEntity, second, 0, count, &skipped, list.data(), &listed, got.get());
    listed = std::clamp(listed, 0, count);
    std::vector<ToInstExIdDa*> roots;
    for (int32_t i = 0; i < listed; ++i) {
      ToInstExIdDa* root = reinterpret_cast<ToInstExIdDa*>(list[static_cast<size_t>(i)]);
      if (root == nullptr) continue;
      scratch_.push_back(root);
      roots.push_back(root);
    }
    if (got.code() != 0) continue;
    const bool wantDirectory = rootEntity == "rootdir";
    for (ToInstExIdDa* root : roots) {
      AskedValue fullpath = context.Ask(root, "fullpath");
      // The root as the system compares paths: under Windows a key finds its root however the
      // root is spelled in the key or in the parameter text.
      if (!fullpath.usable || !SamePath(fullpath.text, rootPath)) continue;
      AskedValue attributes = context.Ask(root, "attributes");
      if (!attributes.usable) continue;
      const bool isDirectory = !attributes.text.empty() && attributes.text[0] == 'd';
      if (isDirectory != wantDirectory) continue;
      current = root;
      break;
    }
    if (current != nullptr) break;
  }
  if (current == nullptr) return nullptr;

  // Down the driver's own listings, name by name: subdirectories first, then files.
  for (const std::string& name : names) {
    ToInstExIdDa* next = nullptr;
    for (const char* relation : {"children", "files"}) {
      int32_t count = 0;
      OwnStatus counted;
      std::string attribute = relation;
      driver_->CountValues(current, attribute, &count, counted.get());
      if (counted.code() != 0 || count <= 0) continue;
      std::vector<ToInstExIdDa*> entries;
      context.Ask(current, relation, count, &entries);
      for (ToInstExIdDa* entry : entries) {
        AskedValue entryName = context.Ask(entry, "name");
        if (entryName.usable && entryName.text == name) {
          next = entry;
          break;
        }
      }
      if (next != nullptr) break;
    }
    if (next == nullptr) return nullptr;
    current = next;
  }

  if (!datEntity) return guard.Keep(current);
  AskedValue measurement = context.Ask(current, "measurements");
  if (!measurement.usable || measurement.reference == nullptr) return nullptr;
  return FindByKeyFields(entity, measurement.reference->id, path, number);
}

ToInstExIdDa* ToOrvKeyMaker::FindByKeyFields(const std::string& entity, uint32_t matrixId,
                                             const std::string& path, uint32_t number) {
  ToOrvKeyFields fields;
  const std::string text =
      entity + " " + std::to_string(matrixId) + " \"" + path + "\" " + std::to_string(number);
  if (!ParseKey(text, &fields)) return nullptr;
  if (!EqualNoCase(fields.entity, "ZELChannel") && !EqualNoCase(fields.entity, "DataSetComment") &&
      !EqualNoCase(fields.entity, "ZELMatrix"))
    return nullptr;
  if (registry_ == nullptr) return nullptr;
  ToOrvZelDriv* driver = registry_->DriverOfId(fields.id);
  if (driver == nullptr) return nullptr;

  std::string datKey =
      fields.entity + " " + std::to_string(fields.id) + " " + std::to_string(fields.number);
  ToInstExIdDa* found = nullptr;
  OwnStatus status;
  driver->GetInstanceByPersistentInstanceKey(datKey, &found, status.get());
  if (status.code() != 0 || found == nullptr) {
    if (found != nullptr) Host().DeleteToInstExIdDa(found);
    return nullptr;
  }
  return registry_->RegisterZelInstance(found, driver);
}
