// The records a host shares with the module: the per-stream FilterProc (whose
// saved data and routine table the host may touch), the local file record
// FilterLocal, the host's I/O object, the routine table and the file
// information record. The 32-bit builds keep the exact layout a host of the
// format's platform expects; other widths report their offsets through
// VwGetInfo. C and C++ alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "conventions.h"
#include "drawing_records.h"

PICFILTER_CONSTANT(uint16_t, kLotusPicFormatId, 1509)
// The format's kind, as FileInfo and the format table give it.
PICFILTER_CONSTANT(uint8_t, kLotusPicFormatKind, 4)
// Every Lotus PIC file begins with a header of this many bytes, which the
// module skips unread.
PICFILTER_CONSTANT(int32_t, kLotusPicHeaderSize, 17)

// What VwStreamOpen answers; the other stream entry points always answer
// kStreamOk.
PICFILTER_CONSTANT(int16_t, kStreamOk, 0)
PICFILTER_CONSTANT(int16_t, kStreamNotThisFormat, -1)
PICFILTER_CONSTANT(int16_t, kStreamNoInputBuffer, -6)

// The module reads its input in blocks of this size: every read asks for it,
// every seek goes to a multiple of it.
PICFILTER_CONSTANT(int32_t, kBlockSize, 4096)
PICFILTER_CONSTANT(int, kRoutineSlots, 102)
PICFILTER_CONSTANT(int, kRoutineTableSlots, 22)

// A block of the platform's global memory: HGLOBAL on Windows, the stand-in's
// handle elsewhere.
typedef void* MemoryHandle;

typedef struct HostIo HostIo;
typedef uint32_t(PICFILTER_CALL* HostReadRtn)(HostIo* io, void* buffer, uint32_t count,
                                              uint32_t* delivered);
typedef uint32_t(PICFILTER_CALL* HostSeekRtn)(HostIo* io, uint32_t origin, int32_t offset);

// The host's I/O object. Fields 0 and 2, and whatever the host places after
// the seek routine, are the host's own; the module only calls the two routines.
struct HostIo {
  void* hostField0;
  HostReadRtn read;
  void* hostField2;
  HostSeekRtn seek;
};

// A slot of the output-routine table. The module casts it to the call form of
// the slot it calls; one do-nothing routine serves all forms, which the
// caller-cleans convention allows.
typedef void(PICFILTER_CALL* SoRtn)(void);

typedef uint32_t(PICFILTER_CALL* SoBreakRtn)(uint32_t kind, uint32_t zero, uint32_t user1,
                                             uint32_t user2);
typedef uint32_t(PICFILTER_CALL* SoSectionKindRtn)(uint32_t kind, uint32_t zero1, uint32_t zero2,
                                                   uint32_t user1, uint32_t user2);
typedef uint32_t(PICFILTER_CALL* SoPictureHeaderRtn)(const void* header, uint32_t user1,
                                                     uint32_t user2);
// SoObject, SoAttribute and SoTextObject share one form.
typedef uint32_t(PICFILTER_CALL* SoDataRtn)(uint32_t id, uint32_t size, const void* data,
                                            uint32_t user1, uint32_t user2);

// State of the block reader, kept inside the stream's FilterProc.
typedef struct BlockReader {
  int16_t fillCount;        // bytes the last block read delivered; <= 0: no data
  int32_t nextBlockOffset;  // file offset just past the buffered block's span
  MemoryHandle bufferHandle;
  uint8_t* buffer;
  int16_t remaining;  // bytes of the block not yet handed out; negative past the end
  const uint8_t* cursor;
} BlockReader;

typedef struct SavedData {
  int32_t position;
  uint16_t curX;
  uint16_t curY;
  uint16_t textWidth;
  uint16_t textHeight;
} SavedData;

// Room between the point array and the text record, reserved and never touched.
PICFILTER_CONSTANT(size_t, kTextGap, 1064)

