#include "host/batch/batch_ledger.h"

#include <charconv>

namespace picview {

namespace {

// A group is put in place at this size or age, whichever comes first: large
// enough that one sync serves many outputs, small enough that a kill costs
// little work and a slow batch still reports as it goes.
constexpr size_t kGroupSize = 64;
constexpr auto kGroupAge = std::chrono::seconds(1);

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::Converted:
      return "converted";
    case Outcome::Skipped:
      return "skipped";
    case Outcome::Refused:
      return "refused";
    case Outcome::Failed:
      break;
  }
  return "failed";
}

}  // namespace

// Fields ended by zero bytes, which no path holds: names need not be UTF-8.
std::string EncodeResult(const JobResult& r) {
  std::string out;
  for (const std::string& field :
       {r.pending.temp, r.pending.target, std::to_string(r.lines_drawn), std::to_string(r.polygons),
        std::to_string(r.texts), std::to_string(r.bytes), std::to_string(r.ms)})
    out += field + '\0';
  return out;
}

Expected<JobResult> DecodeResult(int outcome, std::vector<std::string> lines,
                                 const std::string& detail) {
  JobResult r;
  if (outcome < 0 || outcome > static_cast<int>(Outcome::Skipped))
    return Failure{"its worker sent an outcome that does not read"};
  r.outcome = static_cast<Outcome>(outcome);
  r.lines = std::move(lines);
  std::vector<std::string> fields;
  for (size_t at = 0; at < detail.size();) {
    const size_t end = detail.find('\0', at);
    if (end == std::string::npos) break;
    fields.push_back(detail.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 7) return Failure{"its worker sent a report that does not read"};
  const auto number = [&](size_t i, auto& value) {
    const std::string& f = fields[i];
    return std::from_chars(f.data(), f.data() + f.size(), value).ec == std::errc();
  };
  r.pending = {fields[0], fields[1]};
  if (!number(2, r.lines_drawn) || !number(3, r.polygons) || !number(4, r.texts) ||
      !number(5, r.bytes) || !number(6, r.ms))
    return Failure{"its worker sent a report that does not read"};
  return r;
}

void BatchLedger::Unreached(const std::string& input, const std::string& why) {
  JobResult r;
  r.lines = {why};
  Tell(input, "", r);
}

void BatchLedger::Finished(const std::string& input, const std::string& output, JobResult result) {
  if (result.pending.temp.empty()) return Tell(input, output, result);
  if (waiting_.empty()) oldest_ = std::chrono::steady_clock::now();
  waiting_.push_back({input, output, std::move(result)});
  if (waiting_.size() >= kGroupSize || std::chrono::steady_clock::now() - oldest_ >= kGroupAge)
    Flush();
}

void BatchLedger::Flush() {
  if (waiting_.empty()) return;
  std::vector<PendingOutput> outputs;
  for (const Waiting& w : waiting_) outputs.push_back(w.result.pending);
  std::vector<size_t> done;
  const Expected<void> committed = CommitOutputs(outputs, done);
  std::vector<bool> placed(waiting_.size(), false);
  for (size_t i : done) placed[i] = true;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    Waiting& w = waiting_[i];
    if (!placed[i]) {
      w.result.outcome = Outcome::Failed;
      // The "wrote" line of -v would be untrue now.
      if (!w.result.lines.empty() && w.result.lines.back().rfind("wrote ", 0) == 0)
        w.result.lines.pop_back();
      w.result.lines.push_back(committed.error());
      if (const std::string left = DiscardOutput(w.result.pending); !left.empty())
        w.result.lines.push_back(left);
    }
    Tell(w.input, w.output, w.result);
  }
  waiting_.clear();
}

void BatchLedger::Tell(const std::string& input, const std::string& output,
                       const JobResult& result) {
  const std::string name = DisplayName(input);
  for (const std::string& line : result.lines) problem_(name, line);
  if (report_ != nullptr && reportError_.empty()) {
    ReportRecord record;
    record.input = input;
    record.outcome = OutcomeName(result.outcome);
    for (const std::string& line : result.lines)
      if (line.rfind("wrote ", 0) != 0) {
        record.reason = line;
        break;
      }
    for (const std::string& line : result.lines)
      if (IsWarning(line)) record.warnings.push_back(line.substr(kWarningLead.size()));
    if (result.outcome == Outcome::Converted || result.outcome == Outcome::Skipped)
      record.output = output;
    record.lines = result.lines_drawn;
    record.polygons = result.polygons;
    record.texts = result.texts;
    record.bytes = result.bytes;
    record.ms = result.ms;
    if (auto added = report_->Add(record); !added) reportError_ = added.error();
  }
  count_(result.outcome);
}

}  // namespace picview
