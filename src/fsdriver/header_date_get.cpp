// The method HeaderDateGet: the header's own texts of its date, time and date format.
//
// The attributes "date" and "time" of a ZELMatrix are date values: keys 104 and 105 read with
// the format of key 110. A header without key 110 gives a value no calendar date stands for
// (year 0, 1 January), and the text the header writes is lost on the way. This method gives a
// host the three texts as the header holds them, for the persistent key of a ZELMatrix, or of a
// "file" or "rootfile" whose measurement reads:
//   <date>TEXT104</date><time>TEXT105</time><format>TEXT110</format>
// with "&", "<" and ">" as entities. The answer is empty for any other key. The header is the
// one the DAT driver read; a file whose driver is not open yet is opened as "measurements"
// opens it.
#include <string>

#include "datdriver/driver.h"
#include "datfile/matrix.h"
#include "fsdriver/answer_text.h"
#include "fsdriver/driver.h"
#include "fstree/zel_driver.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"
#include "xml/reader.h"

namespace {

std::string DateAnswer(const ZelFile::TOMeasMatrix& header) {
  return "<date>" + EscapedAnswerText(header.GetDate()) + "</date><time>" +
         EscapedAnswerText(header.GetTime()) + "</time><format>" +
         EscapedAnswerText(header.GetTimeFormat()) + "</format>";
}

}  // namespace

uint32_t ToDriver::HeaderDateGet(std::string& text) {
  std::string key = ToXMLReader(text, false).FindContent("instkey");
  text.clear();
  DataCache::OwnStatus own;
  ToInstExIdDa* found = nullptr;
  GetInstanceByPersistentInstanceKey(key, &found, own.get());
  if (found == nullptr) return DataCache::kOk;
  const std::string entity = DataCache::Text(&found->entity);
  const ToOrvZelDriv* driver = nullptr;
  if (entity == "ZELMatrix") {
    // The key resolved the matrix through the DAT driver that issued its id.
    driver = zelDrivers_.IssuerOfId(found->id);
  } else if (entity == "file" || entity == "rootfile") {
    driver = zelDrivers_.DriverOfFile(found->id);
    if (driver == nullptr) {
      DataCache::ClearStatus(own.get());
      DataCache::ToTypedValue request("fullpath", 1, 1);
      GetValues(found, request.record(), own.get());
      if (own.code() == 0 && request.type() == kDtString && request.count() == 1) {
        const std::string fullPath =
            DataCache::Text(&static_cast<const HostString*>(request.data())[0]);
        DataCache::ClearStatus(own.get());
        // A file that is no DAT file, or whose header does not read, opens no driver.
        driver = zelDrivers_.OpenZelDriv(0, fullPath, found->id, DefaultRecords(), DefaultCount(),
                                         own.get());
      }
    }
  }
  const ZelFile::TOMeasMatrix* header = driver == nullptr ? nullptr : driver->header();
  if (header != nullptr) text = DateAnswer(*header);
  if (DataCache::Host().DeleteToInstExIdDa) DataCache::Host().DeleteToInstExIdDa(found);
  return DataCache::kOk;
}
