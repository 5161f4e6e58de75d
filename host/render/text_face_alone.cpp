// The fallback of a build without a font system: none. The face sets every
// text, a character it lacks as its missing glyph, and its outlines are read
// by HarfBuzz from the face built in.
#include <hb.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/render/text_face_bytes.h"
#include "host/render/text_fallback.h"

namespace picview {

namespace {

// A glyph's path as cairo builds one from FreeType's outline, so that the
// face's outlines here are native's to the bit: points in 24.8 fixed point
// (the glyph's origin rounded to it, its own points exact), quadratics made
// cubic in its arithmetic, a line that does not move or goes on straight
// merged away, and the line that closes a contour left to the close.
struct Pen {
  OutlinePath* path;
  int64_t ox, oy;  // the glyph's origin, in 1/256 layout units
  int64_t scale;   // 1/256 layout units per face unit
  enum class Op { None, Move, Line, Other } last = Op::None;
  int64_t x = 0, y = 0;                  // the current point, from the origin
  int64_t startX = 0, startY = 0;        // the contour's
  int64_t lineFromX = 0, lineFromY = 0;  // where the last line began

  std::vector<size_t> heads{};  // where this glyph's elements begin in the path

  void Put(PathOp op, std::initializer_list<int64_t> xy) {
    heads.push_back(path->data.size());
    PathData header;
    header.header = {op, static_cast<int>(xy.size() / 2) + 1};
    path->data.push_back(header);
    for (auto at = xy.begin(); at != xy.end(); at += 2) {
      PathData point;
      point.point = {(ox + at[0]) / 256.0, (oy + at[1]) / 256.0};
      path->data.push_back(point);
    }
  }
  void DropLine() {
    path->data.resize(heads.back());
    heads.pop_back();
    x = lineFromX, y = lineFromY;
    last = !heads.empty() && path->data[heads.back()].header.type == PathOp::MoveTo ? Op::Move
                                                                                    : Op::Other;
  }
  void MoveTo(int64_t px, int64_t py) {
    if (last == Op::Move) {
      path->data.resize(heads.back());
      heads.pop_back();
    }
    Put(PathOp::MoveTo, {px, py});
    x = startX = px, y = startY = py;
    last = Op::Move;
  }
  void LineTo(int64_t px, int64_t py) {
    if (last != Op::Move && px == x && py == y) return;
    if (last == Op::Line) {
      const int64_t dx0 = x - lineFromX, dy0 = y - lineFromY, dx1 = px - x, dy1 = py - y;
      if ((dx0 == 0 && dy0 == 0) || (dy0 * dx1 == dy1 * dx0 && dx0 * dx1 + dy0 * dy1 >= 0))
        DropLine();
    }
    lineFromX = x, lineFromY = y;
    Put(PathOp::LineTo, {px, py});
    x = px, y = py;
    last = Op::Line;
  }
  void CurveTo(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3) {
    if (x1 == x && y1 == y && x2 == x && y2 == y && x3 == x && y3 == y) return LineTo(x3, y3);
    Put(PathOp::CurveTo, {x1, y1, x2, y2, x3, y3});
    x = x3, y = y3;
    last = Op::Other;
  }
  void Close() {
    LineTo(startX, startY);
    if (last == Op::Line) DropLine();
    Put(PathOp::ClosePath, {});
    x = startX, y = startY;
    last = Op::Other;
  }
  // A face point, y upwards, as a point of the path from the origin.
  // (Exact: a point between two off-curve ones is half a unit.)
  int64_t X(float v) const { return std::llround(double(v) * double(scale)); }
  int64_t Y(float v) const { return -std::llround(double(v) * double(scale)); }
};

Pen& PenOf(void* data) {
  return *static_cast<Pen*>(data);
}

void MoveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  Pen& pen = PenOf(data);
  pen.MoveTo(pen.X(x), pen.Y(y));
}
void LineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  Pen& pen = PenOf(data);
  pen.LineTo(pen.X(x), pen.Y(y));
}
// A quadratic as the cubic that draws it, truncated to fixed point.
void QuadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x,
                 float y, void*) {
  Pen& pen = PenOf(data);
  const int64_t qx = pen.X(cx), qy = pen.Y(cy), x3 = pen.X(x), y3 = pen.Y(y);
  const auto third = [](int64_t from, int64_t c) {
    return static_cast<int64_t>(static_cast<int32_t>(from + 2.0 / 3.0 * (c - from)));
  };
  pen.CurveTo(third(pen.x, qx), third(pen.y, qy), third(x3, qx), third(y3, qy), x3, y3);
}
void CubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x,
             float c2y, float x, float y, void*) {
  Pen& pen = PenOf(data);
  pen.CurveTo(pen.X(c1x), pen.Y(c1y), pen.X(c2x), pen.Y(c2y), pen.X(x), pen.Y(y));
}
void ClosePath(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  PenOf(data).Close();
}

