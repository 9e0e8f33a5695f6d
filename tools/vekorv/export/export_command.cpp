// `vekorv export` into the dataset formats: a DAT file or every measurement below a folder, to
// netCDF-4 (one group per measurement of a folder) or MAT (one struct per measurement).
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "tools/vekorv/core/channel.h"
#include "tools/vekorv/commands.h"
#include "tools/vekorv/export/export_dataset.h"
#include "tools/vekorv/export/export_folder.h"
#include "tools/vekorv/export/export_writer.h"
#include "tools/vekorv/core/output_file.h"
#include "tools/vekorv/progress.h"
#include "tools/vekorv/core/session.h"
#include "tools/vekorv/core/target.h"
#include "tools/vekorv/core/text.h"

namespace vekcli {

using Json = nlohmann::ordered_json;

namespace {

// Gives the extension with its dot and in lower case, so OUT.NC gives ".nc". A name without a dot,
// or one that only starts with a dot such as ".mat", gives an empty string, which ExportFormatOf
// reports as "no extension".
std::string Extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  return Lower(ext);
}

// The error_code form makes a missing or unreadable path false instead of an exception, so such a
// path goes on as a DAT file and is looked up by FindPath.
bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(NativePath(path), ec);
}

std::string Joined(const std::vector<std::string>& pieces, const char* separator) {
  std::string out;
  // The separator goes in only once there is text before it: "sub" and "x.dat" with "/" give
  // "sub/x.dat", and an empty list gives an empty string.
  for (const std::string& p : pieces) out += (out.empty() ? "" : separator) + p;
  return out;
}

std::string WithoutDat(const std::string& name) {
  return EndsWithNoCase(name, ".dat") ? name.substr(0, name.size() - 4) : name;
}

// Gives back the channels' references of the driver object that described or wrote m.
void ForgetChannels(ExportMeasurement& m) {
  // Only the references are cleared. Names, lengths and data file names stay, because FindAgain
  // compares them with what it reads later.
  for (ExportChannel& ch : m.channels) {
    ch.c.channel = Reference();
    ch.c.sequence = Reference();
  }
}

// Finds a measurement of the exported folder again by its names, in the driver object of its
// turn, and gives its channels the references of that one.
void FindAgain(ExportFolder& below, ExportMeasurement& m) {
  // Looks up by groupSources, the names the walk gave, and not by m.group, whose names went
  // through NetcdfName and may differ from those on disk.
  const Reference* file = below.Open(m.groupSources);
  if (file == nullptr) Fail(m.label, "no such file or directory (gone while it was exported)");
  Session& s = below.s();
  Reference matrix = Measurement(s, *file, m.label);
  // A set, because channels that share a data file count it once; implicit channels have none to
  // count.
  std::set<std::string> data;
  for (const ExportChannel& ch : m.channels)
    if (!ch.c.implicit && !ch.c.dataFile.empty()) data.insert(ch.c.dataFile);
  // The 1 is the header. Three channels stored in two data files make 3, the same kind of count
  // that describe returns to the walk.
  below.Held(1 + static_cast<int64_t>(data.size()));
  std::vector<Reference> refs = s.Related(matrix, "measurement_quantities", m.label);
  // Channels are matched by position, so their number and order must be unchanged as well. The
  // loop ends at the first one that differs.
  bool same = refs.size() == m.channels.size();
  for (size_t i = 0; same && i < refs.size(); ++i) {
    ExportChannel& ch = m.channels[i];
    // The fresh description serves only for the comparison and its two references; everything else
    // in ch stays as the first pass left it.
    Channel again = DescribeChannel(s, std::move(refs[i]), m.label, ch.c.headerPath);
    same = again.name == ch.c.name && again.length == ch.c.length &&
           again.implicit == ch.c.implicit && again.dataFile == ch.c.dataFile;
    ch.c.channel = std::move(again.channel);
    ch.c.sequence = std::move(again.sequence);
  }
  if (!same) Fail(m.label, "its header changed while it was exported");
}

}  // namespace

