// The writers of the dataset formats: each takes measurements one after another
// (export_dataset.h) and reads their values through a range reader, so that the netCDF writer
// keeps one range in memory. The MAT writer keeps one measurement's values, as a MAT struct is
// written in one piece.
#ifndef VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_WRITER_H_
#define VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/vekorv/export/export_dataset.h"
#include "tools/vekorv/core/output_file.h"

namespace vekcli {

// Fills out with values [first, first + n) of a channel, NaN where undefined; throws a Failure.
using RangeReader =
    std::function<void(ExportChannel& channel, int64_t first, int32_t n, double* out)>;
// Told the number of values written so far, after every range.
using ProgressFn = std::function<void(int64_t written)>;

class DatasetWriter {
 public:
  virtual ~DatasetWriter() = default;
  // Writes one measurement; throws a Failure naming the output file when it cannot.
  virtual void Write(ExportMeasurement& m, const RangeReader& read, const ProgressFn& progress) = 0;
  // Finishes the file and checks it; throws a Failure when that fails. The caller then renames
  // the file into place (OutputFile::Commit).
  virtual void Close() = 0;
};

// Which writers this build has.
bool HaveNetcdf();
bool HaveMat();

// A netCDF-4 file written into out's temporary file (messages name out's path), its variables
// chunked by kExportRange values and deflated at level compress (0: not at all). raw: stored
// integer channels keep their stored type (export_raw.h). relativeTime: a time coordinate keeps
// its plain unit even when the header has a date. note is told each unit that is written
// without a CF form, once. out must outlive the writer. Throws a Failure.
std::unique_ptr<DatasetWriter> OpenNetcdf(const OutputFile& out, int compress, bool raw,
                                          bool relativeTime,
                                          std::function<void(const std::string&)> note);
// A MAT file of version 5 or 7.3, written as OpenNetcdf writes, deflated at level compress (0:
// not at all; -1: the default). Version 7.3 is written in ranges, in chunks of kExportRange
// values. Throws a Failure.
std::unique_ptr<DatasetWriter> OpenMat(const OutputFile& out, bool v73, int compress);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_WRITER_H_
