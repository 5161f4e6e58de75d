#include "host/batch/batch_ledger.h"

#include <nlohmann/json.hpp>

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

// CBOR, which keeps a name's bytes whatever they are, as a map by name.
std::string EncodeResult(const JobResult& r) {
  nlohmann::json j = {{"temp", r.pending.temp}, {"target", r.pending.target}};
#define PICVIEW_ENCODE_FACT(name) j[#name] = r.facts.name;
  PICVIEW_INPUT_FACTS(PICVIEW_ENCODE_FACT)
#undef PICVIEW_ENCODE_FACT
  const std::vector<uint8_t> cbor = nlohmann::json::to_cbor(j);
  return std::string(cbor.begin(), cbor.end());
}

Expected<JobResult> DecodeResult(int outcome, std::vector<std::string> lines,
                                 const std::string& detail) {
  JobResult r;
  if (outcome < 0 || outcome > static_cast<int>(Outcome::Skipped))
    return Failure{"its worker sent an outcome that does not read"};
  r.outcome = static_cast<Outcome>(outcome);
  r.lines = std::move(lines);
  const nlohmann::json j = nlohmann::json::from_cbor(detail, true, false);
  try {
    r.pending = {j.at("temp").get<std::string>(), j.at("target").get<std::string>()};
#define PICVIEW_DECODE_FACT(name) j.at(#name).get_to(r.facts.name);
    PICVIEW_INPUT_FACTS(PICVIEW_DECODE_FACT)
#undef PICVIEW_DECODE_FACT
  } catch (const nlohmann::json::exception&) {
    return Failure{"its worker sent a report that does not read"};
  }
  return r;
}

void BatchLedger::Unreached(const std::string& input, const std::string& why) {
  JobResult r;
  r.lines = {why};
  Tell(input, "", r);
}

void BatchLedger::Finished(const std::string& input, const std::string& output, JobResult result) {
  if (result.pending.temp.empty()) return Tell(input, output, result);
  KeepLive(result.pending);
  if (waiting_.empty()) oldest_ = std::chrono::steady_clock::now();
  waiting_.push_back({input, output, std::move(result)});
  if (waiting_.size() >= kGroupSize || std::chrono::steady_clock::now() - oldest_ >= kGroupAge)
    Flush();
}

void BatchLedger::Flush() {
  if (waiting_.empty()) return;
  std::vector<PendingOutput> outputs;
  for (const Waiting& w : waiting_) outputs.push_back(w.result.pending);
  // Each output told on its own: one that could not be put in place fails
  // alone, with its own reason.
  const std::vector<Expected<void>> committed = CommitOutputs(outputs);
  for (size_t i = 0; i < waiting_.size(); ++i) {
    Waiting& w = waiting_[i];
    if (!committed[i]) {
      w.result.outcome = Outcome::Failed;
      // The "wrote" line of -v would be untrue now.
      if (!w.result.lines.empty() && w.result.lines.back().rfind("wrote ", 0) == 0)
        w.result.lines.pop_back();
      w.result.lines.push_back(committed[i].error());
      if (const std::string left = DiscardOutput(w.result.pending); !left.empty())
        w.result.lines.push_back(left);
    }
    LetGo(w.result.pending);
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
    record.facts = result.facts;
    if (auto added = report_->Add(record); !added) reportError_ = added.error();
  }
  count_(result.outcome);
}

}  // namespace picview
