// A batch's record of what became of each input, written as each one
// finishes: JSON lines, or CSV when the file's name ends in .csv. Each record
// goes in whole or not at all, so a report cut short by a kill or a full disk
// is whole up to its last line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/drive/expected.h"

namespace picview {

// What reading an input found out, each fact a column of the report and a
// field of what a worker sends back: one member here and one name in
// PICVIEW_INPUT_FACTS, and both carry it.
struct InputFacts {
  int64_t lines = 0, polygons = 0, texts = 0;  // objects drawn
  uint64_t bytes = 0;                          // of the input read
  int64_t ms = 0;                              // time the input took
};
#define PICVIEW_INPUT_FACTS(X) X(lines) X(polygons) X(texts) X(bytes) X(ms)

struct ReportRecord {
  std::string input;
  std::string outcome;                // converted, skipped, refused or failed
  std::string reason;                 // why it was not converted, or a warning; "" for none
  std::vector<std::string> warnings;  // every warning, in order
  std::string output;                 // "" when there is none
  InputFacts facts;
};

// The CSV report's first line, its columns' names.
std::string CsvHeader();

class ReportFile {
 public:
  // Puts a fresh report at `path`, a CSV report with its header line. As an
  // output is, it is written beside the file there and renamed over it, so
  // that what was there is replaced, never cut; a device or FIFO is written
  // in place, and "-" is standard output.
  static Expected<ReportFile> Create(const std::string& path);
  ReportFile(ReportFile&& other) noexcept;
  ReportFile& operator=(ReportFile&&) = delete;
  ~ReportFile();

  // A record that cannot be written whole is taken back out; the failure
  // says how many the report holds.
  Expected<void> Add(const ReportRecord& record);
  // Flushes the report to disk.
  Expected<void> Close();

 private:
  ReportFile(std::string path, int fd, bool csv, bool own)
      : path_(std::move(path)), fd_(fd), csv_(csv), own_(own) {}
  Expected<void> Put(const std::string& line);
  std::string Why(int err) const;

  std::string path_;
  int fd_ = -1;
  bool csv_ = false;
  bool own_ = false;  // a file made here, which a part-written record can be cut from
  off_t size_ = 0;    // of the whole records, and the header
  int64_t records_ = 0;
};

}  // namespace picview
