// picview identify: which files are Lotus PIC charts and what they hold, as
// text, JSON lines or CSV.
#include <iostream>
#include <nlohmann/json.hpp>

#include "host/batch/inputs.h"
#include "host/batch/record_fields.h"
#include "host/cli/command.h"
#include "host/model/provenance.h"
#include "host/model/text_codec.h"

namespace picview {
namespace {

struct IdentifyArgs {
  InputOptions inputs;
  bool json = false;
  bool csv = false;
  // Has an effect in JSON output only, which is why the option needs --json.
  bool withText = false;
  std::string encoding = kDefaultEncoding;
};

// Takes the inputs one by one through a single context. An input that cannot be read or identified
// is reported, counted and passed over, and makes the exit status 1 at the end. A file that is not
// a chart is an ordinary answer: it gets its reason in the output and does not count as failed.
int RunIdentify(const Common& common, const IdentifyArgs& args) {
  if (args.json && args.csv) return UsageError("--json and --csv exclude each other");
  // Opened only to check the name, so that an unknown encoding is a usage error before any input
  // is read. The strings are decoded by the library, which gets the name through the settings.
  auto codec = TextCodec::Open(args.encoding);
  if (!codec) return UsageError(codec.error());
  int status = kExitOk;
  std::optional<Reading> reading = StartReading(common, args.inputs, Through::Library, status);
  if (!reading) return status;
  const Context& context = reading->context;
  const Expansion& expansion = reading->expansion;
  int failed = reading->failed;
  // `settings` points into this object's strings, so it has to stay alive and unchanged through
  // the loop.
  RenderOptions options;
  options.encoding = args.encoding;
  const picview_settings settings = SettingsFor(options, nullptr);
  // The columns must match, in number and order, what the CSV branch below writes for each file.
  if (args.csv)
    std::cout << "file,format,puid,size,lines,polygons,texts,warning,warnings,file_hex\n";
  for (const Input& in : expansion.inputs) {
    const std::string name = DisplayName(in.path);
    // Opened directly and not through OpenInput, which would refuse a file that is not a chart
    // instead of letting it be described.
    auto source = Source::Open(in.path, common.inputLimit);
    if (!source) {
      Problem(name, source.error());
      ++failed;
      continue;
    }
    auto bytes = ReadWhole(**source);
    if (!bytes) {
      Problem(name, bytes.error());
      ++failed;
      continue;
    }
    std::vector<std::string> texts;  // decoded, with --with-text
    // Captures nothing, so that it converts to the plain function pointer the library takes; the
    // vector arrives through `closure`. Each string is copied by its given size.
    const picview_text_fn keep = [](void* closure, const picview_text_item* item) {
      static_cast<std::vector<std::string>*>(closure)->emplace_back(item->text, item->text_size);
      return 0;
    };
    // Counted as they pass; only the strings are kept, and only to be listed.
    picview_identity id;
    if (picview_identify_with(context.get(), bytes->data(), bytes->size(), &settings, &id,
                              args.withText ? keep : nullptr, &texts) != PICVIEW_OK) {
      Problem(name, picview_error_message(context.get()));
      ++failed;
      continue;
    }
    const bool pic = id.is_chart != 0;
    const std::string warning = id.warning;
    std::vector<picview_warning> outside;  // objects off the page, the first of them
    uint64_t untold = 0;                   // and how many more
    // Gathers the objects off the page for this input before the next one goes through the same
    // context. Other kinds of warning are passed over.
    for (size_t i = 0; i < picview_warning_count(context.get()); ++i) {
      picview_warning w;
      if (picview_get_warning(context.get(), i, &w) != PICVIEW_OK) continue;
      if (w.kind == PICVIEW_WARNING_OFF_PAGE) outside.push_back(w);
      // The objects off the page number outside.size() + untold: 3 listed with a count of 40 makes
      // 43, the figure CSV and text output give.
      if (w.kind == PICVIEW_WARNING_MORE_OFF_PAGE) untold = w.count;
    }
    const uint64_t size = id.size;
    if (args.json) {
      nlohmann::ordered_json j;
      PutName(j, "file", name);
      j["size"] = size;
      if (pic) {
        j["format"] = kInputFormatName;
        j["puid"] = kInputFormatPuid;
        j["header"] = id.full_header ? "full" : "first 12 bytes";
        j["objects"] = {{"lines", id.lines}, {"polygons", id.polygons}, {"texts", id.texts}};
        if (!warning.empty()) j["warning"] = warning;
        j["warnings"] = nlohmann::ordered_json::array();
        for (const picview_warning& off : outside) {
          nlohmann::ordered_json w;
          w["kind"] = off.object_kind;
          w["object"] = off.object;
          if (std::string_view(off.object_kind) == "string") w["text"] = off.text;
          w["message"] = off.message;
          j["warnings"].push_back(std::move(w));
        }
        // The array above lists only the objects told one by one; a reader of the JSON adds this
        // to its length for the total.
        if (untold > 0) j["more_warnings"] = untold;
        if (args.withText) j["texts"] = texts;
      } else {
        // Written as null rather than left out, so both keys are in the object of every identified
        // file, chart or not.
        j["format"] = nullptr;
        j["puid"] = nullptr;
        j["reason"] = id.reason;
      }
      // An indent of -1 keeps each object on one line. With `replace`, bytes that are not valid
      // UTF-8 become U+FFFD; the default handler would throw and end the run.
      std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else if (args.csv) {
      std::cout << CsvField(name) << ',' << (pic ? kInputFormatName : "") << ','
                << (pic ? kInputFormatPuid : "") << ',' << size << ',';
      // For a file that is not a chart, two commas stand for three empty fields, which keeps the
      // later columns in place.
      if (pic)
        std::cout << id.lines << ',' << id.polygons << ',' << id.texts;
      else
        std::cout << ",,";
      std::cout << ',' << CsvField(warning) << ',';
      if (pic) std::cout << outside.size() + untold;
      std::cout << ',' << CsvNameHex(name) << '\n';
    } else if (pic) {
      std::cout << Escaped(name) << ": " << kInputFormatName << " (" << kInputFormatPuid << "), "
                << size << " bytes, " << id.lines << " lines, " << id.polygons << " polygons, "
                << id.texts << " texts";
      if (!id.full_header) std::cout << " (header matches in its first 12 bytes)";
      if (!warning.empty()) std::cout << "; " << warning;
      if (const uint64_t off = outside.size() + untold; off > 0)
        std::cout << "; " << off << (off == 1 ? " object lies" : " objects lie")
                  << " wholly outside the page";
      std::cout << '\n';
    } else {
      std::cout << Escaped(name) << ": " << id.reason << ", " << size << " bytes\n";
    }
  }
  std::cout.flush();
  return failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace

Command AddIdentifyCommand(CLI::App& app) {
  // Shared because the options bound below refer to its fields after this function has returned;
  // the copy held by the returned `run` keeps it alive until the command has finished.
  auto args = std::make_shared<IdentifyArgs>();
  CLI::App* id =
      app.add_subcommand("identify", "Tell which files are Lotus PIC and what they hold");
  id->add_option("inputs", args->inputs.args, "Files, directories with -r, or - for stdin");
  CLI::Option* json = id->add_flag("--json", args->json, "One JSON object per file");
  id->add_flag("--csv", args->csv, "CSV with a header line");
  AddInputOptions(*id, args->inputs);
  id->add_flag("--with-text", args->withText, "With --json: the chart's strings too, in order")
      ->needs(json);
  // capture_default_str takes the value the field holds at this moment, the default encoding, to
  // show in the help.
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
