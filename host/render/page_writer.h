// What every format's writer does with a page begun: draws its objects in
// order (a string with its text, decoded), then finishes it, recording where
// it came from. The dispatcher
// (host/render/renderer.h) holds whichever writer the format asks for as one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive/expected.h"
#include "host/model/picture.h"
#include "host/model/placement.h"
#include "host/model/provenance.h"

namespace picview {

// Takes an output's bytes in order; false stops the output.
using ByteWriter = std::function<bool(std::string_view bytes)>;
// What a writer writes through: a failure stops it.
using PageSink = std::function<Expected<void>(std::string_view bytes)>;

class PageWriter {
 public:
  virtual ~PageWriter() = default;
  virtual Expected<void> Draw(const DrawOp& op, std::string_view text) = 0;
  virtual Expected<void> Finish(const Provenance& provenance) = 0;
  // Where each text landed, from a writer that was asked to keep them.
  virtual std::vector<TextPlacement> TakePlacements() { return {}; }
  // The characters the text face lacks, drawn as its missing glyph for want
  // of other fonts; "" when there were none.
  virtual std::string FaceLacks() const { return ""; }
};

}  // namespace picview
