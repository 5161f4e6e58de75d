// Glyph outlines for picview's SVG when text is to be drawn as paths: each
// text laid out as the PNG lays it out (host/render/text_layout.h), its glyphs named
// by font and glyph id, each glyph's outline read from its font by HarfBuzz.
#pragma once

#include <memory>

#include "host/drive/expected.h"
#include "host/model/geometry.h"
#include "host/render/svg_writer.h"

namespace picview {

Expected<std::unique_ptr<GlyphOutlines>> FontGlyphOutlines(const PageGeometry& page);

}  // namespace picview
