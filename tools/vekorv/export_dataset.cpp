/*
 * Turns a measurement's header into an ExportMeasurement and later delivers its values in ranges.
 * DescribeMeasurement asks for texts and channels, passes the channel shapes to LayOut, and stores
 * the resulting places and MATLAB names by index. ReadExportValues then works on the same
 * ExportChannel objects, whose usable and shortFile carry what one range learned about a short
 * data file to the next. Both throw a Failure for errors that cannot be bridged.
 */
#include "tools/vekorv/export_dataset.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/vekorv/target.h"
#include "tools/vekorv/text.h"

namespace vekcli {

namespace {

// Date and time of the header as one text, "" without a date: a date of day 0 is a time only.
std::string HeaderDate(Session& s, const Reference& matrix) {
  Values date, time;
  if (!s.client().GetValues(matrix, "date", 1, 1, &date).ok() || date.dates.empty()) return "";
  DateValue d = date.dates[0];
  if (d.seconds == 0 && d.fraction == 0) return "";
  if (d.seconds < 365.0 * 86400) return "";  // before year 1: a time of day only
  // The separate time is added only to a date at exact midnight. A date that already holds 10:00
  // leaves a remainder of 36000 seconds and is kept, or its time would count twice.
  if (std::fmod(d.seconds, 86400.0) == 0 &&
      s.client().GetValues(matrix, "time", 1, 1, &time).ok() && !time.dates.empty()) {
    d.seconds += time.dates[0].seconds;
    d.fraction += time.dates[0].fraction;
  }
  return DateText(d);
}

}  // namespace

ExportMeasurement DescribeMeasurement(Session& s, const Reference& matrix, const std::string& label,
                                      const std::string& headerPath,
                                      const std::vector<std::string>& wanted) {
  ExportMeasurement m;
  m.label = label;
  m.title = s.Text(matrix, "title");
  m.author = s.Text(matrix, "author");
  m.date = HeaderDate(s, matrix);
  std::string comment;
  for (Reference& c : s.Related(matrix, "dataset_comments", label)) {
    std::string line = s.Text(c, "description");
    comment += (comment.empty() ? "" : "\n") + line;
  }
  m.comment = comment;
  std::vector<Reference> refs;
  if (wanted.empty()) {
    refs = s.Related(matrix, "measurement_quantities", label);
  } else {
    // Named channels are exported in the order they were asked for, not in header order.
    for (const std::string& w : wanted) refs.push_back(FindChannel(s, matrix, w, label));
  }
  std::vector<ChannelShape> shapes;
  for (Reference& r : refs) {
    ExportChannel ch;
    ch.c = DescribeChannel(s, std::move(r), label, headerPath);
    ch.description = s.Text(ch.c.channel, "description");
    // Starts as the length the header claims; ReadExportValues lowers it when the data file proves
    // shorter.
    ch.usable = ch.c.length;
    std::string monotone = s.Text(ch.c.channel, "monotone");
    shapes.push_back({ch.c.name, ch.c.implicit, s.Text(ch.c.channel, "display") == "time",
                      monotone == "increasing" || monotone == "decreasing", ch.c.length});
    m.values += std::max<int64_t>(ch.c.length, 0);
    m.channels.push_back(std::move(ch));
  }
  // Needs all shapes at once, since a channel may lie along a coordinate that comes after it.
  Layout layout = LayOut(shapes);
  m.dimensions = layout.dimensions;
  // Starting from the reserved names turns a channel called "units" into the field "units_2".
  std::vector<std::string> fields = MatReservedFields();
  for (size_t i = 0; i < m.channels.size(); ++i) {
    m.channels[i].place = layout.places[i];
    m.channels[i].field = UniqueMatlabName(MatlabName(m.channels[i].c.name), &fields);
  }
  return m;
}

void ReadExportValues(Session& s, ExportChannel& ch, int64_t first, int32_t n, double* out,
                      std::vector<std::string>* shortLines) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only the part below usable is asked for: with 70000 usable values, first 65536 and n 65536,
  // want is 4464. A range wholly past the end gives 0 and skips the driver.
  int32_t want = static_cast<int32_t>(std::clamp<int64_t>(ch.usable - first, 0, n));
  int32_t got = 0;
  if (want > 0) {
    Result r = ReadValues(s, ch.c, first, want, out, &got);
    if (!r.ok()) {
      int64_t held = ValuesInDataFile(ch.c);
      // A file that holds as many values as claimed, or whose size is unknown, does not explain
      // the error, so it is a real failure.
      if (held < 0 || held >= ch.c.length) FailDriver(ch.c.label, "cannot read the values", r);
      if (!ch.shortFile) {
        std::string m = r.message;
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
        shortLines->push_back(ch.c.label + ": the header claims " + std::to_string(ch.c.length) +
                              " values, the data file " +
                              DataFilePath(ch.c.headerPath, ch.c.dataFile) + " holds " +
                              std::to_string(held) + " (code " + std::to_string(r.code) +
                              (m.empty() ? "" : ": " + m) + ")");
      }
      ch.shortFile = true;
      // Lowering usable keeps later ranges from asking past the file's end. The current range is
      // read once more with what is left, and a second error is final.
      ch.usable = held;
      got = 0;
      want = static_cast<int32_t>(std::clamp<int64_t>(held - first, 0, n));
      if (want > 0) {
        r = ReadValues(s, ch.c, first, want, out, &got);
        if (!r.ok()) FailDriver(ch.c.label, "cannot read the values", r);
      }
    }
  }
  for (int32_t k = 0; k < got; ++k)
    if (out[k] == kUndefined) out[k] = nan;
  // Fills the rest of the range, so the caller gets n defined entries even when nothing was read.
  for (int32_t k = std::max(got, 0); k < n; ++k) out[k] = nan;
}

}  // namespace vekcli
