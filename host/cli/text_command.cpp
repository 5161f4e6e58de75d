// picview text: a chart's strings in drawing order, for full-text indexing:
// one a line, or JSON lines with where and how each is drawn.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "host/batch/inputs.h"
#include "host/batch/record_fields.h"
#include "host/cli/command.h"
#include "host/model/text_codec.h"

namespace picview {
namespace {

struct TextArgs {
  InputOptions inputs;
  bool json = false;
  std::string encoding = kDefaultEncoding;
  bool force = false;
};

// Whole numbers as integers: the file's units are, and most angles.
nlohmann::ordered_json Number(double v) {
  if (v == std::floor(v) && std::abs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

int RunText(const Common& common, const TextArgs& args) {
  auto codec = TextCodec::Open(args.encoding);
  if (!codec) return UsageError(codec.error());
  int status = kExitOk;
  std::optional<Reading> reading = StartReading(common, args.inputs, Through::Library, status);
  if (!reading) return status;
  const Context& context = reading->context;
  const Expansion& expansion = reading->expansion;
  int failed = reading->failed;
  RenderOptions options;
  options.encoding = args.encoding;
  picview_settings settings = SettingsFor(options, nullptr);
  // Several files: each line says whose string it is, as grep does.
  const bool named = expansion.inputs.size() + expansion.problems.size() > 1;
  for (const Input& in : expansion.inputs) {
    const std::string name = DisplayName(in.path);
    Outcome outcome = Outcome::Failed;
    auto opened = OpenInput(in.path, args.force, outcome, common.inputLimit);
    if (!opened) {
      Problem(name, opened.error());
      ++failed;
      continue;
    }
    auto bytes = ReadWhole(*opened->source);
    if (!bytes) {
      Problem(name, bytes.error());
      ++failed;
      continue;
    }
    // Each string printed as the module sends it; the picture is not held.
    auto print = [&](const picview_text_item& item) {
      const std::string_view utf8(item.text, item.text_size);
      if (!args.json) {
        if (named) std::cout << Escaped(name) << ':';
        std::cout << Printable(utf8) << '\n';
        return;
      }
      nlohmann::ordered_json j;
      PutName(j, "file", name);
      j["index"] = item.index;
      j["text"] = utf8;
      j["x"] = Number(item.x);
      j["y"] = Number(item.y);
      j["angle"] = Number(item.angle);
      j["alignment"] = {
          {"horizontal", item.horizontal}, {"vertical", item.vertical}, {"value", item.alignment}};
      j["size"] = Number(item.size);
      char color[8];
      std::snprintf(color, sizeof color, "#%06X", static_cast<unsigned>(item.color & 0xFFFFFF));
      j["color"] = color;
      std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    };
    using Print = decltype(print);
    const picview_status walked = picview_text(
        context.get(), bytes->data(), bytes->size(), &settings,
        [](void* closure, const picview_text_item* item) {
          (*static_cast<Print*>(closure))(*item);
          return 0;
        },
        &print);
    if (walked != PICVIEW_OK) {
      Problem(name, picview_error_message(context.get()));
      ++failed;
      continue;
    }
    for (size_t i = 0; i < picview_warning_count(context.get()); ++i)
      if (picview_warning w; picview_get_warning(context.get(), i, &w) == PICVIEW_OK)
        Problem(name, std::string(kWarningLead) + w.message);
  }
  std::cout.flush();
  return failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace

Command AddTextCommand(CLI::App& app) {
  auto args = std::make_shared<TextArgs>();
  CLI::App* t = app.add_subcommand("text", "List a chart's strings in drawing order, for indexing");
  t->add_option("inputs", args->inputs.args,
                "Lotus PIC files, directories with -r, or - for stdin");
  AddInputOptions(*t, args->inputs);
  t->add_flag("--json", args->json,
              "One JSON object per string: its place, angle, alignment, size and colour");
  t->add_option("-e,--encoding", args->encoding, "Character set of the text (iconv name)")
      ->capture_default_str();
  t->add_flag("--force", args->force, "Read inputs that do not look like Lotus PIC files");
  t->footer(
      "Examples:\n"
      "  picview text chart.pic\n"
      "  picview text -r archive/ --json > strings.jsonl\n"
      "\nOne string a line, empty ones too; with several files each line begins FILE:.\n"
      "--json: x and y in picture units (y up), angle in degrees clockwise on the page,\n"
      "size the character cell's height in picture units, colour #RRGGBB.");
  return {t, [args](const Common& common) { return RunText(common, *args); }};
}

}  // namespace picview
