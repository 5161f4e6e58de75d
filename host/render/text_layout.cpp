/*
 * Lays a text out as one line at a fixed em size in its own unturned frame, and works out the
 * matrix that takes it from there to page pixels. Create decides who may set text, the face's
 * shaper, the fallback or both. Lay then fills the one record laid_, which Placement, Outline and
 * Runs read back. The fallback's Path and Runs are handed no text and speak of the one it laid out
 * last, so those readers have to run before the next Lay. Problems met on the way gather in
 * problem_.
 */
#include "host/render/text_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/model/text_style.h"
#include "host/render/text_fallback.h"

namespace picview {

namespace {

double Clamp(double v) {
  return std::clamp(v, -kCoordLimit, kCoordLimit);
}

// The face as HarfBuzz shapes it, made once for the process: each layout
// shapes with a shaper of its own that shares it.
const FaceShaper* TheFaceShaper() {
  // Made on first use and kept for the life of the process. A null result is kept as well, so a
  // face that could not be opened is not tried again.
  static const std::unique_ptr<FaceShaper> shaper =
      TextFaceBytes() ? FaceShaper::Open(TextFaceBytes(), kTextFace) : nullptr;
  return shaper.get();
}

constexpr const char* kNoFont = "no serif font found";
}  // namespace

Matrix Matrix::Rotation(double radians) {
  // Takes (x, y) to (c·x - s·y, s·x + c·y). At 90 degrees (1, 0) becomes (0, 1), which is down the
  // page, since PagePixels makes y grow downwards.
  const double s = std::sin(radians), c = std::cos(radians);
  return {c, s, -s, c, 0, 0};
}

Matrix Matrix::Then(const Matrix& b) const {
  const Matrix& a = *this;
  // The order matters: this map's translation goes through b as a point would. Scaling by 2 and
  // then moving by 5 takes x = 3 to 11; moving first would give 16.
  return {a.xx * b.xx + a.yx * b.xy,        a.xx * b.yx + a.yx * b.yy,
          a.xy * b.xx + a.yy * b.xy,        a.xy * b.yx + a.yy * b.yy,
          a.x0 * b.xx + a.y0 * b.xy + b.x0, a.x0 * b.yx + a.y0 * b.yy + b.y0};
}

void Matrix::Distance(double& x, double& y) const {
  // Both sums are finished before either is stored, because the second still needs the old x. The
  // translation is left out, so this suits directions and lengths, and Apply adds it for points.
  const double nx = xx * x + xy * y;
  const double ny = yx * x + yy * y;
  x = nx, y = ny;
}

void Matrix::Apply(double& x, double& y) const {
  Distance(x, y);
  x += x0, y += y0;
}

TextLayout::TextLayout(const PageGeometry& page, double deviceScale)
    : page_(page), deviceScale_(deviceScale) {}

TextLayout::~TextLayout() = default;

Expected<std::unique_ptr<TextLayout>> TextLayout::Create(const PageGeometry& page,
                                                         double deviceScale, TextSetting setting) {
  std::unique_ptr<TextLayout> t(new TextLayout(page, deviceScale));
  t->fallback_ = OpenTextFallback();
  // The shaper is made even for PangoAlways when the fallback cannot set text, since nothing else
  // could then.
  if (TheFaceShaper() && (setting == TextSetting::FaceFirst || !t->fallback_->Sets()))
    t->shaper_ = TheFaceShaper()->Another();
  // The shaper's ascent and descent are in sub-units at kOutlineEm, so the quotient is em over
  // cell. If the two came to 1.25 em, it would be 0.8, and a cell of 20 would mean an em of 16.
  if (t->shaper_) {
    // A font height names the character cell, ascent and descent together.
    t->emPerCell_ = kOutlineEm * kSubUnits / (t->shaper_->ascent() + t->shaper_->descent());
    return t;
  }
  // An empty text is laid out only to measure the cell of the font the fallback finds. Without a
  // cell above zero there is nothing to divide by, and creation fails.
  const std::optional<LaidLine> line = t->fallback_->Lay("", t->problem_);
  if (!line) return Failure{t->problem_};
  if (line->cell <= 0) return Failure{kNoFont};
  t->emPerCell_ = kOutlineEm * kSubUnits / line->cell;
  return t;
}

Point PagePixels(const PageGeometry& page, Point p) {
  // Picture y grows upwards and pixel y downwards, hence the reversed subtraction. With offsetY
  // 10, frameTop 100 and scale 2, y = 70 lands at 10 + 30 × 2 = 70.
  return {Clamp(page.offsetX + (p.x - page.frameLeft) * page.scale),
          Clamp(page.offsetY + (page.frameTop - p.y) * page.scale)};
}

const LaidText& TextLayout::Lay(const TextOp& text, std::string utf8) {
  LaidText& laid = laid_;
  laid.utf8 = std::move(utf8);
  // The record is reused from text to text, so the marks of who set the last one are cleared
  // before anyone tries this one.
  laid.shaped = nullptr;
  laid.byFallback = false;
  laid.lacking.clear();
  if (shaper_) {
    // The first try gives nothing for a text the face cannot fully set, which leaves it to the
    // fallback. Only where the fallback sets nothing is the face tried again, this time gathering
    // the characters it lacks.
    std::optional<ShapedText> shaped = shaper_->Shape(laid.utf8);
    if (!shaped && !fallback_->Sets()) shaped = shaper_->Shape(laid.utf8, &laid.lacking);
    if (shaped) {
      shaped_ = std::move(*shaped);
      laid.shaped = &shaped_;
    }
  }
  // The logical box and the baseline, in sub-units: one line, its height
  // the face's, from its start at 0 to its last advance.
  LaidLine line;
  if (laid.shaped) {
    line.width = laid.shaped->width;
    line.height = shaper_->ascent() + shaper_->descent();
    line.baseline = shaper_->ascent();
  } else if (std::optional<LaidLine> whole = fallback_->Lay(laid.utf8, problem_)) {
    line = *whole;
    // A line without a cell height does not count as set: byFallback stays false, and Outline and
    // Runs come back empty.
    if (line.cell > 0) {
      laid.byFallback = true;
      // A font height names the character cell, ascent and descent together.
      emPerCell_ = kOutlineEm * kSubUnits / line.cell;
    }
  }
  // Fills in a reason only where none is held yet, so a more exact one from the fallback stands.
  if (!laid.shaped && !laid.byFallback && problem_.empty()) problem_ = kNoFont;
  const double em = TextCellUnits(text) * emPerCell_;  // picture units
  // Picture units times pixels per unit times device units per pixel. An em of 100 at scale 2 and
  // deviceScale 0.75 is 150, not large; an em of 200 gives 300, which is. Exactly kMaxGlyphEm is
  // still not large.
  laid.large = em * page_.scale * deviceScale_ > kMaxGlyphEm;
  laid.em = kOutlineEm;

  const Point anchor = PagePixels(page_, text.anchor);
  const double unit = page_.scale * em / kOutlineEm;  // pixels per layout unit
  // Composed in cairo's order, translation first, to the same bits.
  const Matrix turned = Matrix::Rotation(TextRotationDegrees(text.escapement) * M_PI / 180.0)
                            .Then(Matrix::Translation(anchor.x, anchor.y));
  // Scaled first, then turned, then moved, so layout point (0, 0) falls on the anchor and the text
  // turns about it.
  laid.toPixels = Matrix::Scaling(unit, unit).Then(turned);

  laid.width = line.width / double(kSubUnits);
  laid.height = line.height / double(kSubUnits);
  // Alignment applies in the text's own frame.
  const TextAlignment align = DecodeAlignment(text.alignment);
  // How far the anchor lies inside the box from its left edge. For a width of 300, Middle gives
  // 150, and the box runs from -150 to 150 about the anchor.
  double dx = 0;
  if (align.anchor == TextAnchor::Middle)
    dx = laid.width / 2;
  else if (align.anchor == TextAnchor::End)
    dx = laid.width;
  double dy = 0;
  if (align.baseline == TextBaseline::Alphabetic)
    dy = line.baseline / double(kSubUnits);
  else if (align.baseline == TextBaseline::Bottom)
    dy = laid.height;
  laid.left = -dx;
  laid.top = -dy;
  // The logical box may begin away from the layout's own origin, by line.x and line.y. Taking
  // these off puts the box, not the origin, at left and top.
  laid.originX = laid.left - line.x / double(kSubUnits);
  laid.originY = laid.top - line.y / double(kSubUnits);
  return laid;
}

TextPlacement TextLayout::Placement(const LaidText& laid) const {
  TextPlacement placed;
  placed.text = laid.utf8;
  // Top-left, top-right, bottom-right, bottom-left in the text's own frame, so the corners go
  // round the turned box in order.
  const double xs[4] = {laid.left, laid.left + laid.width, laid.left + laid.width, laid.left};
  const double ys[4] = {laid.top, laid.top, laid.top + laid.height, laid.top + laid.height};
  for (int i = 0; i < 4; ++i) {
    double x = xs[i], y = ys[i];
    laid.toPixels.Apply(x, y);
    placed.corners[i] = {x, y};
  }
  // A direction must not pick up the translation, so Distance is used. Dividing by the length
  // removes the scale and leaves a unit vector.
  double bx = 1, by = 0;
  laid.toPixels.Distance(bx, by);
  const double len = std::hypot(bx, by);
  placed.baseline = {bx / len, by / len};
  return placed;
}

OutlinePath TextLayout::Outline(const LaidText& laid) {
  OutlinePath path;
  if (laid.shaped) {
    auto drawn =
        fallback_->FacePath(*laid.shaped, shaper_->ascent(), laid.originX, laid.originY, path);
    if (!drawn && problem_.empty()) problem_ = drawn.error();
  } else if (laid.byFallback) {
    fallback_->Path(laid.originX, laid.originY, path);
  }
  OutlinePath out;
  std::vector<PathData>& data = path.data;
  const int size = static_cast<int>(data.size());
  // A header's length counts itself, so i steps from header to header and k from 1 reaches just
  // the points. A CurveTo has length 4: one header and three points.
  for (int i = 0; i < size; i += data[i].header.length)
    for (int k = 1; k < data[i].header.length; ++k) {
      auto& p = data[i + k].point;
      laid.toPixels.Apply(p.x, p.y);
      p.x = Clamp(p.x), p.y = Clamp(p.y);
    }
  const double right = page_.width, bottom = page_.height;
  for (int start = 0; start < size;) {
    int end = start;
    // The box starts inside out, so that the first point sets all four sides. A contour without
    // points keeps it that way and fails the page test below.
    double x0 = kCoordLimit, y0 = kCoordLimit, x1 = -kCoordLimit, y1 = -kCoordLimit;
    // The contour's own MoveTo is taken in before the test, which then stops at the next one.
    do {
      for (int k = 1; k < data[end].header.length; ++k) {
        const auto& p = data[end + k].point;
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
      }
      end += data[end].header.length;
    } while (end < size && data[end].header.type != PathOp::MoveTo);
    // A curve stays within the hull of its control points, so their box is enough to show that a
    // contour misses the page. Touching the edge counts as on it, and a contour around the whole
    // page is kept.
    if (x1 >= 0 && y1 >= 0 && x0 <= right && y0 <= bottom)
      out.data.insert(out.data.end(), data.begin() + start, data.begin() + end);
    start = end;
  }
  return out;
}

hb_face_t* TextLayout::OneFace(hb_face_t* face) const {
  // The pointer is compared first, which spares comparing whole font files for a face already
  // kept.
  for (const Owned<hb_face_t>& known : faces_)
    if (known.get() == face) return face;
  Owned<hb_blob_t> blob(hb_face_reference_blob(face));
  unsigned size = 0;
  const char* bytes = hb_blob_get_data(blob.get(), &size);
  for (const Owned<hb_face_t>& known : faces_) {
    Owned<hb_blob_t> other(hb_face_reference_blob(known.get()));
    unsigned otherSize = 0;
    const char* otherBytes = hb_blob_get_data(other.get(), &otherSize);
    // The index counts too, because one collection file holds several faces in the same bytes.
    if (size == otherSize && hb_face_get_index(face) == hb_face_get_index(known.get()) &&
        std::memcmp(bytes, otherBytes, size) == 0)
      return known.get();
  }
  // The reference held here keeps the face alive, so its address cannot pass to another font while
  // it is being compared. The caller gets a plain pointer and takes a reference of its own.
  faces_.emplace_back(hb_face_reference(face));
  return face;
}

std::vector<GlyphRun> TextLayout::ShapedRuns(const LaidText& laid) const {
  std::vector<GlyphRun> runs;
  const std::string& utf8 = laid.utf8;
  const int baseline = shaper_->ascent();
  // The pen, in sub-units, runs on across the runs and is not reset for each.
  int x = 0;
  for (const ShapedRun& run : laid.shaped->runs) {
    GlyphRun out;
    out.face.reset(hb_face_reference(OneFace(shaper_->face())));
    out.em = laid.em;
    // A cluster's text runs from its start to the next cluster's start.
    std::vector<uint32_t> starts;
    for (const ShapedGlyph& g : run.glyphs) starts.push_back(g.cluster);
    std::sort(starts.begin(), starts.end());
    // Glyphs of right-to-left text come with falling clusters, so the next start is looked up in
    // sorted order. For clusters 4, 2, 2, 0 and a run end of 6, the starts are 0, 2, 4; cluster 2
    // covers bytes 2 to 4 and cluster 4 covers 4 to 6.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (size_t i = 0; i < run.glyphs.size(); ++i) {
      const ShapedGlyph& g = run.glyphs[i];
      // Only the first glyph of a cluster carries its text; the others get an empty one, or the
      // text would be repeated.
      const bool first = i == 0 || run.glyphs[i - 1].cluster != g.cluster;
      if (g.id != FaceShaper::kInvisible) {
        PlacedGlyph placed{g.id, laid.originX + (x + g.xOffset) / double(kSubUnits),
                           laid.originY + (baseline + g.yOffset) / double(kSubUnits), "",
                           g.advance / double(kSubUnits)};
        if (first) {
          const auto next = std::upper_bound(starts.begin(), starts.end(), g.cluster);
          const uint32_t to = next == starts.end() ? run.end : *next;
          if (to <= utf8.size() && g.cluster < to)
            placed.text = utf8.substr(g.cluster, to - g.cluster);
        }
        out.glyphs.push_back(std::move(placed));
      }
      // Invisible glyphs move the pen too, though they are not put out.
      x += g.advance;
    }
    runs.push_back(std::move(out));
  }
  return runs;
}

std::vector<GlyphRun> TextLayout::Runs(const LaidText& laid) const {
  if (laid.shaped) return ShapedRuns(laid);
  std::vector<GlyphRun> runs;
  if (laid.byFallback) runs = fallback_->Runs(laid.originX, laid.originY);
  // The new reference is taken before reset lets go of the old one, which may be to the same face.
  for (GlyphRun& run : runs) run.face.reset(hb_face_reference(OneFace(run.face.get())));
  return runs;
}

}  // namespace picview
