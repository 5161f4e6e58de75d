// Writes an output whole or not at all: into a temporary file beside the
// target, renamed over it only once everything is on disk.
#pragma once

#include <string>
#include <string_view>

#include "host/expected.h"

namespace picview {

// "-" writes to standard output.
Expected<void> WriteWhole(const std::string& path, std::string_view bytes);

// Reads the process's umask for the files WriteWhole makes; call it once
// before other threads start, since reading it briefly changes it.
void ReadUmask();

}  // namespace picview
