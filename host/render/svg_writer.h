// Writes a picture as SVG of picview's own, with no graphics library: one
// element per drawn object in drawing order, every string a <text> the reader
// can search, select and copy, in the face, size, turn and alignment the PNG
// and PDF use.
//
// The document: width and height are the page in pixels (host/model/geometry.h),
// the viewBox the same page in picture units, y growing downwards from the
// frame's top. The background is a <rect> under everything; lines and
// polygons are <path>s, never thinner than a pixel at the page's size. The
// <title> is the picture's first string that holds more than spaces, trimmed;
// it is the root's last child, since it is known only once that string is
// drawn (a title child names the document wherever it stands). The <desc>
// names the input and picview; the <metadata> before the title says where
// the picture came from and how it was converted, in RDF (host/render/xmp.h).
// Output is byte-for-byte the same for the same picture and options.
//
// The writer writes as it goes: Begin with the picture header, Draw one
// object at a time, Finish; it holds no more than a small buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/drive/expected.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/render_options.h"
#include "host/model/text_codec.h"
#include "host/render/page_writer.h"

namespace picview {

// Text drawn as its glyphs' outlines instead of <text>: the same look where
// the font is missing. The writer defines each glyph once, as a <path> in a
// <defs> just before the text that first uses it, and draws a text as a
// group of <use>s; what the glyphs are and where they go comes from whoever
// has the fonts (picview's cairo side), so the writer needs none.
struct OutlinedText {
  // From the text's layout units to the document's (picture units from the
  // frame's left and top edges, y downwards): x' = a x + c y + e, y' = b x + d y + f.
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  struct Glyph {
    uint64_t key;  // the same glyph of the same font, the same key
    double x, y;   // its origin, in layout units
  };
  std::vector<Glyph> glyphs;
};

class GlyphOutlines {
 public:
  virtual ~GlyphOutlines() = default;
  // Where a text's glyphs go on the page (decoded: `utf8`).
  virtual OutlinedText Lay(const TextOp& text, std::string_view utf8, const PageGeometry& page) = 0;
  // A glyph's outline as path data in layout units about its origin, y
  // downwards; "" for a glyph with none (a space).
  virtual std::string Outline(uint64_t key) = 0;
};

// Takes the document a piece at a time; a failure ends the writing with it.
using SvgSink = std::function<Expected<void>(std::string_view)>;

class SvgWriter final : public PageWriter {
 public:
  // With `outlines`, text is drawn as its glyphs' outlines, else as <text>.
  static Expected<std::unique_ptr<SvgWriter>> Begin(PageStart start, GlyphOutlines* outlines,
                                                    SvgSink sink);
  Expected<void> Draw(const DrawOp& op, std::string_view text) override;
  // Ends the document, recording where it came from in its metadata.
  Expected<void> Finish(const Provenance& provenance = {}) override;

  const PageGeometry& page() const { return page_; }

 private:
  SvgWriter(const PageGeometry& page, SvgSink sink, GlyphOutlines* outlines)
      : page_(page), sink_(std::move(sink)), outlines_(outlines) {}
  void Write(const LineOp& line);
  void Write(const PolygonOp& polygon);
  void Write(const TextOp& text, std::string_view utf8);
  void WriteOutlined(const TextOp& text, std::string_view utf8);
  Expected<void> Flush();

  PageGeometry page_;
  SvgSink sink_;
  std::string buffer_;
  GlyphOutlines* outlines_;
  std::unordered_map<uint64_t, std::string> glyphIds_;  // defined so far; "" for no outline
  std::optional<std::string> title_;                    // found while drawing, for the end
  bool finished_ = false;
  std::string failure_;  // the sink's, once it failed
};

// Where an SVG of text as paths takes its glyphs' outlines from.
using OutlinesFn = std::function<Expected<std::unique_ptr<GlyphOutlines>>(const PageGeometry&)>;

// The SVG writer on a page, as a page streamed to it begins it: with text as
// paths, their outlines from `font`, kept in `outlines`.
Expected<std::unique_ptr<PageWriter>> BeginSvgPage(PageStart start, SvgSink sink,
                                                   std::unique_ptr<GlyphOutlines>& outlines,
                                                   const OutlinesFn& font);

// A number as the document writes it: `places` decimals at most, no exponent,
// no locale, so every machine writes the same. Hundredths of a picture unit,
// a 60,000th of an inch, are finer than any page shows; a scale takes more.
std::string SvgNumber(double v, int places = 2);
// The same, onto the end of `out`.
void AppendSvgNumber(std::string& out, double v, int places = 2);

Expected<void> WriteSvg(const Picture& picture, const RenderOptions& options, const SvgSink& sink,
                        GlyphOutlines* outlines = nullptr);
Expected<std::string> SvgDocument(const Picture& picture, const RenderOptions& options = {},
                                  GlyphOutlines* outlines = nullptr);

}  // namespace picview
