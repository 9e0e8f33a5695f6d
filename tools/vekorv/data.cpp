// The commands that read channel values: values, export, plot.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "tools/vekorv/core/channel.h"
#include "tools/vekorv/commands.h"
#include "tools/vekorv/csv.h"
#include "tools/vekorv/core/output_file.h"
#include "tools/vekorv/plot.h"
#include "tools/vekorv/progress.h"
#include "tools/vekorv/core/session.h"
#include "tools/vekorv/core/target.h"
#include "tools/vekorv/core/text.h"

namespace vekcli {

using Json = nlohmann::ordered_json;

namespace {

// Values are read in ranges of this many per channel, so memory stays bounded.
constexpr int32_t kRange = 1 << 16;

// The header claims more values than the data file holds: what is there can still be read.
struct ShortFile {
  std::string label;
  int64_t claimed = 0;
  int64_t held = 0;
  std::string dataFile;
  Result result;
};

// Builds the one-line report used both for the error output and for the final Failure. Line breaks
// at the end of the driver's message are cut, so the closing bracket stays on the same line.
std::string ShortFileLine(const ShortFile& f) {
  std::string line = f.label + ": the header claims " + std::to_string(f.claimed) +
                     " values, the data file " + f.dataFile + " holds " + std::to_string(f.held) +
                     " (code " + std::to_string(f.result.code);
  std::string m = f.result.message;
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
  if (!m.empty()) line += ": " + m;
  return line + ")";
}

// A channel opened for reading, with the length it can really deliver.
struct Reader {
  // usable reads the member c, not the moved-from parameter, which works because c is declared
  // first and so is initialized first. Keep that order.
  explicit Reader(Channel channel) : c(std::move(channel)), usable(c.length) {}
  Channel c;
  int64_t usable;  // values that can be read: the claimed length, or what the file holds
  bool shortFile = false;
  ShortFile report;
};

// Accepts two kinds of target. A key is resolved directly and must name a ZELChannel entity; its
// header path then also serves as the path for the description. A path is followed from file to
// measurement to channel. The Reader returned starts with the claimed length as usable, as a short
// data file is noticed only when ReadRange meets a failed read.
Reader OpenChannel(Session& s, const Target& t) {
  if (t.isKey) {
    Reference r = s.Resolve(t.text);
    if (r.entity() != "ZELChannel") Fail("key " + t.text, "not a channel (" + r.entity() + ")");
    std::string header = HeaderPathOf(s, r);
    Reader rd(DescribeChannel(s, std::move(r), header, header));
    return rd;
  }
  if (!t.hasChannel || t.channel.empty()) Fail(t.text, "name a channel: FILE.dat:CHANNEL");
  Reference file = FindPath(s, t.path);
  Reference matrix = Measurement(s, file, t.path);
  Reference channel = FindChannel(s, matrix, t.channel, t.path);
  std::string header = s.Text(file, "fullpath");
  Reader rd(DescribeChannel(s, std::move(channel), t.path, header));
  return rd;
}

// Reads [first, first + n) of a channel; when the data file turns out shorter than the header
// claims, notes it, lowers the usable length and reads what the file holds.
Result ReadRange(Session& s, Reader& rd, int64_t first, int32_t n, double* out, int32_t* got) {
  *got = 0;
  // Past the usable end is success with no values, so a caller can keep asking for rows of a
  // column that has ended.
  if (first >= rd.usable) return Result{};
  n = static_cast<int32_t>(std::min<int64_t>(n, rd.usable - first));
  Result r = ReadValues(s, rd.c, first, n, out, got);
  if (r.ok()) return r;
  // The file is measured only after a failed read. A negative count, or one that covers the
  // claimed length, does not explain the failure as a short file, so the driver's error is passed
  // on.
  int64_t held = ValuesInDataFile(rd.c);
  if (held < 0 || held >= rd.c.length) return r;
  rd.shortFile = true;
  rd.report =
      ShortFile{rd.c.label, rd.c.length, held, DataFilePath(rd.c.headerPath, rd.c.dataFile), r};
  // With 1000 values claimed and 600 held, a failed read of [0, 1000) sets usable to 600 and the
  // retry below asks for [0, 600). Later calls are cut to 600 before they reach the driver, so the
  // failure is not repeated. The report keeps the first error.
  rd.usable = held;
  if (first >= held) return Result{};
  n = static_cast<int32_t>(std::min<int64_t>(n, held - first));
  return ReadValues(s, rd.c, first, n, out, got);
}

// ": <the system's reason>" for the last failed file operation, "" when the system gave none.
std::string SystemReason() {
  // Copied first, because building the strings below could change errno.
  const int e = errno;
  return e == 0 ? "" : ": " + std::generic_category().message(e);
}

// A JSON text of one value as the JSON documents write it.
std::string JsonText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Prints a range of one channel as text lines or as JSON. The range is read piece by piece through
// ReadRange and each piece is written before the next is read. Positions are zero-based inside and
// one-based in what the user gives and sees. A short data file does not stop the output: the
// values held are printed and the Failure follows at the end.
int ValuesCommand(const Options& o, Io& io) {
  Target t = ParseTarget(o.targets.at(0));
  Session s(io.binFolder, RunRoots(o, o.targets));
  Reader rd = OpenChannel(s, t);
  const int64_t first = o.start - 1;
  const int64_t step = std::max<int64_t>(o.step, 1);
  // A start past the last value is an error; a range of no values (--count 0, an empty
  // channel) is said to be empty.
  if (first >= rd.c.length && !(first == 0 && rd.c.length == 0))
    FailDriver(rd.c.label,
               "start " + std::to_string(o.start) + " lies beyond the end of the channel (" +
                   std::to_string(rd.c.length) + " values)",
               Result{14, ""});
  // A negative count means all values up to the end, and a larger count than remains is cut. The
  // step thins this span and does not extend it: 10 values with step 3 show offsets 0, 3, 6 and 9,
  // which is (10 - 1) / 3 + 1 = 4.
  const int64_t span = o.count < 0 ? rd.c.length - first : std::min(o.count, rd.c.length - first);
  // The values shown: first, first + step, ... below first + span.
  const int64_t shown = span <= 0 ? 0 : (span - 1) / step + 1;

  std::vector<double> buffer(
      static_cast<size_t>(std::min<int64_t>(kRange, std::max<int64_t>(span, 1))));
  // The JSON document is written as it is produced, so memory does not grow with the values.
  if (o.json) {
    // The document is put together by hand, with JsonText for the strings: it escapes them and
    // replaces bytes that are not valid UTF-8, where a plain dump would throw.
    io.out << "{\n  \"target\": " << JsonText(t.text) << ",\n  \"channel\": "
           << JsonText(rd.c.name) << ",\n  \"unit\": " << JsonText(rd.c.unit)
           << ",\n  \"length\": " << rd.c.length << ",\n  \"start\": " << o.start;
    if (step > 1) io.out << ",\n  \"step\": " << step;
    io.out << ",\n  \"values\": [";
  } else {
    const std::string unit = rd.c.unit.empty() ? "" : " [" + rd.c.unit + "]";
    std::string stepText = step > 1 ? ", step " + std::to_string(step) : "";
    if (shown == 0)
      io.out << "# " << rd.c.label << unit << ": no values (from " << o.start << ", count 0) of "
             << rd.c.length << "\n";
    else
      io.out << "# " << rd.c.label << unit << ": values " << o.start << " to "
             << first + 1 + (shown - 1) * step << " of " << rd.c.length << stepText << "\n";
  }
  std::string line;
  int64_t done = 0;     // values of the range read
  int64_t written = 0;  // values shown
  Json number;
  while (done < span) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(kRange, span - done));
    int32_t got = 0;
    Result r = ReadRange(s, rd, first + done, n, buffer.data(), &got);
    if (!r.ok()) FailDriver(rd.c.label, "cannot read the values", r);
    // The first value of this piece that the step shows.
    int64_t k = (step - done % step) % step;
    // The step has to run on across pieces. With step 3 the second piece begins at done = 65536,
    // where 65536 % 3 = 1, so k starts at 2 and offset 65538, a multiple of 3, comes next.
    line.clear();
    for (; k < got; k += step) {
      double v = buffer[static_cast<size_t>(k)];
      if (o.json) {
        line += written ? ",\n    " : "\n    ";
        if (v == kUndefined || std::isnan(v)) {
          line += "null";
        } else {
          number = v;
          line += JsonText(number);
        }
      } else {
        // first, done and k are zero-based; the added 1 gives the value number the user counts by.
        line += std::to_string(first + done + k + 1);
        line += ' ';
        if (v == kUndefined)
          line += "undefined";
        else
          AppendShortest(v, &line);
        line += '\n';
      }
      ++written;
    }
    io.out << line;
    done += got;
    // Fewer values than asked for means the channel has ended, as with a short file. Without this
    // exit a read that yields 0 would leave done unchanged and loop forever.
    if (got < n) break;
  }
  if (o.json) {
    // Counts the values really written, which a short file can make smaller than shown. An empty
    // list closes as [] on one line.
    io.out << (written ? "\n  ]" : "]") << ",\n  \"count\": " << written;
    if (rd.shortFile)
      io.out << ",\n  \"short_file\": "
             << Json{{"claimed", rd.report.claimed},
                     {"held", rd.report.held},
                     {"data_file", rd.report.dataFile}}
                    .dump(-1, ' ', false, Json::error_handler_t::replace);
    io.out << "\n}\n";
  }
  // Thrown after the document is closed, so the output is complete and the exit code still tells
  // of the short file.
  if (rd.shortFile) throw Failure{kExitDriver, ShortFileLine(rd.report)};
  return 0;
}

