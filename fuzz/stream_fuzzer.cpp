// Fuzz target for one whole stream: a file, a host that misbehaves where the
// input says, and a script of entry-point calls, checked against what the
// module promises a host.
//
// Input layout (missing bytes read as 0):
//   byte 0      low 4 bits: number R of read-plan bytes; bits 4-6: when k > 0,
//               allocation k-1 of the run and every later one fails
//   byte 1      seek plan: bit i set makes the host ignore its i-th seek
//   R bytes     read plan, one byte for each of the host's first R reads
//               (ReadPlan below); later reads deliver what the file holds
//   byte        script length S
//   S bytes     script: operations with their operand bytes (Op below)
//   the rest    the file
//
// Checked on every run:
//   - every record address passed to an output routine lies inside the
//     working state of the FilterProc, except the null of ObjPolygonEnd and
//     the 2-byte values of AttrReadStart and AttrPolygonKind; sizes are the
//     records' own, ObjPoints at most 1,024 bytes, ObjText 16 + length with
//     length at most 495 and the string ending in its zero byte;
//   - the calls of each VwStreamRead follow the order a host is promised:
//     start attributes, then whole groups (colour, line, polygon, text), each
//     object followed by one object break, ending with the end break or a
//     stop; the pen it starts with carries the colour in force;
//   - every host read asks for 4,096 bytes straight after a seek, every seek
//     is from the start to a non-negative multiple of 4,096, and host calls
//     come only from the entry points that read;
//   - no byte of the buffer beyond what the host delivered is touched (the
//     rest of the block is poisoned for AddressSanitizer);
//   - every VwStreamRead returns, with at most four output calls for each
//     byte it took; once the data has ended, further reads give the start
//     attributes and the end break and nothing else;
//   - the FilterProc's reserved room stays zero;
//   - nothing is allocated but at open, and nothing is left allocated.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>

#include "input/block_reader.h"
#include "interface/entry_points.h"
#include "picture/operations.h"
#include "tests/support/test_allocator.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICFILTER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PICFILTER_ASAN 1
#endif
#if defined(PICFILTER_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define POISON(addr, size) ((void)(addr), (void)(size))
#define UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

