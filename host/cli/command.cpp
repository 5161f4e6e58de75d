/*
 * Carries a command from its parsed options to inputs in memory and back to an exit status.
 * StartReading gathers the inputs through GatherInputs, then loads the module once for the whole
 * run; StartOne prepares a single input through OpenContext, OpenInput and ReadWhole. These tell a
 * failure on standard error and return nothing, while ParseSize, ReadWhole and OpenInput hand the
 * reason back to the caller. std::cout goes through one process-wide buffer that remembers its
 * first write error, so WatchStandardOutput has to run before any output and FinishStandardOutput
 * after the last of it.
 */
#include "host/cli/command.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "host/batch/output_file.h"
#include "host/drive/drain_buffer.h"
#include "host/model/utf8.h"

namespace picview {

std::shared_ptr<const Module> LoadModuleOrReport(const Common& common) {
  auto module = Module::Load(LocateModule(common.module), common.viaTable);
  if (!module) {
    Note(module.error());
    return nullptr;
  }
  return *module;
}

Context OpenContext(const Common& common) {
  Context context(picview_context_new());
  if (!context) {
    Note("out of memory");
    return nullptr;
  }
  const std::string path = LocateModule(common.module);
  const picview_status loaded = common.viaTable
                                    ? picview_set_module_via_table(context.get(), path.c_str())
                                    : picview_set_module(context.get(), path.c_str());
  // The reason is held by the context, so it is told before the return frees it.
  if (loaded != PICVIEW_OK) {
    Note(picview_error_message(context.get()));
    return nullptr;
  }
  return context;
}

Expected<std::vector<uint8_t>> ReadWhole(Source& source) {
  std::vector<uint8_t> bytes(source.size());
  // A short read counts as a failure even when the source gives no error of its own. An empty
  // source passes: zero bytes wanted, zero read.
  if (source.ReadAt(0, bytes.data(), bytes.size()) != bytes.size())
    return Failure{source.error().empty() ? "the file shrank while it was read" : source.error()};
  return bytes;
}

picview_settings SettingsFor(const RenderOptions& options, const char* background) {
  picview_settings s;
  // Comes before the assignments, so that a field not set below keeps the library's default.
  picview_settings_init(&s);
  switch (options.format) {
    case Format::Svg:
      s.format = PICVIEW_FORMAT_SVG;
      break;
    case Format::Png:
      s.format = PICVIEW_FORMAT_PNG;
      break;
    case Format::Pdf:
      s.format = PICVIEW_FORMAT_PDF;
      break;
  }
  s.width = options.size.width;
  s.height = options.size.height;
  s.dpi = options.size.dpi;
  s.background = background;
  // No copy is made, so `options` must not be a temporary: it has to live as long as the settings
  // are used.
  s.encoding = options.encoding.c_str();
  s.text_as = options.textAsPaths ? PICVIEW_TEXT_AS_PATHS : PICVIEW_TEXT_AS_TEXT;
  s.name = options.name.c_str();
  s.force = 1;  // the command has opened the input and decided already
  s.pdfa = options.pdfa == PdfA::None ? PICVIEW_PDFA_NONE : PICVIEW_PDFA_1B;
  s.created = options.creationTime.value_or(PICVIEW_NO_DATE);
  return s;
}

namespace {

// The order carries the meaning: each place further on is another factor of 1024. ParseSize turns
// the place into a shift and SizeText turns its count of divisions back into a letter.
constexpr std::string_view kSizeUnits = "KMG";

}  // namespace

Expected<uint64_t> ParseSize(std::string_view text, uint64_t most) {
  const auto refuse = [&] {
    return Failure{std::string(text) + " is not a size from 1 to " + SizeText(most) +
                   " bytes (a whole number of bytes, or of K, M or G)"};
  };
  std::string_view digits = text;
  int shift = 0;
  if (!digits.empty()) {
    // Only the last character can be a unit, in either case. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    const size_t unit =
        kSizeUnits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back()))));
    if (unit != std::string_view::npos) {
      // K is at place 0 and shifts by 10, M by 20, G by 30: "2K" becomes 2 << 10, or 2048.
      shift = 10 * static_cast<int>(unit + 1);
      digits.remove_suffix(1);
    }
  }
  // A unit alone, such as "K", has no digits left by now and is refused like an empty text.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return refuse();
  uint64_t n = 0;
  for (const char c : digits) {
    if (n > most) return refuse();  // stops before it could overflow
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // The limit is shifted down rather than n up, so the comparison cannot overflow. With `most` at
  // 1 << 30, "1G" compares 1 with 1 and passes, and "2G" is refused.
  if (n == 0 || n > (most >> shift)) return refuse();
  return n << shift;
}

