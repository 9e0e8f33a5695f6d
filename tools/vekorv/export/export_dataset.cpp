/*
 * Turns what a measurement's header says into an ExportMeasurement and delivers its channel values
 * range by range. DescribeMeasurement comes first: it fills channels and shapes in step, so one
 * index serves both, and Place derives the layout from shapes. SettleCoordinates then tests the
 * values of the would-be coordinates through the caller's read function, clears strict in the
 * shapes that fail and runs Place again. ReadExportValues fills one range at a time and remembers
 * in the channel how many values its data file holds, so later ranges stop there.
 */
#include "tools/vekorv/export/export_dataset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "tools/vekorv/core/header_date.h"
#include "tools/vekorv/core/target.h"
#include "tools/vekorv/core/text.h"

namespace vekcli {

namespace {

// Date and time of the header as one text, "" without a date: a date of day 0 is a time only.
std::string DriverDate(Session& s, const Reference& matrix) {
  Values date, time;
  if (!s.client().GetValues(matrix, "date", 1, 1, &date).ok() || date.dates.empty()) return "";
  DateValue d = date.dates[0];
  if (d.seconds == 0 && d.fraction == 0) return "";
  if (d.seconds < 365.0 * 86400) return "";  // before year 1: a time of day only
  // The time attribute is added only when the date falls on a whole day; a date that already
  // carries a time of day would otherwise count it twice.
  if (std::fmod(d.seconds, 86400.0) == 0 &&
      s.client().GetValues(matrix, "time", 1, 1, &time).ok() && !time.dates.empty()) {
    d.seconds += time.dates[0].seconds;
    d.fraction += time.dates[0].fraction;
  }
  return DateText(d);
}

// "YYYY-MM-DD hh:mm:ss" with the fraction of the second behind it when there is one.
std::string StartText(const CivilTime& t) {
  char text[64];
  // The whole seconds are taken by floor, not by rounding, so 59.9996 prints as 59 and never as
  // 60; the rest goes into the fraction.
  const int whole = static_cast<int>(std::floor(t.second));
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, whole);
  std::string out = text;
  const double fraction = t.second - whole;
  if (fraction > 0) {
    std::snprintf(text, sizeof text, "%.9f", fraction);
    // Skips the leading zero and then strips zeros from the end: 0.25 becomes "0.250000000",
    // ".250000000" and at last ".25".
    std::string f = text + 1;  // ".250000000"
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out;
}

// The measurement's date attribute, start and datenum from what the header says.
void ReadDates(Session& s, const Reference& matrix, ExportMeasurement* m) {
  // NaN stays in place on every path that finds no start.
  m->datenum = std::numeric_limits<double>::quiet_NaN();
  HeaderDates written = AskHeaderDates(s, matrix);
  std::optional<CivilTime> start;
  if (written.WithoutFormat()) {
    start = ReadCommonForm(written.date, written.time);
    if (!start) m->date = written.Joined();
  } else {
    const std::string text = DriverDate(s, matrix);  // "YYYY-MM-DD hh:mm:ss[.f]"
    CivilTime t;
    double second = 0;
    // All six fields must be read, so an empty or partial text leaves start unset. The seconds are
    // read as a double to keep their fraction.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%lf", &t.year, &t.month, &t.day, &t.hour,
                    &t.minute, &second) == 6) {
      t.second = second;
      start = t;
    }
    if (!start && written.known) m->date = written.Joined();
  }
  if (!start) return;
  m->start = StartText(*start);
  // The first 19 characters are "YYYY-MM-DD hh:mm:ss", which leaves the fraction to start alone.
  m->date = m->start.substr(0, 19);
  m->datenum = Datenum(start->year, start->month, start->day,
                       start->hour * 3600.0 + start->minute * 60.0 + start->second);
}

// Strictly increasing or strictly decreasing, and no NaN.
class StrictCheck {
 public:
  // The second value sets the direction and later ones must keep it: 1, 3, 2 fails at 2, and 1, 2,
  // 2 fails because equal neighbours have direction 0. A failure is final. No value or a single
  // defined one passes.
  void Add(double v) {
    if (std::isnan(v)) ok_ = false;
    if (!ok_) return;
    if (seen_) {
      const int d = v > last_ ? 1 : v < last_ ? -1 : 0;
      if (d == 0 || (direction_ != 0 && d != direction_)) ok_ = false;
      direction_ = d;
    }
    last_ = v;
    seen_ = true;
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true, seen_ = false;
  int direction_ = 0;
  double last_ = 0;
};

// Lays the channels out from m.shapes, and gives each channel the channel of its time.
void Place(ExportMeasurement& m) {
  // Each call overwrites the places, the dimensions and every timeChannel, so it can run again
  // after a shape has changed.
  Layout layout = LayOut(m.shapes);
  m.dimensions = layout.dimensions;
  for (size_t i = 0; i < m.channels.size(); ++i) m.channels[i].place = layout.places[i];
  for (size_t i = 0; i < m.channels.size(); ++i) {
    ExportChannel& ch = m.channels[i];
    ch.timeChannel = -1;
    // The coordinate it lies along, else its first auxiliary coordinate.
    for (size_t k = 0; k < m.channels.size(); ++k) {
      const ChannelPlace& p = m.channels[k].place;
      // A coordinate variable bears the name of its dimension, so comparing the two names finds
      // it. The test k != i keeps a coordinate from becoming its own time channel.
      if (k != i && p.coordinate && p.variable == ch.place.dimension) ch.timeChannel = int(k);
    }
    if (ch.timeChannel < 0 && !ch.place.coordinates.empty())
      for (size_t k = 0; k < m.channels.size(); ++k)
        if (m.channels[k].place.variable == ch.place.coordinates[0]) ch.timeChannel = int(k);
  }
}

}  // namespace