[[noreturn]] __attribute__((format(printf, 1, 2))) void Broken(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("stream_fuzzer: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

#define EXPECT(cond)                                                                            \
  do {                                                                                          \
    if (!(cond)) Broken("line %d: %s (group %d)", __LINE__, #cond, static_cast<int>(g->group)); \
  } while (0)

constexpr uint32_t kUser1 = 0xC0DE0001;
constexpr uint32_t kUser2 = 0x5EED0002;

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t Next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t Next16() {
    const uint8_t low = Next();
    return static_cast<uint16_t>(low | Next() << 8);
  }
  std::span<const uint8_t> Take(size_t k) {
    if (k > n) k = n;
    std::span<const uint8_t> out(p, k);
    p += k;
    n -= k;
    return out;
  }
};

// How the host answers one read: low 3 bits the kind, the high 5 a parameter.
enum ReadPlan : uint8_t {
  kReadNormal,
  kReadShort,         // at most 1 + 128 * parameter bytes
  kReadEmpty,         // nothing, count 0
  kReadStoreNothing,  // nothing, and the count variable left alone
  kReadClaimMore,     // a full block claimed as more than 4,096
  kReadHighBits,      // the count with bits above the low 16 set
  kReadNegative,      // nothing, with a count whose low 16 bits are negative
  kReadTiny,          // at most `parameter` bytes
};

enum class Phase { Between, Open, Section, Read, Seek, Other };

// The checker of one VwStreamRead's calls.
enum class Group {
  Start,         // the four start attributes, `startSeen` of them so far
  Idle,          // between groups
  PenSeen,       // a pen: a colour's (a brush follows) or a black edge's
  PolygonBegin,  // after the polygon kind
  PolygonPoints,
  PolygonEnd,
  ObjectBreak,  // after a drawn object
  ClosingPen,   // after a black-edged polygon's break answered with go
  TextObject,   // after a font sent for a string
  Done,         // after the end break or a stop
};

struct FuzzHost {
  HostIo io;  // first: the module's HostIo address is this object's
  std::span<const uint8_t> file;
  int64_t position = 0;
  std::span<const uint8_t> readPlan;
  uint8_t seekPlan = 0;
  unsigned reads = 0;
  unsigned seeks = 0;
};

struct Run {
  FuzzHost host;
  FilterProc* proc = nullptr;
  FilterLocal* local = nullptr;
  Phase phase = Phase::Between;
  bool open = false;

  // The host's view of the reader: where the last block read started and how
  // much of it the module may take.
  bool lastCallWasSeek = false;
  int32_t lastSeek = 0;
  int32_t blockStart = 0;
  int32_t blockData = 0;
  bool haveBlock = false;
  uint8_t* poisoned = nullptr;  // the buffer whose undelivered tail is poisoned

  // The current read.
  Group group = Group::Done;
  int startSeen = 0;
  uint32_t colour = 0;      // the pen and brush colour in force
  uint32_t pendingPen = 0;  // colour of a pen not yet placed in a group
  bool blackEdge = false;
  uint32_t announced = 0;  // the polygon's announced count
  uint8_t breakPlan = 0;
  unsigned breaks = 0;
  size_t calls = 0;
  size_t callLimit = 0;
  int sectionCalls = 0;
};

Run* g = nullptr;

const uint8_t* Base() {
  return reinterpret_cast<const uint8_t*>(g->proc);
}

// The record lies in the FilterProc's working state: after the saved data and
// before the routine table.
void ExpectInRecord(const void* data, uint32_t size, const void* record, size_t recordSize) {
  const auto* p = static_cast<const uint8_t*>(data);
  EXPECT(p == record);
  EXPECT(size <= recordSize);
  EXPECT(p >= Base() + sizeof(SavedData));
  EXPECT(p + size <= reinterpret_cast<const uint8_t*>(g->proc->routines));
}

void ExpectUsers(uint32_t u1, uint32_t u2) {
  EXPECT(u1 == kUser1 && u2 == kUser2);
}

void CountCall() {
  EXPECT(g->phase == Phase::Read);
  EXPECT(g->group != Group::Done);
  if (++g->calls > g->callLimit) Broken("VwStreamRead runs on: %zu output calls", g->calls);
}

// Start attributes come first and carry the records as they stand.
bool StartAttribute(uint16_t id, uint32_t size, const void* data) {
  if (g->group != Group::Start) return false;
  FilterProc* p = g->proc;
  switch (g->startSeen++) {
    case 0:
      EXPECT(id == AttrReadStart && size == 2);
      EXPECT(*static_cast<const uint16_t*>(data) == 1);
      break;
    case 1:
      EXPECT(id == AttrPen);
      ExpectInRecord(data, size, &p->pen, sizeof(PenRecord));
      EXPECT(p->pen.color == g->colour);
      break;
    case 2:
      EXPECT(id == AttrFont);
      ExpectInRecord(data, size, &p->font, sizeof(FontRecord));
      break;
    case 3:
      EXPECT(id == AttrBrush);
      ExpectInRecord(data, size, &p->brush, sizeof(BrushRecord));
      EXPECT(p->brush.color == g->colour);
      g->group = Group::Idle;
      break;
  }
  return true;
}

uint32_t PICFILTER_CALL SoAttribute(uint32_t id32, uint32_t size32, const void* data, uint32_t u1,
                                    uint32_t u2) {
  ExpectUsers(u1, u2);
  CountCall();
  const uint16_t id = id32 & 0xFFFF;
  const uint32_t size = size32 & 0xFFFF;
  if (StartAttribute(id, size, data)) return 0;
  FilterProc* p = g->proc;
  switch (id) {
    case AttrPen:
      ExpectInRecord(data, size, &p->pen, sizeof(PenRecord));
      EXPECT(size == sizeof(PenRecord));
      if (g->group == Group::ClosingPen) {
        EXPECT(p->pen.color == g->colour);
        g->group = Group::Idle;
      } else {
        EXPECT(g->group == Group::Idle);
        g->pendingPen = p->pen.color;
        g->group = Group::PenSeen;
      }
      break;
    case AttrBrush: {
      EXPECT(g->group == Group::PenSeen);
      ExpectInRecord(data, size, &p->brush, sizeof(BrushRecord));
      EXPECT(size == sizeof(BrushRecord));
      EXPECT(p->brush.color == g->pendingPen);
      bool inPalette = false;
      for (uint32_t c : PicPalette) inPalette |= c == g->pendingPen;
      EXPECT(inPalette);
      g->colour = g->pendingPen;
      g->group = Group::Idle;
      break;
    }
    case AttrPolygonKind: {
      EXPECT(size == 2 && data != nullptr);
      const uint16_t kind = *static_cast<const uint16_t*>(data);
      if (g->group == Group::PenSeen) {
        EXPECT(kind == PolygonKindBlackEdge && g->pendingPen == 0);
      } else {
        EXPECT(g->group == Group::Idle && kind == PolygonKindPlain);
      }
      g->blackEdge = kind == PolygonKindBlackEdge;
      g->group = Group::PolygonBegin;
      break;
    }
    case AttrFont: {
      EXPECT(g->group == Group::Idle);
      ExpectInRecord(data, size, &p->font, sizeof(FontRecord));
      EXPECT(size == sizeof(FontRecord));
      const FontRecord& f = p->font;
      EXPECT(f.width == 0 && f.escapement == f.orientation);
      EXPECT(f.escapement % 900 == 0 && f.escapement <= 2700);
      EXPECT(f.height == p->saved.textHeight);
      g->group = Group::TextObject;
      break;
    }
    default:
      Broken("attribute 0x%X of size %u in group %d", id, size, static_cast<int>(g->group));
  }
  return 0;
}

uint32_t PICFILTER_CALL SoObject(uint32_t id32, uint32_t size32, const void* data, uint32_t u1,
                                 uint32_t u2) {
  ExpectUsers(u1, u2);
  CountCall();
  const uint16_t id = id32 & 0xFFFF;
  const uint32_t size = size32 & 0xFFFF;
  FilterProc* p = g->proc;
  switch (id) {
    case ObjLine:
      EXPECT(g->group == Group::Idle);
      ExpectInRecord(data, size, p->points, sizeof(LineRecord));
      EXPECT(size == sizeof(LineRecord));
      EXPECT(p->points[1].x == p->saved.curX && p->points[1].y == p->saved.curY);
      EXPECT(p->points[0].x <= 0xFFFF && p->points[0].y <= 0xFFFF);
      g->group = Group::ObjectBreak;
      break;
    case ObjPolygonBegin:
      EXPECT(g->group == Group::PolygonBegin);
      ExpectInRecord(data, size, &p->polygonBegin, sizeof(PolygonBegin));
      EXPECT(size == sizeof(PolygonBegin));
      EXPECT(p->polygonBegin.kind == 2 && p->polygonBegin.count <= 256);
      g->announced = p->polygonBegin.count;
      g->group = Group::PolygonPoints;
      break;
    case ObjPoints: {
      EXPECT(g->group == Group::PolygonPoints);
      ExpectInRecord(data, size, p->points, sizeof p->points);
      EXPECT(size <= kPointCapacity * sizeof(PointRecord) && size % sizeof(PointRecord) == 0);
      const uint32_t held = g->announced < kPointCapacity ? g->announced : kPointCapacity;
      EXPECT(size / sizeof(PointRecord) == held);
      for (uint32_t i = 0; i < held; ++i)
        EXPECT(p->points[i].x <= 0xFFFF && p->points[i].y <= 0xFFFF);
      g->group = Group::PolygonEnd;
      break;
    }
    case ObjPolygonEnd:
      EXPECT(g->group == Group::PolygonEnd);
      EXPECT(size == 0 && data == nullptr);
      g->group = Group::ObjectBreak;
      break;
    default:
      Broken("object 0x%X of size %u in group %d", id, size, static_cast<int>(g->group));
  }
  return 0;
}

uint32_t PICFILTER_CALL SoTextObject(uint32_t id32, uint32_t size32, const void* data, uint32_t u1,
                                     uint32_t u2) {
  ExpectUsers(u1, u2);
  CountCall();
  const uint32_t size = size32 & 0xFFFF;
  FilterProc* p = g->proc;
  EXPECT((id32 & 0xFFFF) == ObjText);
  EXPECT(g->group == Group::Idle || g->group == Group::TextObject);
  ExpectInRecord(data, size, &p->text, sizeof(TextRecord));
  const TextRecord& t = p->text;
  EXPECT(t.length <= kTextCapacity - 1 && size == 16 + t.length);
  EXPECT(t.text[t.length] == 0 && std::memchr(t.text, 0, t.length) == nullptr);
  EXPECT(t.x == p->saved.curX && t.y <= p->saved.curY);
  EXPECT(t.alignment <= 14 && t.alignment % 2 == 0 && t.alignment != 4 && t.alignment != 12);
  g->group = Group::ObjectBreak;
  return 0;
}

uint32_t PICFILTER_CALL SoBreak(uint32_t kind32, uint32_t zero, uint32_t u1, uint32_t u2) {
  ExpectUsers(u1, u2);
  CountCall();
  EXPECT(zero == 0);
  const uint16_t kind = kind32 & 0xFFFF;
  if (kind == BreakEnd) {
    EXPECT(g->group == Group::Idle);
    g->group = Group::Done;
    return 0xFFFF0001;  // not to be heeded
  }
  EXPECT(kind == BreakObject && g->group == Group::ObjectBreak);
  const unsigned n = g->breaks++;
  const bool blackEdge = g->blackEdge;
  g->blackEdge = false;
  if (g->breakPlan >> (n % 8) & 1) {
    g->group = Group::Done;
    return 1u << (n % 16);
  }
  g->group = blackEdge ? Group::ClosingPen : Group::Idle;
  return (n + 1) << 16;  // low 16 bits zero: go on
}

uint32_t PICFILTER_CALL SoSectionKind(uint32_t kind, uint32_t z1, uint32_t z2, uint32_t u1,
                                      uint32_t u2) {
  ExpectUsers(u1, u2);
  EXPECT(g->phase == Phase::Section && g->sectionCalls++ == 0);
  EXPECT((kind & 0xFFFF) == SectionKindDrawing && z1 == 0 && z2 == 0);
  return 0xFFFF;
}

uint32_t PICFILTER_CALL SoPictureHeader(const void* header, uint32_t u1, uint32_t u2) {
  ExpectUsers(u1, u2);
  EXPECT(g->phase == Phase::Section && g->sectionCalls++ == 1);
  ExpectInRecord(header, sizeof(PictureHeader), &g->proc->header, sizeof(PictureHeader));
  const PictureHeader& h = g->proc->header;
  EXPECT(h.headerSize == 48 && h.frameTop == 2311 && h.frameRight == 3200);
  EXPECT(h.reserved[0] == 0 && h.reserved[1] == 0 && h.reserved[2] == 0);
  return 0xFFFF;
}

bool MayCallHost() {
  return g->phase == Phase::Open || g->phase == Phase::Read || g->phase == Phase::Seek;
}

uint32_t PICFILTER_CALL HostSeek(HostIo* io, uint32_t origin, int32_t offset) {
  EXPECT(io == &g->host.io && MayCallHost());
  EXPECT(origin == 0 && offset >= 0 && offset % kBlockSize == 0);
  FuzzHost& h = g->host;
  const bool ignored = h.seeks < 8 && (h.seekPlan >> h.seeks & 1);
  ++h.seeks;
  if (!ignored) h.position = offset;
  g->lastCallWasSeek = true;
  g->lastSeek = offset;
  return 0xFFFFFFFF;
}

uint32_t PICFILTER_CALL HostRead(HostIo* io, void* buffer, uint32_t count, uint32_t* delivered) {
  EXPECT(io == &g->host.io && MayCallHost());
  EXPECT(count == static_cast<uint32_t>(kBlockSize) && buffer != nullptr && delivered != nullptr);
  EXPECT(g->lastCallWasSeek);
  g->lastCallWasSeek = false;
  FuzzHost& h = g->host;
  auto* out = static_cast<uint8_t*>(buffer);
  UNPOISON(out, kBlockSize);
  uint32_t natural = 0;
  if (h.position < static_cast<int64_t>(h.file.size()))
    natural = static_cast<uint32_t>(
        std::min<int64_t>(kBlockSize, static_cast<int64_t>(h.file.size()) - h.position));
  const uint8_t plan = h.reads < h.readPlan.size() ? h.readPlan[h.reads] : 0;
  ++h.reads;
  const uint32_t parameter = plan >> 3;
  uint32_t give = natural;
  uint32_t stored = natural;
  bool store = true;
  switch (plan & 7) {
    case kReadShort:
      give = std::min(natural, 1 + 128 * parameter);
      stored = give;
      break;
    case kReadEmpty:
      give = stored = 0;
      break;
    case kReadStoreNothing:
      give = 0;
      store = false;
      break;
    case kReadClaimMore:
      if (natural == kBlockSize) stored = kBlockSize + 1 + parameter * 997;
      break;
    case kReadHighBits:
      stored = natural | (parameter + 1) << 16;
      break;
    case kReadNegative:
      give = 0;
      stored = 0xFFFF - parameter * 0x100;
      break;
    case kReadTiny:
      give = stored = std::min(natural, parameter);
      break;
  }
  if (give > 0) std::memcpy(out, h.file.data() + h.position, give);
  h.position += give;
  if (store) *delivered = stored;
  // What the module may take of this block; the rest is poisoned so that any
  // touch of it is reported.
  POISON(out + give, kBlockSize - give);
  g->poisoned = out;
  g->haveBlock = true;
  g->blockStart = g->lastSeek;
  g->blockData = static_cast<int32_t>(give);
  return stored;
}

void Unpoison() {
  if (g->poisoned != nullptr) UNPOISON(g->poisoned, kBlockSize);
  g->poisoned = nullptr;
}

void Wire(FilterProc* proc) {
  VwSetSoRtn(SlotSoBreak, reinterpret_cast<void*>(&SoBreak), proc);
  VwSetSoRtn(SlotSoSectionKind, reinterpret_cast<void*>(&SoSectionKind), proc);
  VwSetSoRtn(SlotSoPictureHeader, reinterpret_cast<void*>(&SoPictureHeader), proc);
  VwSetSoRtn(SlotSoObject, reinterpret_cast<void*>(&SoObject), proc);
  VwSetSoRtn(SlotSoAttribute, reinterpret_cast<void*>(&SoAttribute), proc);
  VwSetSoRtn(SlotSoTextObject, reinterpret_cast<void*>(&SoTextObject), proc);
  VwSetUser(kUser1, kUser2, proc);
}

SavedData Saved() {
  SavedData s;
  VwGetData(&s, g->proc);
  return s;
}

bool SameSaved(const SavedData& a, const SavedData& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The data has ended for the reader: its block was short or empty and every
// delivered byte has been taken.
bool AtEndOfData() {
  return g->haveBlock && g->blockData < kBlockSize &&
         CurrentPosition(g->proc) >= g->blockStart + g->blockData;
}

void Section() {
  const SavedData before = Saved();
  g->phase = Phase::Section;
  g->sectionCalls = 0;
  EXPECT(VwStreamSection(g->local, g->proc) == 0);
  g->phase = Phase::Between;
  EXPECT(g->sectionCalls == 2);
  const SavedData after = Saved();
  EXPECT(after.position == before.position && after.curX == 0 && after.curY == 0);
  EXPECT(after.textWidth == 120 && after.textHeight == 240);
  g->colour = 0;
}

void Read(uint8_t breakPlan, bool& atEnd) {
  const int32_t before = CurrentPosition(g->proc);
  const unsigned readsBefore = g->host.reads;
  const unsigned seeksBefore = g->host.seeks;
  g->group = Group::Start;
  g->startSeen = 0;
  g->breakPlan = breakPlan;
  g->calls = 0;
  g->callLimit = 16 + 4 * (g->host.file.size() + 3 * static_cast<size_t>(kBlockSize));
  g->lastCallWasSeek = false;
  g->phase = Phase::Read;
  EXPECT(VwStreamRead(g->local, g->proc) == 0);
  g->phase = Phase::Between;
  EXPECT(g->group == Group::Done);
  const int32_t after = CurrentPosition(g->proc);
  EXPECT(after >= before);
  EXPECT(g->calls <= 5 + 4 * static_cast<size_t>(after - before));
  if (atEnd) {
    // Reads past the end keep giving the end, and ask the host for nothing.
    EXPECT(g->calls == 5 && g->host.reads == readsBefore && g->host.seeks == seeksBefore);
    EXPECT(after == before + 1 || after == before);
  }
  atEnd = AtEndOfData();
}

void Seek(bool& atEnd) {
  const SavedData saved = Saved();
  const int32_t before = CurrentPosition(g->proc);
  g->lastCallWasSeek = false;
  g->phase = Phase::Seek;
  EXPECT(VwStreamSeek(g->local, g->proc) == 0);
  g->phase = Phase::Between;
  EXPECT(SameSaved(saved, Saved()));
  const int32_t after = CurrentPosition(g->proc);
  // Placed where asked, or refused and left where it was; never negative.
  EXPECT(after == saved.position || after == before);
  EXPECT(after >= 0);
  atEnd = AtEndOfData();
}

bool Open(uint32_t formatId) {
  uint8_t info[32];
  std::memset(info, 0xCD, sizeof info);
  g->lastCallWasSeek = false;
  g->haveBlock = false;
  g->phase = Phase::Open;
  const int16_t result = VwStreamOpen(g->local, formatId, 0xDEADBEEF, info, g->proc);
  g->phase = Phase::Between;
  if (result == -1) {
    EXPECT((formatId & 0xFFFF) != kLotusPicFormatId);
    for (uint8_t b : info) EXPECT(b == 0xCD);
    return false;
  }
  EXPECT(std::memcmp(info, "\x04\0\0\0\0\x01\x01\0Lotus PIC", 18) == 0);
  for (size_t i = 18; i < sizeof info; ++i) EXPECT(info[i] == 0xCD);
  if (result == -6) return false;
  EXPECT(result == 0 && g->haveBlock);
  // Past the header, once the host delivered anything.
  EXPECT(CurrentPosition(g->proc) == 17 || g->blockData == 0);
  return true;
}

void Close() {
  Unpoison();
  g->phase = Phase::Other;
  EXPECT(VwStreamClose(g->local, g->proc) == 0);
  g->phase = Phase::Between;
  g->open = false;
}

void Queries(uint16_t id, uint16_t version) {
  uint8_t area[32];
  std::memset(area, 0xCD, sizeof area);
  const int16_t known = VwGetInfo(area, id | 0xABCD0000u);
  static constexpr uint8_t kWidth[14] = {0, 2, 2, 2, 2, 2, 2, 2, 12, 9, 2, 2, 4, 4};
  const size_t width = id >= 1 && id <= 13 ? kWidth[id] : 0;
  EXPECT(known == (width > 0 ? 1 : 0));
  for (size_t i = width; i < sizeof area; ++i) EXPECT(area[i] == 0xCD);

  EntryPoint table[kRoutineTableSlots + 4];
  const auto marker = reinterpret_cast<EntryPoint>(&Queries);
  for (EntryPoint& e : table) e = marker;
  VwGetRtns(table, version | 0x12340000u);
  const size_t slots = version < 19 ? 18 : version < 22 ? 19 : 22;
  for (size_t i = 0; i < std::size(table); ++i) {
    if (i >= slots) EXPECT(table[i] == marker);
    if (i == 15 || i == 16 || (i >= 19 && i < slots)) EXPECT(table[i] == nullptr);
    if (i < slots && i != 15 && i != 16 && i < 19)
      EXPECT(table[i] != nullptr && table[i] != marker);
  }
  const SavedData before = Saved();
  VwStreamReadRecord();
  VwDoSpecial();
  VwGetSectionData();
  VwSetSectionData();
  EXPECT(SameSaved(before, Saved()));
}

// The FilterProc's reserved room is zero from allocation and stays so.
void ExpectReservedUntouched() {
  const FilterProc* p = g->proc;
  for (uint8_t b : p->reservedText) EXPECT(b == 0);
  EXPECT(p->reserved == 0);
}

enum Op : uint8_t {
  OpRead,       // operand: break plan, bit i stops at object i (mod 8)
  OpReadWhole,  // break plan 0
  OpReadAgain,  // operand k: 2 + k % 4 reads with break plan 0
  OpTell,
  OpGetData,  // operand: slot
  OpSetData,  // operand: slot
  OpSetRaw,   // operand: 12 bytes
  OpSeek,
  OpSave,     // tell and get data; operand: slot
  OpRestore,  // set data and seek; operand: slot
  OpSection,
  OpReopen,   // close, open (after a wrong id if operand bit 0), section
  OpQueries,  // operand: info id, table version (2 bytes each)
  kOps,
};

void RunScript(Bytes script) {
  SavedData slots[4] = {};
  bool atEnd = false;
  while (script.n > 0) {
    const uint8_t op = script.Next() % kOps;
    const int allocations = testalloc::Allocations();
    switch (op) {
      case OpRead:
      case OpReadWhole: {
        const uint8_t plan = op == OpRead ? script.Next() : 0;
        if (g->open) Read(plan, atEnd);
        break;
      }
      case OpReadAgain: {
        const int k = 2 + script.Next() % 4;
        for (int i = 0; i < k && g->open; ++i) Read(0, atEnd);
        break;
      }
      case OpTell:
        if (g->open) {
          const SavedData before = Saved();
          EXPECT(VwStreamTell(g->local, g->proc) == 0);
          const SavedData after = Saved();
          EXPECT(after.position == CurrentPosition(g->proc) && after.position >= 0);
          EXPECT(std::memcmp(&before.curX, &after.curX, 8) == 0);
        }
        break;
      case OpGetData:
        slots[script.Next() % 4] = Saved();
        break;
      case OpSetData:
        VwSetData(&slots[script.Next() % 4], g->proc);
        break;
      case OpSetRaw: {
        uint8_t raw[12] = {};
        const auto bytes = script.Take(12);
        std::memcpy(raw, bytes.data(), bytes.size());
        VwSetData(raw, g->proc);
        EXPECT(std::memcmp(raw, &g->proc->saved, 12) == 0);
        break;
      }
      case OpSeek:
        if (g->open) Seek(atEnd);
        break;
      case OpSave: {
        SavedData& slot = slots[script.Next() % 4];
        if (g->open) VwStreamTell(g->local, g->proc);
        slot = Saved();
        break;
      }
      case OpRestore: {
        const SavedData& slot = slots[script.Next() % 4];
        VwSetData(&slot, g->proc);
        if (g->open) Seek(atEnd);
        break;
      }
      case OpSection:
        Section();
        break;
      case OpReopen: {
        const uint8_t operand = script.Next();
        if (g->open) Close();
        if (operand & 1) EXPECT(!Open(kLotusPicFormatId + 1));
        g->open = Open(kLotusPicFormatId | static_cast<uint32_t>(operand) << 16);
        Section();
        atEnd = g->open && AtEndOfData();
        break;
      }
      case OpQueries: {
        const uint16_t id = script.Next16();
        Queries(id, script.Next16());
        break;
      }
    }
    if (op != OpReopen) EXPECT(testalloc::Allocations() == allocations);
    ExpectReservedUntouched();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const uint8_t config = in.Next();
  const uint8_t seekPlan = in.Next();
  const auto readPlan = in.Take(config & 0x0F);
  const uint8_t failingAllocation = (config >> 4) & 7;
  const auto script = in.Take(in.Next());
  const auto file = in.Take(in.n);

  testalloc::Reset();
  if (failingAllocation > 0) testalloc::FailAfter(failingAllocation - 1);

  Run run;
  g = &run;
  run.host.io = HostIo{nullptr, &HostRead, nullptr, &HostSeek};
  run.host.file = file;
  run.host.readPlan = readPlan;
  run.host.seekPlan = seekPlan;

  run.proc = VwAllocProc();
  if (run.proc != nullptr) {
    VwLocalUp(&run.host.io, &run.local, run.proc);
    for (SoRtn slot : run.proc->routines) EXPECT(slot != nullptr);
    if (run.local != nullptr) {
      Wire(run.proc);
      run.open = Open(kLotusPicFormatId);
      Section();
      RunScript(Bytes{script.data(), script.size()});
      if (run.open) Close();
      HostIo* io = nullptr;
      VwLocalDown(run.local, &io);
      EXPECT(io == &run.host.io);
    }
    VwFreeProc(run.proc);
  }
  if (testalloc::LiveBlocks() != 0) Broken("%d blocks left allocated", testalloc::LiveBlocks());
  EXPECT(testalloc::BadFrees() == 0);
  testalloc::Reset();
  g = nullptr;
  return 0;
}
