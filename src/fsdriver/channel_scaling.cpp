// The method ChannelScalingGet: how a stored channel's values come from its stored integers.
//
// The values a host reads are doubles, already scaled (stored value × increment + start value,
// keys 241 and 240) and with NoValues (key 254, tested on the stored value when key 255 is set,
// else on the scaled one) turned into the undefined value. A host that writes the stored type
// again needs these numbers and the stored type (key 214); this method gives them for the
// persistent key of a ZELChannel:
//   <factor>F</factor><offset>O</offset><novalue>N</novalue><rawnovalue>0|1</rawnovalue>
//   <type>T</type>
// each number as the shortest text that reads back exactly. The answer is empty for a key that
// names no channel, and for an implicit channel, which has no stored values.
#include <charconv>
#include <string>

#include "datdriver/driver.h"
#include "datfile/channel_header.h"
#include "fsdriver/driver.h"
#include "fstree/zel_driver.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "xml/reader.h"

namespace {

// The shortest text that reads back as exactly v.
std::string Number(double v) {
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

// The name of a stored type as key 214 writes it; "" for a code that names none.
const char* TypeName(int32_t code) {
  static const char* const kNames[] = {"INT16",  "INT32",  "WORD8", "WORD16", "WORD32", "REAL48",
                                       "REAL32", "REAL64", "ASCII", "TWOC12", "TWOC16"};
  return (code < 0 || code > 10) ? "" : kNames[code];
}

// One element after the other, in the order the answer lists them (nothing needs escaping).
std::string ScalingAnswer(const ZelFile::TOChannelHeader& c) {
  return "<factor>" + Number(c.increment) + "</factor><offset>" + Number(c.startValue) +
         "</offset><novalue>" + Number(c.channelNoValue) + "</novalue><rawnovalue>" +
         (c.rawNoValueTest ? "1" : "0") + "</rawnovalue><type>" + TypeName(c.dataType) + "</type>";
}

}  // namespace

uint32_t ToDriver::ChannelScalingGet(std::string& text) {
  std::string key = ToXMLReader(text, false).FindContent("instkey");
  text.clear();
  DataCache::OwnStatus own;
  ToInstExIdDa* found = nullptr;
  GetInstanceByPersistentInstanceKey(key, &found, own.get());
  if (found == nullptr) return DataCache::kOk;
  if (DataCache::Text(&found->entity) == "ZELChannel") {
    // The key resolved the channel through the DAT driver that issued its id.
    const ToOrvZelDriv* driver = zelDrivers_.DriverOfId(found->id);
    const ZelFile::TOChannelHeader* record =
        driver == nullptr ? nullptr : driver->ChannelRecordOfId(found->id);
    if (record != nullptr && !record->implicit) text = ScalingAnswer(*record);
  }
  if (DataCache::Host().DeleteToInstExIdDa) DataCache::Host().DeleteToInstExIdDa(found);
  return DataCache::kOk;
}
