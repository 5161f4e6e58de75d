// What the module's output calls reach: the one interface between driving a
// stream and whatever takes its calls, apart from how the stream is driven.
#pragma once

#include <cstdint>

namespace picview {

// One call the module made on an output routine. `values` are the call's own
// value arguments (break kind; section kind and two zeros; id and size), as
// received, before the two user values.
struct OutputCall {
  uint16_t slot = 0;
  uint32_t values[3] = {0, 0, 0};
  const uint8_t* data = nullptr;  // the record, valid only during the call
  uint32_t size = 0;              // bytes of `data` (the low 16 bits of the size argument)
  uint32_t answer = 0;            // what the host answers a break with
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Before each entry point that can make output calls.
  virtual void OnEntry(const char* /*entry*/) {}
  virtual void OnCall(const OutputCall& call) = 0;
};

}  // namespace picview
