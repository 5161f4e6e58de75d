/*
 * Writes each entry and each output call as one line, either indented text or a JSON object.
 * OnCall hands the call to Describe, which picks the fields by slot and then by id, reads them out
 * of the raw bytes and passes them in turn to a FieldWriter. The writer alone decides the form:
 * TextWriter appends to a string, JsonWriter sets keys. Between calls the sink keeps the polygon
 * depth, which sets the indent, and the count of stream reads.
 */
#include "host/render/trace.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "host/model/picture.h"
#include "interface/drawing_records.h"

namespace picview {

namespace {

using nlohmann::ordered_json;

// Reads four bytes in the host's byte order, copied because the offset need not be aligned. A
// field that does not fit whole reads as 0: with 6 bytes of data, offset 4 gives 0 although two
// bytes are there. In the trace this looks the same as a stored 0.
uint32_t U32(const OutputCall& c, size_t offset) {
  uint32_t v = 0;
  if (c.data != nullptr && offset + 4 <= c.size) std::memcpy(&v, c.data + offset, 4);
  return v;
}

// The digits are a minimum, filled with zeros: 0x1F with 4 digits gives 0x001F. A larger value is
// written in full.
std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, v);
  return text;
}

// Keeps any bytes on one line of plain ASCII. Quotes and backslashes are escaped as well, so the
// closing quote is unmistakable, and an escape has exactly two digits, so a digit after it is
// text.
std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const char ch : bytes) {
    // Plain char may be signed, and a byte from 0x80 up would then be printed as a negative number
    // with its leading Fs.
    const auto b = static_cast<uint8_t>(ch);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += ch;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    }
  }
  return out + "\"";
}

// The whole value has to match: 0, 2 and 6 are the top row, and 8 more gives the bottom one.
// Anything else, 1 for example, is "other", which is why Describe writes the number too.
const char* AlignmentName(uint32_t a) {
  switch (a) {
    case 0:
      return "left,top";
    case 2:
      return "right,top";
    case 6:
      return "centre,top";
    case 8:
      return "left,bottom";
    case 10:
      return "right,bottom";
    case 14:
      return "centre,bottom";
    default:
      return "other";
  }
}

// Describe reads each of these through U32, so a field listed here has to be four bytes wide; a
// narrower one would take in its neighbour's bytes.
struct Named32 {
  const char* name;
  size_t offset;
};

// The table's order is the order in the trace. The header's colour is not listed, because Describe
// writes it as a colour after these.
constexpr Named32 kHeaderFields[] = {
    {"headerSize", offsetof(PictureHeader, headerSize)},
    {"frameLeft", offsetof(PictureHeader, frameLeft)},
    {"frameTop", offsetof(PictureHeader, frameTop)},
    {"frameRight", offsetof(PictureHeader, frameRight)},
    {"frameBottom", offsetof(PictureHeader, frameBottom)},
    {"resolutionX", offsetof(PictureHeader, resolutionX)},
    {"resolutionY", offsetof(PictureHeader, resolutionY)},
    {"headerCode", offsetof(PictureHeader, headerCode)},
};

// The face name is left out, being text rather than a number; Describe reads it separately.
constexpr Named32 kFontFields[] = {
    {"height", offsetof(FontRecord, height)},
    {"width", offsetof(FontRecord, width)},
    {"escapement", offsetof(FontRecord, escapement)},
    {"orientation", offsetof(FontRecord, orientation)},
    {"weight", offsetof(FontRecord, weight)},
    {"italic", offsetof(FontRecord, italic)},
    {"underline", offsetof(FontRecord, underline)},
    {"strikeOut", offsetof(FontRecord, strikeOut)},
    {"charSet", offsetof(FontRecord, charSet)},
    {"outPrecision", offsetof(FontRecord, outPrecision)},
    {"clipPrecision", offsetof(FontRecord, clipPrecision)},
    {"quality", offsetof(FontRecord, quality)},
    {"pitchAndFamily", offsetof(FontRecord, pitchAndFamily)},
};

// Coordinates are the record's bits taken as unsigned: 0xFFFFFFFF is written as 4294967295.
struct Point32 {
  uint32_t x;
  uint32_t y;
};

