// The charts every plug-in test opens, and what picview itself makes of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/tests/files.h"

namespace picview::plugin_test {

namespace fs = std::filesystem;

// The example charts and the real ones of the corpus.
std::vector<fs::path> Charts();

// A real chart.
fs::path Demo();

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit
  std::string out;
};

// `program` (a path, or a name looked up in PATH) run with `args`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args);

// Standard output of picview run with `args`; the test fails on an exit
// status other than 0.
std::string Picview(const std::vector<std::string>& args);

// The chart type's name and the bytes its magic matches, as the MIME type of
// the desktop files gives them.
std::string ChartMimeType();
std::string ChartMagic();

// picview render's PNG of `chart`, at its default size or at width x height.
std::string PicviewPng(const fs::path& chart, int width = 0, int height = 0);

// Files as picview's own tests handle them.
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

}  // namespace picview::plugin_test
