/*
 * Takes the host's calls and hands them to the parts that do the work: the roots, the model text,
 * the DAT bridge and a table of named methods. Initialize fills that table, so it has to run
 * before GetParameter can reach a method. A method gets its request in a string and writes its
 * answer over it. The file name and path methods turn an instance key into a path, first by
 * resolving the instance and then, if that gives no path, from the key text itself.
 */
#include "fsdriver/driver.h"

#include <vector>

#include "fstree/path_rules.h"
#include "model/model_file.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"
#include "xml/reader.h"
#include "xml/stream.h"

using DataCache::SetCode;

ToDriver::ToDriver(uintptr_t word, DriverStatus* status) : ToDriverExDa(word, status) {}

ToDriver::~ToDriver() = default;

void ToDriver::Initialize(DriverStatus* status) {
  SetCode(status, DataCache::kOk);
  // The functors are bound to this object, so they are usable only as long as it lives.
  methods_.Register("FileNameGet", DcPluginLib::MakeFunctor(this, &ToDriver::FileNameGet));
  methods_.Register("FilePathGet", DcPluginLib::MakeFunctor(this, &ToDriver::FilePathGet));
  methods_.Register("NiceDescriptionGet",
                    DcPluginLib::MakeFunctor(this, &ToDriver::NiceDescriptionGet));
  methods_.Register("WldCrdGet", DcPluginLib::MakeFunctor(this, &ToDriver::WldCrdGet));
  methods_.Register("ReadCauseGet", DcPluginLib::MakeFunctor(this, &ToDriver::ReadCauseGet));
  methods_.Register("ChannelScalingGet",
                    DcPluginLib::MakeFunctor(this, &ToDriver::ChannelScalingGet));
  methods_.Register("HeaderDateGet", DcPluginLib::MakeFunctor(this, &ToDriver::HeaderDateGet));
}

void ToDriver::SetParameter(std::string& text, DriverStatus* status) {
  SetRoots(RootsText(text));
  SetCode(status, DataCache::kOk);
}

void ToDriver::GetParameter(std::string& text, DriverStatus* status) {
  // Set before the call so that a status written by Handle stands.
  SetCode(status, DataCache::kOk);
  methods_.Handle(text, status);
}

void ToDriver::LoadModel(HostString* output, int32_t form, DriverStatus* status) {
  // Both refusals come before any work, so a refused call leaves the output and names_ untouched.
  if (output == nullptr) return SetCode(status, DataCache::kMissingArgument);
  if (form != 1) return SetCode(status, DataCache::kNotSupported);
  DeliverModel(output);
  DataCache::AddModelAliases(names_);
  SetCode(status, DataCache::kOk);
}

uint32_t ToDriver::DetermineSupportedFunctions(int32_t index) {
  return (index == 0 || index == 1 || index == 6) ? 1 : 0;
}

void ToDriver::SetDefaults(TypedValueRecord* records, int32_t number, DriverStatus* status) {
  if (records != nullptr)
    for (int32_t i = 0; i < number; ++i) AppendDefault(records[i]);
  SetCode(status, DataCache::kOk);
}

void ToDriver::Refresh() { RefreshDatDrivers(); }

// The status is written only when no key could be made; on success it stays as the caller passed
// it.
void ToDriver::GetPersistentInstanceKey(ToInstExIdDa* reference, std::string& key,
                                        DriverStatus* status) {
  MakePersistentKey(reference, key, status);
}

// On success the reference in *out belongs to the caller, who must give it back through the host,
// and the status is not written. When nothing is found *out is unchanged, so it should start as
// null.
void ToDriver::GetInstanceByPersistentInstanceKey(std::string& key, ToInstExIdDa** out,
                                                  DriverStatus* status) {
  FindByPersistentKey(key, out, status);
}

// The places of the DAT bridge and the persistent keys are in bridge.cpp.

// ---- Methods ----

PathParts ToDriver::PathPartsOfKey(const std::string& key) {
  std::string fullPath;
  {
    DataCache::OwnStatus own;
    ToInstExIdDa* found = nullptr;  // the base operation leaves it as it is
    std::string copy = key;
    GetInstanceByPersistentInstanceKey(copy, &found, own.get());
    if (found != nullptr) {
      // Clears what the lookup may have left, so that the code tested below comes from GetValues.
      DataCache::ClearStatus(own.get());
      DataCache::ToTypedValue request("fullpath", 1, 1);
      GetValues(found, request.record(), own.get());
      if (own.code() == 0 && request.type() == kDtString && request.count() == 1) {
        const HostString* strings = static_cast<const HostString*>(request.data());
        fullPath = DataCache::Text(&strings[0]);
      }
      if (DataCache::Host().DeleteToInstExIdDa) DataCache::Host().DeleteToInstExIdDa(found);
    }
  }
  // A resolved instance's path is one of the disk, whose names may hold what a key text cannot.
  if (!fullPath.empty()) return SplitDiskPath(fullPath);
  // The key text itself: entity, a number, the quoted path with "|" for "\", a number.
  size_t at = key.find_first_not_of(" \t");
  // Skips the entity and the number. In E 12 "C:|data|a.dat" 0 the position goes from 0 to 2 to 5,
  // the opening quote; the closing one is at 19, so the 13 characters between them are the path.
  for (int field = 0; field < 2 && at != std::string::npos; ++field) {
    at = key.find_first_of(" \t", at);
    if (at != std::string::npos) at = key.find_first_not_of(" \t", at);
  }
  if (at == std::string::npos || key[at] != '"') return PathParts();
  const size_t close = key.find('"', at + 1);
  if (close == std::string::npos) return PathParts();
  fullPath = key.substr(at + 1, close - at - 1);
  for (char& c : fullPath)
    if (c == '|') c = '\\';
  return SplitPath(fullPath);
}

// The key is read before the answer replaces the text. A key that yields no path still returns
// kOk, with empty content.
uint32_t ToDriver::FileNameGet(std::string& text) {
  const PathParts parts = PathPartsOfKey(ToXMLReader(text, false).FindContent("instkey"));
  return AnswerWith("filename", parts.title + parts.extension, text);
}

uint32_t ToDriver::FilePathGet(std::string& text) {
  const PathParts parts = PathPartsOfKey(ToXMLReader(text, false).FindContent("instkey"));
  return AnswerWith("filepath", parts.drive + parts.dir, text);
}

uint32_t ToDriver::AnswerWith(const std::string& element, const std::string& content,
                              std::string& text) {
  ToXMLStream out;
  out.Add(element, content, "");
  text = out.ToString();
  return DataCache::kOk;
}

// Directory roots come before file roots: directories A and B and the file f.dat give "A | B |
// f.dat". A label that is set replaces this list in nicename only.
uint32_t ToDriver::NiceDescriptionGet(std::string& text) {
  std::vector<std::string> names;
  for (const auto& root : RootDirs()) names.push_back(root->RootName());
  for (const auto& root : RootFiles()) names.push_back(root->RootName());
  std::string longName;
  for (size_t i = 0; i < names.size(); ++i) longName += (i ? " | " : "") + names[i];
  ToXMLStream out;
  out.Add("nicename", drivesLabel_.empty() ? longName : drivesLabel_, "");
  out.Add("nicenamelong", longName, "");
  text = out.ToString();
  return DataCache::kOk;
}

// The request is not read, and no element is put around the answer here.
uint32_t ToDriver::WldCrdGet(std::string& text) {
  text = WildcardsText();
  return DataCache::kOk;
}
