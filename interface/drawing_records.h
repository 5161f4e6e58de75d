// Records the module hands to the host's output routines. Every field is a
// 32-bit little-endian value at a fixed offset, at every pointer width: the
// host reads them by layout. Pen, brush and font follow LOGPEN, LOGBRUSH and
// LOGFONT (byte fields widened to 32 bits); colours are 0x00BBGGRR. C and C++
// alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "conventions.h"

typedef struct PictureHeader {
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
} PictureHeader;

typedef struct PenRecord {
  uint32_t style;
  uint32_t widthX;
  uint32_t widthY;
  uint32_t color;
} PenRecord;

typedef struct BrushRecord {
  uint32_t style;
  uint32_t color;
  uint32_t hatch;
} BrushRecord;

typedef struct FontRecord {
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
} FontRecord;

typedef struct PointRecord {
  uint32_t x;
  uint32_t y;
} PointRecord;

// A line is sent as the first two entries of the point array.
typedef struct LineRecord {
  PointRecord start;
  PointRecord end;
} LineRecord;

typedef struct PolygonBegin {
  uint32_t kind;
  uint32_t count;
} PolygonBegin;

// Characters and the closing zero byte.
PICFILTER_CONSTANT(size_t, kTextCapacity, 496)

typedef struct TextRecord {
  uint32_t x;
  uint32_t y;
  uint32_t alignment;
  uint32_t length;
  uint8_t text[kTextCapacity];
} TextRecord;

PICFILTER_CONSTANT(size_t, kPointCapacity, 128)

// Attribute, object, break and section ids as the output routines receive them.
enum PICFILTER_IDS {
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

enum PICFILTER_IDS { BreakEnd = 2, BreakObject = 10 };
enum PICFILTER_IDS { SectionKindDrawing = 6 };
enum PICFILTER_IDS { PolygonKindPlain = 1, PolygonKindBlackEdge = 2 };

// Output-routine slots the module calls, counted from 1.
enum PICFILTER_IDS {
  SlotSoBreak = 5,
  SlotSoSectionKind = 18,
  SlotSoPictureHeader = 37,
  SlotSoObject = 38,
  SlotSoAttribute = 39,
  SlotSoTextObject = 93,
};

#ifdef __cplusplus
static_assert(sizeof(PictureHeader) == 48);
static_assert(sizeof(PenRecord) == 16);
static_assert(sizeof(BrushRecord) == 12);
static_assert(sizeof(FontRecord) == 84 && offsetof(FontRecord, faceName) == 52);
static_assert(offsetof(FontRecord, pitchAndFamily) == 48);
static_assert(sizeof(PointRecord) == 8);
static_assert(sizeof(LineRecord) == 16 && offsetof(LineRecord, end) == 8);
static_assert(sizeof(PolygonBegin) == 8);
static_assert(sizeof(TextRecord) == 512 && offsetof(TextRecord, text) == 16);
#endif  // __cplusplus