std::string SizeText(uint64_t bytes) {
  int unit = 0;
  // Divides only while nothing is lost: 3145728 becomes 3072, then 3, giving "3M", while 1536
  // stays "1536". Zero would divide evenly for ever, so it is kept out and prints as "0". G is the
  // last unit, so larger sizes stay in G.
  while (unit < static_cast<int>(kSizeUnits.size()) && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + (unit ? std::string(1, kSizeUnits[unit - 1]) : "");
}

CLI::Validator SizeValidator(uint64_t most) {
  return CLI::Validator(
      [most](std::string& value) {
        auto size = ParseSize(value, most);
        if (!size) return size.error();
        value = std::to_string(*size);
        return std::string();
      },
      "SIZE");
}

// Decodes one sequence at a time and copies, names or hex-escapes it. A backslash in the text is
// copied as it is, so the result is for reading and cannot be turned back into the original bytes.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char u) {
    // Backslash, x, two hex digits and the closing zero.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
    out += escaped;
  };
  while (!text.empty()) {
    const Utf8Sequence seq = DecodeUtf8(text);
    const char32_t c = seq.code;
    // No sequence starts here: one byte is escaped and dropped, which keeps the loop moving and
    // lets decoding pick up at the next byte.
    if (seq.length == 0) {
      escape(static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // Escapes the encoded bytes, not the code point: U+009B comes out as \xC2\x9B. Newline,
      // return and tab are below 0x20 too, so they have to be tested first.
      for (const char b : text.substr(0, seq.length)) escape(static_cast<unsigned char>(b));
    } else {
      out.append(text.substr(0, seq.length));
    }
    text.remove_prefix(seq.length);
  }
  return out;
}

std::string ProblemLine(const std::string& file, const std::string& reason) {
  // The line's own newline is added after escaping; one inside the name or reason has become \n by
  // then, so a problem stays on one line.
  return "picview: " + Escaped(file + ": " + reason) + "\n";
}

void Note(const std::string& message) {
  std::fputs(("picview: " + Escaped(message) + "\n").c_str(), stderr);
}

void Problem(const std::string& file, const std::string& reason) {
  std::fputs(ProblemLine(file, reason).c_str(), stderr);
}

namespace {

// std::cout straight onto file descriptor 1, keeping the first write error:
// stdio's errno is long gone by the time a buffered write fails.
class StandardOutputBuffer final : public DrainBuffer<65536> {
 public:
  int error() const { return error_; }

