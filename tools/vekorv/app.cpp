#include "tools/vekorv/app.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "tools/vekorv/commands.h"
#include "tools/vekorv/session.h"

namespace vekcli {

int RunVekorv(const std::vector<std::string>& args, Io& io) {
  CLI::App app{"vekorv: browse, inspect, read, export and plot the measurements of a folder"};
  app.name("vekorv");
  app.require_subcommand(1, 1);
  app.fallthrough();
  Options o;
  app.add_flag("--json", o.json, "print one JSON document instead of text");
  app.add_option("--roots", o.roots,
                 "the roots, in the plain form (PATH[<ALIAS>]|...) or the XML form "
                 "(<rootdir>PATH</rootdir>...); without it the arguments give the roots");

  CLI::App* tree = app.add_subcommand("tree", "the hierarchy below the roots, down to channels");
  tree->add_option("ROOT", o.targets, "root directories or files");
  tree->add_option("--depth", o.depth, "levels shown below the roots")
      ->check(CLI::NonNegativeNumber);

  CLI::App* info = app.add_subcommand("info", "every attribute of one instance");
  info->add_option("TARGET", o.targets, "a path, FILE.dat:CHANNEL, FILE.dat: or a key")
      ->required()
      ->expected(1);
  info->add_flag("--all", o.all, "also attributes without a value, and whole lists");

  CLI::App* values = app.add_subcommand("values", "the values of a channel");
  values->add_option("TARGET", o.targets, "FILE.dat:CHANNEL (name or number) or a channel key")
      ->required()
      ->expected(1);
  values->add_option("--start", o.start, "first value, 1-based")->check(CLI::PositiveNumber);
  values->add_option("--count", o.count, "number of values (default: to the end)")
      ->check(CLI::NonNegativeNumber);

  CLI::App* exp = app.add_subcommand("export", ExportCommandHelp());
  exp->add_option("TARGET", o.targets, "the DAT file, or a folder (netCDF and MAT only)")
      ->required()
      ->expected(1);
  exp->add_option("-o,--output", o.output,
                  "the output file (CSV default: standard output; .nc/.h5 netCDF, .mat MAT)");
  exp->add_option("--format", o.format, ExportFormatsHelp())
      ->check(CLI::IsMember({"csv", "nc", "mat"}));
  exp->add_option("--compress", o.compress,
                  "deflate level 0-9 (netCDF default 0; MAT 5 is compressed unless 0)")
      ->check(CLI::Range(0, 9));
  exp->add_flag("--mat73", o.mat73, "MAT version 7.3 (HDF5) instead of version 5");
  exp->add_flag("--raw", o.raw,
                "netCDF: stored integer channels in their stored type, with scale_factor, "
                "add_offset and _FillValue");
  exp->add_option("--channels", o.channels, "the channels to write, by name or number")
      ->delimiter(',');
  std::string undefined = "empty";
  exp->add_option("--undefined", undefined, "how undefined values are written")
      ->check(CLI::IsMember({"empty", "nan", "raw"}));

  CLI::App* plot = app.add_subcommand("plot", "channels as an SVG line plot");
  plot->add_option("TARGET", o.targets, "FILE.dat:CHANNEL ...")->required();
  plot->add_option("-o,--output", o.output, "the SVG file")->required();

  CLI::App* key = app.add_subcommand("key", "the persistent key of an instance");
  key->add_option("TARGET", o.targets, "a path, FILE.dat:CHANNEL or FILE.dat:")
      ->required()
      ->expected(1);

  CLI::App* resolve = app.add_subcommand("resolve", "the instance of a persistent key");
  resolve->add_option("KEY", o.targets, "a persistent key")->required()->expected(1);

  CLI::App* model = app.add_subcommand("model", "the model file's path, or its text");
  model->add_flag("--text", o.text, "print the model text");

  CLI::App* call = app.add_subcommand("call", "a named method of the driver");
  call->add_option("METHOD", o.method, "FileNameGet, FilePathGet, NiceDescriptionGet, WldCrdGet")
      ->required();
  call->add_option("ARGUMENT", o.argument,
                   "the argument text (XML), or a path or key whose key becomes <instkey>");

  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e, io.out, io.err);
    return rc == 0 ? 0 : kExitUsage;
  }
  o.rootsGiven = app.count("--roots") > 0;
  o.hasArgument = call->count("ARGUMENT") > 0;
  o.undefined = undefined == "nan"   ? UndefinedAs::kNan
                : undefined == "raw" ? UndefinedAs::kRaw
                                     : UndefinedAs::kEmpty;

  try {
    if (tree->parsed()) return TreeCommand(o, io);
    if (info->parsed()) return InfoCommand(o, io);
    if (values->parsed()) return ValuesCommand(o, io);
    if (exp->parsed()) return ExportCommand(o, io);
    if (plot->parsed()) return PlotCommand(o, io);
    if (key->parsed()) return KeyCommand(o, io);
    if (resolve->parsed()) return ResolveCommand(o, io);
    if (model->parsed()) return ModelCommand(o, io);
    if (call->parsed()) return CallCommand(o, io);
  } catch (const Failure& f) {
    io.out.flush();
    io.err << "vekorv: " << f.line << "\n";
    return f.exitCode;
  } catch (const std::exception& e) {
    io.err << "vekorv: " << e.what() << "\n";
    return kExitDriver;
  }
  return kExitUsage;
}

}  // namespace vekcli
