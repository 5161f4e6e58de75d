// picview identify: which files are Lotus PIC charts and what they hold, as
// text, JSON lines or CSV.
#include <iostream>
#include <nlohmann/json.hpp>

#include "host/batch/inputs.h"
#include "host/batch/record_fields.h"
#include "host/cli/command.h"
#include "host/drive/driver.h"
#include "host/model/extent.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/text_codec.h"

namespace picview {
namespace {

struct IdentifyArgs {
  InputOptions inputs;
  bool json = false;
  bool csv = false;
  bool withText = false;
  std::string encoding = kDefaultEncoding;
};

int RunIdentify(const Common& common, const IdentifyArgs& args) {
  if (args.json && args.csv) return UsageError("--json and --csv exclude each other");
  auto codec = TextCodec::Open(args.encoding);
  if (!codec) return UsageError(codec.error());
  int status = kExitOk;
  std::optional<Reading> reading = StartReading(common, args.inputs, status);
  if (!reading) return status;
  const Expansion& expansion = reading->expansion;
  const Module& module = *reading->module;
  int failed = reading->failed;
  if (args.csv)
    std::cout << "file,format,puid,size,lines,polygons,texts,warning,warnings,file_hex\n";
  for (const Input& in : expansion.inputs) {
    const std::string name = DisplayName(in.path);
    auto source = Source::Open(in.path, common.inputLimit);
    if (!source) {
      Problem(name, source.error());
      ++failed;
      continue;
    }
    const Recognised kind = Recognise(**source);
    const bool pic = kind == Recognised::LotusPic || kind == Recognised::LotusPicLike;
    ObjectCounts counts;
    std::string warning;
    std::vector<std::string> texts;  // decoded, with --with-text
    std::vector<OffPage> outside;    // objects off the page, the first of them
    size_t untold = 0;               // and how many more
    if (pic) {
      // Counted as they pass; only the strings are kept, and only to be listed.
      TextSink kept([&](const TextOp&, std::string_view text) {
        if (args.withText) texts.emplace_back(text);
      });
      OffPageWatch watch([&](const OffPage& off) { outside.push_back(off); }, &kept);
      PictureBuilder builder(watch, **codec);
      auto driven = Drive(module, **source, builder);
      untold = watch.untold();
      if (!driven) {
        Problem(name, driven.error());
        ++failed;
        continue;
      }
      counts = builder.picture().counts;
      warning = EndWarning(*driven);
    }
    if (!(*source)->error().empty()) {
      Problem(name, (*source)->error());
      ++failed;
      continue;
    }
    const uint64_t size = (*source)->size();
    if (args.json) {
      nlohmann::ordered_json j;
      PutName(j, "file", name);
      j["size"] = size;
      if (pic) {
        j["format"] = kInputFormatName;
        j["puid"] = kInputFormatPuid;
        j["header"] = kind == Recognised::LotusPic ? "full" : "first 12 bytes";
        j["objects"] = {
            {"lines", counts.lines}, {"polygons", counts.polygons}, {"texts", counts.texts}};
        if (!warning.empty()) j["warning"] = warning;
        j["warnings"] = nlohmann::ordered_json::array();
        for (const OffPage& off : outside) {
          nlohmann::ordered_json w;
          w["kind"] = KindName(off.kind);
          w["object"] = off.object;
          if (off.kind == OffPage::Kind::String) w["text"] = off.text;
          w["message"] = OffPageMessage(off);
          j["warnings"].push_back(std::move(w));
        }
        if (untold > 0) j["more_warnings"] = untold;
        if (args.withText) j["texts"] = texts;
      } else {
        j["format"] = nullptr;
        j["puid"] = nullptr;
        j["reason"] = RefusalReason(kind);
      }
      std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else if (args.csv) {
      std::cout << CsvField(name) << ',' << (pic ? kInputFormatName : "") << ','
                << (pic ? kInputFormatPuid : "") << ',' << size << ',';
      if (pic)
        std::cout << counts.lines << ',' << counts.polygons << ',' << counts.texts;
      else
        std::cout << ",,";
      std::cout << ',' << CsvField(warning) << ',';
      if (pic) std::cout << outside.size() + untold;
      std::cout << ',' << CsvNameHex(name) << '\n';
    } else if (pic) {
      std::cout << Escaped(name) << ": " << kInputFormatName << " (" << kInputFormatPuid << "), "
                << size << " bytes, " << counts.lines << " lines, " << counts.polygons
                << " polygons, " << counts.texts << " texts";
      if (kind == Recognised::LotusPicLike) std::cout << " (header matches in its first 12 bytes)";
      if (!warning.empty()) std::cout << "; " << warning;
      if (const size_t off = outside.size() + untold; off > 0)
        std::cout << "; " << off << (off == 1 ? " object lies" : " objects lie")
                  << " wholly outside the page";
      std::cout << '\n';
    } else {
      std::cout << Escaped(name) << ": " << RefusalReason(kind) << ", " << size << " bytes\n";
    }
  }
  std::cout.flush();
  return failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace

Command AddIdentifyCommand(CLI::App& app) {
  auto args = std::make_shared<IdentifyArgs>();
  CLI::App* id =
      app.add_subcommand("identify", "Tell which files are Lotus PIC and what they hold");
  id->add_option("inputs", args->inputs.args, "Files, directories with -r, or - for stdin");
  CLI::Option* json = id->add_flag("--json", args->json, "One JSON object per file");
  id->add_flag("--csv", args->csv, "CSV with a header line");
  AddInputOptions(*id, args->inputs);
  id->add_flag("--with-text", args->withText, "With --json: the chart's strings too, in order")
      ->needs(json);
  id->add_option("-e,--encoding", args->encoding,
                 "Character set of the strings, for --with-text and for measuring them (iconv "
                 "name)")
      ->capture_default_str();
  id->footer(
      "Examples:\n"
      "  picview identify chart.pic\n"
      "  picview identify -r archive/ --csv > inventory.csv");
  return {id, [args](const Common& common) { return RunIdentify(common, *args); }};
}

}  // namespace picview
