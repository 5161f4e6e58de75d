#include "host/trace.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "interface/drawing_records.h"

namespace picview {

namespace {

using nlohmann::ordered_json;

uint32_t U32(const OutputCall& c, size_t offset) {
  uint32_t v = 0;
  if (c.data != nullptr && offset + 4 <= c.size) std::memcpy(&v, c.data + offset, 4);
  return v;
}

std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, v);
  return text;
}

// The COLORREF as people write colours.
std::string Rgb(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return text;
}

std::string Quoted(const uint8_t* bytes, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    }
  }
  return out + "\"";
}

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

constexpr const char* kFontFields[13] = {
    "height",        "width",     "escapement",    "orientation", "weight",
    "italic",        "underline", "strikeOut",     "charSet",     "outPrecision",
    "clipPrecision", "quality",   "pitchAndFamily"};

// The record's fields, by name, in the record's order.
ordered_json Fields(const OutputCall& c, TextCodec& codec) {
  ordered_json f = ordered_json::object();
  const uint16_t id = c.values[0] & 0xFFFF;
  switch (c.slot) {
    case SlotSoBreak:
      f["kind"] = (c.values[0] & 0xFFFF) == BreakObject ? "BreakObject"
                  : (c.values[0] & 0xFFFF) == BreakEnd  ? "BreakEnd"
                                                        : Hex(c.values[0] & 0xFFFF, 4);
      return f;
    case SlotSoSectionKind:
      f["kind"] = (c.values[0] & 0xFFFF) == SectionKindDrawing ? "SectionKindDrawing"
                                                               : Hex(c.values[0] & 0xFFFF, 4);
      return f;
    case SlotSoPictureHeader: {
      const char* names[] = {"headerSize",  "frameLeft",   "frameTop",    "frameRight",
                             "frameBottom", "resolutionX", "resolutionY", "headerCode"};
      for (int i = 0; i < 8; ++i) f[names[i]] = U32(c, 4 * i);
      f["headerColor"] = Rgb(U32(c, 32));
      return f;
    }
    default:
      break;
  }
  const char* name = AttributeOrObjectName(id);
  f["id"] = name != nullptr ? name : Hex(id, 4);
  f["size"] = c.values[1] & 0xFFFF;
  switch (id) {
    case AttrReadStart:
    case AttrPolygonKind: {
      uint16_t v = 0;
      if (c.data != nullptr && c.size >= 2) std::memcpy(&v, c.data, 2);
      f["value"] = v;
      if (id == AttrPolygonKind)
        f["kind"] = v == PolygonKindBlackEdge ? "PolygonKindBlackEdge"
                    : v == PolygonKindPlain   ? "PolygonKindPlain"
                                              : "other";
      break;
    }
    case AttrPen:
      f["style"] = U32(c, 0);
      f["widthX"] = U32(c, 4);
      f["widthY"] = U32(c, 8);
      f["color"] = Rgb(U32(c, 12));
      break;
    case AttrBrush:
      f["style"] = U32(c, 0);
      f["color"] = Rgb(U32(c, 4));
      f["hatch"] = U32(c, 8);
      break;
    case AttrFont: {
      for (int i = 0; i < 13; ++i) f[kFontFields[i]] = U32(c, 4 * i);
      std::string face;
      for (size_t i = 52; i < c.size && i < 84 && c.data[i] != 0; ++i)
        face += static_cast<char>(c.data[i]);
      f["faceName"] = codec.Decode(face);
      break;
    }
    case ObjLine:
      f["from"] = {U32(c, 0), U32(c, 4)};
      f["to"] = {U32(c, 8), U32(c, 12)};
      break;
    case ObjPolygonBegin:
      f["kind"] = U32(c, 0);
      f["count"] = U32(c, 4);
      break;
    case ObjPoints: {
      ordered_json points = ordered_json::array();
      for (size_t i = 0; i + 8 <= c.size; i += 8) points.push_back({U32(c, i), U32(c, i + 4)});
      f["points"] = std::move(points);
      break;
    }
    case ObjText: {
      f["x"] = U32(c, 0);
      f["y"] = U32(c, 4);
      f["alignment"] = U32(c, 8);
      f["aligned"] = AlignmentName(U32(c, 8));
      f["length"] = U32(c, 12);
      const size_t n = c.size > 16 ? c.size - 16 : 0;
      f["bytes"] = std::string(reinterpret_cast<const char*>(c.data) + 16, n);
      break;
    }
    default:
      break;
  }
  return f;
}

std::string Plain(const ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : ",") + Plain(e);
    return s;
  }
  return v.dump();
}

}  // namespace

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
  depth_ = 0;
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
  const bool isData =
      c.slot == SlotSoObject || c.slot == SlotSoAttribute || c.slot == SlotSoTextObject;
  if (isData && id == ObjPolygonEnd && depth_ > 0) --depth_;
  ordered_json f = Fields(c, codec_);
  if (json_) {
    ordered_json line;
    line["routine"] = RoutineName(c.slot);
    line["slot"] = c.slot;
    for (auto& [k, v] : f.items()) line[k] = v;
    if (id == ObjText && isData) {
      const std::string raw = line["bytes"].get<std::string>();
      line.erase("bytes");
      line["text"] = codec_.Decode(raw);
      std::string hex;
      for (unsigned char b : raw) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", b);
        hex += h;
      }
      line["hex"] = hex;
    }
    if (c.slot == SlotSoBreak && id == BreakObject) line["answer"] = c.answer;
    out_ << line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << '\n';
  } else {
    std::string text(2 + 2 * depth_, ' ');
    text += RoutineName(c.slot);
    if (c.slot != SlotSoBreak && c.slot != SlotSoSectionKind && c.slot != SlotSoPictureHeader) {
      text += ' ';
      text += f["id"].get<std::string>();
      f.erase("id");
      // The size only where it is not the record's own.
      f.erase("size");
    } else if (f.contains("kind")) {
      text += ' ';
      text += f["kind"].get<std::string>();
      f.erase("kind");
    }
    for (auto& [k, v] : f.items()) {
      if (k == "faceName") {
        const std::string face = v.get<std::string>();
        text += " faceName=" + Quoted(reinterpret_cast<const uint8_t*>(face.data()), face.size());
      } else if (k == "bytes") {
        const std::string raw = v.get<std::string>();
        text += " text=" + Quoted(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
      } else if (k == "points") {
        text += " points=";
        bool first = true;
        for (const auto& p : v) {
          text += (first ? "" : " ") + Plain(p);
          first = false;
        }
      } else {
        text += " " + k + "=" + Plain(v);
      }
    }
    if (c.slot == SlotSoBreak && id == BreakObject && c.answer != 0) text += " -> stop";
    out_ << text << '\n';
  }
  if (isData && id == ObjPolygonBegin) ++depth_;
}

}  // namespace picview
