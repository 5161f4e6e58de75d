// Writes every output call the module makes, one per line: readable text
// indented between a polygon's begin and end, or JSON lines.
#pragma once

#include <ostream>
#include <string>

#include "host/drive/driver.h"
#include "host/model/text_codec.h"

namespace picview {

// Names of the ids the module sends; null for one it should not send.
const char* AttributeOrObjectName(uint16_t id);
const char* RoutineName(uint16_t slot);

class TraceSink : public OutputSink {
 public:
  TraceSink(std::ostream& out, bool json, TextCodec& codec)
      : out_(out), json_(json), codec_(codec) {}
  void OnEntry(const char* entry) override;
  void OnCall(const OutputCall& call) override;

 private:
  std::ostream& out_;
  bool json_;
  TextCodec& codec_;
  int depth_ = 0;  // inside a polygon
  int reads_ = 0;
};

}  // namespace picview