int ExportCommand(const Options& o, Io& io) {
  CheckExportOptions(o);
  if (IsDatasetExport(o)) return DatasetExportCommand(o, io);
  Target t = ParseTarget(o.targets.at(0));
  if (o.json && o.output.empty())
    throw Failure{kExitUsage, "export: --json describes the export; give the CSV file with -o"};
  if (t.isKey || t.hasChannel) Fail(t.text, "export takes a DAT file");
  Session s(io.binFolder, RunRoots(o, o.targets));
  Reference file = FindPath(s, t.path);
  Reference matrix = Measurement(s, file, t.path);
  std::string header = s.Text(file, "fullpath");
  std::vector<Reader> readers;
  if (o.channels.empty()) {
    for (Reference& c : s.Related(matrix, "measurement_quantities", t.path)) {
      Reader rd(DescribeChannel(s, std::move(c), t.path, header));
      readers.push_back(std::move(rd));
    }
  } else {
    for (const std::string& wanted : o.channels) {
      Reader rd(DescribeChannel(s, FindChannel(s, matrix, wanted, t.path), t.path, header));
      readers.push_back(std::move(rd));
    }
  }

  const bool toFile = !o.output.empty() && o.output != "-";
  std::unique_ptr<OutputFile> output;
  std::ostream* out = &io.out;
  if (toFile) {
    RefuseInputAsOutput(NativePath(o.output), MeasurementFiles(s, matrix, header, t.path));
    output = std::make_unique<OutputFile>(NativePath(o.output), "the CSV file", o.sync);
    out = &output->stream();
  }
  // --undefined novalue: each column's own NoValue stands where the driver put its stand-in.
  const UndefinedAs undefinedAs = o.undefined == UndefinedAs::kNoValue ? UndefinedAs::kRaw : o.undefined;
  std::vector<double> noValues(readers.size(), kUndefined);
  if (o.undefined == UndefinedAs::kNoValue)
    for (size_t c = 0; c < readers.size(); ++c) s.Real(readers[c].c.channel, "novalue", &noValues[c]);
  const int64_t step = std::max<int64_t>(o.step, 1);
  int64_t rows = 0, total = 0;
  for (const Reader& rd : readers) {
    rows = std::max(rows, rd.c.length);
    total += rd.c.length;
  }
  {
    CsvWriter csv(*out, undefinedAs);
    for (const Reader& rd : readers) csv.Text(rd.c.name);
    csv.EndRow();
    for (const Reader& rd : readers) csv.Text(rd.c.unit);
    csv.EndRow();
    std::vector<std::vector<double>> buffers(readers.size());
    std::vector<int32_t> counts(readers.size());
    int32_t range = static_cast<int32_t>(std::min<int64_t>(kRange, std::max<int64_t>(rows, 1)));
    for (auto& b : buffers) b.resize(static_cast<size_t>(range));
    Progress progress(io, total, "export");
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    // The text of a range is written on a thread of its own while the next range is read and
    // formatted; the writer is joined before the next text is handed over, and on every way out.
    std::vector<std::string> texts, pending;  // their memory is used again range after range
    std::thread writer;
    struct Joined {
      std::thread& t;
      ~Joined() {
        if (t.joinable()) t.join();
      }
    } joined{writer};
    int64_t done = 0;
    for (int64_t row = 0; row < rows; row += range) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(range, rows - row));
      for (size_t c = 0; c < readers.size(); ++c) {
        Result r = ReadRange(s, readers[c], row, n, buffers[c].data(), &counts[c]);
        if (!r.ok()) FailDriver(readers[c].c.label, "cannot read the values", r);
        done += counts[c];
        if (noValues[c] != kUndefined)
          for (int32_t k = 0; k < counts[c]; ++k)
            if (buffers[c][static_cast<size_t>(k)] == kUndefined)
              buffers[c][static_cast<size_t>(k)] = noValues[c];
      }
      // Every step-th row: the rows of this range that the step keeps, moved to its front.
      int32_t kept = n;
      if (step > 1) {
        const int64_t firstKept = (step - row % step) % step;
        kept = 0;
        for (int64_t k = firstKept; k < n; k += step, ++kept)
          for (size_t c = 0; c < readers.size(); ++c)
            buffers[c][static_cast<size_t>(kept)] = buffers[c][static_cast<size_t>(k)];
        // A column that ended inside the range keeps the rows it still had.
        for (size_t c = 0; c < readers.size(); ++c)
          counts[c] = static_cast<int32_t>(std::min<int64_t>(
              kept, counts[c] <= firstKept ? 0 : (counts[c] - firstKept - 1) / step + 1));
        n = kept;
      }
      // The numbers of this range are formatted on several threads, each a slice of rows.
      std::vector<const double*> columns;
      for (auto& b : buffers) columns.push_back(b.data());
      int slices = std::max(1, std::min<int>(threads, n / 4096));
      texts.resize(static_cast<size_t>(slices));
      for (std::string& text : texts) text.clear();
      std::vector<std::thread> workers;
      for (int t = 1; t < slices; ++t)
        workers.emplace_back([&, t] {
          FormatRows(columns, counts, n * t / slices, n * (t + 1) / slices, o.undefined,
                     &texts[static_cast<size_t>(t)]);
        });
      FormatRows(columns, counts, 0, n / slices, o.undefined, &texts[0]);
      for (std::thread& w : workers) w.join();
      if (writer.joinable()) writer.join();
      pending.swap(texts);
      writer = std::thread([&csv, &pending] {
        for (const std::string& text : pending) csv.Rows(text);
      });
      progress.Update(done);
    }
    if (writer.joinable()) writer.join();
    if (!csv.Flush()) Fail(toFile ? o.output : "standard output", "write failed" + SystemReason());
  }
  if (output) output->Commit();
  if (step > 1) rows = rows <= 0 ? 0 : (rows - 1) / step + 1;
  std::vector<std::string> shortLines;
  for (const Reader& rd : readers)
    if (rd.shortFile) shortLines.push_back(ShortFileLine(rd.report));
  if (toFile) {
    if (o.json) {
      Json cols = Json::array();
      for (const Reader& rd : readers)
        cols.push_back({{"name", rd.c.name}, {"unit", rd.c.unit}, {"values", rd.usable}});
      io.out << Json{{"output", o.output}, {"rows", rows}, {"columns", cols}}.dump(
                    2, ' ', false, Json::error_handler_t::replace)
             << "\n";
    } else {
      io.out << o.output << ": " << readers.size() << " columns, " << rows << " rows\n";
    }
  }
  if (!shortLines.empty()) {
    for (size_t i = 0; i + 1 < shortLines.size(); ++i)
      io.err << "vekorv: " << shortLines[i] << "\n";
    throw Failure{kExitDriver, shortLines.back()};
  }
  return 0;
}

