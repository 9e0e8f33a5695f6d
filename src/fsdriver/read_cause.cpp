// The method ReadCauseGet: why the DAT reader cannot read the measurement of a file instance.
//
// A failed open of a DAT driver tells the host only that it failed (code 62 on
// "measurements"); the driver keeps nothing of a failed open. This method reads the header of
// the file again, as the DAT driver does, and answers with what the reader found wrong:
// "<file name>: <detail>", e.g. "broken.dat: line 4: key 214: unknown data type "FLOAT"".
// The answer is empty when the header reads, and when the key names no ".dat" file instance.
#include <memory>
#include <new>
#include <string>

#include "datdriver/driver.h"
#include "datfile/exception.h"
#include "datfile/matrix.h"
#include "fsdriver/answer_text.h"
#include "fsdriver/driver.h"
#include "fstree/path_rules.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"
#include "xml/reader.h"

namespace {

// The full path of a "file" or "rootfile" instance that a persistent key finds; "" otherwise.
std::string FilePathOfKey(ToDriver& driver, const std::string& key) {
  DataCache::OwnStatus own;
  ToInstExIdDa* found = nullptr;
  std::string copy = key;
  driver.GetInstanceByPersistentInstanceKey(copy, &found, own.get());
  if (found == nullptr) return "";
  std::string fullPath;
  const std::string entity = DataCache::Text(&found->entity);
  if (entity == "file" || entity == "rootfile") {
    DataCache::ClearStatus(own.get());
    DataCache::ToTypedValue request("fullpath", 1, 1);
    driver.GetValues(found, request.record(), own.get());
    if (own.code() == 0 && request.type() == kDtString && request.count() == 1)
      fullPath = DataCache::Text(&static_cast<const HostString*>(request.data())[0]);
  }
  if (DataCache::Host().DeleteToInstExIdDa) DataCache::Host().DeleteToInstExIdDa(found);
  return fullPath;
}

// What the reader finds wrong with the header at path (and its data files); "" when it reads.
std::string CauseOfHeader(const std::string& path) {
  try {
    std::unique_ptr<ZelFile::TOMeasMatrix> reader = ZelFile::CreateZelMatrix(
        path, true, ZelDriv::ToDriver::kUndefined, true);
    if (!reader) return "";
    reader->Read();
    return "";
  } catch (const ZelFile::Exception& e) {
    return e.detail.empty() ? e.message : e.detail;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

}  // namespace

uint32_t ToDriver::ReadCauseGet(std::string& text) {
  const std::string path = FilePathOfKey(*this, ToXMLReader(text, false).FindContent("instkey"));
  std::string cause;
  // Only a ".dat" file is opened as a measurement; any other file has no cause to give.
  if (!path.empty() && EqualNoCase(SplitDiskPath(path).extension, ".dat")) {
    const std::string detail = CauseOfHeader(path);
    if (!detail.empty()) {
      const PathParts parts = SplitDiskPath(path);
      cause = EscapedAnswerText(parts.title + parts.extension + ": " + detail);
    }
  }
  return AnswerWith("cause", cause, text);
}
