// What picview's commands share: the exit status, the module options, the
// one-line problem reports and opening an input. Each command lives in a file
// of its own and adds itself to the command line through its Add… function.
#pragma once

#include <picview/picview.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/batch/inputs.h"
#include "host/batch/outcome.h"
#include "host/drive/expected.h"
#include "host/drive/module.h"
#include "host/drive/source.h"
#include "host/model/render_options.h"

namespace picview {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Sizes on the command line: a whole number of bytes, or of K, M or G
// (1024, 1024², 1024³ bytes), from 1 up to `most`; nothing else, no sign,
// no other unit. The reason, naming `most`, when the text is not one.
Expected<uint64_t> ParseSize(std::string_view text, uint64_t most);
// A size as ParseSize reads it, in the largest unit that holds it whole.
std::string SizeText(uint64_t bytes);
// Checks an option's size and leaves the number of bytes in its place.
CLI::Validator SizeValidator(uint64_t most);

// The most --input-limit takes: what is read from a stream is held in
// memory, and no chart comes near it.
inline constexpr uint64_t kMostInputLimit = uint64_t{1} << 30;

// Options every command takes: which module to load and how to reach it.
struct Common {
  std::string module;
  bool viaTable = false;
  uint64_t inputLimit = kDefaultStreamLimit;  // for input that cannot be sought
};

// A command as the command line holds it: its subcommand, and what runs once
// the command line has chosen it.
struct Command {
  CLI::App* app = nullptr;
  std::function<int(const Common&)> run;
};

Command AddRenderCommand(CLI::App& app);
Command AddTraceCommand(CLI::App& app);
Command AddIdentifyCommand(CLI::App& app);
Command AddInfoCommand(CLI::App& app);
Command AddTextCommand(CLI::App& app);
Command AddThumbnailCommand(CLI::App& app);
Command AddValidateCommand(CLI::App& app);

// Loads the module, or says why it could not and returns null.
std::shared_ptr<const Module> LoadModuleOrReport(const Common& common);

// A libpicview context, freed with it: what a command does with an input
// goes through it.
struct ContextFree {
  void operator()(picview_context* context) const { picview_context_free(context); }
};
using Context = std::unique_ptr<picview_context, ContextFree>;
// A context with the module the options name loaded, or null with the
// reason told.
Context OpenContext(const Common& common);

// The whole of an input, for libpicview, which reads from memory.
Expected<std::vector<uint8_t>> ReadWhole(Source& source);

// libpicview's settings of a rendering as picview's options give them, the
// background as it was written (null: the default); the strings point into
// `options` and `background`.
picview_settings SettingsFor(const RenderOptions& options, const char* background);

// Text fit to show a person on a terminal, on one line: control characters
// (C0, DEL and C1, a newline in a file name, ESC, CSI) and bytes that are not
// UTF-8 are written as C escapes (\n, \r, \t, \xNN), the rest as it is.
// Every name picview shows in text meant to be read goes through here.
std::string Escaped(std::string_view text);

// "picview: message" on standard error, escaped.
void Note(const std::string& message);

// "picview: FILE: reason" on standard error, one line, escaped.
void Problem(const std::string& file, const std::string& reason);
std::string ProblemLine(const std::string& file, const std::string& reason);

// What a command that wrote to standard output returns: `status`, unless the
// output could not be written (1, with the reason); a closed pipe ends
// picview quietly.
int FinishStandardOutput(int status);
// Sends std::cout where FinishStandardOutput can tell its write errors; call
// it first thing.
void WatchStandardOutput();
// "picview: reason" on standard error, escaped; returns kExitUsage.
int UsageError(const std::string& why);

struct Opened {
  std::unique_ptr<Source> source;
  Recognised kind = Recognised::Other;
};

// Where a command's inputs come from: its arguments, a list of names, and
// the folders among them.
struct InputOptions {
  std::vector<std::string> args;
  std::string filesFrom;
  std::string base;     // where the list's names start from, for their outputs
  std::string command;  // the command's name, for messages
  bool nul = false;
  bool recursive = false;
  bool anyName = false;
};
void AddInputOptions(CLI::App& command, InputOptions& options);

// Every input, or nullopt with `status` set and the reason told.
std::optional<Expansion> GatherInputs(const InputOptions& options, int& status);

// What a command that reads its inputs one after another starts from: the
// inputs gathered and the module loaded, once, the way the command calls it
// (a libpicview context, or the module itself), the arguments that named no
// input told and counted. Nullopt with `status` set when it cannot start.
enum class Through { Library, Module };
struct Reading {
  Expansion expansion;
  Context context;                       // Through::Library
  std::shared_ptr<const Module> module;  // Through::Module
  int failed = 0;
};
std::optional<Reading> StartReading(const Common& common, const InputOptions& options,
                                    Through through, int& status);

// The start of a command on one input: a context with the module loaded and
// the input read, or the reason reported and null.
struct OneInput {
  Context context;
  std::vector<uint8_t> bytes;
};
std::optional<OneInput> StartOne(const Common& common, const std::string& path, bool force);

// Opens and recognises an input. A file that does not look like a Lotus PIC
// chart is refused unless `force`; `outcome` says whether a failure was a
// refusal.
Expected<Opened> OpenInput(const std::string& path, bool force, Outcome& outcome,
                           uint64_t streamLimit);

}  // namespace picview
