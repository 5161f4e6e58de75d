// picview: looks at, converts and checks Lotus PIC charts through the
// picfilter module. Each command is in a file of its own (host/*_command.cpp).
#include <csignal>
#include <cstdio>
#include <vector>

#include "host/cli/command.h"

#ifndef PICVIEW_VERSION
// Must be a string literal, because VersionLine joins it to its neighbour at compile time.
#define PICVIEW_VERSION "0"
#endif

namespace picview {
namespace {

// A module that does not load is told within the line, not as an error, so --version still ends
// with kExitOk.
std::string VersionLine(const Common& common) {
  std::string line = "picview " PICVIEW_VERSION;
  auto module = Module::Load(LocateModule(common.module), common.viaTable);
  if (!module) return line + " (module not loaded)";
  const ModuleStamp stamp = (*module)->Stamp();
  return line + " (module built " + stamp.date + " " + stamp.time + ")";
}

int Main(int argc, char** argv) {
  CLI::App app{"picview: look at, convert and check Lotus PIC charts", "picview"};
  // The help of the command the error is in: its options are there.
  app.failure_message([](const CLI::App* top, const CLI::Error& e) {
    // With no argument, get_subcommands gives those parsed so far. A bad option after render
    // therefore points to "picview render --help", one before any command to "picview --help".
    const std::vector<CLI::App*> chosen = top->get_subcommands();
    const std::string help =
        chosen.empty() ? "picview --help" : "picview " + chosen.back()->get_name() + " --help";
    return "picview: " + Escaped(e.what()) + " (see " + help + ")\n";
  });
  // No command at all must parse, or --version could not stand alone. The missing command is
  // caught at the end of Main instead.
  app.require_subcommand(0, 1);
  // Lets a shared option follow the command, as in "picview info --module x". Subcommands inherit
  // this when they are added, so it has to be set before the Add...Command calls.
  app.fallthrough();
  Common common;
  bool version = false;
  app.add_flag("--version", version, "Print picview's version and the module's build stamp");
  app.add_option("--module", common.module,
                 std::string("The picfilter module to load (default: $PICFILTER_MODULE, else "
                             "../lib/") +
                     ModuleFileName() + " beside picview)");
  app.add_flag("--via-table", common.viaTable,
               "Call the module through the routine table VwGetRtns gives");
  app.add_option("--input-limit", common.inputLimit,
                 "The most read of standard input, a pipe or a device, in bytes; K, M, G "
                 "multiply by 1024 (default " +
                     SizeText(kDefaultStreamLimit) + ", at most " + SizeText(kMostInputLimit) + ")")
      ->transform(SizeValidator(kMostInputLimit));
  app.footer(
      "Examples:\n"
      "  picview render chart.pic -o chart.svg\n"
      "  picview render -r charts/ -d out/ --format png -j 4\n"
      "  picview trace chart.pic --json\n"
      "  picview identify --csv *.pic\n"
      "  picview text chart.pic\n"
      "  picview info\n"
      "  picview thumbnail -s 128 chart.pic chart.png\n"
      "\nExit status: 0 all done, 1 an input failed or was refused, 2 usage error.");

  // Built before the parse, which has to know every subcommand and its options.
  const std::vector<Command> commands = {
      AddRenderCommand(app),    AddTraceCommand(app), AddIdentifyCommand(app), AddInfoCommand(app),
      AddThumbnailCommand(app), AddTextCommand(app),  AddValidateCommand(app),
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help as a ParseError, with code 0. Its other codes become the one usage
    // status the help promises.
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  // Looked at before the commands, so "picview --version info" prints the version and runs
  // nothing.
  if (version) {
    std::printf("%s\n", VersionLine(common).c_str());
    return kExitOk;
  }
  for (const Command& command : commands)
    if (command.app->parsed()) return command.run(common);
  std::fprintf(stderr, "picview: a command is required (see picview --help)\n");
  return kExitUsage;
}

}  // namespace
}  // namespace picview

int main(int argc, char** argv) {
  // Write errors come back as errors: a full disk or file size limit, a closed pipe.
  std::signal(SIGXFSZ, SIG_IGN);
  // An ignored signal stays ignored across a fork, so workers started later get write errors too.
  std::signal(SIGPIPE, SIG_IGN);
  picview::WatchStandardOutput();
  try {
    return picview::FinishStandardOutput(picview::Main(argc, argv));
  } catch (const std::exception& e) {
    picview::Note(e.what());
    return 1;
  }
}
