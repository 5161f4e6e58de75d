// Records the module hands to the host's output routines. Every field is a
// 32-bit little-endian value at a fixed offset, at every pointer width: the
// host reads them by layout. Pen, brush and font follow LOGPEN, LOGBRUSH and
// LOGFONT (byte fields widened to 32 bits); colours are 0x00BBGGRR.
#pragma once

#include <cstddef>
#include <cstdint>

struct PictureHeader {
  uint32_t headerSize;
  uint32_t frameLeft;
  uint32_t frameTop;
  uint32_t frameRight;
  uint32_t frameBottom;
  uint32_t resolutionX;
  uint32_t resolutionY;
  uint32_t headerCode;
  uint32_t headerColor;
  uint32_t reserved[3];
};

struct PenRecord {
  uint32_t style;
  uint32_t widthX;
  uint32_t widthY;
  uint32_t color;
};

struct BrushRecord {
  uint32_t style;
  uint32_t color;
  uint32_t hatch;
};

struct FontRecord {
  uint32_t height;
  uint32_t width;
  uint32_t escapement;
  uint32_t orientation;
  uint32_t weight;
  uint32_t italic;
  uint32_t underline;
  uint32_t strikeOut;
  uint32_t charSet;
  uint32_t outPrecision;
  uint32_t clipPrecision;
  uint32_t quality;
  uint32_t pitchAndFamily;
  uint8_t faceName[32];
};

struct PointRecord {
  uint32_t x;
  uint32_t y;
};

// A line is sent as the first two entries of the point array.
struct LineRecord {
  PointRecord start;
  PointRecord end;
};

struct PolygonBegin {
  uint32_t kind;
  uint32_t count;
};

inline constexpr size_t kTextCapacity = 496;  // characters and the closing zero byte

struct TextRecord {
  uint32_t x;
  uint32_t y;
  uint32_t alignment;
  uint32_t length;
  uint8_t text[kTextCapacity];
};

inline constexpr size_t kPointCapacity = 128;

// Attribute, object, break and section ids as the output routines receive them.
enum : uint16_t {
  AttrFont = 0x100,
  AttrPen = 0x101,
  AttrBrush = 0x102,
  AttrPolygonKind = 0x103,
  AttrReadStart = 0x107,
  ObjLine = 0x305,
  ObjPolygonBegin = 0x307,
  ObjPolygonEnd = 0x308,
  ObjText = 0x312,
  ObjPoints = 0x313,
};

enum : uint16_t { BreakEnd = 2, BreakObject = 10 };
enum : uint16_t { SectionKindDrawing = 6 };
enum : uint16_t { PolygonKindPlain = 1, PolygonKindBlackEdge = 2 };

// Output-routine slots the module calls, counted from 1.
enum : uint16_t {
  SlotSoBreak = 5,
  SlotSoSectionKind = 18,
  SlotSoPictureHeader = 37,
  SlotSoObject = 38,
  SlotSoAttribute = 39,
  SlotSoTextObject = 93,
};

static_assert(sizeof(PictureHeader) == 48);
static_assert(sizeof(PenRecord) == 16);
static_assert(sizeof(BrushRecord) == 12);
static_assert(sizeof(FontRecord) == 84 && offsetof(FontRecord, faceName) == 52);
static_assert(offsetof(FontRecord, pitchAndFamily) == 48);
static_assert(sizeof(PointRecord) == 8);
static_assert(sizeof(LineRecord) == 16 && offsetof(LineRecord, end) == 8);
static_assert(sizeof(PolygonBegin) == 8);
static_assert(sizeof(TextRecord) == 512 && offsetof(TextRecord, text) == 16);
