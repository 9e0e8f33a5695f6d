// A channel record for the channel data reader, made directly (without a header), for tests and
// benchmarks: the width follows the type, the NoValue is the largest double and the undefined
// value the default one.
#ifndef VEKORV_TESTS_SUPPORT_CHANNEL_RECORD_H_
#define VEKORV_TESTS_SUPPORT_CHANNEL_RECORD_H_

#include <cstdint>
#include <limits>
#include <string>

#include "datfile/channel_header.h"
#include "tests/support/dat_data_writer.h"

namespace testsupport {

inline ZelFile::TOChannelHeader ChannelRecord(int32_t type, const std::string& file,
                                              int32_t length, int32_t save, int32_t begin,
                                              int32_t stride) {
  ZelFile::TOChannelHeader r = ZelFile::TOChannelHeader::Begin(
      std::numeric_limits<double>::max(), ZelFile::kDefaultUndefined);
  r.dataType = type;
  r.width = DatTypeWidth(type);
  r.dataFile = file;
  r.length = length;
  r.saveType = save;
  r.beginIndex = begin;
  r.stride = stride;
  return r;
}

}  // namespace testsupport

#endif  // VEKORV_TESTS_SUPPORT_CHANNEL_RECORD_H_
