// A picture as the module described it: the frame from the picture header and
// the drawn objects, each with the attributes in force when it was drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/drive/output_sink.h"
#include "host/model/point.h"
#include "interface/drawing_records.h"

namespace picview {

class TextCodec;

struct LineOp {
  Point from;
  Point to;
  uint32_t color;  // 0x00BBGGRR
  uint32_t width;  // picture units
};

struct PolygonOp {
  std::vector<Point> points;
  uint32_t fill;
  bool edged;  // stroked with the pen in force: the black one around a black-edged polygon
  uint32_t edgeColor;
  uint32_t edgeWidth;
};

struct TextOp {
  Point anchor;
  uint32_t alignment;   // 0/2/6 horizontal plus 0/8 vertical
  uint32_t escapement;  // tenths of a degree
  uint32_t height;      // picture units; 0 when no size was given
  uint32_t color;
  std::string bytes;  // as the file holds them
};

using DrawOp = std::variant<LineOp, PolygonOp, TextOp>;

// "#RRGGBB" for a colour 0x00BBGGRR.
std::string ColorHex(uint32_t color);

struct ObjectCounts {
  int lines = 0;
  int polygons = 0;
  int texts = 0;
};

struct Picture {
  bool haveHeader = false;
  PictureHeader header{};
  std::vector<DrawOp> ops;
  ObjectCounts counts;
};

// Takes a picture's parts in the order the module describes them. A string
// comes with its text, decoded once at the head of the chain for every sink
// it passes; a line or polygon with none.
class DrawingSink {
 public:
  virtual ~DrawingSink() = default;
  virtual void Header(const PictureHeader& header) = 0;
  virtual void Draw(const DrawOp& op, std::string_view text) = 0;
};

// Hands each string and its text to a function as it comes; the other parts
// pass.
class TextSink final : public DrawingSink {
 public:
  using Take = std::function<void(const TextOp&, std::string_view text)>;
  explicit TextSink(Take take) : take_(std::move(take)) {}
  void Header(const PictureHeader&) override {}
  void Draw(const DrawOp& op, std::string_view text) override {
    if (const auto* string = std::get_if<TextOp>(&op)) take_(*string, text);
  }

 private:
  Take take_;
};

// A string's text, decoded; none for a line or polygon.
std::string TextOf(const DrawOp& op, TextCodec& codec);

// Hands a picture that is held to a sink part by part, as the module
// described it, each string decoded by `codec`.
void DrawPicture(const Picture& picture, TextCodec& codec, DrawingSink& sink);

// Builds a Picture from the module's output calls, or hands each part to a
// DrawingSink as it comes, each string decoded by `codec`, and keeps none:
// the picture's header and counts then, and no ops.
class PictureBuilder : public OutputSink {
 public:
  PictureBuilder() = default;
  PictureBuilder(DrawingSink& sink, TextCodec& codec) : sink_(&sink), codec_(&codec) {}
  void OnCall(const OutputCall& call) override;
  Picture& picture() { return picture_; }

 private:
  void Emit(DrawOp&& op);

  DrawingSink* sink_ = nullptr;
  TextCodec* codec_ = nullptr;  // with a sink
  Picture picture_;
  PenRecord pen_{0, 1, 1, 0};
  BrushRecord brush_{};
  FontRecord font_{};
  uint16_t polygonKind_ = PolygonKindPlain;
  PolygonOp polygon_{};
  bool inPolygon_ = false;
};

}  // namespace picview
