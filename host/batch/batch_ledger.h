// The parent's side of a render batch: what each input came to, told once
// its output is safely in place. Outputs wait in groups: one sync of their
// data for the whole group, then the renames, then the problem lines and
// report records, so an input reported as converted has its output complete
// on disk whatever happens next. Each output is told on its own: one that
// cannot be put in place fails alone.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/batch/inputs.h"
#include "host/batch/outcome.h"
#include "host/batch/output_file.h"
#include "host/batch/report.h"

namespace picview {

// What a worker found out about one input.
struct JobResult {
  Outcome outcome = Outcome::Failed;
  std::vector<std::string> lines;  // problem lines, in order
  PendingOutput pending;           // a temporary file still to be put in place
  InputFacts facts;
};

// Into and out of a worker's report, field by field by name.
std::string EncodeResult(const JobResult& result);
Expected<JobResult> DecodeResult(int outcome, std::vector<std::string> lines,
                                 const std::string& detail);

class BatchLedger {
 public:
  using ProblemFn = std::function<void(const std::string& name, const std::string& line)>;
  using CountFn = std::function<void(Outcome)>;

  // `report` may be null.
  BatchLedger(ReportFile* report, ProblemFn problem, CountFn count)
      : report_(report), problem_(std::move(problem)), count_(std::move(count)) {}

  // An input that went no further than `why` (a folder that cannot be read).
  void Unreached(const std::string& input, const std::string& why);
  // A job's result; `name` as messages give it.
  void Finished(const std::string& input, const std::string& output, JobResult result);
  // Puts every waiting output in place and tells what became of it.
  void Flush();

  // Why the report could not be written; "" when it could.
  const std::string& reportError() const { return reportError_; }

 private:
  struct Waiting {
    std::string input, output;
    JobResult result;
  };
  void Tell(const std::string& input, const std::string& output, const JobResult& result);

  ReportFile* report_;
  ProblemFn problem_;
  CountFn count_;
  std::vector<Waiting> waiting_;
  std::chrono::steady_clock::time_point oldest_;
  std::string reportError_;
};

}  // namespace picview