// The header always comes first, and callers count on that. Then comes each data file once, in
// channel order: two channels in data.r64 and one implicit channel give the header and data.r64,
// so two entries.
std::vector<std::string> MeasurementFiles(Session& s, const Reference& matrix,
                                          const std::string& header, const std::string& label) {
  std::vector<std::string> files = {header};
  for (Reference& c : s.Related(matrix, "measurement_quantities", label)) {
    Channel ch = DescribeChannel(s, std::move(c), label, header);
    if (ch.implicit || ch.dataFile.empty()) continue;
    std::string data = DataFilePath(header, ch.dataFile);
    if (std::find(files.begin(), files.end(), data) == files.end()) files.push_back(data);
  }
  return files;
}

// The order decides: --format wins over the extension, so --format nc with -o out.csv writes
// netCDF. Only a file name whose extension is not known throws.
std::string ExportFormatOf(const Options& o) {
  if (!o.format.empty()) return o.format;
  // Without an output file --mat73 still means MAT, so the user is told to give a file with -o and
  // not that --mat73 does not fit CSV.
  if (o.output.empty() || o.output == "-") return o.mat73 ? "mat" : "csv";
  std::string ext = Extension(o.output);
  if (ext == ".csv") return "csv";
  if (ext == ".nc" || ext == ".nc4" || ext == ".h5" || ext == ".hdf5") return "nc";
  if (ext == ".mat") return "mat";
  throw Failure{kExitUsage, "export: " + o.output + ": " +
                                (ext.empty() ? "no extension" : "the extension " + ext) +
                                " says no format (.csv, .nc, .nc4, .h5, .hdf5 or .mat); give "
                                "--format csv, nc or mat"};
}

// An option the chosen format has no use for is refused rather than silently ignored. The format
// is settled first, since each check depends on it.
void CheckExportOptions(const Options& o) {
  const std::string format = ExportFormatOf(o);
  auto refuse = [](const std::string& option, const std::string& takes) {
    throw Failure{kExitUsage, "export: " + option + " is for " + takes};
  };
  if (o.raw && format != "nc")
    throw Failure{kExitUsage,
                  "export: --raw keeps the stored integer types of netCDF only "
                  "(--format nc, or -o OUT.nc)"};
  if (o.mat73 && format != "mat") refuse("--mat73", "MAT files (--format mat, or -o OUT.mat)");
  if (format != "csv") {
    const char* csv = "CSV (--format csv, or -o OUT.csv); netCDF and MAT hold every value, "
                      "NaN where undefined";
    if (o.stepGiven) refuse("--step", csv);
    if (o.undefinedGiven) refuse("--undefined", csv);
  } else if (o.compress >= 0) {
    // A negative compress means the option was not given, so even an explicit --compress 0 is
    // refused for CSV.
    refuse("--compress", "netCDF and MAT (--format nc|mat, or -o OUT.nc|OUT.mat)");
  }
}

// A folder counts even when the format is CSV, so that DatasetExportCommand can refuse it with a
// message of its own. Only the first target is looked at.
bool IsDatasetExport(const Options& o) {
  return ExportFormatOf(o) != "csv" || (!o.targets.empty() && IsFolder(o.targets[0]));
}

std::string ExportFormatsHelp() {
  if (HaveNetcdf() && HaveMat())
    return "csv, nc (netCDF-4/HDF5) or mat (MAT 5, or 7.3 with --mat73); default: from the "
           "output's extension (.csv, .nc/.nc4/.h5/.hdf5, .mat; another one is refused), CSV on "
           "standard output";
  return "csv (this build writes CSV only; netCDF and MAT are in the native build)";
}

std::string ExportCommandHelp() {
  if (HaveNetcdf() && HaveMat())
    return "a measurement as CSV, netCDF or MAT; a folder's measurements as netCDF or MAT";
  return "a measurement as CSV (netCDF and MAT are in the native build)";
}

