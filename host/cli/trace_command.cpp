// picview trace: every output call the module makes, as text or JSON lines.
#include <iostream>

#include "host/cli/command.h"
#include "host/drive/driver.h"
#include "host/model/text_codec.h"
#include "host/render/trace.h"

namespace picview {
namespace {

struct TraceArgs {
  std::string input;
  bool json = false;
  int stopEvery = 0;
  std::string encoding = kDefaultEncoding;
  bool force = false;
};

int RunTrace(const Common& common, const TraceArgs& args) {
  auto codec = TextCodec::Open(args.encoding);
  if (!codec) return UsageError(codec.error());
  std::optional<OneInput> one = StartOne(common, args.input, args.force);
  if (!one) return kExitFailed;
  const std::string name = DisplayName(args.input);
  TraceSink sink(std::cout, args.json, **codec);
  DriveOptions drive;
  drive.stopEvery = args.stopEvery;
  auto driven = Drive(*one->module, *one->opened.source, sink, drive);
  std::cout.flush();
  if (!driven) {
    Problem(name, driven.error());
    return kExitFailed;
  }
  if (const std::string w = EndWarning(*driven); !w.empty()) Problem(name, "warning: " + w);
  return kExitOk;
}

}  // namespace

Command AddTraceCommand(CLI::App& app) {
  auto args = std::make_shared<TraceArgs>();
  CLI::App* t = app.add_subcommand("trace", "List every output call the module makes");
  t->add_option("input", args->input, "A Lotus PIC file, or - for stdin")->required();
  t->add_flag("--json", args->json, "One JSON object per line");
  t->add_option("--stop-every", args->stopEvery,
                "Stop after every N objects and read on, as a viewer that pages would")
      ->check(CLI::Range(1, 1 << 30));
  t->add_option("-e,--encoding", args->encoding, "Character set of the text in --json")
      ->capture_default_str();
  t->add_flag("--force", args->force, "Read an input that does not look like a Lotus PIC file");
  t->footer(
      "Examples:\n"
      "  picview trace chart.pic\n"
      "  picview trace chart.pic --json --stop-every 1");
  return {t, [args](const Common& common) { return RunTrace(common, *args); }};
}

}  // namespace picview
