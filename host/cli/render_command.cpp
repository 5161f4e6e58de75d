// picview render: pictures to SVG, PNG or PDF, one file or a whole batch in
// worker processes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "host/batch/batch_ledger.h"
#include "host/batch/inputs.h"
#include "host/batch/memory_budget.h"
#include "host/batch/output_file.h"
#include "host/batch/output_record.h"
#include "host/batch/report.h"
#include "host/batch/worker_pool.h"
#include "host/cli/batch_progress.h"
#include "host/cli/command.h"
#include "host/cli/render_job.h"
#include "host/model/ascii.h"
#include "host/model/geometry.h"
#include "host/model/provenance.h"
#include "host/model/text_codec.h"
#include "host/render/pdf_writer.h"

namespace picview {
namespace {

// An input of a batch that takes longer is ended: the largest real chart
// renders in milliseconds.
constexpr double kBatchTimeoutSeconds = 60;
// The most --memory-limit takes.
constexpr uint64_t kMostMemoryLimit = uint64_t{1} << 50;
// -j above this many workers per core is reduced.
constexpr int kJobsPerCore = 4;

// PNG and PDF bytes on a terminal are noise, and can leave it in odd modes.
bool BinaryFormat(Format format) {
  // A format added later counts as binary unless it is excepted here.
  return format != Format::Svg;
}

// The path is looked at with stat first, so a FIFO or a regular file is never opened here. For a
// character device, O_NOCTTY keeps it from becoming the controlling terminal and O_NONBLOCK keeps
// the open from waiting.
bool IsTerminal(const std::string& output) {
  if (output == "-") return ::isatty(STDOUT_FILENO) == 1;
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const int fd = ::open(output.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const bool terminal = fd >= 0 && ::isatty(fd) == 1;
  if (fd >= 0) ::close(fd);
  return terminal;
}

// In every folder outputs go to, what runs and workers that were killed left.
void RemoveTemporariesOfTheDead(const std::set<std::string>& folders) {
  for (const std::string& folder : folders)
    for (const auto& [file, why] : RemoveStaleTemporaries(folder)) Problem(file, why);
}

// A rerun that cannot skip anything, said once for each file system.
void TellWhereNoRecordIsKept(const std::set<std::string>& folders) {
  // Holds device numbers: once one folder of a file system is named, others on the same device are
  // passed over without asking KeepsRecords again. A folder that cannot be looked at is left out.
  std::set<dev_t> told;
  for (const std::string& folder : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || told.count(st.st_dev) || KeepsRecords(folder)) continue;
    told.insert(st.st_dev);
    Problem(folder,
            "its file system keeps no extended attributes, where picview records what an output "
            "was made from: --skip-existing makes every output there again");
  }
}

// The time a PDF records, from SOURCE_DATE_EPOCH as reproducible builds set
// it: seconds since 1970 in decimal digits. A value that is not one is an
// error, not ignored.
Expected<std::optional<int64_t>> SourceDateEpoch() {
  // An empty value counts as unset. The result then holds no time, which differs from a Failure.
  const char* v = std::getenv("SOURCE_DATE_EPOCH");
  if (v == nullptr || *v == '\0') return std::optional<int64_t>();
  const std::string_view text(v);
  int64_t t = 0;
  // from_chars takes a leading minus, so that is tested apart; it stops at the first other
  // character, so "12x" is caught by end; a number too large for 64 bits comes back in ec. The
  // front can be read because an empty text has already returned.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), t);
  if (text.front() == '-' || ec != std::errc() || end != text.data() + text.size() ||
      t > kLastPdfDate)
    return Failure{"SOURCE_DATE_EPOCH=" + std::string(text) +
                   " is not a time a PDF can record: seconds since 1970 up to " +
                   std::to_string(kLastPdfDate) + " (the end of the year 9999)"};
  return std::optional<int64_t>(t);
}

std::string Mebibytes(uint64_t bytes) {
  // Rounds up: 1 byte gives 1 MiB and 1048577 bytes give 2 MiB, so a need is never shown as 0.
  return std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

// Workers that each hold the largest page stay within the memory budget:
// fewer of them, with a note, or none when one page is too large.
Expected<void> FitWorkersInMemory(const RenderArgs& args, const PageGeometry& page, Format format,
                                  size_t count, int& workers) {
  // A limit on the command line replaces the default, and the messages below say which of the two
  // applied.
  const uint64_t budget = args.memoryLimit.value_or(DefaultMemoryBudget());
  const std::string limit =
      "the memory limit of " + Mebibytes(budget) +
      (args.memoryLimit ? " (--memory-limit)" : ", half the machine's (--memory-limit)");
  // What counts is the workers that can be busy at once: with 8 workers and 3 inputs, running is
  // 3, and only three pages have to fit. Both numbers are taken as at least 1, so an empty batch
  // is still checked for one page.
  const uint64_t perPage = PagePeakBytes(page, format);
  const int running =
      static_cast<int>(std::min<size_t>(std::max(workers, 1), std::max<size_t>(count, 1)));
  auto fit = WorkersWithin(running, perPage, budget);
  const std::string size =
      "a page of " + std::to_string(page.width) + " x " + std::to_string(page.height) + " pixels";
  if (!fit) return Failure{size + " takes about " + Mebibytes(perPage) + ", more than " + limit};
  // workers is only ever lowered. When the running ones fit, the caller's number stays as it is,
  // even above the number of inputs.
  if (*fit < running) {
    Note(std::to_string(running) + " workers with " + size + " each would take about " +
         Mebibytes(perPage * uint64_t(running)) + ", more than " + limit + "; using " +
         std::to_string(*fit));
    workers = *fit;
  }
  return {};
}

// Settles the options, plans one job for each output, and only then makes folders and the report,
// runs the workers and sums up. Keep new checks of the arguments above the first
// create_directories, so that a usage error leaves nothing behind on disk.
int RunRender(const Common& common, const RenderArgs& args) {
  if (!args.output.empty() && !args.dir.empty()) return UsageError("-o and -d exclude each other");

  RenderOptions options;
  if (!args.format.empty()) {
    // Taken without a test because the parser's IsMember check has limited the names. It leaves
    // the case as typed, so FormatFromName has to know each listed name in any case.
    options.format = *FormatFromName(args.format);
  } else if (!args.output.empty() && args.output != "-") {
    // A name with no extension (a FIFO, /dev/stdout) gets the default.
    auto f = FormatOfName(args.output);
    // Two levels: a failure is a usage error, while a success that holds no format keeps the
    // default.
    if (!f)
      return UsageError(f.error() + " (" + args.output + "); --format svg, png or pdf writes one");
    options.format = f->value_or(options.format);
  }
  auto bg = ParseBackground(args.background);
  if (!bg) return UsageError(bg.error());
  options.background = *bg;
  // Opened only to test the name, then dropped; the options carry the name itself.
  if (auto codec = TextCodec::Open(args.encoding); !codec) return UsageError(codec.error());
  options.encoding = args.encoding;
  options.size = SizeRequest{args.width, args.height, args.dpi};
  if (options.format == Format::Pdf) {
    // Read for PDF only, so a bad SOURCE_DATE_EPOCH does not stop an SVG or PNG run.
    auto epoch = SourceDateEpoch();
    if (!epoch) return UsageError(epoch.error());
    options.creationTime = *epoch;
  }
  options.textAsPaths = args.textAs == "paths";
  // Tests whether the option was given, not its value: "--text-as text" with PNG is refused
  // although it names the default.
  if (args.textAsGiven && options.format != Format::Svg)
    return UsageError("--text-as applies to SVG only");
  if (args.pdfaGiven && options.format != Format::Pdf)
    return UsageError("--pdfa applies to PDF only");
  options.pdfa = args.pdfa == PdfAName(PdfA::A1b) ? PdfA::A1b : PdfA::None;
  // PDF/A-1 has no transparency: its page is paper.
  if (options.format == Format::Pdf && options.pdfa != PdfA::None &&
      options.background.kind == Background::Transparent) {
    // Only this run's options change. The warning goes straight to standard error, so -q does not
    // hide it and the summary does not count it.
    options.pdfa = PdfA::None;
    std::fprintf(stderr,
                 "picview: warning: PDF/A-1b has no transparent background; writing a plain "
                 "PDF (--pdfa none says so and stops this warning)\n");
  }

  if (args.quiet && args.verbose) return UsageError("-q and -v exclude each other");
  int status = kExitOk;
  // With no expansion, status already holds the exit code to return.
  const std::optional<Expansion> gathered = GatherInputs(args.inputs, status);
  if (!gathered) return status;
  const Expansion& expansion = *gathered;
  std::vector<Job> jobs;
  std::set<FileId> inputIds;
  // Keyed by OutputKeys::Of, not by the path as written, so two spellings of one output meet in
  // the same entry.
  std::map<std::string, std::pair<std::string, std::optional<FileId>>> taken;  // output -> input
  OutputKeys keys;
  for (const Input& in : expansion.inputs) {
    // With -o every input gets the same output. A second, different input then clashes and still
    // counts towards total, which the check for -o below relies on.
    Job job{in, args.output.empty() ? OutputPath(in, args.dir, options.format) : args.output, ""};
    const std::optional<FileId> id = IdOf(in.path);
    // Noted before a repeated or unplaced input is set aside, since RenderOne needs the id of
    // every input file to refuse writing over one.
    if (id) inputIds.insert(*id);
    // An input with no place below -d stays as a job with a clash, so it is reported and counted
    // as failed. It takes no output name from others.
    if (!args.dir.empty() && !in.unplaced.empty()) {
      job.clash = in.unplaced;
      jobs.push_back(std::move(job));
      continue;
    }
    // The first input keeps the name. If two inputs both lead to out/x.png, the first is converted
    // and the second becomes a job that RenderOne fails with this text.
    if (auto [it, fresh] = taken.try_emplace(keys.Of(job.output), in.path, id); !fresh) {
      // Needs an id: standard input has none, so a second "-" stays in the list and is refused by
      // the checks below.
      if (id && it->second.second == id) continue;  // the same input again: converted once
      job.clash = "output " + job.output + " is already the output of " + it->second.first;
    }
    jobs.push_back(std::move(job));
  }
  // Counts inputs that could not be reached as well, so -o with one good and one missing input is
  // refused, and the progress total covers them.
  const size_t total = jobs.size() + expansion.problems.size();
  if (!args.output.empty() && total != 1)
    return UsageError("-o takes one input; use -d for several");
  if (std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.input.path == "-"; }) > 1)
    return UsageError("standard input can be read only once");
  if (args.report == "-" &&
      std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.output == "-"; }))
    return UsageError("--report - and the output would both go to standard output");
  // Asked before ReportFile::Create, while a file already at that name is still untouched.
  if (!args.report.empty() && args.report != "-")
    if (const std::string refusal =
            ReportRefusal(args.report, jobs, inputIds, args.inputs.filesFrom, keys);
        !refusal.empty()) {
      std::fprintf(stderr, "picview: %s\n", refusal.c_str());
      return kExitFailed;
    }
  if (BinaryFormat(options.format) && args.output != "-" && jobs.size() == 1 &&
      IsTerminal(jobs[0].output))
    return UsageError(std::string("will not write ") + AsciiUpper(Extension(options.format)) +
                      " bytes to a terminal; -o - writes them anyway");

  // A batch runs unattended: an input that takes longer than a chart ever
  // could is ended, so the batch always ends. A single file waits unless told.
  PoolLimits limits;
  // One input gives 0, two or more give 60. An explicit "--timeout 0" is a value too, so it lifts
  // the limit in a batch.
  const double timeout = args.timeout.value_or(total > 1 ? kBatchTimeoutSeconds : 0);
  // A floating-point option can also hold inf or nan; isfinite refuses both.
  if (!std::isfinite(timeout) || timeout < 0)
    return UsageError("--timeout must be a number of seconds, 0 for none");
  // The cap of 1e9 seconds keeps the product at 1e12, well inside what llround can return. A
  // timeout of 0.0004 rounds to 0 milliseconds, which would read as no limit, so the next test
  // refuses it.
  limits.timeout = std::chrono::milliseconds(std::llround(std::min(timeout, 1e9) * 1000));
  if (timeout > 0 && limits.timeout.count() == 0)
    return UsageError(
        "--timeout is counted in whole milliseconds: give 0.001 or more, or 0 for none");
  limits.timeoutName = args.timeout ? "--timeout" : "the batch default; --timeout changes it";
  // Far more workers than cores only crowd each other and the machine.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // hardware_concurrency may return 0 when the number is unknown, which counts as one core. On 4
  // cores, -j 100 becomes 16.
  int workers = args.jobs;
  if (workers > kJobsPerCore * cores) {
    workers = kJobsPerCore * cores;
    std::fprintf(stderr, "picview: -j %d is more than %d per core; using %d\n", args.jobs,
                 kJobsPerCore, workers);
  }

  // Opened once, before the workers start; the render function below hands this same context to
  // every job.
  const Context context = OpenContext(common);
  if (!context) return kExitFailed;
  // Every picture has the frame the module sends at its start: a size that
  // cannot hold it would fail on every input.
  const picview_settings every = SettingsFor(options, args.background.c_str());
  // Filled in by picview_page_size. The memory check then uses it as the page each worker holds.
  PageGeometry page{};
  if (const picview_status sized =
          picview_page_size(context.get(), &every, &page.width, &page.height);
      sized != PICVIEW_OK) {
    // The settings are the command line's.
    if (sized == PICVIEW_ERROR_ARGUMENT || sized == PICVIEW_ERROR_RENDER)
      return UsageError(picview_error_message(context.get()));
    // Other errors are not the command line's fault, so they end with kExitFailed and not with the
    // usage status.
    Note(picview_error_message(context.get()));
    return kExitFailed;
  }
  // Comes after the cap per core and may lower workers once more. The page size has to be known by
  // now.
  if (auto fit = FitWorkersInMemory(args, page, options.format, jobs.size(), workers); !fit)
    return UsageError(fit.error());

  if (!args.dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(args.dir, ec);
    if (ec) {
      Problem(args.dir, "cannot make the output directory: " + ec.message());
      return kExitFailed;
    }
  }
  // Parent directories of outputs below -d; in every folder outputs go to,
  // what killed runs left behind.
  std::set<std::string> folders;
  if (!args.dir.empty()) folders.insert(args.dir);
  // Jobs on standard output need no folder. The others add their parent, with "." for a bare file
  // name.
  for (const Job& job : jobs) {
    if (job.output == "-") continue;
    std::error_code ec;
    const auto parent = std::filesystem::path(job.output).parent_path();
    // insert tells whether the folder is new, so each is made once. Folders are made only with -d:
    // a missing parent of an -o path is left missing. A failure is not reported here but shows
    // when the job creates its output.
    if (folders.insert(parent.empty() ? "." : parent.string()).second && !args.dir.empty())
      std::filesystem::create_directories(parent, ec);
  }
  RemoveTemporariesOfTheDead(folders);
  if (args.skipExisting) TellWhereNoRecordIsKept(folders);

  // Declared before the ledger, which keeps a pointer to it and so must be destroyed first.
  std::optional<ReportFile> reportFile;
  if (!args.report.empty()) {
    auto created = ReportFile::Create(args.report);
    if (!created) {
      Note(created.error());
      return kExitFailed;
    }
    reportFile.emplace(std::move(*created));
  }

  const bool progress = total > 1 && !args.quiet && ::isatty(STDERR_FILENO);
  // The reporter and the tally have to outlive the ledger, because its two callbacks hold them by
  // reference. Problem lines pass through the first callback and outcomes through the second.
  Reporter reporter(progress, total);
  Tally tally;
  BatchLedger ledger(
      reportFile ? &*reportFile : nullptr,
      [&](const std::string& name, const std::string& line) {
        if (IsWarning(line)) ++tally.warnings;
        reporter.Problem(name, line);
      },
      [&](Outcome outcome) {
        tally.Add(outcome);
        reporter.Done();
      });
  // Inputs that never became jobs are entered first, so they too appear among the results.
  for (const auto& [path, why] : expansion.problems) ledger.Unreached(path, why);

  // Outputs of a batch are synced and put in place a group at a time.
  const bool grouped = jobs.size() > 1;
  // Nothing here touches pango before the workers are forked: it runs
  // fontconfig on threads of its own, which a fork would cut off mid-way.
  ReadUmask();
  // Runs in a worker process, so a change to a variable here does not reach the parent. Whatever
  // the parent needs has to be in the returned JobReport: the outcome as a number, the lines, and
  // the rest encoded by EncodeResult.
  const JobFn render = [&](size_t i, const JobTime& time) {
    const auto start = std::chrono::steady_clock::now();
    JobResult result;
    result.outcome =
        RenderOne(context.get(), common, jobs[i], options, args, inputIds, grouped, time, result);
    result.facts.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    return JobReport{static_cast<int>(result.outcome), std::move(result.lines),
                     EncodeResult(result)};
  };
  // The parent's side: it turns the report back into a JobResult. A worker that was ended and a
  // report that cannot be decoded take the same path, and both are entered as "rendering stopped"
  // with the reason, so no job goes missing from the ledger.
  const JobDoneFn done = [&](size_t i, Expected<JobReport> r) {
    Expected<JobResult> result = r ? DecodeResult(r->outcome, std::move(r->lines), r->detail)
                                   : Expected<JobResult>(Failure{r.error()});
    if (!result) {
      JobResult stopped;
      stopped.lines = {"rendering stopped: " + result.error()};
      return ledger.Finished(jobs[i].input.path, jobs[i].output, std::move(stopped));
    }
    ledger.Finished(jobs[i].input.path, jobs[i].output, std::move(*result));
  };
  // Takes at most workers processes at a time and calls done for the results. The value returned
  // decides whether the folders are cleaned again.
  const size_t stopped = RunInWorkers(jobs.size(), workers, render, done, limits);
  // Settles the last group, which may not be full. It has to come before the cleanup, the summary
  // and the reading of reportError, all of which need the finished state.
  ledger.Flush();
  // A worker ended for its time, or killed and its job done again by another,
  // left its temporary output; it is gone now. Otherwise nothing can have
  // been left, and a folder of many files is not read through again.
  if (stopped > 0) RemoveTemporariesOfTheDead(folders);
  // Ends the progress display before the closing messages use the same terminal.
  reporter.Finish();

  // After a failed write the report is not closed here as well, so one failure gives one message.
  // A close that fails counts just the same.
  bool reportFailed = !ledger.reportError().empty();
  if (reportFailed) Note(ledger.reportError());
  if (reportFile && !reportFailed)
    if (auto closed = reportFile->Close(); !closed) {
      Note(closed.error());
      reportFailed = true;
    }
  // Only a batch gets a summary. With 8 converted, 1 refused, 1 failed and 2 warnings it reads
  // "picview: 8 converted, 1 refused, 1 failed, 2 warnings"; the skipped count appears only with
  // --skip-existing.
  if (total > 1 && !args.quiet) {
    const std::string skipped =
        args.skipExisting ? ", " + std::to_string(tally.skipped) + " skipped" : "";
    const std::string warnings = tally.warnings == 0
                                     ? ""
                                     : ", " + std::to_string(tally.warnings) +
                                           (tally.warnings == 1 ? " warning" : " warnings");
    std::fprintf(stderr, "picview: %d converted%s, %d refused, %d failed%s\n", tally.converted,
                 skipped.c_str(), tally.refused, tally.failed, warnings.c_str());
  }
  // Skipped inputs and warnings leave the status at success; a refused or failed input, or a
  // failed report, does not.
  return tally.refused + tally.failed > 0 || reportFailed ? kExitFailed : kExitOk;
}

}  // namespace

