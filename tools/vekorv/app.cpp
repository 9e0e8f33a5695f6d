/*
 * Turns one command line into a call of one command function and its outcome into an exit code.
 * The parser's options write straight into a single Options object, which the subcommands share,
 * so parsing has to finish before the values derived from it are set and the command is chosen.
 * The command prints through a buffer that remembers whether it wrote, and what it throws is
 * caught here and reported on standard error. With --json that memory decides whether the failure
 * also becomes a document on standard output.
 */
#include "tools/vekorv/app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>

#include "tools/vekorv/commands.h"
#include "tools/vekorv/core/session.h"
#include "tools/vekorv/core/text.h"

#ifndef VEKORV_TOOL_VERSION
#define VEKORV_TOOL_VERSION "unknown"
#endif

namespace vekcli {

namespace {

// A whole number of at least `least`, said in words when it is not one (CLI11's own range
// message would print the type's limits).
CLI::Validator WholeFrom(int64_t least) {
  const std::string words = "a whole number from " + std::to_string(least);
  // The lambda owns copies of both values because the option keeps the validator long after this
  // function has returned. CLI11 takes an empty result as acceptance and other text as the error:
  // WholeFrom(1) given "0" answers: a whole number from 1 (not "0").
  return CLI::Validator(
      [least, words](std::string& text) {
        int64_t v = 0;
        if (!ParseInteger(text, &v) || v < least) return words + " (not \"" + text + "\")";
        return std::string();
      },
      "N", "");
}

// The first argument that is no option: the command the user meant.
std::string CommandWord(const std::vector<std::string>& args) {
  // Before the command, --roots is the one option whose value is a separate word, so that value is
  // stepped over: {"--roots", "a", "tree"} gives "tree". The form --roots=a is a single word and
  // falls under the dash test. An option added to the parser itself that takes a value needs the
  // same step here.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--roots") {
      ++i;
      continue;
    }
    if (!args[i].empty() && args[i][0] == '-') continue;
    return args[i];
  }
  return "";
}

// Standard output, buffered, telling whether anything was written to it: a failure of a run
// with --json is a JSON document of its own only when the command printed none.
class WatchedOut : public std::streambuf {
 public:
  // The put area spans the whole buffer, so overflow is called when its 16384 bytes are full.
  explicit WatchedOut(std::streambuf* to) : to_(to) { setp(buffer_, buffer_ + sizeof buffer_); }
  // Passes on what is still buffered when an exception that RunVekorv does not catch unwinds it;
  // the target stream itself is not flushed here.
  ~WatchedOut() override { Drain(); }
  // Bytes still waiting in the buffer count too, so the answer does not depend on a flush having
  // happened.
  bool wrote() const { return wrote_ || pptr() != pbase(); }

 protected:
  int_type overflow(int_type c) override {
    // The full buffer must be emptied first: that makes the room the character c is then stored
    // in.
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    // When c is end-of-file there is nothing to store, yet returning it unchanged would signal
    // failure; not_eof turns it into another value.
    return traits_type::not_eof(c);
  }
  // A result of -1 makes the ostream above set its bad bit, which is how a failed write reaches
  // the code that prints.
  int sync() override { return Drain() ? to_->pubsync() : -1; }

 private:
  bool Drain() {
    const std::streamsize n = pptr() - pbase();
    // Flushing an empty buffer leaves wrote_ false, so a command that printed nothing still counts
    // as silent after RunVekorv's flush.
    if (n == 0) return true;
    wrote_ = true;
    const bool ok = to_->sputn(pbase(), n) == n;
    // The buffer is emptied even after a short write, so bytes the target did take are not sent
    // twice; the remainder is dropped and the caller gets false.
    setp(buffer_, buffer_ + sizeof buffer_);
    return ok;
  }
  std::streambuf* to_;
  char buffer_[1 << 14];
  bool wrote_ = false;
};

// Runs the command the parser found.
int Dispatch(const Options& o, Io& io,
             const std::vector<std::pair<CLI::App*, int (*)(const Options&, Io&)>>& commands) {
  for (const auto& [sub, run] : commands)
    if (sub->parsed()) return run(o, io);
  // Reached when the parsed subcommand has no entry in the list: a new command needs both its
  // add_subcommand and its pair in RunVekorv.
  return kExitUsage;
}