// Takes a call's fields in the record's order; the text and the JSON line
// are two ways of writing them down.
class FieldWriter {
 public:
  virtual ~FieldWriter() = default;
  // What the call is: a break or section kind, an attribute or object id.
  virtual void What(const std::string& what) = 0;
  // The size argument of an attribute or object call.
  virtual void Size(uint32_t size) = 0;
  // The name becomes the key in both forms. Within one call names must differ, since the JSON
  // writer assigns by key and a second value would replace the first.
  virtual void Number(const char* name, uint32_t value) = 0;
  // A value already in words: a colour, a kind, an alignment.
  virtual void Word(const char* name, const std::string& word) = 0;
  virtual void Pair(const char* name, Point32 point) = 0;
  virtual void Points(const char* name, const std::vector<Point32>& points) = 0;
  // The font's face name, decoded.
  virtual void Face(const char* name, const std::string& face) = 0;
  // A text object's bytes as the file holds them.
  virtual void Text(const std::string& raw) = 0;
};

Point32 PointAt(const OutputCall& c, size_t offset) {
  return {U32(c, offset + offsetof(PointRecord, x)), U32(c, offset + offsetof(PointRecord, y))};
}

void Describe(const OutputCall& c, TextCodec& codec, FieldWriter& w) {
  // Only the low 16 bits are the id; whatever stands above them is ignored.
  const uint16_t id = c.values[0] & 0xFFFF;
  // Breaks, section kinds and headers are done here and return. All other slots, unknown ones
  // included, go on to be read by their id.
  switch (c.slot) {
    case SlotSoBreak:
      w.What(id == BreakObject ? "BreakObject" : id == BreakEnd ? "BreakEnd" : Hex(id, 4));
      return;
    case SlotSoSectionKind:
      w.What(id == SectionKindDrawing ? "SectionKindDrawing" : Hex(id, 4));
      return;
    case SlotSoPictureHeader:
      for (const Named32& f : kHeaderFields) w.Number(f.name, U32(c, f.offset));
      w.Word("headerColor", ColorHex(U32(c, offsetof(PictureHeader, headerColor))));
      return;
    default:
      break;
  }
  const char* name = AttributeOrObjectName(id);
  // An id without a name is written as hex, so an unexpected call still shows up in the trace.
  w.What(name != nullptr ? name : Hex(id, 4));
  // This is the size the call states. The reads below go by c.size instead.
  w.Size(c.values[1] & 0xFFFF);
  // An id with no case here, such as ObjPolygonEnd, has only its name and size written.
  switch (id) {
    case AttrReadStart:
    case AttrPolygonKind: {
      // These two attributes carry a 16-bit value, too short for U32, which would give 0 for two
      // bytes of data. Fewer than two bytes leave it at 0.
      uint16_t v = 0;
      if (c.data != nullptr && c.size >= 2) std::memcpy(&v, c.data, 2);
      w.Number("value", v);
      if (id == AttrPolygonKind)
        w.Word("kind", v == PolygonKindBlackEdge ? "PolygonKindBlackEdge"
                       : v == PolygonKindPlain   ? "PolygonKindPlain"
                                                 : "other");
      break;
    }
    case AttrPen:
      w.Number("style", U32(c, offsetof(PenRecord, style)));
      w.Number("widthX", U32(c, offsetof(PenRecord, widthX)));
      w.Number("widthY", U32(c, offsetof(PenRecord, widthY)));
      w.Word("color", ColorHex(U32(c, offsetof(PenRecord, color))));
      break;
    case AttrBrush:
      w.Number("style", U32(c, offsetof(BrushRecord, style)));
      w.Word("color", ColorHex(U32(c, offsetof(BrushRecord, color))));
      w.Number("hatch", U32(c, offsetof(BrushRecord, hatch)));
      break;
    case AttrFont: {
      for (const Named32& f : kFontFields) w.Number(f.name, U32(c, f.offset));
      std::string face;
      // The name ends at the first zero byte, the end of the data or the end of the record,
      // whichever comes first. What follows the zero is not decoded.
      for (size_t i = offsetof(FontRecord, faceName); i < c.size && i < sizeof(FontRecord); ++i) {
        if (c.data[i] == 0) break;
        face += static_cast<char>(c.data[i]);
      }
      w.Face("faceName", codec.Decode(face));
      break;
    }
    case ObjLine:
      w.Pair("from", PointAt(c, offsetof(LineRecord, start)));
      w.Pair("to", PointAt(c, offsetof(LineRecord, end)));
      break;
    case ObjPolygonBegin:
      w.Number("kind", U32(c, offsetof(PolygonBegin, kind)));
      w.Number("count", U32(c, offsetof(PolygonBegin, count)));
      break;
    case ObjPoints: {
      std::vector<Point32> points;
      // Only whole points are taken. With records of 8 bytes, 20 bytes give two points, and the
      // last four bytes are left out.
      for (size_t i = 0; i + sizeof(PointRecord) <= c.size; i += sizeof(PointRecord))
        points.push_back(PointAt(c, i));
      w.Points("points", points);
      break;
    }
    case ObjText: {
      w.Number("x", U32(c, offsetof(TextRecord, x)));
      w.Number("y", U32(c, offsetof(TextRecord, y)));
      const uint32_t alignment = U32(c, offsetof(TextRecord, alignment));
      w.Number("alignment", alignment);
      w.Word("aligned", AlignmentName(alignment));
      w.Number("length", U32(c, offsetof(TextRecord, length)));
      constexpr size_t kAt = offsetof(TextRecord, text);
      // The text is measured by the data that came, not by the record's own length field, so a
      // difference between the two can be seen in the trace. Data that ends at or before the text
      // gives an empty one.
      const size_t n = c.size > kAt ? c.size - kAt : 0;
      w.Text(std::string(reinterpret_cast<const char*>(c.data) + kAt, n));
      break;
    }
    default:
      break;
  }
}

