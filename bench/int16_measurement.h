// What the benchmarks of the tool, the export and the viewer share: a measurement of scaled
// INT16 channels made with our own writer, and one read of a channel through the exports in
// ranges, as a lean host would make it.
#ifndef VEKORV_BENCH_INT16_MEASUREMENT_H_
#define VEKORV_BENCH_INT16_MEASUREMENT_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/client.h"
#include "host/services.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

namespace benchsupport {

// The stored value i of channel c: a saw over most of the INT16 range, different per channel.
inline double Int16Value(int64_t i, int c) {
  return static_cast<double>((i * 37 + c * 1001) % 60000 - 30000);
}

// FOLDER/NAME.dat with `channels` INT16 channels of `count` values each, scaled by 0.01 and
// offset by -5, unit "bar"; data files already there with the right size are kept.
inline bool WriteInt16Measurement(const std::string& folder, const std::string& name, int channels,
                                  int64_t count) {
  testsupport::DatHeader h;
  h.firstLine = testsupport::DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, name);
  for (int c = 0; c < channels; ++c) {
    std::string file = name + "_" + std::to_string(c) + ".i16";
    std::string path = folder + "/" + file;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) ||
        std::filesystem::file_size(path, ec) != static_cast<uintmax_t>(count) * 2) {
      if (!testsupport::WriteDataFile(path, testsupport::ChannelBytes(0, count, [c](int64_t i) {
                                        return Int16Value(i, c);
                                      })))
        return false;
    }
    testsupport::DatFileChannel f;
    f.name = "Channel " + std::to_string(c + 1);
    f.type = 0;
    f.dataFile = file;
    f.length = count;
    h.Channel(testsupport::DatExplicitChannel(f).Key(240, "-5").Key(241, "0.01").Key(202, "bar"));
  }
  return !h.Write(folder + "/" + name + ".dat").empty();
}

// Reads `count` values of a value sequence through the exports, one request per range of
// 65,536 into an array the host reserves, copied into one buffer of the host's own; false when
// a request fails. *sum adds up the first value of each range, so the work cannot be skipped.
inline bool ReadInRanges(vekhost::Client& c, const vekhost::Reference& sequence, int64_t count,
                         double* sum) {
  std::vector<double> buffer(65536);
  *sum = 0;
  for (int64_t first = 0; first < count; first += 65536) {
    int32_t k = static_cast<int32_t>(std::min<int64_t>(65536, count - first));
    vekhost::Status st;
    TypedValueRecord request{};
    DaSetString(&request.name, "values");
    request.start = static_cast<int32_t>(first + 1);
    request.requested = k;
    c.exports().IndGetValues(c.handle(), sequence.get(), &request, st.get());
    bool ok = st.code() == 0 && request.data != nullptr && request.count == k;
    if (ok) std::memcpy(buffer.data(), request.data, static_cast<size_t>(k) * sizeof(double));
    if (request.data != nullptr) DaDelete(request.type, request.data);
    DaClearString(&request.name);
    if (!ok) return false;
    *sum += buffer[0];
  }
  return true;
}

}  // namespace benchsupport

#endif  // VEKORV_BENCH_INT16_MEASUREMENT_H_