// The parser keeps references to the fields of args and fills them later, during the parse. Shared
// ownership, held by the returned closure, keeps them alive after this function ends.
Command AddRenderCommand(CLI::App& app) {
  auto args = std::make_shared<RenderArgs>();
  // Set before the option is added; without -j this is the number RunRender starts from.
  args->jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  CLI::App* r = app.add_subcommand("render", "Render pictures to SVG, PNG or PDF");
  r->add_option("inputs", args->inputs.args,
                "Lotus PIC files, directories with -r, or - for stdin");
  r->add_option("-o,--output", args->output, "Output file for a single input (- for stdout)");
  r->add_option("-d,--dir", args->dir, "Output directory, one file per input");
  r->add_option("-f,--format", args->format,
                "svg, png or pdf (default: the output's extension, else png)")
      ->check(CLI::IsMember({"svg", "png", "pdf"}, CLI::ignore_case));
  r->add_option("-w,--width", args->width, "Width in pixels; the height follows")
      ->check(CLI::Range(1, kMaxPixels));
  r->add_option("--height", args->height, "Height in pixels; the width follows")
      ->check(CLI::Range(1, kMaxPixels));
  // At 96 the frame is about 5.33 x 96 = 512 by 3.85 x 96 = 370 pixels; 192 doubles both sides.
  r->add_option("--dpi", args->dpi,
                "Pixels per inch of the picture's 5.33 x 3.85 in frame (default 96)")
      ->check(CLI::Range(1.0, 9600.0));
  r->add_option("-b,--background", args->background, "white, transparent or #RRGGBB")
      ->capture_default_str();
  r->add_option("-e,--encoding", args->encoding, "Character set of the text (iconv name)")
      ->capture_default_str();
  // transform, unlike check, stores the listed spelling: "PATHS" becomes "paths", which RunRender
  // compares exactly. The each callback runs only when the option is given, which is how
  // textAsGiven differs from the default.
  r->add_option("--text-as", args->textAs,
                "SVG text: text (searchable <text>, the default) or paths (glyph outlines, "
                "the same look without the font)")
      ->transform(CLI::IsMember({"text", "paths"}, CLI::ignore_case))
      ->capture_default_str()
      ->each([args](const std::string&) { args->textAsGiven = true; });
  // Works as --text-as does: the stored name is in the listed spelling, and pdfaGiven is set only
  // by use.
  r->add_option("--pdfa", args->pdfa,
                "PDF: 1b (PDF/A-1b, the default) or none (a plain PDF); a transparent "
                "background is had only in a plain PDF")
      ->transform(CLI::IsMember({PdfAName(PdfA::A1b), PdfAName(PdfA::None)}, CLI::ignore_case))
      ->capture_default_str()
      ->each([args](const std::string&) { args->pdfaGiven = true; });
  AddInputOptions(*r, args->inputs);
  r->add_option("--base", args->inputs.base,
                "With -d, the folder --files-from names start from: each output keeps the "
                "input's folders below it (default: the current folder)");
  // This range is only the outer bound; RunRender lowers the number further by cores and by
  // memory.
  r->add_option("-j,--jobs", args->jobs,
                "Pictures rendered at once (default: the cores; at most 4 per core)")
      ->check(CLI::Range(1, 1024));
  // The validator rewrites the text before it is stored, so "2G" arrives as 2147483648.
  r->add_option("--memory-limit", args->memoryLimit,
                "The most the workers may take at once, in bytes; K, M, G multiply by 1024 "
                "(default: half the machine's memory). Fewer workers run when a PNG page is "
                "large")
      ->transform(SizeValidator(kMostMemoryLimit));
  // Holds no default, so RunRender can tell "not given" from 0 and choose by the number of inputs.
  r->add_option("--timeout", args->timeout,
                "Seconds an input may take before it is ended and reported failed; 0 for no "
                "limit (default: 60 in a batch, none for one file)");
  r->add_flag("--force", args->force, "Read inputs that do not look like Lotus PIC files");
  r->add_flag("-v,--verbose", args->verbose, "Name every file written");
  r->add_flag("-q,--quiet", args->quiet,
              "Only problems on standard error: no progress bar, no summary");
  r->add_option("--report", args->report,
                "Write a record of every input as it finishes: JSON lines, or CSV for a "
                "name ending in .csv (- for stdout)");
  r->add_flag("--skip-existing", args->skipExisting,
              "Keep an output already there that is whole and was made from the same input "
              "bytes with the same options");
  r->footer(
      "Examples:\n"
      "  picview render chart.pic                   writes chart.png beside it\n"
      "  picview render chart.pic -o chart.svg -w 800\n"
      "  picview render - -f pdf -o - < chart.pic > chart.pdf\n"
      "  picview render -r old/ -d png/ -j 8\n"
      "  picview render -r old/ -d png/ --skip-existing --report run.jsonl\n"
      "  find old -type f -name '*.pic' -print0 | picview render --files-from - -0 \\\n"
      "      --base old -d png/\n"
      "\nThe default size is the picture's frame at 96 DPI (512 x 370 pixels); --width or\n"
      "--height sets one side and keeps the proportions, both fit the picture inside.");
  // The closure takes its own copy of the shared pointer; the options are read only when the
  // command runs, after the parse.
  return {r, [args](const Common& common) { return RunRender(common, *args); }};
}

}  // namespace picview
