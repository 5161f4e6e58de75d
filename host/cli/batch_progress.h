// What picview render tells as a batch goes: a progress bar on a terminal,
// problem lines kept clear of it, and how many inputs ended each way.
#pragma once

#include <cstdio>
#include <string>

#include "host/batch/outcome.h"
#include "host/cli/command.h"

namespace picview {

// One line per problem on stderr, kept clear of the progress bar.
class Reporter {
 public:
  explicit Reporter(bool progress, size_t total) : progress_(progress), total_(total) {}

  void Problem(const std::string& file, const std::string& reason) {
    ClearBar();
    std::fputs(ProblemLine(file, reason).c_str(), stderr);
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

// How many inputs ended each way.
struct Tally {
  int converted = 0;
  int refused = 0;
  int failed = 0;
  int skipped = 0;
  int warnings = 0;  // lines, of inputs converted all the same

  void Add(Outcome outcome) {
    switch (outcome) {
      case Outcome::Converted:
        ++converted;
        break;
      case Outcome::Refused:
        ++refused;
        break;
      case Outcome::Failed:
        ++failed;
        break;
      case Outcome::Skipped:
        ++skipped;
        break;
    }
  }
};

}  // namespace picview