// Works in two passes: describe every measurement, then write them one by one, commit the file and
// report. When some measurements of a folder fail, the file with the others is still committed,
// and the command ends with a Failure instead of returning 0.
int DatasetExportCommand(const Options& o, Io& io) {
  const std::string format = ExportFormatOf(o);
  if (format == "csv")
    throw Failure{kExitUsage, HaveNetcdf() || HaveMat()
                                  ? "export: a folder exports to netCDF or MAT (--format nc|mat, "
                                    "or -o OUT.nc|OUT.mat)"
                                  : "export: a folder exports to netCDF or MAT, which are in the "
                                    "native build; this build writes one DAT file as CSV"};
  if ((format == "nc" && !HaveNetcdf()) || (format == "mat" && !HaveMat()))
    throw Failure{kExitUsage,
                  "export: this build writes CSV only; the netCDF and MAT formats "
                  "are in the native build"};
  if (o.output.empty() || o.output == "-")
    throw Failure{kExitUsage, "export: give the " + std::string(format == "nc" ? "netCDF" : "MAT") +
                                  " file with -o"};
  if (o.compress > 9) throw Failure{kExitUsage, "export: --compress takes 0 to 9"};
  Target t = ParseTarget(o.targets.at(0));
  if (t.isKey || t.hasChannel) Fail(t.text, "export takes a DAT file or a folder");
  // A DAT file is read through one driver object; a folder's measurements through the driver
  // objects of ExportFolder, each found again by its names when its turn to be written comes.
  std::unique_ptr<Session> one;
  // Exactly one of one and below is set, and the folder flag tells which.
  std::unique_ptr<ExportFolder> below;
  Reference top;
  if (IsFolder(t.path)) {
    below = std::make_unique<ExportFolder>(io.binFolder, RunRoots(o, o.targets), t.path);
  } else {
    one = std::make_unique<Session>(io.binFolder, RunRoots(o, o.targets));
    top = FindPath(*one, t.path);
  }
  const bool folder = below != nullptr;
  // Asked anew at each use, because in a folder export the driver object can be another one from
  // measurement to measurement.
  auto session = [&]() -> Session& { return folder ? below->s() : *one; };

  // The measurements are described first (headers only), so the progress bar knows the whole.
  std::vector<ExportMeasurement> measurements;
  std::vector<std::string> failures;
  std::vector<std::string> structs;
  // Paths of the headers and data files that are read, gathered so the output can be checked
  // against them before it is opened.
  std::vector<std::string> inputs;
  // Gives the files the measurement keeps open in the driver object.
  auto describe = [&](const Reference& file, const std::string& label,
                      const std::vector<std::string>& pieces) -> int64_t {
    Session& s = session();
    std::string header = s.Text(file, "fullpath");
    // Noted before the measurement is read, so a header that then fails to read is still protected
    // from being overwritten.
    inputs.push_back(header.empty() ? label : header);
    Reference matrix = Measurement(s, file, label);
    std::vector<std::string> files = MeasurementFiles(s, matrix, header, label);
    // Skips the first entry, the header, which is already in the list.
    inputs.insert(inputs.end(), files.begin() + 1, files.end());
    ExportMeasurement m = DescribeMeasurement(s, matrix, label, header, o.channels);
    m.file = Joined(pieces, "/");
    if (folder) {
      for (const std::string& p : pieces) m.group.push_back(NetcdfName(p, 0));
      m.groupSources = pieces;
      ForgetChannels(m);  // found again when it is written
    }
    // The list structs carries the names taken so far from one measurement to the next, so no two
    // share a struct name. It starts from the joined pieces: "sub" and "a.dat" give "sub/a" before
    // MatlabName.
    m.structName = UniqueMatlabName(MatlabName(WithoutDat(Joined(pieces, "/"))), &structs);
    measurements.push_back(std::move(m));
    return static_cast<int64_t>(files.size());
  };
  std::vector<LinkBack> links;
  if (folder) {
    if (!o.channels.empty())
      throw Failure{kExitUsage, "export: --channels names channels of one DAT file"};
    below->Walk(
        [&](const Reference& file, const std::vector<std::string>& pieces) -> int64_t {
          std::string label = below->s().Text(file, "fullpath");
          if (label.empty()) label = Name(file);
          // Caught inside the callback, so one unreadable header does not end the walk. For a
          // single DAT file nothing catches it and the command fails.
          try {
            return describe(file, label, pieces);
          } catch (const Failure& e) {
            failures.push_back(e.line);
            return 1;  // its header, at most
          }
        },
        &links);
  } else {
    describe(top, t.path, {Name(top)});
  }

  int64_t total = 0;
  for (const ExportMeasurement& m : measurements) total += m.values;
  // Has to stand before OutputFile, so that an output that is also an input is refused before it
  // is opened.
  RefuseInputAsOutput(NativePath(o.output), inputs);
  OutputFile out(NativePath(o.output), format == "nc" ? "the netCDF file" : "the MAT file",
                 o.sync);
  // For netCDF a compression that was not given becomes 0; OpenMat receives the negative value as
  // it is.
  std::unique_ptr<DatasetWriter> writer =
      format == "nc"
          ? OpenNetcdf(out, std::max(o.compress, 0), o.raw, o.relativeTime,
                       [&](const std::string& line) { io.err << "vekorv: " << line << "\n"; })
          : OpenMat(out, o.mat73, o.compress);
  Progress progress(io, total, "export");
  std::vector<std::string> shortLines;
  int64_t before = 0;
  // The parameter out is the buffer for the values and hides the output file of the same name.
  // Lines gathered in shortLines are reported at the end, while their measurement still counts as
  // written.
  RangeReader read = [&](ExportChannel& ch, int64_t first, int32_t n, double* out) {
    ReadExportValues(session(), ch, first, n, out, &shortLines);
  };
  size_t written = 0, channels = 0;
  Json list = Json::array();
  for (ExportMeasurement& m : measurements) {
    try {
      // Must come before the first read, since describe gave the references back.
      if (folder) FindAgain(*below, m);
      SettleCoordinates(m, read);
      writer->Write(m, read, [&](int64_t done) { progress.Update(before + done); });
      if (folder) ForgetChannels(m);
    } catch (const Failure& e) {
      // A measurement that fails while its values are read is reported; the others go on.
      if (e.line.rfind(NativePath(o.output) + ":", 0) == 0 || !folder) throw;
      // Reached only in a folder export, for a failure that does not name the output file. The
      // throw skipped the release above, so it is done here.
      ForgetChannels(m);
      failures.push_back(e.line);
      // Values of a failed measurement count as done: if one of 1000 values stops at 300, the next
      // starts at 1000 and the bar still reaches its total.
      before += m.values;
      continue;
    }
    before += m.values;
    ++written;
    channels += m.channels.size();
    Json chs = Json::array();
    for (const ExportChannel& ch : m.channels)
      chs.push_back({{"name", ch.c.name},
                     {"variable", ch.place.variable},
                     {"dimension", ch.place.dimension},
                     {"coordinate", ch.place.coordinate},
                     {"field", ch.field},
                     {"unit", ch.c.unit},
                     {"values", ch.usable}});
    // A single DAT file has no group pieces and gives "/"; the pieces "sub" and "x" give "/sub/x".
    std::string group(1, '/');
    group += Joined(m.group, "/");
    list.push_back({{"file", m.file},
                    {"group", group},
                    {"struct", m.structName},
                    {"channels", chs}});
  }
  // The writer works on out, so it is closed and destroyed before the commit. An exception before
  // this point leaves the output uncommitted.
  writer->Close();
  writer.reset();
  out.Commit();
  // A folder reached again through a link is named once, as tree shows it; it fails nothing.
  Json linksBack = Json::array();
  for (const LinkBack& l : links) {
    io.err << "vekorv: " << l.path << ": a link back to " << l.ancestor << ", not entered\n";
    linksBack.push_back({{"path", l.path}, {"link_back", l.ancestor}});
  }
  if (o.json) {
    // With the replace handler, bytes that are not valid UTF-8 in names or units are substituted;
    // by default dump would throw on them.
    io.out << Json{{"output", o.output},
                   {"format", format},
                   {"measurements", list},
                   {"errors", failures},
                   {"links_back", linksBack}}
                  .dump(2, ' ', false, Json::error_handler_t::replace)
           << "\n";
  } else {
    io.out << o.output << ": " << written << (written == 1 ? " measurement, " : " measurements, ")
           << channels << (channels == 1 ? " channel" : " channels");
    if (!failures.empty()) io.out << "; " << failures.size() << " not readable";
    io.out << "\n";
  }
  // Added after the summary, so "not readable" counts only the measurements left out. These lines
  // still make the command fail.
  for (const std::string& line : shortLines) failures.push_back(line);
  if (!failures.empty()) {
    // Stops before the last line, which travels in the Failure: of three lines two are printed
    // here and the third is thrown.
    for (size_t i = 0; i + 1 < failures.size(); ++i) io.err << "vekorv: " << failures[i] << "\n";
    throw Failure{kExitDriver, failures.back()};
  }
  return 0;
}

}  // namespace vekcli
