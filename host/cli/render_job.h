// One job of picview render: an input, where its output goes, and rendering
// it there; what a worker runs, apart from how the batch runs them.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/batch/batch_ledger.h"
#include "host/batch/inputs.h"
#include "host/batch/worker_pool.h"
#include "host/cli/command.h"
#include "host/model/render_options.h"

namespace picview {

// picview render's command line.
struct RenderArgs {
  InputOptions inputs;
  std::string output;
  std::string dir;
  std::string format;
  int width = 0;
  int height = 0;
  double dpi = SizeRequest{}.dpi;
  std::string background = kDefaultBackground;
  std::string encoding = kDefaultEncoding;
  std::string textAs = "text";
  bool textAsGiven = false;
  std::string pdfa = PdfAName(kDefaultPdfA);
  bool pdfaGiven = false;
  int jobs = 0;
  std::optional<double> timeout;  // seconds per input; 0: none
  bool force = false;
  bool verbose = false;
  bool quiet = false;
  std::string report;
  bool skipExisting = false;
  std::optional<uint64_t> memoryLimit;  // bytes; default: half the machine's
};

// A file as the file system knows it, to tell an input and an output apart.
struct FileId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileId&) const = default;
};

// The size of a file named, for the record of an input that was not read.
uint64_t SizeOf(const std::string& path);
std::optional<FileId> IdOf(const std::string& path);

// Where an output goes, to tell whether two are one: its directory as the
// file system resolves it, and its name (a rename replaces a link of that
// name, not what it points to). Each directory is resolved once, however many
// outputs it holds.
class OutputKeys {
 public:
  std::string Of(const std::string& output);

 private:
  std::map<std::string, std::string> dirs_;  // as given -> resolved
};

struct Job {
  Input input;
  std::string output;
  std::string clash;  // set when the output is taken
};

// Renders one job through `context`. With `grouped`, its output is left for
// the batch to put in place with others.
Outcome RenderOne(picview_context* context, const Common& common, const Job& job,
                  const RenderOptions& options, const RenderArgs& args,
                  const std::set<FileId>& inputIds, bool grouped, const JobTime& time,
                  JobResult& result);

// Why the report may not go where it is asked to: "" when it may. It would
// put itself in place of what the batch reads or writes.
std::string ReportRefusal(const std::string& report, const std::vector<Job>& jobs,
                          const std::set<FileId>& inputIds, const std::string& list,
                          OutputKeys& keys);

}  // namespace picview
