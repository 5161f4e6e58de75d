// The opcode interpreter.
//
//   start attributes (read start, pen, font, brush)
//        |
//        v
//   opcode fetch --0xA0--> move ------------------------------> opcode fetch
//        |       --0xA7--> skip one byte ---------------------> opcode fetch
//        |       --0xAC--> text size -------------------------> opcode fetch
//        |       --0xB0..0xBF--> colour: pen, brush ----------> opcode fetch
//        |       --0xA2--> line ---------------> object break
//        |       --0x30/0xD0--> polygon -------> object break
//        |       --0xA8--> text ---------------> object break
//        |                                         | go: opcode fetch
//        |                                         | stop: return 0
//        +-- any other byte, or EndOfData --> end break, return 0
//
// Every byte, operands included, comes through the inlined reader steps: a
// byte at a time, or a word, a pair of words or a run of text at once when the
// block holds them whole. A stop falls only after a whole record, so the next
// call resumes at an opcode.
#include "input/block_reader.h"
#include "interface/entry_points.h"
#include "picture/operations.h"
#include "picture/output_calls.h"
#include "picture/polygon.h"
#include "picture/text.h"

namespace {

// What an opcode byte asks for. Dense, so the switch below is one table jump;
// the sparse opcodes made a compare chain ahead of a shared jump.
enum RecordKind : uint8_t {
  KindEnd,
  KindMove,
  KindLine,
  KindSkip,
  KindText,
  KindTextSize,
  KindColor,
  KindPolygon,
  KindCount,
};

struct KindTable {
  RecordKind kind[256];
};

constexpr KindTable MakeKindTable() {
  KindTable t{};
  for (RecordKind& k : t.kind) k = KindEnd;
  t.kind[OpMove] = KindMove;
  t.kind[OpLine] = KindLine;
  t.kind[OpSkip] = KindSkip;
  t.kind[OpText] = KindText;
  t.kind[OpTextSize] = KindTextSize;
  for (unsigned op = OpColorFirst; op <= OpColorLast; ++op) t.kind[op] = KindColor;
  t.kind[OpPolygon] = KindPolygon;
  t.kind[OpBlackEdgePolygon] = KindPolygon;
  return t;
}

constexpr KindTable kKinds = MakeKindTable();

// EndOfData is looked up by its low byte, which is no opcode either.
static_assert(kKinds.kind[EndOfData & 0xFF] == KindEnd);

// The mask changes no kind; it shows the compiler that every value it leaves
// has a case, so the jump needs no range check.
constexpr unsigned kKindMask = 7;
static_assert(KindCount == kKindMask + 1);

inline unsigned KindOf(uint16_t opcode) {
  return kKinds.kind[opcode & 0xFF] & kKindMask;
}

void SendStartAttributes(const FilterProc* proc) {
  const uint16_t readStart = 1;
  SendAttribute(proc, AttrReadStart, sizeof readStart, &readStart);
  SendPen(proc);
  SendFont(proc);
  SendBrush(proc);
}

}  // namespace

int16_t PICFILTER_CALL VwStreamRead(FilterLocal* local, FilterProc* proc) {
  SendStartAttributes(proc);
  SavedData& s = proc->saved;
  // Records without output calls (moves, skips, text sizes) run on the held
  // reader; it is put back before every call and every return.
  HeldReader in = Hold(proc);
  for (;;) {
    const uint16_t opcode = TakeByte(local, proc, in);
    switch (KindOf(opcode)) {
      case KindMove: {
        const WordPair to = TakeWordPair(local, proc, in);
        s.curX = to.first;
        s.curY = to.second;
        break;
      }
      case KindLine: {
        const auto [x, y] = TakeWordPair(local, proc, in);
        Put(proc, in);
        proc->points[0] = PointRecord{s.curX, s.curY};
        proc->points[1] = PointRecord{x, y};
        s.curX = x;
        s.curY = y;
        SendObject(proc, ObjLine, sizeof(LineRecord), proc->points);
        if (ObjectBreak(proc)) return kStreamOk;
        in = Hold(proc);
        break;
      }
      case KindSkip:
        TakeByte(local, proc, in);
        break;
      case KindTextSize: {
        const WordPair size = TakeWordPair(local, proc, in);
        s.textWidth = size.first;
        s.textHeight = size.second;
        break;
      }
      case KindText:
        Put(proc, in);
        if (TextOperation(local, proc)) return kStreamOk;
        in = Hold(proc);
        break;
      case KindPolygon:
        Put(proc, in);
        if (PolygonOperation(local, proc, opcode)) return kStreamOk;
        in = Hold(proc);
        break;
      case KindColor: {
        Put(proc, in);
        const uint32_t color = PicPalette[opcode - OpColorFirst];
        proc->pen.color = color;
        proc->brush.color = color;
        SendPen(proc);
        SendBrush(proc);
        in = Hold(proc);
        break;
      }
      case KindEnd:
      default:
        Put(proc, in);
        EndBreak(proc);
        return kStreamOk;
    }
  }
}
