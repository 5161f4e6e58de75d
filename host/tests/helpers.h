// What the picview tests share: paths of the built tools and test data,
// running picview as a user would, and reading its outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/drive/module.h"
#include "host/model/picture.h"
#include "host/tests/files.h"

namespace picview {
// Of host/render/renderer.h, which a test that renders includes itself.
struct Rendered;
struct RenderOptions;
}  // namespace picview

namespace picview::test {

namespace fs = std::filesystem;

inline const fs::path kCorpus = PICVIEW_CORPUS;
inline const fs::path kExamples = PICVIEW_EXAMPLES;
inline const fs::path kReferences = PICVIEW_REFERENCES;

// The six pictures every renderer test goes over.
std::vector<fs::path> AllPictures();

struct RunOptions {
  std::string input;              // standard input
  long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes
  bool stderrOnTerminal = false;  // stderr on a pseudo-terminal
  bool stdoutOnTerminal = false;  // stdout on one
  std::vector<std::string> env;   // NAME=VALUE added
  fs::path cwd;
  // Run as an unprivileged user: "nobody" when the tests run as root, else
  // the user they run as. Permissions then hold, as for most users.
  bool unprivileged = false;
  fs::path stdoutFile;        // standard output opened on this file (e.g. /dev/full)
  bool stdoutClosed = false;  // standard output a pipe nobody reads
};

struct RunResult {
  int status = -1;  // exit status, or -signal
  std::string out;
  std::string err;
};

// Whether pseudo-terminals can be had: a root without /dev/pts has none.
bool HavePseudoTerminals();
inline constexpr const char* kNoTerminals =
    "no pseudo-terminal can be opened here (is /dev/pts mounted?)";

RunResult Picview(const std::vector<std::string>& args, const RunOptions& options = {});
// picview and its module copied below `dir` (bin/, lib/), for a user who may
// not reach the build tree (a clone in root's home); returns the program.
fs::path CopyOfPicview(const fs::path& dir);
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

std::vector<std::string> Lines(const std::string& text);

std::shared_ptr<const Module> TestModule(bool viaTable = false);

// The picture the module describes for a file, or for bytes.
Picture Describe(const fs::path& file);
Picture Describe(const std::vector<uint8_t>& bytes);

Rendered RenderFile(const fs::path& file, const RenderOptions& options);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // premultiplied, as cairo keeps it
  uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};
Image DecodePng(const std::string& bytes);
// The PNG's chunks in order, each as its type and its data; a chunk cut
// short ends the list with its type "cut".
std::vector<std::pair<std::string, std::string>> PngChunks(const std::string& png);
// The PNG less its XMP, which names the input: the image of another input's
// name compares equal.
std::string PngWithoutXmp(const std::string& png);

struct SvgElement {
  std::string name;  // without its namespace
  std::map<std::string, std::string> attributes;
  std::string text;  // its own character data
};

struct SvgSummary {
  bool wellFormed = false;
  std::string error;
  std::string width, height, viewBox;
  int drawnPaths = 0;                // <path> outside <defs>
  int textRuns = 0;                  // groups of glyph <use>s outside <defs>
  std::vector<SvgElement> elements;  // outside <defs>, in document order, the root first
  std::vector<SvgElement> Named(const std::string& name) const;
};
SvgSummary SummariseSvg(const std::string& bytes);

// A real chart the command-line tests share.
inline const std::string kDemo = (kCorpus / "pcsig0588-demo.pic").string();

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The regular files below `dir`, named relative to it.
std::set<std::string> FilesIn(const fs::path& dir);

}  // namespace picview::test
