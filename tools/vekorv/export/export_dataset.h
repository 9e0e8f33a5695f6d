// One measurement as the netCDF and MAT writers export it: its header fields, its channels with
// their place in the layout (export_layout.h), and its values read through the driver in
// ranges, with NaN for undefined values.
#ifndef VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_DATASET_H_
#define VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_DATASET_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vekorv/core/channel.h"
#include "tools/vekorv/export/export_layout.h"
#include "tools/vekorv/export/export_raw.h"
#include "tools/vekorv/core/session.h"

namespace vekcli {

// Values are read and written in ranges of this many per channel; it is also the netCDF chunk.
inline constexpr int32_t kExportRange = 1 << 16;

struct ExportChannel {
  Channel c;
  std::string description;
  ChannelPlace place;
  std::string field;   // MATLAB field name, unique in the measurement's struct
  int64_t usable = 0;  // values the data file really holds (a short file holds fewer)
  bool shortFile = false;
  StoredScaling stored;  // what the driver tells of a stored channel's scaling and NoValue
  // The header's minimum and maximum (keys 250, 251); NaN where it sets none.
  double minimum = 0, maximum = 0;
  int timeChannel = -1;  // the channel (index) that gives this one's time: -1 for none
};

struct ExportMeasurement {
  std::string label;               // how messages name it: the DAT file's path
  std::vector<std::string> group;  // netCDF groups from the file's root down; empty: the root
  // The folder and file names below the exported folder that the groups stand for, one each.
  // Names that give one group name (NFC and NFD, or "-" and "_-") get groups of their own: the
  // writer numbers the later ones and puts the names it used into group.
  std::vector<std::string> groupSources;
  std::string structName;          // the MAT struct of the measurement
  std::string file;                // the DAT file, relative to the exported folder
  std::string title, author, comment;
  // The header's date and time: "YYYY-MM-DD hh:mm:ss" when it is read as a date, else the texts
  // as the header writes them; empty when the header has no date text.
  std::string date;
  // The start in "YYYY-MM-DD hh:mm:ss[.fff]" when the header's date is read as one, else empty;
  // datenum: the same as MATLAB counts days (1 is 1 January of the year 0), NaN without one.
  std::string start;
  double datenum = 0;
  std::vector<ExportChannel> channels;
  std::vector<ChannelShape> shapes;  // what the layout was made of, one per channel
  std::vector<std::pair<std::string, int64_t>> dimensions;
  int64_t values = 0;  // all channels' values together
};

// Field names of a measurement's MAT struct that are not channels.
inline const std::vector<std::string>& MatReservedFields() {
  static const std::vector<std::string> kFields = {"units", "descriptions", "names",
                                                   "time_channels", "header"};
  return kFields;
}

// Reads what the header says about a measurement and lays it out. wanted: the channels to
// export by name or number (all when empty).
ExportMeasurement DescribeMeasurement(Session& s, const Reference& matrix, const std::string& label,
                                      const std::string& headerPath,
                                      const std::vector<std::string>& wanted);

// Looks at the values of the channels that the header makes coordinates (export_layout.h): one
// stays a coordinate only when its values are strictly monotone and all defined; the layout is
// made again from what was found. Reads each such stored channel once through read.
void SettleCoordinates(ExportMeasurement& m,
                       const std::function<void(ExportChannel&, int64_t, int32_t, double*)>& read);

// The days that MATLAB's datenum counts for a civil date and time (1 January 0000 is 1).
double Datenum(int year, int month, int day, double secondsOfDay);

// Values [first, first + n) of a channel into out, NaN where undefined. A data file that holds
// fewer values than the header claims gives NaN past its end and is noted in the channel and in
// shortLines (once per channel); any other failure throws a Failure.
void ReadExportValues(Session& s, ExportChannel& ch, int64_t first, int32_t n, double* out,
                      std::vector<std::string>* shortLines);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_DATASET_H_