class FaceAlone final : public TextFallback {
 public:
  bool Sets() const override { return false; }
  std::optional<LaidLine> Lay(std::string_view, std::string& problem) override {
    if (problem.empty()) problem = "the text face built in is not the text face";
    return std::nullopt;
  }

  Expected<void> FacePath(const ShapedText& text, int32_t ascent, double x0, double y0,
                          OutlinePath& out) override {
    if (!font_) {
      Owned<hb_face_t> face(hb_face_create(TextFaceBytes(), 0));
      font_.reset(hb_font_create(face.get()));
      // Layout units are the face's own at kOutlineEm: a unit is 256 of
      // fixed point.
      scale_ = static_cast<int64_t>(256 * kOutlineEm) / hb_face_get_upem(face.get());
    }
    // Placed as pango's renderer places a line's glyphs, run by run, in the
    // same arithmetic.
    const double baseY = y0 + ascent / double(kSubUnits);
    int runX = 0;
    for (const ShapedRun& run : text.runs) {
      const double baseX = x0 + runX / double(kSubUnits);
      int x = 0;
      for (const ShapedGlyph& g : run.glyphs) {
        if (g.id != FaceShaper::kInvisible) {
          const double gx = baseX + (x + g.xOffset) / double(kSubUnits);
          const double gy = g.yOffset == 0 ? baseY : baseY + g.yOffset / double(kSubUnits);
          Pen pen{&out, std::llrint(gx * 256), std::llrint(gy * 256), scale_};
          DrawGlyph(g.id, pen);
        }
        x += g.advance;
      }
      runX += x;
    }
    // Back where it started, as pango leaves it: a move that stays in the
    // path.
    Pen back{&out, std::llrint(x0 * 256), std::llrint(y0 * 256), scale_};
    back.MoveTo(0, 0);
    return {};
  }

  void Path(double, double, OutlinePath&) override {}
  std::vector<GlyphRun> Runs(double, double) override { return {}; }

 private:
  void DrawGlyph(hb_codepoint_t glyph, Pen& pen) {
#if HB_VERSION_ATLEAST(7, 0, 0)
    hb_font_draw_glyph(font_.get(), glyph, draw_.get(), &pen);
#else
    hb_font_get_glyph_shape(font_.get(), glyph, draw_.get(), &pen);
#endif
  }

  const Owned<hb_draw_funcs_t> draw_ = DrawFuncs({MoveTo, LineTo, QuadraticTo, CubicTo, ClosePath});
  Owned<hb_font_t> font_;
  int64_t scale_ = 256;
};

}  // namespace

hb_blob_t* TextFaceBytes() {
  static hb_blob_t* const bytes =
      hb_blob_create(reinterpret_cast<const char*>(kTextFaceBytes), sizeof kTextFaceBytes,
                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  return bytes;
}

std::unique_ptr<TextFallback> OpenTextFallback() {
  return std::make_unique<FaceAlone>();
}

}  // namespace picview
