// Draws a Picture to SVG, PNG or PDF by handing it to that format's writer:
// host/render/svg_writer.h (its glyph outlines, when text is to be paths, from
// host/render/glyph_outlines.h), host/render/png_writer.h or
// host/render/pdf_writer.h. It only dispatches: the page each format holds is
// host/model/format.h's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

struct Rendered {
  std::string bytes;
  PageGeometry page;
  std::vector<TextPlacement> texts;
};

class GlyphOutlines;
class StreamedPage;

// What a writer keeps beside its output: where each text landed, and, for a
// PNG page, its pixels unencoded instead (host/render/png_writer.h), for a
// caller that shows them.
struct WriterKeeps {
  bool placements = false;
  bool rawPixels = false;
};

// The writer of the page's format (start.options.format).
Expected<std::unique_ptr<PageWriter>> BeginPageWriter(PageStart start, PageSink sink,
                                                      std::unique_ptr<GlyphOutlines>& outlines,
                                                      WriterKeeps keeps = {});

// Draws a picture part by part as the module describes it and holds none of
// it: a PNG takes memory for its pixels; picview's own SVG and PDF go to
// `write` as they are made. Its strings come decoded from the encoding the
// options name, which the output records.
class PageRenderer final : public DrawingSink {
 public:
  // Takes the output's bytes in order; false stops the rendering.
  using Writer = ByteWriter;

  PageRenderer(const RenderOptions& options, Writer write, bool keepPlacements = false,
               bool rawPixels = false);
  ~PageRenderer() override;
  PageRenderer(const PageRenderer&) = delete;
  PageRenderer& operator=(const PageRenderer&) = delete;

  void Header(const PictureHeader& header) override;
  void Draw(const DrawOp& op, std::string_view text) override;
  // Ends the output, its metadata recording the source and these options;
  // the first thing that went wrong, if anything did.
  Expected<void> Finish(const SourceFacts& source = {});

  const PageGeometry& page() const;
  // With keepPlacements, where each text landed.
  std::vector<TextPlacement> TakePlacements();

 private:
  std::unique_ptr<StreamedPage> page_;
};

Expected<Rendered> Render(const Picture& picture, const RenderOptions& options,
                          const SourceFacts& source = {});

}  // namespace picview
