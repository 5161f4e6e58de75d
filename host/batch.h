// Inputs of a batch and where each one's output goes.
#pragma once

#include <string>
#include <vector>

#include "host/expected.h"
#include "host/renderer.h"

namespace picview {

struct Input {
  std::string path;      // as given, or found under a directory; "-" is standard input
  std::string relative;  // its name below the output directory
};

struct Expansion {
  std::vector<Input> inputs;
  // Arguments that name no usable input: "PATH: reason".
  std::vector<std::pair<std::string, std::string>> problems;
};

// Files stand for themselves; with `recursive`, a directory stands for every
// *.pic file below it (in any case), in name order, and with `anyName` also
// for every other file there that begins with a Lotus PIC header. A folder
// that cannot be read is a problem; the walk goes on past it.
Expansion ExpandInputs(const std::vector<std::string>& args, bool recursive, bool anyName = false);

// The output of `input`: in `dir` when given, else beside the input ("-" goes
// to standard output), with the format's extension in place of the input's.
std::string OutputPath(const Input& input, const std::string& dir, Format format);

}  // namespace picview