// The failure of a run with --json as a document on standard output; the line goes to
// standard error as without --json.
void JsonFailure(std::ostream& out, const std::string& line, int code) {
  // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8, such as those of a
  // file name in the message; the default handler would throw while the failure is being reported.
  // The ordered type keeps "error" ahead of "code".
  out << nlohmann::ordered_json{{"error", line}, {"code", code}}.dump(
             2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
      << "\n";
}

}  // namespace

int RunVekorv(const std::vector<std::string>& args, Io& io) {
  CLI::App app{"vekorv: browse, inspect, read, export and plot the measurements of a folder"};
  app.name("vekorv");
  app.require_subcommand(1, 1);
  // Lets an option the subcommand does not know go up to the parser, so --json and --roots also
  // work after the command word. Subcommands inherit the setting when they are created, so it has
  // to come before them.
  app.fallthrough();
  app.set_version_flag("--version", std::string("vekorv ") + VEKORV_TOOL_VERSION);
  // The parser keeps references to these fields, so the object must outlive the parse. Several
  // subcommands bind the same field (targets, step, output), which works because exactly one of
  // them can be given.
  Options o;
  app.add_flag("--json", o.json, "print one JSON document instead of text");
  app.add_option("--roots", o.roots,
                 "the roots, in the plain form (PATH[<ALIAS>]|...) or the XML form "
                 "(<rootdir>PATH</rootdir>...); without it the arguments give the roots");

  CLI::App* tree = app.add_subcommand("tree", "the hierarchy below the roots, down to channels");
  tree->add_option("ROOT", o.targets, "root directories or files");
  tree->add_option("--depth", o.depth, "levels shown below the roots")->check(WholeFrom(0));

  CLI::App* info = app.add_subcommand("info", "every attribute of one instance");
  // The same field takes several words for tree or plot; expected(1) holds it to one here.
  info->add_option("TARGET", o.targets, "a path, FILE.dat:CHANNEL, FILE.dat: or a key")
      ->required()
      ->expected(1);
  info->add_flag("--all", o.all, "also attributes without a value, and whole lists");

  CLI::App* values = app.add_subcommand("values", "the values of a channel");
  values->add_option("TARGET", o.targets, "FILE.dat:CHANNEL (name or number) or a channel key")
      ->required()
      ->expected(1);
  values->add_option("--start", o.start, "first value, 1-based")->check(WholeFrom(1));
  values->add_option("--count", o.count,
                     "the number of values the range spans (default: to the end)")
      ->check(WholeFrom(0));
  values->add_option("--step", o.step, "every N-th value of the range, from its first")
      ->check(WholeFrom(1));

  CLI::App* exp = app.add_subcommand("export", ExportCommandHelp());
  exp->add_option("TARGET", o.targets, "the DAT file, or a folder (netCDF and MAT only)")
      ->required()
      ->expected(1);
  exp->add_option("-o,--output", o.output,
                  "the output file (.csv CSV, .nc/.h5 netCDF, .mat MAT, or \"-\": CSV on "
                  "standard output); written beside its name and renamed into place when "
                  "complete, so an existing file is replaced only on success; it may not be "
                  "one of the files read");
  exp->add_option("--format", o.format, ExportFormatsHelp())
      ->check(CLI::IsMember({"csv", "nc", "mat"}));
  exp->add_option("--compress", o.compress,
                  "netCDF and MAT: deflate level 0-9 (netCDF default 0; MAT default 6, 0 "
                  "uncompressed)")
      ->check(CLI::Range(0, 9));
  exp->add_flag("--sync", o.sync,
                "make the output durable on disk (fsync) before it takes the output's name");
  exp->add_flag("--mat73", o.mat73,
                "MAT: version 7.3 (HDF5) instead of version 5, which holds less than 2 GiB per "
                "measurement; 7.3 is written in ranges, where MAT 5 holds one measurement's "
                "values in memory (its struct is written in one piece)");
  exp->add_flag("--relative-time", o.relativeTime,
                "netCDF: a time coordinate in plain seconds (or its own unit), not as time "
                "since the header's date");
  exp->add_flag("--raw", o.raw,
                "netCDF: stored integer channels in their stored type, with scale_factor, "
                "add_offset and _FillValue");
  exp->add_option("--step", o.step, "CSV: every N-th row, from the first")->check(WholeFrom(1));
  // The comma splits one word into several entries: "Speed,3" selects the channel named Speed and
  // channel number 3.
  exp->add_option("--channels", o.channels, "the channels to write, by name or number")
      ->delimiter(',');
  // Holds the word until after the parse, when it is mapped to UndefinedAs; a word added to the
  // check below needs a branch there too.
  std::string undefined = "empty";
  exp->add_option("--undefined", undefined,
                  "CSV: how undefined values are written: empty (an empty field), nan, raw (the "
                  "driver's stand-in 1.1111111e+300) or novalue (the channel's own NoValue)")
      ->check(CLI::IsMember({"empty", "nan", "raw", "novalue"}));

  CLI::App* plot = app.add_subcommand("plot", "channels as an SVG line plot");
  plot->add_option("TARGET", o.targets, "FILE.dat:CHANNEL ...")->required();
  plot->add_option("-o,--output", o.output,
                   "the SVG file (\"-\": standard output), replaced only on success; it may "
                   "not be one of the files read")
      ->required();
  plot->add_flag("--sync", o.sync,
                 "make the SVG file durable on disk (fsync) before it takes the output's name");

  CLI::App* key = app.add_subcommand("key", "the persistent key of an instance");
  key->add_option("TARGET", o.targets, "a path, FILE.dat:CHANNEL or FILE.dat:")
      ->required()
      ->expected(1);

  CLI::App* resolve = app.add_subcommand("resolve", "the instance of a persistent key");
  resolve->add_option("KEY", o.targets, "a persistent key")->required()->expected(1);

  CLI::App* model = app.add_subcommand("model", "the model file's path, or its text");
  model->add_flag("--text", o.text, "print the model text");

  CLI::App* call = app.add_subcommand("call", "a named method of the driver");
  call->add_option("METHOD", o.method,
                   "FileNameGet, FilePathGet, NiceDescriptionGet, WldCrdGet, ReadCauseGet, "
                   "ChannelScalingGet, HeaderDateGet")
      ->required();
  call->add_option("ARGUMENT", o.argument,
                   "the argument text (XML), or a path or key whose key becomes <instkey>");

  CLI::App* serve = app.add_subcommand("serve", "a measurement viewer in the browser");
  serve->add_option("ROOT", o.targets, "root directories or files");
  serve->add_option("--port", o.port, "the port (default 8765; 0 any free one)")
      ->check(CLI::Range(0, 65535));
  serve->add_option("--host", o.host, "the address to listen on (default 127.0.0.1)");
  serve->add_flag("--no-token", o.noToken, "ask no token of the browser");
  // The bounds are written as int64_t so that the range is checked in 64 bits; the largest value
  // accepted is 1048576.
  serve->add_option("--cache-mb", o.cacheMb, "memory for the envelopes of long channels")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 20));
  serve->add_option("--index", o.serveIndex,
                    "an archive index (vekorv index) that the search asks instead of the headers");
  CLI::App* catalog = app.add_subcommand(
      "catalog", "one row per channel of every measurement below the roots, from the headers");
  catalog->add_option("ROOT", o.targets, "root directories or files");
  catalog->add_flag("--csv", o.csv, "print CSV (the columns of the Python catalogue)");

  CLI::App* index = app.add_subcommand(
      "index", "an archive index in SQLite: brought up to date for the roots, or queried");
  index->add_option("ROOT", o.targets, "root directories or files to index");
  index->add_option("--db", o.db, "the index file (made when missing)")->required();
  index->add_flag("--query", o.query, "print the rows the filters choose, from the index alone");
  // In QueryIndex the repeated values of one filter are alternatives, while different filters must
  // hold together: two channels and one unit find either channel, if it has that unit.
  index->add_option("--channel", o.search.channels, "query: a channel's name (repeatable)");
  index->add_option("--unit", o.search.units, "query: a channel's unit (repeatable)");
  index->add_option("--title", o.search.title, "query: a text the title contains");
  index->add_option("--file", o.search.file, "query: a text the path below the root contains");
  // The parser takes any text here; QueryIndex checks the date and throws a usage Failure if it is
  // none. It compares with >= for this bound and < for --to, so adjoining spans do not share a
  // measurement.
  index->add_option("--from", o.search.dateFrom, "query: dates from this one on (YYYY-MM-DD[ hh:mm])");
  index->add_option("--to", o.search.dateTo, "query: dates before this one");
  // QueryIndex reads a negative limit as no limit, so one typed by the user is refused here; 0 is
  // accepted and gives no rows.
  index->add_option("--limit", o.search.limit, "query: at most this many measurements")
      ->check(CLI::NonNegativeNumber);
  index->add_flag("--csv", o.csv, "query: print CSV (the columns of the catalogue)");

  try {
    // CLI11's parse of a vector takes the words from its back, so they are handed over last to
    // first: {"tree", "--depth", "2"} becomes {"2", "--depth", "tree"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // The commands as the parser holds them, so a new command is never called unknown.
    const std::string word = CommandWord(args);
    std::vector<std::string> commands;
    // The filter that accepts everything is needed: without one, get_subcommands returns just the
    // subcommands that were parsed.
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
      commands.push_back(sub->get_name());
    const bool known = std::find(commands.begin(), commands.end(), word) != commands.end();
    // Looked up in the raw words because a failed parse may have stopped before o.json was set.
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    // CLI11 also reports --help and --version as a ParseError, with exit code 0; those go on to
    // app.exit, which prints the text asked for.
    if (!word.empty() && !known && e.get_exit_code() != 0) {
      std::string line = "unknown command \"" + word + "\"; the commands are:";
      for (const std::string& c : commands) line += " " + c;
      line += " (vekorv --help tells more)";
      io.err << "vekorv: " << line << "\n";
      if (json) JsonFailure(io.out, line, kExitUsage);
      return kExitUsage;
    }
    int rc = app.exit(e, io.out, io.err);
    if (rc != 0 && json) JsonFailure(io.out, e.what(), kExitUsage);
    // CLI11 has a separate number for each kind of parse error; they are folded into the one code
    // for bad usage.
    return rc == 0 ? 0 : kExitUsage;
  }
  o.rootsGiven = app.count("--roots") > 0;
  // Counts the option of export alone: the --step of values fills the same o.step but leaves this
  // false.
  o.stepGiven = exp->count("--step") > 0;
  o.undefinedGiven = exp->count("--undefined") > 0;
  // Tells an argument given as an empty text from one left out.
  o.hasArgument = call->count("ARGUMENT") > 0;
  o.undefined = undefined == "nan"       ? UndefinedAs::kNan
                : undefined == "raw"     ? UndefinedAs::kRaw
                : undefined == "novalue" ? UndefinedAs::kNoValue
                                         : UndefinedAs::kEmpty;

  // From here on output must go through out, not io.out: text written directly would overtake what
  // is still buffered and would not be noticed by wrote().
  WatchedOut watched(io.out.rdbuf());
  std::ostream out(&watched);
  Io run{out, io.err, io.binFolder, io.errIsTerminal};
  int code = kExitUsage;
  std::string line;
  try {
    const int rc = Dispatch(o, run,
                            {{tree, TreeCommand},
                             {info, InfoCommand},
                             {values, ValuesCommand},
                             {exp, ExportCommand},
                             {plot, PlotCommand},
                             {key, KeyCommand},
                             {resolve, ResolveCommand},
                             {model, ModelCommand},
                             {call, CallCommand},
                             {serve, ServeCommand},
                             {catalog, CatalogCommand},
                             {index, IndexCommand}});
    // The flush also syncs the stream behind the buffer, which the destructor would not do. A
    // nonzero code returned by a command passes through as it is, with no line or JSON document
    // added here.
    out.flush();
    return rc;
  } catch (const Failure& f) {
    // A Failure brings its own line and exit code, so a command can still report bad usage after
    // the parse; other exceptions count as driver errors.
    line = f.line;
    code = f.exitCode;
  } catch (const std::exception& e) {
    line = e.what();
    code = kExitDriver;
  }
  // Sends the command's partial output ahead of the error line, which keeps their order when both
  // streams end in the same place.
  out.flush();
  io.err << "vekorv: " << line << "\n";
  // If the command had already printed something, a second document would break the JSON on
  // standard output, so the failure then shows only on standard error and in the exit code.
  if (o.json && !watched.wrote()) JsonFailure(out, line, code);
  out.flush();
  return code;
}

}  // namespace vekcli
