// picview validate: whether each file is a well-formed and valid chart, each
// finding at its byte offset, and what the file holds, as text or JSON lines.
#include <glib.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "host/batch/inputs.h"
#include "host/batch/record_fields.h"
#include "host/cli/command.h"
#include "host/drive/driver.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/record_walk.h"
#include "host/model/text_codec.h"
#include "host/model/text_style.h"

namespace picview {
namespace {

struct ValidateArgs {
  InputOptions inputs;
  std::string encoding = kDefaultEncoding;
  bool json = false;
  bool xml = false;
};

// The namespace of the XML report; share/picfilter/validation.xsd is its schema.
constexpr const char* kReportNamespace = "https://picfilter.invalid/ns/validation/1.0/";

// What is known of one file besides its findings.
struct Properties {
  uint64_t size = 0;
  std::string md5;
  std::string sha256;
  ObjectCounts objects;    // as the module sent them
  std::set<double> cells;  // the character cells' heights strings were drawn in
};

std::string Status(const RecordWalk& walk) {
  return std::string(walk.wellFormed ? "well-formed" : "not well-formed") + ", " +
         (walk.valid ? "valid" : "not valid");
}

void PrintText(const std::string& name, const RecordWalk& walk, const Properties& p) {
  std::cout << name << ": " << Status(walk) << "\n";
  for (const Finding& f : walk.findings)
    std::cout << "  " << f.offset << ": " << SeverityName(f.severity) << " " << f.code << ": "
              << f.message << "\n";
  std::cout << "  size " << p.size << " bytes, MD5 " << p.md5 << ", SHA-256 " << p.sha256 << "\n";
  if (!walk.wellFormed && walk.opcodes.empty()) return;
  std::cout << "  objects: " << p.objects.lines << " lines, " << p.objects.polygons << " polygons, "
            << p.objects.texts << " texts\n  records:";
  for (const auto& [op, count] : walk.opcodes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", op);
    std::cout << " " << hex << " x" << count;
  }
  std::cout << "\n";
  if (walk.extent)
    std::cout << "  extent: x " << walk.extent->minX << " to " << walk.extent->maxX << ", y "
              << walk.extent->minY << " to " << walk.extent->maxY << "\n";
  if (!p.cells.empty()) {
    std::cout << "  character cells:";
    for (double h : p.cells) std::cout << " " << h;
    std::cout << " units high\n";
  }
}

void PrintJson(const std::string& name, const RecordWalk& walk, const Properties& p) {
  nlohmann::ordered_json j;
  PutName(j, "file", name);
  j["format"] = kInputFormatName;
  j["puid"] = kInputFormatPuid;
  j["wellFormed"] = walk.wellFormed;
  j["valid"] = walk.valid;
  j["messages"] = nlohmann::json::array();
  for (const Finding& f : walk.findings)
    j["messages"].push_back({{"offset", f.offset},
                             {"severity", SeverityName(f.severity)},
                             {"code", f.code},
                             {"message", f.message}});
  nlohmann::ordered_json props;
  props["size"] = p.size;
  props["md5"] = p.md5;
  props["sha256"] = p.sha256;
  props["objects"] = {
      {"lines", p.objects.lines}, {"polygons", p.objects.polygons}, {"texts", p.objects.texts}};
  nlohmann::ordered_json records = nlohmann::json::object();
  for (const auto& [op, count] : walk.opcodes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", op);
    records[hex] = count;
  }
  props["records"] = records;
  if (walk.extent)
    props["extent"] = {{"minX", walk.extent->minX},
                       {"minY", walk.extent->minY},
                       {"maxX", walk.extent->maxX},
                       {"maxY", walk.extent->maxY}};
  props["cellHeights"] = p.cells;
  j["properties"] = props;
  std::cout << j.dump() << "\n";
}

const char* Bool(bool b) {
  return b ? "true" : "false";
}

void PrintXml(const std::string& name, const RecordWalk& walk, const Properties& p) {
  std::cout << " <file name=\"" << XmlEscaped(name) << "\" format=\"" << kInputFormatName
            << "\" puid=\"" << kInputFormatPuid << "\" wellFormed=\"" << Bool(walk.wellFormed)
            << "\" valid=\"" << Bool(walk.valid) << "\">\n";
  for (const Finding& f : walk.findings)
    std::cout << "  <message offset=\"" << f.offset << "\" severity=\"" << SeverityName(f.severity)
              << "\" code=\"" << f.code << "\">" << XmlEscaped(f.message) << "</message>\n";
  std::cout << "  <properties size=\"" << p.size << "\" md5=\"" << p.md5 << "\" sha256=\""
            << p.sha256 << "\">\n   <objects lines=\"" << p.objects.lines << "\" polygons=\""
            << p.objects.polygons << "\" texts=\"" << p.objects.texts << "\"/>\n";
  for (const auto& [op, count] : walk.opcodes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", op);
    std::cout << "   <record opcode=\"" << hex << "\" count=\"" << count << "\"/>\n";
  }
  if (walk.extent)
    std::cout << "   <extent minX=\"" << walk.extent->minX << "\" minY=\"" << walk.extent->minY
              << "\" maxX=\"" << walk.extent->maxX << "\" maxY=\"" << walk.extent->maxY << "\"/>\n";
  // Numbers spelled as the JSON report spells them.
  for (double h : p.cells)
    std::cout << "   <cell height=\"" << nlohmann::json(h).dump() << "\"/>\n";
  std::cout << "  </properties>\n </file>\n";
}

int RunValidate(const Common& common, const ValidateArgs& args) {
  if (args.json && args.xml) return UsageError("--json and --xml exclude each other");
  auto codec = TextCodec::Open(args.encoding);
  if (!codec) return UsageError(codec.error());
  int status = kExitOk;
  std::optional<Reading> reading = StartReading(common, args.inputs, Through::Module, status);
  if (!reading) return status;
  int failed = reading->failed;
  bool allValid = true;
  if (args.xml)
    std::cout << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<validation xmlns=\""
              << kReportNamespace << "\" version=\"" << kConverterVersion << "\">\n";
  for (const Input& in : reading->expansion.inputs) {
    const std::string name = DisplayName(in.path);
    auto source = Source::Open(in.path, common.inputLimit);
    if (!source) {
      Problem(name, source.error());
      ++failed;
      continue;
    }
    Properties p;
    p.size = (*source)->size();
    std::vector<uint8_t> bytes(p.size);
    if ((*source)->ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) {
      Problem(name, (*source)->error().empty() ? "the file shrank while it was read"
                                               : (*source)->error());
      ++failed;
      continue;
    }
    auto digest = (*source)->Sha256Hex();
    if (!digest) {
      Problem(name, digest.error());
      ++failed;
      continue;
    }
    p.sha256 = *digest;
    // Archives' inventories still list MD5 beside SHA-256: GLib's, which
    // picview has through pango.
    gchar* md5 = g_compute_checksum_for_data(G_CHECKSUM_MD5, bytes.data(), bytes.size());
    p.md5 = md5;
    g_free(md5);
    // The module's reading: what is drawn, and what of it reaches outside
    // the frame.
    std::vector<OutsideObject> outside;
    const Recognised kind = Recognise(**source);
    if (kind == Recognised::LotusPic || kind == Recognised::LotusPicLike) {
      TextSink cells(
          [&](const TextOp& text, std::string_view) { p.cells.insert(TextCellUnits(text)); });
      OutsideGatherer gatherer(&cells);
      PictureBuilder builder(gatherer, **codec);
      auto driven = Drive(*reading->module, **source, builder);
      if (!driven) {
        Problem(name, driven.error());
        ++failed;
        continue;
      }
      p.objects = builder.picture().counts;
      outside = gatherer.TakeOutside();
    }
    const RecordWalk walk = WalkRecords(bytes, outside);
    allValid = allValid && walk.valid;
    if (args.json)
      PrintJson(name, walk, p);
    else if (args.xml)
      PrintXml(name, walk, p);
    else
      PrintText(name, walk, p);
  }
  if (args.xml) std::cout << "</validation>\n";
  return FinishStandardOutput(failed > 0 || !allValid ? kExitFailed : kExitOk);
}

}  // namespace

Command AddValidateCommand(CLI::App& app) {
  auto args = std::make_shared<ValidateArgs>();
  CLI::App* v = app.add_subcommand(
      "validate",
      "Tell whether files are well-formed and valid charts, each finding at its offset");
  v->add_option("inputs", args->inputs.args,
                "Lotus PIC files, directories with -r, or - for stdin");
  AddInputOptions(*v, args->inputs);
  v->add_option("-e,--encoding", args->encoding,
                "Character set of the strings, for measuring them (iconv name)")
      ->capture_default_str();
  v->add_flag("--json", args->json, "One JSON object a line for each file");
  v->add_flag("--xml", args->xml,
              "One XML document for all files (schema: share/picfilter/validation.xsd)");
  v->footer(
      "Examples:\n"
      "  picview validate chart.pic\n"
      "  picview validate -r archive/ --json > findings.jsonl\n"
      "\nExit status: 0 when every file is valid, 1 when any is not (or cannot be read), 2 on a "
      "usage error.");
  return {v, [args](const Common& common) { return RunValidate(common, *args); }};
}

}  // namespace picview
