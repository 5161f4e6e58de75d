/*
 * Turns the outcome of each input into one line of text and appends it to a descriptor held open
 * from creation to close. Creation picks the format from the path's ending and either opens the
 * destination directly or builds a new file with its header and renames it into place. Every later
 * line passes through one write routine, which keeps the length of the whole lines so that a
 * partial one can be cut off. Closing syncs first, and reports a failure of either step.
 */
#include "host/batch/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/batch/file_ops.h"
#include "host/batch/output_file.h"
#include "host/batch/record_fields.h"
#include "host/model/ascii.h"

namespace picview {

namespace {

bool EndsInCsv(const std::string& path) {
  // Without this, the subtraction below would wrap round for a short path and substr would throw.
  if (path.size() < 4) return false;
  return AsciiLower(path.substr(path.size() - 4)) == ".csv";
}

std::string JsonLine(const ReportRecord& r) {
  nlohmann::ordered_json j;
  PutName(j, "input", r.input);
  j["outcome"] = r.outcome;
  if (!r.reason.empty()) j["reason"] = r.reason;
  if (!r.warnings.empty()) j["warnings"] = r.warnings;
  if (!r.output.empty()) PutName(j, "output", r.output);
#define PICVIEW_JSON_FACT(name) j[#name] = r.facts.name;
  PICVIEW_INPUT_FACTS(PICVIEW_JSON_FACT)
#undef PICVIEW_JSON_FACT
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string CsvLine(const ReportRecord& r) {
  std::string line =
      CsvField(r.input) + ',' + r.outcome + ',' + CsvField(r.reason) + ',' + CsvField(r.output);
// Columns line up with CsvHeader because both expand the same list, in its order.
#define PICVIEW_CSV_FACT(name) line += ',' + std::to_string(r.facts.name);
  PICVIEW_INPUT_FACTS(PICVIEW_CSV_FACT)
#undef PICVIEW_CSV_FACT
  return line + ',' + std::to_string(r.warnings.size()) + ',' + CsvNameHex(r.input) + ',' +
         CsvNameHex(r.output) + "\n";
}

// What is written where it is, as an output would be.
bool WrittenInPlace(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 &&
         (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

std::string CsvHeader() {
  std::string header = "input,outcome,reason,output";
#define PICVIEW_CSV_COLUMN(name) header += "," #name;
  PICVIEW_INPUT_FACTS(PICVIEW_CSV_COLUMN)
#undef PICVIEW_CSV_COLUMN
  return header + ",warnings,input_hex,output_hex\n";
}

Expected<ReportFile> ReportFile::Create(const std::string& path) {
  const bool csv = EndsInCsv(path);
  const std::string header = csv ? CsvHeader() : "";
  if (path == "-" || WrittenInPlace(path)) {
    // A duplicate of standard output, so closing the report leaves descriptor 1 open.
    const int fd = path == "-" ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                               : ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Failure{"cannot write the report " + path + ": " + std::strerror(errno)};
    ReportFile report(path, fd, csv, false);
    if (auto put = report.Put(header); !put) return Failure{put.error()};
    return report;
  }
  // The header goes in before the file is in place: a report is never seen
  // without it. The file stays open to take the records.
  auto file = OutputFile::Create(path);
  if (!file) return Failure{file.error()};
  if (auto written = file->Write(header); !written) return Failure{written.error()};
  auto pending = file->Finish(false);
  if (!pending) return Failure{pending.error()};
  // Opened by its temporary name before the rename, the descriptor stays on this very file
  // whatever the path later names. O_APPEND matters after a truncation: the next record lands at
  // the new end, not past a gap.
  const int fd = ::open(pending->temp.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    (void)DiscardOutput(*pending);
    return Failure{"cannot write the report " + path + ": " + std::strerror(e)};
  }
  ReportFile report(path, fd, csv, true);
  // The header did not go through Put, so its length is set here; left at 0, cutting back a failed
  // first record would remove the header too.
  report.size_ = static_cast<off_t>(header.size());
  if (auto placed = CommitOutputs({&*pending, 1}); !placed[0]) {
    (void)DiscardOutput(*pending);
    return Failure{placed[0].error()};
  }
  return report;
}

ReportFile::ReportFile(ReportFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      csv_(other.csv_),
      own_(other.own_),
      size_(other.size_),
      records_(other.records_) {}

ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ReportFile::Why(int err) const {
  return (path_ == "-" ? std::string("cannot write output") : "cannot write the report " + path_) +
         ": " + std::strerror(err);
}

Expected<void> ReportFile::Put(const std::string& line) {
  size_t written = 0;
  const int e = WriteAll(fd_, line, written);
  if (e == 0) {
    size_ += static_cast<off_t>(written);
    return {};
  }
  if (path_ == "-" && e == EPIPE) EndByClosedPipe();
  if (!own_) return Failure{Why(e)};
  // What went of the record comes out again: a report ends in a whole record.
  std::string why = Why(e);
  // size_ still excludes the failed line: with 500 bytes of whole records and 50 of a 120-byte
  // line written, the file goes from 550 back to 500.
  if (written > 0 && Files().Truncate(fd_, size_) != 0)
    return Failure{why + "; its last record is cut short"};
  return Failure{why + "; it holds the first " + std::to_string(records_) +
                 " records, and no more"};
}

Expected<void> ReportFile::Add(const ReportRecord& record) {
  auto put = Put(csv_ ? CsvLine(record) : JsonLine(record));
  if (put) ++records_;
  return put;
}

Expected<void> ReportFile::Close() {
  // Giving up the descriptor first makes a second Close succeed with nothing to do, and leaves the
  // destructor nothing to close.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  int e = Files().Sync(fd);
  if (e == EINVAL) e = 0;  // a pipe or a device: nothing to sync
  // Closes even after a failed sync, whose error is the one kept.
  if (const int closed = Files().Close(fd); e == 0) e = closed;
  if (e != 0) return Failure{Why(e)};
  return {};
}

}  // namespace picview