// "  SoAttribute AttrPen style=0 widthX=1 ... color=#AA0000"; the size only
// in the JSON, where it is not the record's own.
class TextWriter : public FieldWriter {
 public:
  // The line belongs to the caller and already holds the indent and the routine's name; the fields
  // are added behind them.
  explicit TextWriter(std::string& line) : line_(line) {}
  void What(const std::string& what) override { line_ += ' ' + what; }
  void Size(uint32_t /*size*/) override {}
  void Number(const char* name, uint32_t value) override { Put(name, std::to_string(value)); }
  void Word(const char* name, const std::string& word) override { Put(name, word); }
  void Pair(const char* name, Point32 p) override {
    Put(name, std::to_string(p.x) + ',' + std::to_string(p.y));
  }
  void Points(const char* name, const std::vector<Point32>& points) override {
    std::string all;
    // The points make one value with spaces in it, as in points=1,2 3,4. An empty list leaves
    // nothing after the equals sign.
    for (const Point32& p : points)
      all += (all.empty() ? "" : " ") + std::to_string(p.x) + ',' + std::to_string(p.y);
    Put(name, all);
  }
  // A face name may hold spaces, which would otherwise look like the start of the next field.
  // Decoded characters outside ASCII appear as escaped bytes.
  void Face(const char* name, const std::string& face) override { Put(name, Quoted(face)); }
  // The bytes are shown undecoded here; the JSON form has both the decoded text and the bytes.
  void Text(const std::string& raw) override { Put("text", Quoted(raw)); }

 private:
  // Nothing is escaped at this point, so free text has to go through Quoted first or it could
  // break the line.
  void Put(const char* name, const std::string& value) {
    line_ += ' ';
    line_ += name;
    line_ += '=';
    line_ += value;
  }
  std::string& line_;
};

// Sets the fields as keys of an object it does not own, in the order they arrive, which
// ordered_json keeps. The key for What is the caller's choice, because a break has a kind where an
// attribute or object has an id.
class JsonWriter : public FieldWriter {
 public:
  JsonWriter(ordered_json& line, const char* whatKey, TextCodec& codec)
      : line_(line), whatKey_(whatKey), codec_(codec) {}
  void What(const std::string& what) override { line_[whatKey_] = what; }
  void Size(uint32_t size) override { line_["size"] = size; }
  void Number(const char* name, uint32_t value) override { line_[name] = value; }
  void Word(const char* name, const std::string& word) override { line_[name] = word; }
  void Pair(const char* name, Point32 p) override { line_[name] = {p.x, p.y}; }
  void Points(const char* name, const std::vector<Point32>& points) override {
    // Made an array from the start, so that no points gives an empty array and not null.
    ordered_json all = ordered_json::array();
    for (const Point32& p : points) all.push_back({p.x, p.y});
    line_[name] = std::move(all);
  }
  void Face(const char* name, const std::string& face) override { line_[name] = face; }
  // Decoding may lose what the bytes were, so they are kept beside the text as hex, two digits to
  // a byte.
  void Text(const std::string& raw) override {
    line_["text"] = codec_.Decode(raw);
    std::string hex;
    for (unsigned char b : raw) {
      char h[3];
      std::snprintf(h, sizeof h, "%02X", b);
      hex += h;
    }
    line_["hex"] = hex;
  }