typedef struct FilterProc {
  SavedData saved;
  PictureHeader header;
  BlockReader reader;
  PolygonBegin polygonBegin;
  PenRecord pen;
  BrushRecord brush;
  FontRecord font;
  PointRecord points[kPointCapacity];  // entries 0 and 1 double as the LineRecord
  uint8_t reservedText[kTextGap];
  TextRecord text;
  SoRtn routines[kRoutineSlots];  // slot n at index n - 1
  uint32_t user1;
  uint32_t user2;
  uint32_t reserved;
  MemoryHandle handle;  // the record's own memory block
} FilterProc;

typedef struct FilterLocal {
  uint8_t reserved[2064];
  HostIo* io;
  MemoryHandle handle;  // the record's own memory block
} FilterLocal;

// What VwStreamOpen writes: 18 bytes, nothing beyond.
typedef struct FileInfo {
  uint32_t kind;     // kLotusPicFormatKind
  uint32_t version;  // kFileInfoVersion
  uint8_t name[10];  // the format's name, as far as it fits
} FileInfo;
PICFILTER_CONSTANT(uint32_t, kFileInfoVersion, 0x10100)

typedef void (*EntryPoint)(void);

// The host's routine table, filled by index; how many slots a version gets is
// decided by VwGetRtns.
typedef struct FilterRtns {
  EntryPoint slot[kRoutineTableSlots];
} FilterRtns;

// Routine table versions: below 19 a table has 18 slots, from 19 one more
// (VwDoSpecial), from 22 all of them.
PICFILTER_CONSTANT(uint32_t, kRoutineTableVersionDoSpecial, 19)
PICFILTER_CONSTANT(uint32_t, kRoutineTableVersionFull, 22)

// How many slots of FilterRtns VwGetRtns writes for a table version (its low
// 16 bits).
static inline int RoutineSlotsWritten(uint32_t version) {
  const uint32_t v = version & 0xFFFF;
  return v >= kRoutineTableVersionFull        ? kRoutineTableSlots
         : v >= kRoutineTableVersionDoSpecial ? 19
                                              : 18;
}

#ifdef __cplusplus
static_assert(sizeof(SavedData) == 12);
static_assert(offsetof(FileInfo, name) == 8);

#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit layout a host of the original platform reads by offset.
static_assert(sizeof(FilterProc) == 3228);
static_assert(offsetof(FilterProc, saved) == 0);
static_assert(offsetof(FilterProc, header) == 12);
static_assert(offsetof(FilterProc, reader) == 60);
static_assert(offsetof(FilterProc, reader.fillCount) == 60);
static_assert(offsetof(FilterProc, reader.nextBlockOffset) == 64);
static_assert(offsetof(FilterProc, reader.bufferHandle) == 68);
static_assert(offsetof(FilterProc, reader.buffer) == 72);
static_assert(offsetof(FilterProc, reader.remaining) == 76);
static_assert(offsetof(FilterProc, reader.cursor) == 80);
static_assert(offsetof(FilterProc, polygonBegin) == 84);
static_assert(offsetof(FilterProc, pen) == 92);
static_assert(offsetof(FilterProc, brush) == 108);
static_assert(offsetof(FilterProc, font) == 120);
static_assert(offsetof(FilterProc, points) == 204);
static_assert(offsetof(FilterProc, text) == 2292);
static_assert(offsetof(FilterProc, text) + sizeof(TextRecord) == 2804);
static_assert(offsetof(FilterProc, routines) == 2804);
static_assert(offsetof(FilterProc, user1) == 3212);
static_assert(offsetof(FilterProc, user2) == 3216);
static_assert(offsetof(FilterProc, reserved) == 3220);
static_assert(offsetof(FilterProc, handle) == 3224);
static_assert(sizeof(FilterLocal) == 2072);
static_assert(offsetof(FilterLocal, io) == 2064);
static_assert(offsetof(FilterLocal, handle) == 2068);
static_assert(offsetof(HostIo, read) == 4 && offsetof(HostIo, seek) == 12);
static_assert(sizeof(FilterRtns) == 88);
#endif
#endif  // __cplusplus
