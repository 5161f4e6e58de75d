// picview trace: every output call the module makes, as text or JSON lines.
#include <iostream>

#include "host/cli/command.h"
#include "host/model/text_codec.h"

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
  picview_context* context = one->context.get();
  const std::string name = DisplayName(args.input);
  RenderOptions options;
  options.encoding = args.encoding;
  const picview_settings settings = SettingsFor(options, nullptr);
  // Standard output keeps its own write error, told when picview ends.
  const auto put = [](void*, const void* data, size_t size) {
    std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return 0;
  };
  const picview_status traced = picview_trace(
      context, one->bytes.data(), one->bytes.size(), &settings,
      args.json ? PICVIEW_TRACE_JSON : PICVIEW_TRACE_TEXT, args.stopEvery, put, nullptr);
  std::cout.flush();
  if (traced != PICVIEW_OK) {
    Problem(name, picview_error_message(context));
    return kExitFailed;
  }
  for (size_t i = 0; i < picview_warning_count(context); ++i)
    if (picview_warning w; picview_get_warning(context, i, &w) == PICVIEW_OK)
      Problem(name, std::string(kWarningLead) + w.message);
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
