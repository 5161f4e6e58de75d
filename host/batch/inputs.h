// Inputs of a batch and where each one's output goes.
#pragma once

#include <string>
#include <vector>

#include "host/drive/expected.h"

namespace picview {

enum class Format;  // of host/model/format.h

struct Input {
  std::string path;      // as given, or found under a directory; "-" is standard input
  std::string relative;  // its name below the output directory
  std::string unplaced;  // why it has no name there, when it has none
};

struct Expansion {
  std::vector<Input> inputs;
  // Arguments that name no usable input: "PATH: reason".
  std::vector<std::pair<std::string, std::string>> problems;
  size_t skippedFolders = 0;  // named in a list without -r
};

// How a file is named in messages: standard input is "(stdin)".
std::string DisplayName(const std::string& path);

// Files stand for themselves; with `recursive`, a directory stands for every
// *.pic file below it (in any case), in name order, and with `anyName` also
// for every other file there that begins with a Lotus PIC header. A folder
// that cannot be read is a problem; the walk goes on past it.
Expansion ExpandInputs(const std::vector<std::string>& args, bool recursive, bool anyName = false);

// The names in a list. Each keeps its folders below the output directory,
// as a file found by -r does: its name taken relative to `base` (the current
// folder when ""), both made absolute and folded lexically (links are not
// resolved). A name outside `base` has no place there. A folder is read as
// -r reads one with `recursive`, else skipped and counted: a list made by
// find names its folders too.
Expansion ExpandListed(const std::vector<std::string>& names, const std::string& base,
                       bool recursive, bool anyName);

// The names in a list: one a line, or with `nul` ending in zero bytes (as
// find -print0 writes them); "-" reads standard input. Empty names are skipped.
Expected<std::vector<std::string>> ReadNameList(const std::string& path, bool nul);

// Whether the file at `path` is a whole output: a regular file ending as a
// whole file of `format` ends. An output cut short (by a writer other than
// picview, since picview's own appear only whole) is made again.
bool CompleteOutput(const std::string& path, Format format);

// The output of `input`: in `dir` when given, else beside the input ("-" goes
// to standard output), with the format's extension in place of the input's.
std::string OutputPath(const Input& input, const std::string& dir, Format format);

}  // namespace picview