ExportMeasurement DescribeMeasurement(Session& s, const Reference& matrix, const std::string& label,
                                      const std::string& headerPath,
                                      const std::vector<std::string>& wanted) {
  ExportMeasurement m;
  m.label = label;
  m.title = s.Text(matrix, "title");
  m.author = s.Text(matrix, "author");
  ReadDates(s, matrix, &m);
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
    // The channels keep the order in which they were asked for, and a name given twice is exported
    // twice.
    for (const std::string& w : wanted) refs.push_back(FindChannel(s, matrix, w, label));
  }
  std::vector<ChannelShape> shapes;
  for (Reference& r : refs) {
    ExportChannel ch;
    // r is moved from here, so the header reads below go through ch.c.channel.
    ch.c = DescribeChannel(s, std::move(r), label, headerPath);
    ch.description = s.Text(ch.c.channel, "description");
    ch.usable = ch.c.length;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The driver's marker for an undefined value becomes NaN here, the same as a missing
    // attribute, so writers need to test for NaN only.
    if (!s.Real(ch.c.channel, "minimum", &ch.minimum) || ch.minimum == kUndefined) ch.minimum = nan;
    if (!s.Real(ch.c.channel, "maximum", &ch.maximum) || ch.maximum == kUndefined) ch.maximum = nan;
    if (!ch.c.implicit) ch.stored = AskStoredScaling(s, ch.c);
    std::string monotone = s.Text(ch.c.channel, "monotone");
    shapes.push_back({ch.c.name, ch.c.implicit, s.Text(ch.c.channel, "display") == "time",
                      monotone == "increasing" || monotone == "decreasing", ch.c.length});
    // A negative length counts as 0 and cannot lower the total.
    m.values += std::max<int64_t>(ch.c.length, 0);
    m.channels.push_back(std::move(ch));
  }
  m.shapes = shapes;
  Place(m);
  // The list starts with the reserved fields and grows with each channel, so a channel named
  // "units" gets the field "units_2".
  std::vector<std::string> fields = MatReservedFields();
  for (ExportChannel& ch : m.channels) ch.field = UniqueMatlabName(MatlabName(ch.c.name), &fields);
  return m;
}

void SettleCoordinates(ExportMeasurement& m,
                       const std::function<void(ExportChannel&, int64_t, int32_t, double*)>& read) {
  std::vector<double> buffer;
  bool changed = false;
  for (size_t i = 0; i < m.channels.size(); ++i) {
    ExportChannel& ch = m.channels[i];
    if (!ch.place.coordinate) continue;
    StrictCheck check;
    // At least one element is allocated, even for an empty channel, and never more than one range.
    buffer.resize(static_cast<size_t>(std::clamp<int64_t>(ch.c.length, 1, kExportRange)));
    // Stops after the first range that breaks the order. A length of 100000 is read as 65536 and
    // then 34464 values, and check carries its last value across the boundary.
    for (int64_t first = 0; first < ch.c.length && check.ok(); first += kExportRange) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(kExportRange, ch.c.length - first));
      read(ch, first, n, buffer.data());
      for (int32_t k = 0; k < n; ++k) check.Add(buffer[k]);
    }
    if (!check.ok()) {
      // Only the shape changes inside the loop. LayOut judges each candidate by its own shape
      // alone, so a channel that drops out cannot turn another into a coordinate, and one pass is
      // enough.
      m.shapes[i].strict = false;
      changed = true;
    }
  }
  if (changed) Place(m);
}

double Datenum(int year, int month, int day, double secondsOfDay) {
  // Days from 1970-01-01 of a proleptic Gregorian date; datenum counts 719529 there.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  // Division rounds toward zero in C++, so negative years are shifted by 399 to get the floor; yoe
  // then stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The year is counted from March, which puts the leap day last. For 1970-01-01, y is 1969, era
  // 4, yoe 369, doy 306 and doe 135080, so days is 584388 + 135080 - 719468 = 0 and the result
  // 719529.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return static_cast<double>(days + 719529) + secondsOfDay / 86400.0;
}

void ReadExportValues(Session& s, ExportChannel& ch, int64_t first, int32_t n, double* out,
                      std::vector<std::string>* shortLines) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Limits the request to what the file is known to hold: with usable 70000, first 65536 and n
  // 65536 it asks for 4464 values. A range wholly past the end gives 0 and skips the driver.
  int32_t want = static_cast<int32_t>(std::clamp<int64_t>(ch.usable - first, 0, n));
  int32_t got = 0;
  if (want > 0) {
    Result r = ReadValues(s, ch.c, first, want, out, &got, true);
    if (!r.ok()) {
      int64_t held = ValuesInDataFile(ch.c);
      // Only a data file shorter than the header claims is tolerated. An unknown count (negative)
      // or a sufficient one means that the read failed for another reason.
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
      // Lowering usable makes later ranges stop at the real end instead of failing again; this
      // range is then retried with the shorter count.
      ch.usable = held;
      got = 0;
      want = static_cast<int32_t>(std::clamp<int64_t>(held - first, 0, n));
      if (want > 0) {
        r = ReadValues(s, ch.c, first, want, out, &got, true);
        if (!r.ok()) FailDriver(ch.c.label, "cannot read the values", r);
      }
    }
  }
  if (ch.c.implicit)  // generated values pass the same test as the driver's
    for (int32_t k = 0; k < got; ++k)
      if (out[k] == kUndefined) out[k] = nan;
  // Fills from the values actually delivered, not from those asked for, so all n elements of out
  // are set on every normal return.
  for (int32_t k = std::max(got, 0); k < n; ++k) out[k] = nan;
}

}  // namespace vekcli
