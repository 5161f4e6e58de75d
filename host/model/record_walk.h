// A walk of a chart file's records, byte by byte as the module reads them,
// that states each finding once with its offset: whether the file is
// well-formed (the header's signature, every record whole, the end byte
// there) and valid (well-formed, and nothing that the format's writers never
// write), and what it holds. What reaches outside the frame is told by the
// extent render and identify measure (host/model/extent.h), at the record of
// the object.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/model/extent.h"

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

// An object the module drew that reaches outside the frame, for the walk to
// tell at its record.
struct OutsideObject {
  size_t object;  // its place in drawing order, from 0
  OffPage::Kind kind;
  Reach reach;  // partly or wholly outside
  Box extent;
  std::string text;  // a string's, decoded
};

// Keeps, of what the module draws, the objects that reach outside the frame
// (in drawing order), and hands every part on to `next` (if any).
class OutsideGatherer final : public DrawingSink {
 public:
  explicit OutsideGatherer(DrawingSink* next = nullptr) : next_(next) {}
  void Header(const PictureHeader& header) override;
  void Draw(const DrawOp& op, std::string_view text) override;
  std::vector<OutsideObject> TakeOutside() { return std::move(outside_); }

 private:
  DrawingSink* next_;
  std::optional<Box> frame_;
  size_t index_ = 0;
  std::vector<OutsideObject> outside_;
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

// The bytes of the whole file, and what the module drew of them that
// reaches outside the frame: the walk's drawing records (lines, polygons,
// strings) are the module's objects, in order.
RecordWalk WalkRecords(std::span<const uint8_t> file, std::span<const OutsideObject> outside = {});

}  // namespace picview
