// The fallback of a build without a font system: none. The face sets every
// text, a character it lacks as its missing glyph, and its outlines are read
// by HarfBuzz from the face built in.
#include <hb.h>

#include "host/render/text_face_bytes.h"
#include "host/render/text_fallback.h"

namespace picview {

namespace {

// A glyph's points come in the face's units, y upwards.
struct Pen {
  OutlinePath* path;
  double x, y;   // the glyph's origin, in layout units
  double scale;  // layout units per face unit
  Point At(float px, float py) const { return {x + px * scale, y - py * scale}; }
  Point last;
};

Pen& PenOf(void* data) {
  return *static_cast<Pen*>(data);
}

void MoveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  Pen& pen = PenOf(data);
  pen.last = pen.At(x, y);
  pen.path->Add(PathOp::MoveTo, {pen.last});
}
void LineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  Pen& pen = PenOf(data);
  pen.last = pen.At(x, y);
  pen.path->Add(PathOp::LineTo, {pen.last});
}
// A quadratic as the cubic that draws it.
void QuadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x,
                 float y, void*) {
  Pen& pen = PenOf(data);
  const Point c = pen.At(cx, cy), to = pen.At(x, y), from = pen.last;
  pen.path->Add(PathOp::CurveTo,
                {{from.x + 2.0 / 3.0 * (c.x - from.x), from.y + 2.0 / 3.0 * (c.y - from.y)},
                 {to.x + 2.0 / 3.0 * (c.x - to.x), to.y + 2.0 / 3.0 * (c.y - to.y)},
                 to});
  pen.last = to;
}
void CubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x,
             float c2y, float x, float y, void*) {
  Pen& pen = PenOf(data);
  pen.last = pen.At(x, y);
  pen.path->Add(PathOp::CurveTo, {pen.At(c1x, c1y), pen.At(c2x, c2y), pen.last});
}
void ClosePath(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  PenOf(data).path->Add(PathOp::ClosePath, {});
}

class FaceAlone final : public TextFallback {
 public:
  FaceAlone() {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, MoveTo, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, LineTo, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, QuadraticTo, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, CubicTo, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, ClosePath, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    draw_.reset(f);
  }

  bool Sets() const override { return false; }
  Expected<double> Start() override { return Failure{"the text face is not built in"}; }
  std::optional<FallbackBox> Lay(const std::string&) override { return std::nullopt; }

  void FacePath(const ShapedText& text, int32_t ascent, double x0, double y0,
                OutlinePath& out) override {
    if (!font_) {
      Owned<hb_face_t> face(hb_face_create(TextFaceBytes(), 0));
      font_.reset(hb_font_create(face.get()));
      // Layout units are the face's own at kOutlineEm.
      scale_ = kOutlineEm / hb_face_get_upem(face.get());
    }
    const double baseY = y0 + ascent / double(kSubUnits);
    int x = 0;
    for (const ShapedRun& run : text.runs)
      for (const ShapedGlyph& g : run.glyphs) {
        if (g.id != FaceShaper::kInvisible) {
          Pen pen{&out,
                  x0 + (x + g.xOffset) / double(kSubUnits),
                  baseY + g.yOffset / double(kSubUnits),
                  scale_,
                  {}};
          DrawGlyph(g.id, pen);
        }
        x += g.advance;
      }
  }

  void Path(FallbackText*, double, double, OutlinePath&) override {}
  std::vector<GlyphRun> Runs(FallbackText*, const LaidText&,
                             const std::function<hb_face_t*(hb_face_t*)>&) override {
    return {};
  }

 private:
  void DrawGlyph(hb_codepoint_t glyph, Pen& pen) {
#if HB_VERSION_ATLEAST(7, 0, 0)
    hb_font_draw_glyph(font_.get(), glyph, draw_.get(), &pen);
#else
    hb_font_get_glyph_shape(font_.get(), glyph, draw_.get(), &pen);
#endif
  }

  Owned<hb_draw_funcs_t> draw_;
  Owned<hb_font_t> font_;
  double scale_ = 1;
};

}  // namespace

hb_blob_t* TextFaceBytes() {
  static hb_blob_t* const bytes =
      hb_blob_create(reinterpret_cast<const char*>(kTextFaceBytes), sizeof kTextFaceBytes,
                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  return bytes;
}

std::unique_ptr<TextFallback> OpenTextFallback(TextSetting) {
  return std::make_unique<FaceAlone>();
}

}  // namespace picview