 private:
  ordered_json& line_;
  const char* whatKey_;
  TextCodec& codec_;
};

}  // namespace

// Attributes and objects share one range of ids, so one switch serves both. Null has to be tested
// for before the result is made into a string.
const char* AttributeOrObjectName(uint16_t id) {
  switch (id) {
    case AttrFont:
      return "AttrFont";
    case AttrPen:
      return "AttrPen";
    case AttrBrush:
      return "AttrBrush";
    case AttrPolygonKind:
      return "AttrPolygonKind";
    case AttrReadStart:
      return "AttrReadStart";
    case ObjLine:
      return "ObjLine";
    case ObjPolygonBegin:
      return "ObjPolygonBegin";
    case ObjPolygonEnd:
      return "ObjPolygonEnd";
    case ObjText:
      return "ObjText";
    case ObjPoints:
      return "ObjPoints";
    default:
      return nullptr;
  }
}

// Unlike the names of ids, this is never null. An unknown slot is called "slot", and only the JSON
// line adds its number.
const char* RoutineName(uint16_t slot) {
  switch (slot) {
    case SlotSoBreak:
      return "SoBreak";
    case SlotSoSectionKind:
      return "SoSectionKind";
    case SlotSoPictureHeader:
      return "SoPictureHeader";
    case SlotSoObject:
      return "SoObject";
    case SlotSoAttribute:
      return "SoAttribute";
    case SlotSoTextObject:
      return "SoTextObject";
    default:
      return "slot";
  }
}

void TraceSink::OnEntry(const char* entry) {
  // Each entry starts at the outer level, so a polygon left open in the last one does not indent
  // this one's calls.
  depth_ = 0;
  // Counted before the line is written, so the first read is number 1.
  if (std::strcmp(entry, "VwStreamRead") == 0) ++reads_;
  if (json_) {
    ordered_json line;
    line["entry"] = entry;
    if (std::strcmp(entry, "VwStreamRead") == 0) line["read"] = reads_;
    out_ << line.dump() << '\n';
  } else {
    out_ << entry;
    if (std::strcmp(entry, "VwStreamRead") == 0) out_ << " #" << reads_;
    out_ << '\n';
  }
}

void TraceSink::OnCall(const OutputCall& c) {
  const uint16_t id = c.values[0] & 0xFFFF;
  // Only in these slots is the id an attribute or object. A break or section kind with the same
  // number as a polygon id must not change the depth.
  const bool isData =
      c.slot == SlotSoObject || c.slot == SlotSoAttribute || c.slot == SlotSoTextObject;
  const bool objectBreak = c.slot == SlotSoBreak && id == BreakObject;
  // The end steps out before its line is written and the begin steps in after its own, so the two
  // line up: begin at 2 spaces, points at 4, end at 2. The test keeps a stray end from taking the
  // depth below zero, which would turn into a huge indent length.
  if (isData && id == ObjPolygonEnd && depth_ > 0) --depth_;
  if (json_) {
    ordered_json line;
    line["routine"] = RoutineName(c.slot);
    line["slot"] = c.slot;
    const bool kind = c.slot == SlotSoBreak || c.slot == SlotSoSectionKind;
    JsonWriter writer(line, kind ? "kind" : "id", codec_);
    Describe(c, codec_, writer);
    // The answer is written for object breaks alone; the text form marks it only when it is not 0,
    // as a stop.
    if (objectBreak) line["answer"] = c.answer;
    // The -1 keeps the object on one line, and false leaves characters outside ASCII as they are.
    // With replace, bytes that are not valid UTF-8 become the replacement character; by default
    // dump would throw.
    out_ << line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << '\n';
  } else {
    // Two spaces set every call under its entry line, and each open polygon adds two more.
    std::string text(2 + 2 * depth_, ' ');
    text += RoutineName(c.slot);
    TextWriter writer(text);
    Describe(c, codec_, writer);
    if (objectBreak && c.answer != 0) text += " -> stop";
    out_ << text << '\n';
  }
  if (isData && id == ObjPolygonBegin) ++depth_;
}

}  // namespace picview