int PlotCommand(const Options& o, Io& io) {
  std::vector<Target> targets;
  for (const std::string& text : o.targets) targets.push_back(ParseTarget(text));
  Session s(io.binFolder, RunRoots(o, o.targets));
  std::vector<Series> series;
  std::vector<std::string> titles, units;
  std::string xLabel;
  bool xFromTime = true;
  std::vector<std::string> shortLines;
  Json lines = Json::array();
  struct XAxis {
    bool time;
    double start, increment;
  };
  std::vector<XAxis> axes;
  // The channels are found and the output is made before any value is read, so a path that
  // cannot be written costs no reading; no output may be one of the files read.
  std::vector<Reader> readers;
  std::vector<std::string> inputs;
  for (const Target& t : targets) {
    readers.push_back(OpenChannel(s, t));
    const Channel& c = readers.back().c;
    Reference matrix = s.One(c.channel, "measurement", c.label);
    for (std::string& f : MeasurementFiles(s, matrix, c.headerPath, c.label))
      inputs.push_back(std::move(f));
  }
  const bool toFile = o.output != "-";
  std::unique_ptr<OutputFile> file;
  if (toFile) {
    RefuseInputAsOutput(NativePath(o.output), inputs);
    file = std::make_unique<OutputFile>(NativePath(o.output), "the SVG file", o.sync);
    file->stream();
  }
  for (size_t ti = 0; ti < targets.size(); ++ti) {
    const Target& t = targets[ti];
    Reader& rd = readers[ti];
    // The x axis: an implicit channel of the same length in the same measurement (a time
    // channel), else the value number.
    Channel time;
    bool hasTime = false;
    Reference matrix = s.One(rd.c.channel, "measurement", rd.c.label);
    std::string title = s.Text(matrix, "description");
    if (title.empty()) title = Name(matrix);
    if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(title);
    for (Reference& other : s.Related(matrix, "measurement_quantities", rd.c.label)) {
      if (other.id() == rd.c.channel.id() || rd.c.implicit) continue;
      Channel c = DescribeChannel(s, std::move(other), rd.c.label, rd.c.headerPath);
      if (c.implicit && c.length == rd.c.length) {
        time = std::move(c);
        hasTime = true;
        break;
      }
    }
    std::string thisX =
        hasTime ? time.name + (time.unit.empty() ? "" : " [" + time.unit + "]") : "value number";
    if (xLabel.empty()) xLabel = thisX;
    if (thisX != xLabel) xFromTime = false;

    Envelope envelope(rd.c.length, kPlotColumns);
    std::vector<double> buffer(
        static_cast<size_t>(std::min<int64_t>(kRange, std::max<int64_t>(rd.c.length, 1))));
    for (int64_t first = 0; first < rd.usable;) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(kRange, rd.usable - first));
      int32_t got = 0;
      Result r = ReadRange(s, rd, first, n, buffer.data(), &got);
      if (!r.ok()) FailDriver(rd.c.label, "cannot read the values", r);
      if (got <= 0) break;
      envelope.Add(buffer.data(), static_cast<size_t>(got));
      first += got;
    }
    if (rd.shortFile) shortLines.push_back(ShortFileLine(rd.report));
    Series line;
    line.name = rd.c.name;
    line.unit = rd.c.unit;
    size_t points = 0;
    for (const IndexedValue& p : envelope.Points()) {
      line.x.push_back(static_cast<double>(p.index));
      line.y.push_back(p.value);
      points += !std::isnan(p.value);
    }
    axes.push_back({hasTime, time.start, time.increment});
    if (std::find(units.begin(), units.end(), rd.c.unit) == units.end()) units.push_back(rd.c.unit);
    lines.push_back({{"target", t.text},
                     {"name", line.name},
                     {"unit", line.unit},
                     {"values", rd.usable},
                     {"points", points}});
    series.push_back(std::move(line));
  }
  // Lines with different x axes share the value number instead.
  if (!xFromTime) xLabel = "value number";
  for (size_t i = 0; i < series.size(); ++i) {
    for (double& x : series[i].x) {
      if (xFromTime && axes[i].time)
        x = x * axes[i].increment + axes[i].start;
      else
        x = x + 1;
    }
  }
  PlotText text;
  for (size_t i = 0; i < titles.size(); ++i)
    text.title += std::string(i ? ", " : "").append(titles[i]);
  text.xLabel = xLabel;
  for (size_t i = 0; i < units.size(); ++i)
    if (!units[i].empty()) text.yLabel += (text.yLabel.empty() ? "" : ", ") + units[i];
  if (toFile) {
    file->stream() << SvgPlot(text, series);
    file->Commit();
  } else {
    io.out << SvgPlot(text, series);
    io.out.flush();
    if (!io.out) Fail("standard output", "write failed");
  }
  if (!toFile) {
    // Standard output holds the SVG; nothing else is written there.
  } else if (o.json) {
    io.out << Json{{"output", o.output}, {"title", text.title}, {"lines", lines}}.dump(
                  2, ' ', false, Json::error_handler_t::replace)
           << "\n";
  } else {
    size_t points = 0;
    for (const Series& l : series)
      for (double y : l.y) points += !std::isnan(y);
    io.out << o.output << ": " << series.size() << (series.size() == 1 ? " line, " : " lines, ")
           << points << " points\n";
  }
  if (!shortLines.empty()) {
    for (size_t i = 0; i + 1 < shortLines.size(); ++i)
      io.err << "vekorv: " << shortLines[i] << "\n";
    throw Failure{kExitDriver, shortLines.back()};
  }
  return 0;
}

}  // namespace vekcli
