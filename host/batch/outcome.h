// What became of one input.
#pragma once

namespace picview {

// Skipped: a rerun found the input's output already complete.
enum class Outcome { Converted, Refused, Failed, Skipped };

}  // namespace picview
