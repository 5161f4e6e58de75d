#include "host/model/extent.h"

#include <algorithm>
#include <cmath>

#include "host/model/text_style.h"
#include "host/model/utf8.h"

namespace picview {

namespace {

// The box of points, each widened by `half` on every side.
std::optional<Box> Around(std::span<const Point> points, double half) {
  if (points.empty()) return std::nullopt;
  Box b{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points) {
    b.left = std::min(b.left, p.x), b.right = std::max(b.right, p.x);
    b.bottom = std::min(b.bottom, p.y), b.top = std::max(b.top, p.y);
  }
  b.left -= half, b.bottom -= half, b.right += half, b.top += half;
  return b;
}

// The face's run for a code point, or null where it has none.
const FaceRun* RunOf(char32_t cp) {
  const std::span<const FaceRun> runs = FaceGlyphs();
  const auto after = std::upper_bound(runs.begin(), runs.end(), cp,
                                      [](char32_t c, const FaceRun& r) { return c < r.first; });
  if (after == runs.begin() || std::prev(after)->last < cp) return nullptr;
  return &*std::prev(after);
}

// Each code point's run, or null, in order; a byte that is not UTF-8 as the
// codec writes one it cannot read.
template <typename Fn>
void EachRun(std::string_view utf8, Fn&& fn) {
  while (!utf8.empty()) {
    auto [n, cp] = DecodeUtf8(utf8);
    if (n == 0) cp = 0xFFFD, n = 1;
    fn(RunOf(cp));
    utf8.remove_prefix(n);
  }
}

}  // namespace

double TextWidthEms(std::string_view utf8) {
  double width = 0;
  EachRun(utf8, [&](const FaceRun* run) {
    width += run ? run->advance / kFaceUnitsPerEm : kMissingAdvanceEms;
  });
  return width;
}

std::optional<InkSpan> TextInkEms(std::string_view utf8) {
  std::optional<InkSpan> ink;
  auto add = [&](double bottom, double top) {
    if (!ink) ink = InkSpan{bottom, top};
    ink->bottom = std::min(ink->bottom, bottom), ink->top = std::max(ink->top, top);
  };
  EachRun(utf8, [&](const FaceRun* run) {
    if (!run)
      add(-kTextDescent, kTextAscent);
    else if (run->inkTop >= run->inkBottom)
      add(run->inkBottom / kFaceUnitsPerEm, run->inkTop / kFaceUnitsPerEm);
  });
  return ink;
}

std::optional<Box> LineExtent(const LineOp& line) {
  const Point ends[2] = {line.from, line.to};
  return Around(ends, line.width / 2.0);
}

std::optional<Box> PolygonExtent(const PolygonOp& polygon) {
  return Around(polygon.points, polygon.edged ? polygon.edgeWidth / 2.0 : 0.0);
}

std::optional<Box> TextExtent(const TextOp& text, std::string_view utf8) {
  const std::optional<InkSpan> ink = TextInkEms(utf8);
  if (!ink) return std::nullopt;
  // The laid-out box in the text's own frame, from the anchor: along the
  // baseline (u) and down from the box's top (v), as every writer aligns it.
  const double cell = TextCellUnits(text);
  const double em = cell / (kTextAscent + kTextDescent);
  const double width = TextWidthEms(utf8) * em;
  const TextAlignment align = DecodeAlignment(text.alignment);
  double u0 = 0, baseline = em * kTextAscent;
  if (align.anchor == TextAnchor::Middle)
    u0 = -width / 2;
  else if (align.anchor == TextAnchor::End)
    u0 = -width;
  if (align.baseline == TextBaseline::Bottom)
    baseline = -em * kTextDescent;
  else if (align.baseline == TextBaseline::Alphabetic)
    baseline = 0;
  // Turned clockwise on the page: in picture units, y upwards, the baseline
  // runs along (cos, -sin) and down is (-sin, -cos).
  const double turn = TextRotationDegrees(text.escapement) * M_PI / 180.0;
  const double c = std::cos(turn), s = std::sin(turn);
  Point corners[4];
  int i = 0;
  for (const double u : {u0, u0 + width})
    for (const double v : {baseline - ink->top * em, baseline - ink->bottom * em})
      corners[i++] = {text.anchor.x + u * c - v * s, text.anchor.y - u * s - v * c};
  return Around(corners, 0);
}

std::optional<Box> ObjectExtent(const DrawOp& op, std::string_view utf8) {
  if (const auto* line = std::get_if<LineOp>(&op)) return LineExtent(*line);
  if (const auto* polygon = std::get_if<PolygonOp>(&op)) return PolygonExtent(*polygon);
  return TextExtent(std::get<TextOp>(op), utf8);
}

std::optional<Box> FrameBox(const PictureHeader& header) {
  const double left = std::min(header.frameLeft, header.frameRight);
  const double right = std::max(header.frameLeft, header.frameRight);
  const double bottom = std::min(header.frameTop, header.frameBottom);
  const double top = std::max(header.frameTop, header.frameBottom);
  if (right > left && top > bottom) return Box{left, bottom, right, top};
  return std::nullopt;
}

Reach ReachOf(const Box& box, const Box& frame) {
  if (box.right < frame.left || box.left > frame.right || box.top < frame.bottom ||
      box.bottom > frame.top)
    return Reach::WhollyOutside;
  if (box.left < frame.left || box.right > frame.right || box.bottom < frame.bottom ||
      box.top > frame.top)
    return Reach::PartlyOutside;
  return Reach::Inside;
}

OffPage::Kind KindOf(const DrawOp& op) {
  return std::holds_alternative<LineOp>(op)      ? OffPage::Kind::Line
         : std::holds_alternative<PolygonOp>(op) ? OffPage::Kind::Polygon
                                                 : OffPage::Kind::String;
}

const char* KindName(OffPage::Kind kind) {
  switch (kind) {
    case OffPage::Kind::Line:
      return "line";
    case OffPage::Kind::Polygon:
      return "polygon";
    case OffPage::Kind::String:
    default:
      return "string";
  }
}

std::string OffPageMessage(const OffPage& off) {
  std::string m = KindName(off.kind);
  if (off.kind == OffPage::Kind::String) m += " \"" + Printable(off.text) + "\"";
  return m + " (object " + std::to_string(off.object) + ") lies wholly outside the page";
}

std::string UntoldMessage(size_t untold) {
  return std::to_string(untold) + (untold == 1 ? " more object lies" : " more objects lie") +
         " wholly outside the page";
}

void OffPageWatch::Header(const PictureHeader& header) {
  // A frame no page can be made of: nothing is drawn anyway.
  frame_ = FrameBox(header);
  if (next_) next_->Header(header);
}

void OffPageWatch::Draw(const DrawOp& op, std::string_view text) {
  if (frame_) {
    const std::optional<Box> box = ObjectExtent(op, text);
    if (box && ReachOf(*box, *frame_) == Reach::WhollyOutside) {
      if (told_ < kMaxOffPageTold) {
        ++told_;
        tell_(OffPage{KindOf(op), index_, std::string(text)});
      } else {
        ++untold_;
      }
    }
  }
  ++index_;
  if (next_) next_->Draw(op, text);
}

}  // namespace picview
