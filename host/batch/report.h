// A batch's record of what became of each input, written as each one
// finishes: JSON lines, or CSV when the file's name ends in .csv. Every record
// goes out in one write, so a report cut short by a kill is whole up to its
// last complete line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/drive/expected.h"

namespace picview {

struct ReportRecord {
  std::string input;
  std::string outcome;                // converted, skipped, refused or failed
  std::string reason;                 // why it was not converted, or a warning; "" for none
  std::vector<std::string> warnings;  // every warning, in order
  std::string output;                 // "" when there is none
  int64_t lines = 0, polygons = 0, texts = 0;
  uint64_t bytes = 0;  // of the input read
  int64_t ms = 0;      // time the input took
};

class ReportFile {
 public:
  // Makes `path` afresh (a CSV report starts with its header line); "-" is
  // standard output.
  static Expected<ReportFile> Create(const std::string& path);
  ReportFile(ReportFile&& other) noexcept;
  ReportFile& operator=(ReportFile&&) = delete;
  ~ReportFile();

  Expected<void> Add(const ReportRecord& record);
  // Flushes the report to disk.
  Expected<void> Close();

 private:
  ReportFile(std::string path, int fd, bool csv) : path_(std::move(path)), fd_(fd), csv_(csv) {}
  Expected<void> Put(const std::string& line);
  std::string Why(int err) const;

  std::string path_;
  int fd_ = -1;
  bool csv_ = false;
};

}  // namespace picview
