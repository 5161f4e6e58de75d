/*
 * Carries one planned job from its input to a finished or pending output, and holds the checks
 * that keep outputs, inputs and the report from overwriting each other. RenderOne opens the input,
 * compares any output already there, streams the picture into an OutputFile and returns an
 * outcome, with the lines to show and the facts in a JobResult. Files are told apart in two ways:
 * by device and inode where they exist, and by a resolved name where they may not exist yet. The
 * tests that can end a job come before its output file is created, so such a job leaves the
 * existing output as it was.
 */
#include "host/cli/render_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "host/batch/output_file.h"
#include "host/batch/output_record.h"
#include "host/model/provenance.h"

namespace picview {

namespace {

// What an output already at the job's place means: nullopt to render it,
// else how the job ends (skipped, or failed with the reason told).
std::optional<Outcome> KeepOrClash(const Job& job, const OutputRecord& record,
                                   const RenderArgs& args, Format format,
                                   std::vector<std::string>& lines) {
  // A different input is a clash only when picview chose the name; with -o the user asked for that
  // file, so it is made again. An output that is up to date is also made again unless
  // --skip-existing is given.
  switch (CompareExisting(job.output, record, format)) {
    case Existing::OtherInput:
      // A name picview chose, not one the user gave: two inputs meet there.
      if (!args.output.empty()) return std::nullopt;
      lines.push_back("output " + job.output + " holds the picture of " +
                      ReadRecord(job.output).value_or(OutputRecord{}).input +
                      ", another input; remove it to make it from this one");
      return Outcome::Failed;
    case Existing::UpToDate:
      if (args.skipExisting) return Outcome::Skipped;
      return std::nullopt;
    case Existing::None:
    case Existing::OutOfDate:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Gives 0 for a pipe, a device or a path that cannot be looked at. Standard input redirected from
// a file does have its size.
uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  const int got = path == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
  return got == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// stat follows links, so a link and its target have the same id. Standard input and a missing path
// have none.
std::optional<FileId> IdOf(const std::string& path) {
  struct stat st {};
  if (path == "-" || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Resolves the folder but keeps the last name as written, so "out/x.png" and "./out/x.png" give
// one key. weakly_canonical allows folders that are not there yet, which is needed because the
// jobs are planned before -d is made. Each spelling of a folder is resolved once and kept in
// dirs_.
std::string OutputKeys::Of(const std::string& output) {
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

// Runs in a worker. Each failure adds its reason to result.lines before it returns, since the
// parent sees nothing else of it.
Outcome RenderOne(picview_context* context, const Common& common, const Job& job,
                  const RenderOptions& options, const RenderArgs& args,
                  const std::set<FileId>& inputIds, bool grouped, const JobTime& time,
                  JobResult& result) {
  std::vector<std::string>& lines = result.lines;
  if (!job.clash.empty()) {
    lines.push_back(job.clash);
    return Outcome::Failed;
  }
  // OpenInput may set another outcome, so an input it turns away need not count as failed.
  Outcome outcome = Outcome::Failed;
  result.facts.bytes = SizeOf(job.input.path);  // for a record of an input refused
  auto opened = OpenInput(job.input.path, args.force, outcome, common.inputLimit);
  if (!opened) {
    lines.push_back(opened.error());
    return outcome;
  }
  result.facts.bytes = opened->source->size();
  // Compared by id, so an output path that is a link to an input is caught as well.
  if (auto id = IdOf(job.output); id && inputIds.count(*id)) {
    lines.push_back("will not write " + job.output + ": it is an input");
    return Outcome::Failed;
  }
  RenderOptions own = options;
  // The file's own name, not where it lies: the same chart gives the same SVG.
  own.name = job.input.path == "-" ? std::string("(stdin)")
                                   : std::filesystem::path(job.input.path).filename().string();
  // Stays empty for standard output, where there is no file to compare with or attach a record to.
  std::optional<OutputRecord> record;
  if (job.output != "-") {
    auto made = RecordFor(job.input.path, *opened->source, own);
    if (!made) {
      lines.push_back(made.error());
      return Outcome::Failed;
    }
    record = std::move(*made);
    // Decided before the input is read whole and before a temporary file exists, so a skipped job
    // costs little.
    if (auto ended = KeepOrClash(job, *record, args, options.format, lines)) return *ended;
  }
  auto bytes = ReadWhole(*opened->source);
  if (!bytes) {
    lines.push_back(bytes.error());
    return Outcome::Failed;
  }
  // Drawn as the module reads: the output goes to its temporary file as it
  // is made, and no part of the picture is held.
  auto file = OutputFile::Create(job.output);
  if (!file) {
    lines.push_back(file.error());
    return Outcome::Failed;
  }
  struct Sink {
    OutputFile& file;
    std::string error;
  } sink{*file, ""};
  // Captures nothing, so it can be passed as a plain C callback; the sink comes in as closure. It
  // returns 0 when the bytes are written and 1 when not, and the reason waits in sink.error for
  // the status check below.
  const auto put = [](void* closure, const void* data, size_t size) {
    auto& to = *static_cast<Sink*>(closure);
    auto written = to.file.Write(std::string_view(static_cast<const char*>(data), size));
    if (!written) to.error = written.error();
    return written ? 0 : 1;
  };
  picview_settings settings = SettingsFor(own, args.background.c_str());
  // settings keeps only a pointer into this string, so it has to live until picview_render
  // returns.
  const std::string sourceName = SourceName(job.input.path);
  settings.source_name = sourceName.c_str();
  // The time left may already be negative: a deadline passed 2 seconds ago gives -2, raised to
  // 1e-9 so that the limit stays positive.
  if (time.deadline)
    settings.time_limit = std::max(
        std::chrono::duration<double>(*time.deadline - std::chrono::steady_clock::now()).count(),
        1e-9);
  const picview_status status =
      picview_render(context, bytes->data(), bytes->size(), &settings, put, &sink);
  (void)picview_last_counts(context, &result.facts.lines, &result.facts.polygons,
                            &result.facts.texts);
  // Collected before the status is tested, so a picture that fails still shows its warnings.
  for (size_t i = 0; i < picview_warning_count(context); ++i) {
    picview_warning w;
    if (picview_get_warning(context, i, &w) != PICVIEW_OK) continue;
    lines.push_back(std::string(kWarningLead) + w.message +
                    (w.kind == PICVIEW_WARNING_END ? "; rendered up to there" : ""));
  }
  if (status != PICVIEW_OK) {
    lines.push_back(status == PICVIEW_ERROR_TIME    ? time.overdue
                    : status == PICVIEW_ERROR_WRITE ? sink.error
                                                    : picview_error_message(context));
    return Outcome::Failed;
  }
  // A single output is completed here. One of a batch may stay under its temporary name, and
  // result.pending takes it to the parent to be put in place with its group.
  auto pending = file->Finish(!grouped);
  if (!pending) {
    lines.push_back(pending.error());
    return Outcome::Failed;
  }
  result.pending = *pending;
  // With the output, or with its temporary file before the batch names it.
  if (record) (void)WriteRecord(pending->temp.empty() ? job.output : pending->temp, *record);
  if (args.verbose)
    lines.push_back("wrote " + (job.output == "-" ? std::string("(stdout)") : job.output));
  return Outcome::Converted;
}

// Returns an empty text when the report may be written, else the whole message.
std::string ReportRefusal(const std::string& report, const std::vector<Job>& jobs,
                          const std::set<FileId>& inputIds, const std::string& list,
                          OutputKeys& keys) {
  const std::string refused = "will not write the report " + report + ": ";
  // Empty when no report is there yet; then only the comparison by name below can find a clash. A
  // list that is not given or is standard input has no id either, so it never matches.
  const std::optional<FileId> id = IdOf(report);
  if (id && inputIds.count(*id)) return refused + "it is an input";
  if (id && IdOf(list) == id) return refused + "it is the list of inputs";
  // By name, where the output may not be there yet; past links, where it is.
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(report, ec);
  // Holds the report's name as given and with its links followed, so a report that is a link to a
  // job's output is found under either.
  const std::set<std::string> names = {keys.Of(report), ec ? report : keys.Of(resolved.string())};
  for (const Job& job : jobs)
    if (names.count(keys.Of(job.output)) || (id && IdOf(job.output) == id))
      return refused + "it is the output of " + DisplayName(job.input.path);
  return "";
}

}  // namespace picview
