// picview text: a chart's strings in drawing order, for full-text indexing:
// one a line, or JSON lines with where and how each is drawn.
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "host/batch/inputs.h"
#include "host/batch/record_fields.h"
#include "host/cli/command.h"
#include "host/drive/driver.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"
#include "host/model/text_codec.h"
#include "host/model/text_style.h"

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
  std::optional<Reading> reading = StartReading(common, args.inputs, status);
  if (!reading) return status;
  const Expansion& expansion = reading->expansion;
  const Module& module = *reading->module;
  int failed = reading->failed;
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
    // Each string printed as the module sends it; the picture is not held.
    int index = 0;
    TextSink print([&](const TextOp& text, std::string_view utf8) {
      if (!args.json) {
        if (named) std::cout << Escaped(name) << ':';
        std::cout << Printable(utf8) << '\n';
        return;
      }
      const TextAlignment align = DecodeAlignment(text.alignment);
      nlohmann::ordered_json j;
      PutName(j, "file", name);
      j["index"] = index++;
      j["text"] = utf8;
      j["x"] = Number(text.anchor.x);
      j["y"] = Number(text.anchor.y);
      j["angle"] = Number(TextRotationDegrees(text.escapement));
      j["alignment"] = {{"horizontal", AnchorName(align.anchor)},
                        {"vertical", BaselineName(align.baseline)},
                        {"value", text.alignment}};
      j["size"] = Number(TextCellUnits(text));
      j["color"] = ColorHex(text.color);
      std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    });
    PictureBuilder builder(print, **codec);
    auto driven = Drive(module, *opened->source, builder);
    if (!driven) {
      Problem(name, driven.error());
      ++failed;
      continue;
    }
    if (const std::string w = EndWarning(*driven); !w.empty()) Problem(name, "warning: " + w);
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
