/*
 * Describes a channel from the header's attributes, reads its values in ranges and compares the
 * length the header claims with the size of the data file. DescribeChannel fills the Channel that
 * the reading functions work on. ReadValues either computes the values or calls RequestValues,
 * copies the answer into the caller's buffer and gives back what the driver allocated. The size
 * checks look up the type width and the file's path, then leave the arithmetic to ValuesInFile,
 * where -1 means unknown and 0 means no complete value.
 */
#include "tools/vekorv/core/channel.h"

#include <cstring>
#include <filesystem>
#include <limits>

#include "host/services.h"
#include "tools/vekorv/core/text.h"

namespace vekcli {

Channel DescribeChannel(Session& s, Reference channel, const std::string& fileLabel,
                        const std::string& headerPath) {
  Channel c;
  c.name = Name(channel);
  c.label = fileLabel + ":" + c.name;
  c.headerPath = headerPath;
  // The label is already set from the instance's own name, so a channel without a name attribute
  // can still be named in errors.
  std::string name = s.Text(channel, "name");
  if (!name.empty()) {
    c.name = name;
    c.label = fileLabel + ":" + name;
  }
  c.unit = s.Text(channel, "unit_string");
  c.dataType = s.Text(channel, "chndatatype");
  c.storage = s.Text(channel, "storage_mode");
  c.dataFile = s.Text(channel, "filename");
  s.Integer(channel, "channelnumber", &c.number);
  if (!s.Integer(channel, "no_of_values", &c.length)) c.length = 0;
  s.Integer(channel, "pointer_1st_val", &c.begin);
  s.Integer(channel, "offset_for_block", &c.stride);
  Reference column = s.One(channel, "local_columns", c.label);
  if (column) {
    c.implicit = s.Text(column, "sequence_representation") == "implicit_linear";
    if (c.implicit) {
      Values g = s.Get(column, "generation_parameters", 1, 2, c.label);
      if (g.reals.size() == 2) {
        c.start = g.reals[0];
        c.increment = g.reals[1];
      }
    } else if (s.Count(column, "values", c.label) > 0) {
      // An explicit channel without values keeps an empty sequence, which ReadValues answers with
      // result 65.
      c.sequence = s.One(column, "values", c.label);
    }
  }
  // Moved only now, because every read above still needs the reference.
  c.channel = std::move(channel);
  return c;
}

bool RequestValues(Session& s, const Channel& c, int64_t first, int32_t n,
                   TypedValueRecord* request, vekhost::Status* st) {
  DaSetString(&request->name, "values");
  // The driver counts values from 1, so first = 0 asks for value 1. The sum has to fit into 32
  // bits.
  request->start = static_cast<int32_t>(first + 1);
  request->requested = n;
  s.client().exports().IndGetValues(s.client().handle(), c.sequence.get(), request, st->get());
  // The type test is what permits ReadValues to cast data to doubles.
  return st->code() == 0 && (request->flags & kValueReserved) == 0 &&
         request->type == kDtDouble && request->data != nullptr && request->count > 0;
}

Result ReadValues(Session& s, const Channel& c, int64_t first, int32_t n, double* out, int32_t* got,
                  bool undefinedAsNaN) {
  *got = 0;
  // An empty range is a success with nothing delivered.
  if (n <= 0) return Result{};
  if (c.implicit) {
    // Value number m is m × increment + start value, computed as the driver's reader does.
    for (int32_t k = 0; k < n; ++k) out[k] = static_cast<double>(first + k) * c.increment + c.start;
    *got = n;
    return Result{};
  }
  if (!c.sequence) return Result{65, "the channel has no value sequence"};
  vekhost::Status st;
  // Zeroed so that data is null if the driver fills in nothing; the clean-up below relies on that.
  TypedValueRecord request{};
  if (RequestValues(s, c, first, n, &request, &st)) {
    // The buffer has room for n values, so a longer answer is cut to n.
    int32_t k = request.count < n ? request.count : n;
    const double* in = static_cast<const double*>(request.data);
    if (undefinedAsNaN) {
      // One pass that copies and marks: the values are touched once.
      const double nan = std::numeric_limits<double>::quiet_NaN();
      for (int32_t i = 0; i < k; ++i) out[i] = in[i] == kUndefined ? nan : in[i];
    } else {
      std::memcpy(out, in, static_cast<size_t>(k) * sizeof(double));
    }
    *got = k;
  }
  // Runs after the copy, and also for an answer that could not be used. Borrowed data stays the
  // driver's and must not be deleted here.
  if (request.data != nullptr && (request.flags & kValueBorrowed) == 0)
    DaDelete(request.type, request.data);
  DaClearString(&request.name);
  // The status can be a success while *got is 0, for instance for a reserved answer, so callers
  // need to look at both.
  return st.result();
}

int TypeWidth(const std::string& dataType) {
  static const struct {
    const char* name;
    int width;
  } kWidths[] = {{"INT16", 2},  {"INT32", 4},  {"WORD8", 1},  {"WORD16", 2}, {"WORD32", 4},
                 {"TWOC12", 2}, {"TWOC16", 2}, {"REAL32", 4}, {"REAL48", 6}, {"REAL64", 8}};
  for (const auto& w : kWidths)
    if (dataType == w.name) return w.width;
  return 0;
}

int64_t ValuesInFile(int64_t fileSize, int64_t begin, int width, int64_t stride, bool block) {
  if (width <= 0 || begin < 0 || fileSize < 0) return -1;
  // begin counts values, not bytes. With 100 bytes, begin 10 and width 2, the first value is at
  // byte 20.
  int64_t first = begin * width;
  if (fileSize < first + width) return 0;
  int64_t step = block ? stride : width;
  if (step <= 0) return -1;
  // The last value needs only its own width, not a whole stride. In the example above, (100 - 20 -
  // 2) / 2 + 1 gives 40 values; as a block with stride 10 it gives 8, the last at byte 90.
  return (fileSize - first - width) / step + 1;
}

std::string DataFilePath(const std::string& headerPath, const std::string& dataFile) {
  std::filesystem::path p(dataFile);
  std::error_code ec;
  // The driver names the data file as it opens it; a bare name from a header stands beside it.
  if (p.is_absolute() || dataFile.empty() || std::filesystem::exists(p, ec)) return dataFile;
  std::filesystem::path folder = std::filesystem::path(headerPath).parent_path();
  return (folder / p).string();
}

int64_t ValuesInDataFile(const Channel& c) {
  if (c.implicit || c.dataFile.empty()) return -1;
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(DataFilePath(c.headerPath, c.dataFile), ec);
  // The error code overload does not throw for a missing file; the count is then unknown.
  if (ec) return -1;
  return ValuesInFile(static_cast<int64_t>(size), c.begin, TypeWidth(c.dataType), c.stride,
                      c.storage == "BLOCK");
}

int64_t HeldWhenShort(Session& s, const Reference& c, const std::string& type, bool implicit,
                      int64_t length, const std::string& headerPath) {
  const int width = TypeWidth(type);
  if (implicit || width <= 0 || length <= 0) return -1;
  const std::string dataFile = s.Text(c, "filename");
  if (dataFile.empty()) return -1;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(DataFilePath(headerPath, dataFile), ec);
  if (ec) return -1;
  int64_t begin = 0;
  s.Integer(c, "pointer_1st_val", &begin);
  // Counted as tightly packed values, so the stride of 0 is not used. An INT16 file of 1500 bytes
  // with begin 0 holds 750, which is returned if the header claims 1000.
  const int64_t held = ValuesInFile(static_cast<int64_t>(size), begin, width, 0, false);
  if (held < 0 || held >= length) return -1;
  // A BLOCK channel's length is already cut to its file by the driver.
  if (s.Text(c, "storage_mode") == "BLOCK") return -1;
  return held;
}

}  // namespace vekcli
