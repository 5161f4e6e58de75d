// What of a picture lies outside its page, measured once for every format,
// for identify, validate and the browser: a line by its end points, a
// polygon by its points (each with half its pen), a string by the box it is
// laid out in, in the text face: its advances along the baseline, its
// glyphs' ink across it. An object wholly outside is drawn by no writer, so
// picview says so. Needs no graphics library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/model/picture.h"
#include "host/model/text_codec.h"

namespace picview {

// Picture units, y upwards.
struct Box {
  double left, bottom, right, top;
};

// The text face's glyphs, by code point: every one from `first` to `last` is
// `advance` font units wide and inked from `inkBottom` to `inkTop` above the
// baseline (inkTop < inkBottom: no ink, as a space), at kFaceUnitsPerEm to
// the em.
struct FaceRun {
  char32_t first, last;
  uint16_t advance;
  int16_t inkBottom, inkTop;
};
inline constexpr double kFaceUnitsPerEm = 2048;
// In order of code points; held to the face by a test.
std::span<const FaceRun> FaceGlyphs();
// A character the face lacks is set in another one: taken as an em wide and
// inked over the whole cell.
inline constexpr double kMissingAdvanceEms = 1.0;

// A decoded string's advance in ems, its characters side by side.
double TextWidthEms(std::string_view utf8);
// How far its ink reaches above and below the baseline, in ems (below is
// negative); nothing for a string without ink.
struct InkSpan {
  double bottom, top;
};
std::optional<InkSpan> TextInkEms(std::string_view utf8);

// What an object covers on the page; nothing for one that draws nothing (a
// polygon of no points, a string without ink).
std::optional<Box> LineExtent(const LineOp& line);
std::optional<Box> PolygonExtent(const PolygonOp& polygon);
std::optional<Box> TextExtent(const TextOp& text, std::string_view utf8);
// Whichever kind the object is; `utf8` a string's text, decoded.
std::optional<Box> ObjectExtent(const DrawOp& op, std::string_view utf8);

// The frame a picture's header gives, as a box; nothing for one no page can
// be made of (no width or no height).
std::optional<Box> FrameBox(const PictureHeader& header);
// Where an object's box lies against the frame: an edge on the frame's is
// inside.
enum class Reach { Inside, PartlyOutside, WhollyOutside };
Reach ReachOf(const Box& box, const Box& frame);

// An object of a picture that lies wholly outside its frame.
struct OffPage {
  enum class Kind { Line, Polygon, String } kind;
  size_t object;     // its place in drawing order, from 0
  std::string text;  // a string's, decoded
};
OffPage::Kind KindOf(const DrawOp& op);
const char* KindName(OffPage::Kind kind);  // "line", "polygon", "string"
// `string "YAXIS" (object 9) lies wholly outside the page`
std::string OffPageMessage(const OffPage& off);

// Of a picture's objects off the page, this many are told one by one; the
// rest are only counted, so that what is told stays small whatever the file.
inline constexpr size_t kMaxOffPageTold = 100;
// `3 more objects lie wholly outside the page`
std::string UntoldMessage(size_t untold);

// Looks at a picture's parts as they come, tells of each that lies wholly
// outside the frame (up to kMaxOffPageTold, then counts them), and hands
// every part on to `next` (if any).
class OffPageWatch final : public DrawingSink {
 public:
  explicit OffPageWatch(std::function<void(const OffPage&)> tell, DrawingSink* next = nullptr)
      : tell_(std::move(tell)), next_(next) {}
  void Header(const PictureHeader& header) override;
  void Draw(const DrawOp& op, std::string_view text) override;
  // Objects off the page past the first kMaxOffPageTold.
  size_t untold() const { return untold_; }

 private:
  std::function<void(const OffPage&)> tell_;
  DrawingSink* next_;
  std::optional<Box> frame_;
  size_t index_ = 0;
  size_t told_ = 0;
  size_t untold_ = 0;
};

}  // namespace picview