 private:
  // Repeats until everything is written, since write may take only part of it, and starts again
  // when a signal interrupts it. Once an error is kept, later calls write nothing and return
  // false.
  bool Drain(const char* data, size_t size) override {
    const char* at = data;
    while (error_ == 0 && at < data + size) {
      const ssize_t n = ::write(STDOUT_FILENO, at, static_cast<size_t>(data + size - at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (error_ == EPIPE) EndByClosedPipe();
      if (n > 0) at += n;
    }
    return error_ == 0;
  }

  int error_ = 0;
};

StandardOutputBuffer& OutputBuffer() {
  static auto* buffer = new StandardOutputBuffer;  // flushed by std::cout at exit, so never freed
  return *buffer;
}

}  // namespace

void WatchStandardOutput() {
  std::cout.rdbuf(&OutputBuffer());
}

int FinishStandardOutput(int status) {
  // Flushed ahead of stdio, so what is still held for std::cout comes out before what stdout
  // holds.
  std::cout.flush();
  // Cleared so that a failure below is not explained by an older, unrelated error.
  errno = 0;
  // What went through stdio (short texts) is still in its buffer: this is its one write.
  const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  // An error kept by std::cout's buffer goes first. If ferror tells of an earlier stdio failure
  // while this flush succeeds, errno may still be 0; the message then falls back to EIO.
  const int err = OutputBuffer().error() != 0 ? OutputBuffer().error() : flushed ? 0 : errno;
  if (err == 0 && flushed) return status;
  if (err == EPIPE) EndByClosedPipe();
  std::fprintf(stderr, "picview: cannot write output: %s\n", std::strerror(err != 0 ? err : EIO));
  return kExitFailed;
}

// CLI11 keeps references to the fields bound here and fills them when it parses, so `o` must
// outlive the parsing.
void AddInputOptions(CLI::App& command, InputOptions& o) {
  o.command = command.get_name();
  command.add_option("--files-from", o.filesFrom,
                     "Read input names from this file, one a line (- for stdin)");
  command.add_flag("-0,--null", o.nul, "Names in --files-from end in zero bytes (find -print0)");
  command.add_flag("-r,--recursive", o.recursive, "Read every *.pic file below a directory");
  command.add_flag("--any-name", o.anyName,
                   "With -r, also every file that begins as a Lotus PIC file, whatever its name");
}

std::optional<Expansion> GatherInputs(const InputOptions& o, int& status) {
  if (o.filesFrom.empty() && o.nul) {
    status = UsageError("-0 goes with --files-from");
    return std::nullopt;
  }
  if (o.filesFrom.empty() && !o.base.empty()) {
    status = UsageError("--base goes with --files-from");
    return std::nullopt;
  }
  if (o.args.empty() && o.filesFrom.empty()) {
    status = UsageError("no input given (see picview " + o.command + " --help)");
    return std::nullopt;
  }
  // "-" would be both the list and an input here; the check comes before either is read.
  if (o.filesFrom == "-" && std::count(o.args.begin(), o.args.end(), "-") > 0) {
    status = UsageError("standard input can be read only once");
    return std::nullopt;
  }
  Expansion all = ExpandInputs(o.args, o.recursive, o.anyName);
  if (o.filesFrom.empty()) return all;
  auto names = ReadNameList(o.filesFrom, o.nul);
  if (!names) {
    Problem(DisplayName(o.filesFrom), names.error());
    status = kExitFailed;
    return std::nullopt;
  }
  // The list came from standard input, so "-" in it cannot be read.
  if (o.filesFrom == "-" && std::count(names->begin(), names->end(), "-") > 0) {
    status = UsageError("- in a list read from standard input: standard input is the list");
    return std::nullopt;
  }
  // Listed inputs follow those from the arguments, each group in the order its expansion gave.
  Expansion listed = ExpandListed(*names, o.base, o.recursive, o.anyName);
  all.inputs.insert(all.inputs.end(), listed.inputs.begin(), listed.inputs.end());
  all.problems.insert(all.problems.end(), listed.problems.begin(), listed.problems.end());
  // Told only: it is not added to `all.problems`, so StartReading does not count it as a failure.
  if (listed.skippedFolders > 0)
    Problem(DisplayName(o.filesFrom),
            std::to_string(listed.skippedFolders) +
                (listed.skippedFolders == 1 ? " folder" : " folders") +
                " in the list skipped: a list names files (with -r, a folder's files are read)");
  return all;
}

std::optional<Reading> StartReading(const Common& common, const InputOptions& options,
                                    Through through, int& status) {
  std::optional<Expansion> gathered = GatherInputs(options, status);
  if (!gathered) return std::nullopt;
  Reading r{std::move(*gathered), nullptr, nullptr, 0};
  if (through == Through::Library)
    r.context = OpenContext(common);
  else
    r.module = LoadModuleOrReport(common);
  // Just one of the two was asked for, so both are null only when that load failed, and its reason
  // has been told already.
  if (!r.context && !r.module) {
    status = kExitFailed;
    return std::nullopt;
  }
  for (const auto& [path, why] : r.expansion.problems) {
    Problem(path, why);
    // Starts the command's count of failures, so an argument that named no input can still affect
    // the exit status when all others succeed.
    ++r.failed;
  }
  return r;
}

std::optional<OneInput> StartOne(const Common& common, const std::string& path, bool force) {
  Context context = OpenContext(common);
  if (!context) return std::nullopt;
  // OpenInput needs somewhere to put this, but it goes no further: a refusal and a failure look
  // the same to the caller.
  Outcome outcome = Outcome::Failed;
  auto opened = OpenInput(path, force, outcome, common.inputLimit);
  if (!opened) {
    Problem(DisplayName(path), opened.error());
    return std::nullopt;
  }
  auto bytes = ReadWhole(*opened->source);
  if (!bytes) {
    Problem(DisplayName(path), bytes.error());
    return std::nullopt;
  }
  return OneInput{std::move(context), std::move(*bytes)};
}

int UsageError(const std::string& why) {
  Note(why);
  return kExitUsage;
}

Expected<Opened> OpenInput(const std::string& path, bool force, Outcome& outcome,
                           uint64_t streamLimit) {
  auto source = Source::Open(path, streamLimit);
  if (!source) {
    outcome = Outcome::Failed;
    return Failure{source.error()};
  }
  Opened o{std::move(*source), Recognised::Other};
  o.kind = Recognise(*o.source);
  // Recognising reads the file, so a read error has to be checked before `kind` is used; otherwise
  // an unreadable file could be refused as not being a chart.
  if (!o.source->error().empty()) {
    outcome = Outcome::Failed;
    return Failure{o.source->error()};
  }
  // Only these two kinds are refused, and `force` lets both through, though the hint is given for
  // Other alone. On success `outcome` is left as the caller set it.
  if ((o.kind == Recognised::Empty || o.kind == Recognised::Other) && !force) {
    outcome = Outcome::Refused;
    std::string reason = RefusalReason(o.kind);
    if (o.kind == Recognised::Other) reason += " (--force reads it anyway)";
    return Failure{reason};
  }
  return o;
}

}  // namespace picview
