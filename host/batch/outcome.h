// What became of one input.
#pragma once

#include <string_view>

namespace picview {

// How a problem line that is only a warning begins: the input was converted
// all the same, and a batch counts it.
inline constexpr std::string_view kWarningLead = "warning: ";

inline bool IsWarning(std::string_view line) {
  return line.starts_with(kWarningLead);
}

// Skipped: a rerun found the input's output already complete.
enum class Outcome { Converted, Refused, Failed, Skipped };

}  // namespace picview
