// The commands of `vekorv`, each over an opened session, writing to io.out.
#ifndef VEKORV_TOOLS_VEKORV_COMMANDS_H_
#define VEKORV_TOOLS_VEKORV_COMMANDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vekorv/app.h"
#include "tools/vekorv/archive_index.h"
#include "tools/vekorv/csv.h"
#include "tools/vekorv/core/session.h"

namespace vekcli {

struct Options {
  bool json = false;
  std::string roots;  // the parameter text given with --roots
  bool rootsGiven = false;
  std::vector<std::string> targets;   // positional arguments of the command
  int depth = -1;                     // tree: levels shown below the roots; -1 all
  bool all = false;                   // info: also attributes without values, whole lists
  int64_t start = 1;                  // values: first value, 1-based
  int64_t count = -1;                 // values: number of values; -1 to the end
  int64_t step = 1;                   // values, export: every step-th value or row
  bool stepGiven = false;             // export: --step was given
  bool undefinedGiven = false;        // export: --undefined was given
  std::string output;                 // export, plot: output file
  std::vector<std::string> channels;  // export: the channels to write
  UndefinedAs undefined = UndefinedAs::kEmpty;
  std::string format;  // export: "csv", "nc" or "mat"; empty: from the output's extension
  int compress = -1;   // export: deflate level 0 to 9; -1: the format's default
  bool mat73 = false;  // export: MAT version 7.3 instead of 5
  bool raw = false;    // export: netCDF in the stored integer types
  bool relativeTime = false;  // export: a time coordinate in plain units despite a date
  bool sync = false;   // export, plot: the output is made durable (fsync) before the rename
  bool text = false;   // model: the text instead of the path
  bool csv = false;    // catalog: CSV instead of text
  std::string method;
  std::string argument;
  bool hasArgument = false;
  int port = 8765;                 // serve: the port; 0 any free one
  std::string host = "127.0.0.1";  // serve: the address to listen on
  bool noToken = false;            // serve: no token asked for
  int64_t cacheMb = 256;           // serve: memory for the envelope pyramids
  std::string db;                  // index: the index file
  std::string serveIndex;          // serve: the archive index its search asks
  bool query = false;              // index: answer from the index instead of updating it
  IndexQuery search;               // index: the query's filters
};

// Each returns the exit code; failures are thrown as Failure.
int TreeCommand(const Options& o, Io& io);
int InfoCommand(const Options& o, Io& io);
int ValuesCommand(const Options& o, Io& io);
int ExportCommand(const Options& o, Io& io);
int PlotCommand(const Options& o, Io& io);
int KeyCommand(const Options& o, Io& io);
int ResolveCommand(const Options& o, Io& io);
int ModelCommand(const Options& o, Io& io);
int CallCommand(const Options& o, Io& io);
int ServeCommand(const Options& o, Io& io);
int CatalogCommand(const Options& o, Io& io);
int IndexCommand(const Options& o, Io& io);

// The export into netCDF or MAT (export_command.cpp): whether a run is one (a dataset format,
// or a folder), the command itself, the format a run asks for, and the help texts.
bool IsDatasetExport(const Options& o);
int DatasetExportCommand(const Options& o, Io& io);
// The format from --format, else from the output's extension (CSV for standard output); an
// extension that names no format is a usage error (a Failure).
std::string ExportFormatOf(const Options& o);
// A usage error (a Failure) for an option that the chosen format does not use: --raw (netCDF),
// --mat73 (MAT), --step and --undefined (CSV), --compress (netCDF and MAT).
void CheckExportOptions(const Options& o);
std::string ExportFormatsHelp();
std::string ExportCommandHelp();
// The files a measurement is read from: its header and the data file of every channel (also of
// channels that are not exported), which no output may be.
std::vector<std::string> MeasurementFiles(Session& s, const Reference& matrix,
                                          const std::string& header, const std::string& label);

// The roots text of a run: --roots when given, else the roots the targets need.
std::string RunRoots(const Options& o, const std::vector<std::string>& targets);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_COMMANDS_H_
