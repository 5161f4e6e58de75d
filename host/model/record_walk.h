// A walk of a chart file's records, byte by byte as the module reads them,
// that states each finding once with its offset: whether the file is
// well-formed (the header's signature, every record whole, the end byte
// there) and valid (well-formed, and nothing that the format's writers never
// write), and what it holds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace picview {

enum class Severity {
  Error,    // the file is not well-formed
  Invalid,  // well-formed, but nothing the writers write
  Warning,  // still valid
  Info,
};
const char* SeverityName(Severity s);

struct Finding {
  uint64_t offset;
  Severity severity;
  std::string code;  // one word, upper case: stable for scripts
  std::string message;
};

// The frame in file units, as the picture header gives it.
struct Frame {
  uint32_t left, top, right, bottom;
};

struct RecordWalk {
  std::vector<Finding> findings;
  bool wellFormed = true;
  bool valid = true;
  std::map<int, int> opcodes;  // records per opcode byte
  struct Extent {
    uint32_t minX, minY, maxX, maxY;
  };
  std::optional<Extent> extent;  // of every point drawn at or through
};

// The bytes of the whole file.
RecordWalk WalkRecords(std::span<const uint8_t> file, const Frame& frame);

}  // namespace picview
