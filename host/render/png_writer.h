// Draws a picture as a PNG with cairo, its text filled from the glyph
// outlines the text layout gives, four bytes a pixel in memory; the image is encoded
// (by libdeflate) and handed on only at Finish. The DPI is recorded in a pHYs
// chunk, where the picture came from in an XMP iTXt chunk. Or hands on the pixels themselves,
// for a caller that shows them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive/expected.h"
#include "host/model/format.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"
#include "host/model/placement.h"
#include "host/model/provenance.h"
#include "host/model/render_options.h"
#include "host/model/text_codec.h"
#include "host/render/page_writer.h"

namespace picview {

// What a PNG writer hands on besides the picture.
struct PngOutput {
  bool keepPlacements = false;  // for TakePlacements
  // The pixels themselves instead of a PNG: width x height of R, G, B, A,
  // not premultiplied, rows from the top.
  bool rawPixels = false;
};

// Takes the image's bytes in order; false stops the writing.
using PngSink = std::function<bool(std::string_view)>;

class PngWriter final : public PageWriter {
 public:
  static Expected<std::unique_ptr<PngWriter>> Begin(PageStart start, PngOutput output,
                                                    PngSink sink);
  ~PngWriter() override;
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  Expected<void> Draw(const DrawOp& op, std::string_view text) override;
  // Encodes the image, recording where it came from in XMP.
  Expected<void> Finish(const Provenance& provenance = {}) override;

  const PageGeometry& page() const;
  // With keepPlacements, where each text landed, in pixels.
  std::vector<TextPlacement> TakePlacements() override;

 private:
  struct State;
  explicit PngWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Loads the whole text layout and sets up pango's font map and a first font
// now rather than at the first text that needs them, for a caller that wants fontconfig's one-time
// scan done before its real work (the render fuzzer, before its first input). Not before a fork:
// fontconfig's threads would not be in the child.
void PrepareFonts();

}  // namespace picview
