/*
 * Turns text into glyph references and the SVG path data they stand for. Lay takes a text's runs
 * from the TextLayout, files each run's face and em in fonts_, and gives each glyph a key made of
 * that entry's index and the glyph id. Outline later splits the key and has HarfBuzz draw the
 * glyph into a PathData. A key therefore holds only for the object whose Lay returned it.
 */
#include "host/render/glyph_outlines.h"

#include <hb-ot.h>
#include <hb.h>

#include <string>
#include <vector>

#include "host/render/text_layout.h"

namespace picview {

namespace {

// Path data in layout units, y downwards, from a font's own units, y upwards.
struct PathData {
  double scale;
  std::string d;

  // The coordinates alternate x, y, and each y is negated: at scale 0.5, {10, 20} is written as 5
  // and -10.
  void Add(char op, std::initializer_list<float> xy) {
    d += op;
    bool isX = true;
    for (const float v : xy) {
      if (d.back() != op) d += ' ';  // none right after the command
      d += SvgNumber(isX ? v * scale : -v * scale);
      isX = !isX;
    }
  }
};

// The cast holds because Outline passes HarfBuzz the address of its own PathData.
PathData& Data(void* data) {
  return *static_cast<PathData*>(data);
}

void MoveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  Data(data).Add('M', {x, y});
}
void LineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  Data(data).Add('L', {x, y});
}
void QuadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x,
                 float y, void*) {
  Data(data).Add('Q', {cx, cy, x, y});
}
void CubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x,
             float c2y, float x, float y, void*) {
  Data(data).Add('C', {c1x, c1y, c2x, c2y, x, y});
}
void ClosePath(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  Data(data).d += 'Z';
}

class FontOutlines final : public GlyphOutlines {
 public:
  explicit FontOutlines(std::unique_ptr<TextLayout> layout) : layout_(std::move(layout)) {}

  OutlinedText Lay(const TextOp& text, std::string_view utf8, const PageGeometry& page) override {
    const LaidText& laid = layout_->Lay(text, std::string(utf8));
    OutlinedText out;
    // Pixels to the document's picture units.
    const Matrix toDocument = Matrix::Translation(-page.offsetX, -page.offsetY)
                                  .Then(Matrix::Scaling(1 / page.scale, 1 / page.scale));
    const Matrix m = laid.toPixels.Then(toDocument);
    // Column by column, the order SVG's matrix() takes.
    const double matrix[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    std::copy(std::begin(matrix), std::end(matrix), out.matrix);
    for (GlyphRun& run : layout_->Runs(laid)) {
      const uint64_t font = FontIndex(std::move(run.face), run.em);
      // The index fills the high 32 bits: glyph 5 of font 2 has the key 2 * 2^32 + 5.
      for (const PlacedGlyph& g : run.glyphs) out.glyphs.push_back({font << 32 | g.id, g.x, g.y});
    }
    return out;
  }

  std::string Outline(uint64_t key) override {
    // Throws std::out_of_range for an index that FontIndex never gave out.
    const Font& font = fonts_.at(key >> 32);
    // With an em of 100 and 2000 units per em the scale is 0.05, so 1000 font units become 50.
    PathData path{font.em / hb_face_get_upem(font.face.get()), {}};
    const auto glyph = static_cast<hb_codepoint_t>(key & 0xFFFFFFFF);
#if HB_VERSION_ATLEAST(7, 0, 0)
    hb_font_draw_glyph(font.font.get(), glyph, draw_.get(), &path);
#else
    hb_font_get_glyph_shape(font.font.get(), glyph, draw_.get(), &path);
#endif
    return path.d;
  }

 private:
  // A face is held while the document is written: its index in the keys
  // stays its own.
  struct Font {
    Owned<hb_face_t> face;
    double em;  // layout units per em
    Owned<hb_font_t> font;
  };

  uint64_t FontIndex(Owned<hb_face_t> face, double em) {
    // The em must match too, since Outline scales by it. For a known font, the reference passed in
    // is dropped on return.
    for (size_t i = 0; i < fonts_.size(); ++i)
      if (fonts_[i].face.get() == face.get() && fonts_[i].em == em) return i;
    Owned<hb_font_t> font(hb_font_create(face.get()));
    const int upem = static_cast<int>(hb_face_get_upem(face.get()));
    // Points then arrive in font units, as Outline's scale expects.
    hb_font_set_scale(font.get(), upem, upem);
    fonts_.push_back({std::move(face), em, std::move(font)});
    return fonts_.size() - 1;
  }

  std::unique_ptr<TextLayout> layout_;
  // In the order of OutlineSteps' fields: MoveTo and LineTo have the same signature, so swapping
  // them would still compile.
  const Owned<hb_draw_funcs_t> draw_ = DrawFuncs({MoveTo, LineTo, QuadraticTo, CubicTo, ClosePath});
  std::vector<Font> fonts_;
};

}  // namespace

Expected<std::unique_ptr<GlyphOutlines>> FontGlyphOutlines(const PageGeometry& page) {
  auto layout = TextLayout::Create(page, 1.0);
  if (!layout) return Failure{layout.error()};
  return std::unique_ptr<GlyphOutlines>(new FontOutlines(std::move(*layout)));
}

}  // namespace picview
