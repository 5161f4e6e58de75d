#include "host/batch/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/batch/output_file.h"
#include "host/batch/record_fields.h"

namespace picview {

namespace {

constexpr const char* kCsvHeader =
    "input,outcome,reason,output,lines,polygons,texts,bytes,ms,warnings,input_hex,output_hex\n";

bool EndsInCsv(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".csv";
}

std::string JsonLine(const ReportRecord& r) {
  nlohmann::ordered_json j;
  PutName(j, "input", r.input);
  j["outcome"] = r.outcome;
  if (!r.reason.empty()) j["reason"] = r.reason;
  if (!r.warnings.empty()) j["warnings"] = r.warnings;
  if (!r.output.empty()) PutName(j, "output", r.output);
  j["lines"] = r.lines;
  j["polygons"] = r.polygons;
  j["texts"] = r.texts;
  j["bytes"] = r.bytes;
  j["ms"] = r.ms;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string CsvLine(const ReportRecord& r) {
  return CsvField(r.input) + ',' + r.outcome + ',' + CsvField(r.reason) + ',' + CsvField(r.output) +
         ',' + std::to_string(r.lines) + ',' + std::to_string(r.polygons) + ',' +
         std::to_string(r.texts) + ',' + std::to_string(r.bytes) + ',' + std::to_string(r.ms) +
         ',' + std::to_string(r.warnings.size()) + ',' + CsvNameHex(r.input) + ',' +
         CsvNameHex(r.output) + "\n";
}

}  // namespace

Expected<ReportFile> ReportFile::Create(const std::string& path) {
  const int fd =
      path == "-" ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                  : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Failure{"cannot write the report " + path + ": " + std::strerror(errno)};
  ReportFile report(path, fd, EndsInCsv(path));
  if (report.csv_)
    if (auto put = report.Put(kCsvHeader); !put) return Failure{put.error()};
  return report;
}

ReportFile::ReportFile(ReportFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), csv_(other.csv_) {}

ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ReportFile::Why(int err) const {
  return (path_ == "-" ? std::string("cannot write output") : "cannot write the report " + path_) +
         ": " + std::strerror(err);
}

Expected<void> ReportFile::Put(const std::string& line) {
  // One write for the line, so a kill never leaves half a record before a whole one.
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && path_ == "-" && errno == EPIPE) EndByClosedPipe();
    if (n < 0) return Failure{Why(errno)};
    done += static_cast<size_t>(n);
  }
  return {};
}

Expected<void> ReportFile::Add(const ReportRecord& record) {
  return Put(csv_ ? CsvLine(record) : JsonLine(record));
}

Expected<void> ReportFile::Close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int err = errno;
  if (::close(fd) != 0 || !synced) return Failure{Why(synced ? errno : err)};
  return {};
}

}  // namespace picview
