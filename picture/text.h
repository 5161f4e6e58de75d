// Text strings at the current point: angle and alignment from the descriptor
// byte, the anchor lowered by half the text height for the bottom-aligned
// codes that centre on the point. The font is sent when the text height or
// the angle changed, and before every string while the text width is not 0:
// the font record's width is always sent as 0, so a non-zero text width never
// matches it. That re-sending is the format's behaviour, not a slip.
// Defined here so that the interpreter, its only caller, has it inlined.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#include "input/block_reader.h"
#include "picture/operations.h"
#include "picture/output_calls.h"

namespace text_detail {

// The zero-byte search reads words in memory order and takes the lowest
// flagged byte as the first: little-endian, as every target is.
static_assert(std::endian::native == std::endian::little);
using TextWord = uintptr_t;
constexpr TextWord kLowBits = ~TextWord{0} / 0xFF;
constexpr TextWord kHighBits = kLowBits * 0x80;

constexpr uint32_t AngleFor(unsigned code) {
  switch (code) {
    case 1:
      return 2700;
    case 2:
      return 1800;
    case 3:
      return 900;
    default:
      return 0;
  }
}

struct AlignmentCode {
  uint32_t value;
  bool lowered;
};

// Codes 9 to 15 set nothing: the last string's alignment stays.
constexpr AlignmentCode kAlignments[9] = {
    {14, true}, {8, true},  {6, false}, {10, true},  {14, false},
    {0, false}, {2, false}, {8, false}, {10, false},
};

// Reads the string up to its zero byte, or to the end of the data, whichever
// comes first. At most 495 characters are held; the rest of a longer operand
// is consumed and dropped so the next opcode follows it.
inline uint32_t ReadString(FilterLocal* local, FilterProc* proc) {
  uint8_t* const text = proc->text.text;
  uint8_t* const last = text + kTextCapacity - 1;
  uint8_t* end = text;
  HeldReader in = Hold(proc);
  for (;;) {
    // A word at a time while both the block and the area have a word's room:
    // strings are runs of bytes with no opcode among them, and the search for
    // the zero byte need not go a byte at a time. Bytes copied past the zero
    // byte land in the area after the string's end mark, which no length
    // counts.
    while (in.remaining >= static_cast<int16_t>(sizeof(TextWord)) &&
           last - end >= static_cast<ptrdiff_t>(sizeof(TextWord))) {
      TextWord word;
      std::memcpy(&word, in.cursor, sizeof word);
      std::memcpy(end, &word, sizeof word);
      const TextWord zeros = (word - kLowBits) & ~word & kHighBits;
      if (zeros != 0) {
        // The lowest flagged byte is the first zero byte; flags above it may
        // be false, but are never looked at.
        const auto n = static_cast<int16_t>(std::countr_zero(zeros) / 8);
        end += n;
        in.cursor += n + 1;
        in.remaining = static_cast<int16_t>(in.remaining - (n + 1));
        Put(proc, in);
        *end = 0;
        return static_cast<uint32_t>(end - text);
      }
      end += sizeof word;
      in.cursor += sizeof word;
      in.remaining = static_cast<int16_t>(in.remaining - sizeof word);
    }
    uint16_t c;
    // Within the block a byte is never EndOfData; only a refill can end the
    // data, so only that path tests for it.
    if (in.remaining > 0) [[likely]] {
      c = TakeByte(local, proc, in);
      if (c == 0) break;
    } else {
      c = TakeByte(local, proc, in);
      if (c == 0 || c == EndOfData) break;
    }
    if (end != last) [[likely]]
      *end++ = static_cast<uint8_t>(c);
  }
  Put(proc, in);
  *end = 0;
  return static_cast<uint32_t>(end - text);
}

}  // namespace text_detail

// Ends with the object break; true when the host answered it with a stop.
inline bool TextOperation(FilterLocal* local, FilterProc* proc) {
  using namespace text_detail;
  const uint16_t descriptor = ReadByte(local, proc);
  const uint32_t length = ReadString(local, proc);
  const uint32_t angle = AngleFor((descriptor >> 4) & 0xF);
  const SavedData& s = proc->saved;

  FontRecord& font = proc->font;
  if (s.textWidth != static_cast<uint16_t>(font.width) ||
      s.textHeight != static_cast<uint16_t>(font.height) || font.orientation != angle) {
    font.width = 0;
    font.height = s.textHeight;
    font.escapement = angle;
    font.orientation = angle;
    SendFont(proc);
  }

  const unsigned code = descriptor & 0xF;
  int32_t y = s.curY;
  if (code < 9) {
    proc->text.alignment = kAlignments[code].value;
    if (kAlignments[code].lowered) {
      y -= s.textHeight / 2;
      if (y < 0) y = 0;
    }
  }
  TextRecord& t = proc->text;
  t.x = s.curX;
  t.y = static_cast<uint32_t>(y);
  t.length = length;
  SendTextObject(proc, static_cast<uint16_t>(16 + length), &t);
  return ObjectBreak(proc);
}
