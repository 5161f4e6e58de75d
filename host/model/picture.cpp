/*
 * Turns the module's output calls into lines, polygons and strings. Attribute calls only change
 * the pen, brush, font and polygon kind that PictureBuilder holds; an object call copies what is
 * in force into its op, so the calls must be handled in the order they come. Emit then passes the
 * op to the sink or stores it, and DrawPicture can replay a stored picture into a sink later.
 */
#include "host/model/picture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "host/model/text_codec.h"

namespace picview {

namespace {

// Copies as much of the record as the call carried; the rest stays as it was.
template <typename Record>
void Take(Record& record, const OutputCall& call) {
  if (call.data == nullptr) return;
  // The smaller size also keeps a call longer than the record from writing past its end.
  std::memcpy(&record, call.data, std::min<size_t>(call.size, sizeof(Record)));
}

Point At(const PointRecord& p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

}  // namespace

std::string ColorHex(uint32_t c) {
  // Once an object in every SVG: no formatted print for six digits.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "#000000";
  // Goes from the low byte up, which is red first: 0x0080FF gives "#FF8000".
  for (int i = 0; i < 3; ++i, c >>= 8) {
    text[1 + 2 * i] = kDigits[(c >> 4) & 0xF];
    text[2 + 2 * i] = kDigits[c & 0xF];
  }
  return text;
}

std::string TextOf(const DrawOp& op, TextCodec& codec) {
  const auto* text = std::get_if<TextOp>(&op);
  return text ? codec.Decode(text->bytes) : std::string();
}

// The header goes first, so that a sink that measures objects against the frame has it before the
// first of them.
void DrawPicture(const Picture& picture, TextCodec& codec, DrawingSink& sink) {
  if (picture.haveHeader) sink.Header(picture.header);
  for (const DrawOp& op : picture.ops) sink.Draw(op, TextOf(op, codec));
}

// With a sink the string is decoded here; without one its bytes are stored undecoded and
// DrawPicture decodes them. codec_ is set whenever sink_ is, by the same constructor.
void PictureBuilder::Emit(DrawOp&& op) {
  if (sink_ != nullptr)
    sink_->Draw(op, TextOf(op, *codec_));
  else
    picture_.ops.push_back(std::move(op));
}

void PictureBuilder::OnCall(const OutputCall& call) {
  const uint16_t id = call.values[0] & 0xFFFF;
  switch (call.slot) {
    case SlotSoPictureHeader:
      if (call.data != nullptr) {
        Take(picture_.header, call);
        picture_.haveHeader = true;
        if (sink_ != nullptr) sink_->Header(picture_.header);
      }
      return;
    case SlotSoAttribute:
      if (id == AttrPen) Take(pen_, call);
      if (id == AttrBrush) Take(brush_, call);
      if (id == AttrFont) Take(font_, call);
      if (id == AttrPolygonKind && call.data != nullptr && call.size >= 2) {
        std::memcpy(&polygonKind_, call.data, 2);
      }
      return;
    case SlotSoObject:
      break;
    case SlotSoTextObject: {
      constexpr size_t kTextAt = offsetof(TextRecord, text);
      // Also keeps the subtraction of kTextAt below from going under zero.
      if (id != ObjText || call.data == nullptr || call.size < kTextAt) return;
      TextRecord header{};
      std::memcpy(&header, call.data, kTextAt);
      // The least of what the call carried, what the record claims and what it can hold: a claim
      // of 20 bytes with 12 carried gives 12.
      const size_t length =
          std::min<size_t>({call.size - kTextAt, header.length, kTextCapacity - 1});
      Emit(TextOp{{double(header.x), double(header.y)},
                  header.alignment,
                  font_.escapement,
                  font_.height,
                  pen_.color,
                  std::string(reinterpret_cast<const char*>(call.data) + kTextAt, length)});
      ++picture_.counts.texts;
      return;
    }
    default:
      return;
  }
  // Reached for SlotSoObject alone; the other slots have returned above.
  switch (id) {
    case ObjLine: {
      LineRecord line{};
      Take(line, call);
      Emit(LineOp{At(line.start), At(line.end), pen_.color, pen_.widthX});
      ++picture_.counts.lines;
      return;
    }
    case ObjPolygonBegin:
      // Colours and pen are fixed here, so attribute calls before the end do not change this
      // polygon.
      polygon_ = PolygonOp{
          {}, brush_.color, polygonKind_ == PolygonKindBlackEdge, pen_.color, pen_.widthX};
      inPolygon_ = true;
      return;
    case ObjPoints: {
      if (!inPolygon_ || call.data == nullptr) return;
      // The division drops an incomplete last point. The cap is for one call; points of several
      // calls add up in the same polygon.
      const size_t n = std::min<size_t>(call.size / sizeof(PointRecord), kPointCapacity);
      for (size_t i = 0; i < n; ++i) {
        PointRecord p;
        std::memcpy(&p, call.data + i * sizeof p, sizeof p);
        polygon_.points.push_back(At(p));
      }
      return;
    }
    case ObjPolygonEnd:
      if (!inPolygon_) return;
      Emit(std::move(polygon_));
      // The points were moved out above, so the polygon is set to a known empty state.
      polygon_ = {};
      inPolygon_ = false;
      ++picture_.counts.polygons;
      return;
    default:
      return;
  }
}

}  // namespace picview
