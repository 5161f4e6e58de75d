// picview: looks at, converts and checks Lotus PIC charts through the
// picfilter module.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host/batch.h"
#include "host/driver.h"
#include "host/module.h"
#include "host/output_file.h"
#include "host/picture.h"
#include "host/renderer.h"
#include "host/source.h"
#include "host/text_codec.h"
#include "host/trace.h"
#include "host/worker_pool.h"

#ifndef PICVIEW_VERSION
#define PICVIEW_VERSION "0"
#endif

namespace picview {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kPuid = "x-fmt/82";

// One line per problem on stderr, kept clear of the progress bar.
class Reporter {
 public:
  explicit Reporter(bool progress, size_t total) : progress_(progress), total_(total) {}

  void Problem(const std::string& file, const std::string& reason) {
    ClearBar();
    std::fprintf(stderr, "picview: %s: %s\n", file.c_str(), reason.c_str());
    DrawBar();
  }
  void Done() {
    ++done_;
    DrawBar();
  }
  void Finish() { ClearBar(); }

 private:
  void ClearBar() {
    if (progress_ && drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  void DrawBar() {
    if (!progress_) return;
    constexpr int kWidth = 30;
    const int filled = total_ ? static_cast<int>(done_ * kWidth / total_) : kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu", bar.c_str(), done_, total_);
    std::fflush(stderr);
    drawn_ = true;
  }

  bool progress_;
  size_t total_;
  size_t done_ = 0;
  bool drawn_ = false;
};

void Problem(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "picview: %s: %s\n", file.c_str(), reason.c_str());
}

std::string DisplayName(const std::string& path) {
  return path == "-" ? "(stdin)" : path;
}

struct Common {
  std::string module;
  bool viaTable = false;
};

Expected<std::shared_ptr<const Module>> LoadModule(const Common& common) {
  return Module::Load(LocateModule(common.module), common.viaTable);
}

enum class Outcome { Converted, Refused, Failed };

// Opens and recognises an input; refusals and failures are reported here.
struct Opened {
  std::unique_ptr<Source> source;
  Recognised kind = Recognised::Other;
};

Expected<Opened> OpenInput(const std::string& path, bool force, Outcome& outcome) {
  auto source = Source::Open(path);
  if (!source) {
    outcome = Outcome::Failed;
    return Failure{source.error()};
  }
  Opened o{std::move(*source), Recognised::Other};
  o.kind = Recognise(*o.source);
  if (!o.source->error().empty()) {
    outcome = Outcome::Failed;
    return Failure{o.source->error()};
  }
  if ((o.kind == Recognised::Empty || o.kind == Recognised::Other) && !force) {
    outcome = Outcome::Refused;
    std::string reason = RefusalReason(o.kind);
    if (o.kind == Recognised::Other) reason += " (--force reads it anyway)";
    return Failure{reason};
  }
  return o;
}

// ---- render ----

struct RenderArgs {
  std::vector<std::string> inputs;
  std::string output;
  std::string dir;
  std::string format;
  int width = 0;
  int height = 0;
  double dpi = 96;
  std::string background = "white";
  std::string encoding = kDefaultEncoding;
  bool recursive = false;
  int jobs = 0;
  bool force = false;
  bool verbose = false;
};

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st {};
  if (path == "-" || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Where an output goes, to tell whether two are one: its directory as the
// file system resolves it, and its name (a rename replaces a link of that
// name, not what it points to). Each directory is resolved once, however many
// outputs it holds.
class OutputKeys {
 public:
  std::string Of(const std::string& output) {
    if (output == "-") return output;
    const std::filesystem::path path(output);
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    auto [it, fresh] = dirs_.try_emplace(dir.string());
    if (fresh) {
      std::error_code ec;
      const std::filesystem::path real = std::filesystem::weakly_canonical(dir, ec);
      it->second = ec ? dir.string() : real.string();
    }
    return (std::filesystem::path(it->second) / path.filename()).string();
  }

 private:
  std::map<std::string, std::string> dirs_;  // as given -> resolved
};

struct Job {
  Input input;
  std::string output;
  std::string clash;  // set when the output is taken
};

// Renders one job; what it has to say about the input goes to `lines`.
Outcome RenderOne(const Module& module, const Job& job, const RenderOptions& options,
                  const RenderArgs& args, const std::set<FileId>& inputIds,
                  std::vector<std::string>& lines) {
  if (!job.clash.empty()) {
    lines.push_back(job.clash);
    return Outcome::Failed;
  }
  Outcome outcome = Outcome::Failed;
  auto opened = OpenInput(job.input.path, args.force, outcome);
  if (!opened) {
    lines.push_back(opened.error());
    return outcome;
  }
  if (auto id = IdOf(job.output); id && inputIds.count(*id)) {
    lines.push_back("will not write " + job.output + ": it is an input");
    return Outcome::Failed;
  }
  PictureBuilder builder;
  auto driven = Drive(module, *opened->source, builder);
  if (!driven) {
    lines.push_back(driven.error());
    return Outcome::Failed;
  }
  if (const std::string w = EndWarning(*driven); !w.empty())
    lines.push_back("warning: " + w + "; rendered up to there");
  auto rendered = Render(builder.picture(), options);
  if (!rendered) {
    lines.push_back(rendered.error());
    return Outcome::Failed;
  }
  if (auto written = WriteWhole(job.output, rendered->bytes); !written) {
    lines.push_back(written.error());
    return Outcome::Failed;
  }
  if (args.verbose)
    lines.push_back("wrote " + (job.output == "-" ? std::string("(stdout)") : job.output));
  return Outcome::Converted;
}

std::optional<int64_t> SourceDateEpoch() {
  const char* v = std::getenv("SOURCE_DATE_EPOCH");
  if (v == nullptr || *v == '\0') return std::nullopt;
  char* end = nullptr;
  const long long t = std::strtoll(v, &end, 10);
  if (*end != '\0' || t < 0) return std::nullopt;
  return t;
}

int RunRender(const Common& common, const RenderArgs& args) {
  auto usage = [](const std::string& why) {
    std::fprintf(stderr, "picview: %s\n", why.c_str());
    return kExitUsage;
  };
  if (!args.output.empty() && !args.dir.empty()) return usage("-o and -d exclude each other");

  RenderOptions options;
  if (!args.format.empty()) {
    options.format = *FormatFromName(args.format);
  } else if (!args.output.empty() && args.output != "-") {
    auto f = FormatFromPath(args.output);
    if (!f) return usage("cannot tell the format of " + args.output + "; give --format");
    options.format = *f;
  }
  auto bg = ParseBackground(args.background);
  if (!bg) return usage(bg.error());
  options.background = *bg;
  if (auto codec = TextCodec::Open(args.encoding); !codec) return usage(codec.error());
  options.encoding = args.encoding;
  options.size = SizeRequest{args.width, args.height, args.dpi};
  options.creationTime = SourceDateEpoch();

  Expansion expansion = ExpandInputs(args.inputs, args.recursive);
  const size_t total = expansion.inputs.size() + expansion.problems.size();
  if (!args.output.empty() && total != 1) return usage("-o takes one input; use -d for several");
  if (std::count_if(expansion.inputs.begin(), expansion.inputs.end(),
                    [](const Input& i) { return i.path == "-"; }) > 1)
    return usage("standard input can be read only once");

  auto module = LoadModule(common);
  if (!module) {
    std::fprintf(stderr, "picview: %s\n", module.error().c_str());
    return kExitFailed;
  }

  if (!args.dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(args.dir, ec);
    if (ec) {
      Problem(args.dir, "cannot make the output directory: " + ec.message());
      return kExitFailed;
    }
  }

  std::vector<Job> jobs;
  std::set<FileId> inputIds;
  std::map<std::string, std::string> taken;  // output -> the input that has it
  OutputKeys keys;
  for (const Input& in : expansion.inputs) {
    Job job{in, args.output.empty() ? OutputPath(in, args.dir, options.format) : args.output, ""};
    if (auto id = IdOf(in.path)) inputIds.insert(*id);
    if (auto [it, fresh] = taken.emplace(keys.Of(job.output), in.path); !fresh)
      job.clash = "output " + job.output + " is already the output of " + it->second;
    jobs.push_back(std::move(job));
  }
  // Parent directories of outputs below -d.
  std::set<std::filesystem::path> made;
  for (const Job& job : jobs) {
    std::error_code ec;
    const auto parent = std::filesystem::path(job.output).parent_path();
    if (!args.dir.empty() && !parent.empty() && made.insert(parent).second)
      std::filesystem::create_directories(parent, ec);
  }

  const bool progress = total > 1 && ::isatty(STDERR_FILENO);
  Reporter report(progress, total);
  int counts[3] = {0, 0, 0};
  for (const auto& [path, why] : expansion.problems) {
    report.Problem(path, why);
    report.Done();
    ++counts[static_cast<int>(Outcome::Failed)];
  }

  // Nothing here touches pango before the workers are forked: it runs
  // fontconfig on threads of its own, which a fork would cut off mid-way.
  ReadUmask();
  const JobFn render = [&](size_t i) {
    JobReport r;
    r.outcome = static_cast<int>(RenderOne(**module, jobs[i], options, args, inputIds, r.lines));
    return r;
  };
  const JobDoneFn done = [&](size_t i, Expected<JobReport> r) {
    const std::string name = DisplayName(jobs[i].input.path);
    if (!r) {
      report.Problem(name, "rendering stopped: " + r.error());
      ++counts[static_cast<int>(Outcome::Failed)];
    } else {
      for (const std::string& line : r->lines) report.Problem(name, line);
      ++counts[std::clamp(r->outcome, 0, static_cast<int>(Outcome::Failed))];
    }
    report.Done();
  };
  RunInWorkers(jobs.size(), args.jobs, render, done);
  report.Finish();

  const int converted = counts[0], refused = counts[1], failed = counts[2];
  if (total > 1)
    std::fprintf(stderr, "picview: %d converted, %d refused, %d failed\n", converted, refused,
                 failed);
  return refused + failed > 0 ? kExitFailed : kExitOk;
}

// ---- trace ----

struct TraceArgs {
  std::string input;
  bool json = false;
  int stopEvery = 0;
  std::string encoding = kDefaultEncoding;
  bool force = false;
};

int RunTrace(const Common& common, const TraceArgs& args) {
  auto codec = TextCodec::Open(args.encoding);
  if (!codec) {
    std::fprintf(stderr, "picview: %s\n", codec.error().c_str());
    return kExitUsage;
  }
  auto module = LoadModule(common);
  if (!module) {
    std::fprintf(stderr, "picview: %s\n", module.error().c_str());
    return kExitFailed;
  }
  const std::string name = DisplayName(args.input);
  Outcome outcome = Outcome::Failed;
  auto opened = OpenInput(args.input, args.force, outcome);
  if (!opened) {
    Problem(name, opened.error());
    return kExitFailed;
  }
  TraceSink sink(std::cout, args.json, **codec);
  DriveOptions drive;
  drive.stopEvery = args.stopEvery;
  auto driven = Drive(**module, *opened->source, sink, drive);
  std::cout.flush();
  if (!driven) {
    Problem(name, driven.error());
    return kExitFailed;
  }
  if (const std::string w = EndWarning(*driven); !w.empty()) Problem(name, "warning: " + w);
  return kExitOk;
}

// ---- identify ----

struct IdentifyArgs {
  std::vector<std::string> inputs;
  bool json = false;
  bool csv = false;
  bool recursive = false;
};

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

int RunIdentify(const Common& common, const IdentifyArgs& args) {
  if (args.json && args.csv) {
    std::fprintf(stderr, "picview: --json and --csv exclude each other\n");
    return kExitUsage;
  }
  auto module = LoadModule(common);
  if (!module) {
    std::fprintf(stderr, "picview: %s\n", module.error().c_str());
    return kExitFailed;
  }
  Expansion expansion = ExpandInputs(args.inputs, args.recursive);
  int failed = 0;
  for (const auto& [path, why] : expansion.problems) {
    Problem(path, why);
    ++failed;
  }
  if (args.csv) std::cout << "file,format,puid,size,lines,polygons,texts,warning\n";
  for (const Input& in : expansion.inputs) {
    const std::string name = DisplayName(in.path);
    auto source = Source::Open(in.path);
    if (!source) {
      Problem(name, source.error());
      ++failed;
      continue;
    }
    const Recognised kind = Recognise(**source);
    const bool pic = kind == Recognised::LotusPic || kind == Recognised::LotusPicLike;
    ObjectCounts counts;
    std::string warning;
    if (pic) {
      PictureBuilder builder;
      auto driven = Drive(**module, **source, builder);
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
      j["file"] = name;
      j["size"] = size;
      if (pic) {
        j["format"] = "Lotus PIC";
        j["puid"] = kPuid;
        j["header"] = kind == Recognised::LotusPic ? "full" : "first 12 bytes";
        j["objects"] = {
            {"lines", counts.lines}, {"polygons", counts.polygons}, {"texts", counts.texts}};
        if (!warning.empty()) j["warning"] = warning;
      } else {
        j["format"] = nullptr;
        j["puid"] = nullptr;
        j["reason"] = RefusalReason(kind);
      }
      std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else if (args.csv) {
      std::cout << CsvField(name) << ',' << (pic ? "Lotus PIC" : "") << ',' << (pic ? kPuid : "")
                << ',' << size << ',';
      if (pic)
        std::cout << counts.lines << ',' << counts.polygons << ',' << counts.texts;
      else
        std::cout << ",,";
      std::cout << ',' << CsvField(warning) << '\n';
    } else if (pic) {
      std::cout << name << ": Lotus PIC (" << kPuid << "), " << size << " bytes, " << counts.lines
                << " lines, " << counts.polygons << " polygons, " << counts.texts << " texts";
      if (kind == Recognised::LotusPicLike) std::cout << " (header matches in its first 12 bytes)";
      if (!warning.empty()) std::cout << "; " << warning;
      std::cout << '\n';
    } else {
      std::cout << name << ": " << RefusalReason(kind) << ", " << size << " bytes\n";
    }
  }
  std::cout.flush();
  return failed > 0 ? kExitFailed : kExitOk;
}

// ---- info ----

int RunInfo(const Common& common) {
  auto module = LoadModule(common);
  if (!module) {
    std::fprintf(stderr, "picview: %s\n", module.error().c_str());
    return kExitFailed;
  }
  const EntryPoints& api = (*module)->api();
  std::printf("module: %s%s\n", (*module)->path().c_str(),
              (*module)->viaTable() ? " (entry points from its routine table)" : "");
  struct Query {
    uint32_t id;
    const char* what;
    int width;  // bytes of a single value; 0 for a text
  };
  const Query queries[] = {
      {1, "saved data size", 2}, {2, "routine table offset", 2},
      {3, "value 3", 2},         {4, "value 4", 2},
      {5, "value 5", 2},         {6, "formats", 2},
      {7, "format ids", 2},      {8, "build date", 0},
      {9, "build time", 0},      {10, "value 10", 2},
      {11, "value 11", 2},       {12, "value 12", 4},
      {13, "value 13", 4},
  };
  uint16_t formats = 0;
  int problems = 0;
  for (const Query& q : queries) {
    alignas(8) uint8_t area[64] = {};
    const int16_t known = api.getInfo(area, q.id);
    std::printf("info %2u %-22s ", q.id, (std::string(q.what) + ":").c_str());
    if (known != 1) {
      std::printf("not answered\n");
      ++problems;
      continue;
    }
    if (q.width == 0) {
      std::printf("%.*s\n", static_cast<int>(strnlen(reinterpret_cast<char*>(area), 12)),
                  reinterpret_cast<char*>(area));
    } else if (q.id == 7) {
      for (uint16_t i = 0; i < formats && i < 32; ++i) {
        uint16_t v;
        std::memcpy(&v, area + 2 * i, 2);
        std::printf("%s%u", i ? " " : "", v);
      }
      std::printf("\n");
    } else if (q.width == 2) {
      uint16_t v;
      std::memcpy(&v, area, 2);
      if (q.id == 6) formats = v;
      std::printf("%u\n", v);
    } else {
      uint32_t v;
      std::memcpy(&v, area, 4);
      std::printf("0x%08X\n", v);
    }
  }
  uint8_t unknown[64] = {};
  const bool quiet = api.getInfo(unknown, 14) == 0 && api.getInfo(unknown, 0) == 0;
  std::printf("unknown ids 0 and 14:        %s\n", quiet ? "refused" : "answered (unexpected)");
  if (!quiet) ++problems;
  const std::vector<std::string> table = (*module)->CheckRoutineTable();
  if (table.empty()) {
    std::printf("routine table:               ok (versions 18, 19, 21, 22, 65535)\n");
  } else {
    std::printf("routine table:               %zu problems\n", table.size());
    for (const std::string& p : table) std::printf("  %s\n", p.c_str());
  }
  return problems + static_cast<int>(table.size()) > 0 ? kExitFailed : kExitOk;
}

std::string VersionLine(const Common& common) {
  std::string line = "picview " PICVIEW_VERSION;
  auto module = LoadModule(common);
  if (!module) return line + " (module not loaded)";
  const ModuleStamp stamp = (*module)->Stamp();
  return line + " (module built " + stamp.date + " " + stamp.time + ")";
}

int Main(int argc, char** argv) {
  CLI::App app{"picview: look at, convert and check Lotus PIC charts", "picview"};
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("picview: ") + e.what() + " (see picview --help)\n";
  });
  app.require_subcommand(0, 1);
  app.fallthrough();
  Common common;
  bool version = false;
  app.add_flag("--version", version, "Print picview's version and the module's build stamp");
  app.add_option("--module", common.module,
                 "The picfilter module to load (default: $PICFILTER_MODULE, else "
                 "../lib/libpicfilter.so beside picview)");
  app.add_flag("--via-table", common.viaTable,
               "Call the module through the routine table VwGetRtns gives");
  app.footer(
      "Examples:\n"
      "  picview render chart.pic -o chart.svg\n"
      "  picview render -r charts/ -d out/ --format png -j 4\n"
      "  picview trace chart.pic --json\n"
      "  picview identify --csv *.pic\n"
      "  picview info\n"
      "\nExit status: 0 all done, 1 an input failed or was refused, 2 usage error.");

  RenderArgs render;
  render.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  CLI::App* r = app.add_subcommand("render", "Render pictures to SVG, PNG or PDF");
  r->add_option("inputs", render.inputs, "Lotus PIC files, directories with -r, or - for stdin")
      ->required();
  r->add_option("-o,--output", render.output, "Output file for a single input (- for stdout)");
  r->add_option("-d,--dir", render.dir, "Output directory, one file per input");
  r->add_option("-f,--format", render.format,
                "svg, png or pdf (default: the output's extension, else png)")
      ->check(CLI::IsMember({"svg", "png", "pdf"}, CLI::ignore_case));
  r->add_option("-w,--width", render.width, "Width in pixels; the height follows")
      ->check(CLI::Range(1, kMaxPixels));
  r->add_option("--height", render.height, "Height in pixels; the width follows")
      ->check(CLI::Range(1, kMaxPixels));
  r->add_option("--dpi", render.dpi,
                "Pixels per inch of the picture's 5.33 x 3.85 in frame (default 96)")
      ->check(CLI::Range(1.0, 9600.0));
  r->add_option("-b,--background", render.background, "white, transparent or #RRGGBB")
      ->capture_default_str();
  r->add_option("-e,--encoding", render.encoding, "Character set of the text (iconv name)")
      ->capture_default_str();
  r->add_flag("-r,--recursive", render.recursive, "Read every *.pic file below a directory");
  r->add_option("-j,--jobs", render.jobs, "Pictures rendered at once (default: the cores)")
      ->check(CLI::Range(1, 1024));
  r->add_flag("--force", render.force, "Read inputs that do not look like Lotus PIC files");
  r->add_flag("-v,--verbose", render.verbose, "Name every file written");
  r->footer(
      "Examples:\n"
      "  picview render chart.pic                   writes chart.png beside it\n"
      "  picview render chart.pic -o chart.svg -w 800\n"
      "  picview render - -f pdf -o - < chart.pic > chart.pdf\n"
      "  picview render -r old/ -d png/ -j 8\n"
      "\nThe default size is the picture's frame at 96 DPI (512 x 370 pixels); --width or\n"
      "--height sets one side and keeps the proportions, both fit the picture inside.");

  TraceArgs trace;
  CLI::App* t = app.add_subcommand("trace", "List every output call the module makes");
  t->add_option("input", trace.input, "A Lotus PIC file, or - for stdin")->required();
  t->add_flag("--json", trace.json, "One JSON object per line");
  t->add_option("--stop-every", trace.stopEvery,
                "Stop after every N objects and read on, as a viewer that pages would")
      ->check(CLI::Range(1, 1 << 30));
  t->add_option("-e,--encoding", trace.encoding, "Character set of the text in --json")
      ->capture_default_str();
  t->add_flag("--force", trace.force, "Read an input that does not look like a Lotus PIC file");
  t->footer(
      "Examples:\n"
      "  picview trace chart.pic\n"
      "  picview trace chart.pic --json --stop-every 1");

  IdentifyArgs identify;
  CLI::App* id =
      app.add_subcommand("identify", "Tell which files are Lotus PIC and what they hold");
  id->add_option("inputs", identify.inputs, "Files, directories with -r, or - for stdin")
      ->required();
  id->add_flag("--json", identify.json, "One JSON object per file");
  id->add_flag("--csv", identify.csv, "CSV with a header line");
  id->add_flag("-r,--recursive", identify.recursive, "Read every *.pic file below a directory");
  id->footer(
      "Examples:\n"
      "  picview identify chart.pic\n"
      "  picview identify -r archive/ --csv > inventory.csv");

  CLI::App* info =
      app.add_subcommand("info", "Show the module's answers to its information queries");
  info->footer("Example:\n  picview info --module build/native/lib/libpicfilter.so");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (version) {
    std::printf("%s\n", VersionLine(common).c_str());
    return kExitOk;
  }
  if (r->parsed()) return RunRender(common, render);
  if (t->parsed()) return RunTrace(common, trace);
  if (id->parsed()) return RunIdentify(common, identify);
  if (info->parsed()) return RunInfo(common);
  std::fprintf(stderr, "picview: a command is required (see picview --help)\n");
  return kExitUsage;
}

}  // namespace
}  // namespace picview

int main(int argc, char** argv) {
  // Write errors come back as errors: a full disk or file size limit, a closed pipe.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return picview::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picview: %s\n", e.what());
    return 1;
  }
}
