// The module's only way to the file's bytes: whole 4,096-byte blocks pulled
// through the host's I/O object, handed out a byte, a big-endian word or a pair
// of words at a time. TakeByte (ReadByte's steps on a held count and cursor)
// and its kin are inlined where the interpreter takes bytes; RefillBlock runs
// once a block.
#pragma once

#include <cstdint>

#include "interface/filter_records.h"

// What the reader hands out once the data has ended.
inline constexpr uint16_t EndOfData = 0xFFFF;

// Blocks may start no later than this, so that every offset and position the
// reader computes stays within signed 32 bits.
inline constexpr int32_t kLastBlockStart = 0x7FFE0000;

uint16_t RefillBlock(FilterLocal* local, FilterProc* proc);
int16_t SeekBlock(FilterLocal* local, int32_t offset, FilterProc* proc);
int32_t CurrentPosition(const FilterProc* proc);

// The reader's count and cursor held in locals over a run of reads, so that
// they stay in registers: a byte store into the FilterProc, or the slow path's
// call, would otherwise make the compiler store and reload both at every byte.
// Put stores them back; it must come before anything that looks at the
// FilterProc, chiefly output calls, and before returning to the host.
struct HeldReader {
  int16_t remaining;
  const uint8_t* cursor;
};

inline HeldReader Hold(const FilterProc* proc) {
  return {proc->reader.remaining, proc->reader.cursor};
}

inline void Put(FilterProc* proc, HeldReader held) {
  proc->reader.remaining = held.remaining;
  proc->reader.cursor = held.cursor;
}

inline uint16_t TakeByte(FilterLocal* local, FilterProc* proc, HeldReader& held) {
  // RefillBlock does the lowering itself past the block's end, where it must
  // not wrap the count.
  if (held.remaining <= 0) [[unlikely]] {
    Put(proc, held);
    const uint16_t value = RefillBlock(local, proc);
    held = Hold(proc);
    return value;
  }
  --held.remaining;
  return *held.cursor++;
}

inline uint16_t TakeWord(FilterLocal* local, FilterProc* proc, HeldReader& held) {
  // Both bytes in the block: one test for the pair instead of one each.
  if (held.remaining >= 2) [[likely]] {
    const auto word = static_cast<uint16_t>(held.cursor[0] * 256u + held.cursor[1]);
    held.remaining = static_cast<int16_t>(held.remaining - 2);
    held.cursor += 2;
    return word;
  }
  const uint16_t high = TakeByte(local, proc, held);
  const uint16_t low = TakeByte(local, proc, held);
  return static_cast<uint16_t>(high * 256u + low);
}

// Two words in a row, as points and sizes come: one count test for all four
// bytes when the block holds them.
struct WordPair {
  uint16_t first;
  uint16_t second;
};

inline WordPair TakeWordPair(FilterLocal* local, FilterProc* proc, HeldReader& held) {
  if (held.remaining >= 4) [[likely]] {
    const uint8_t* p = held.cursor;
    const WordPair pair{static_cast<uint16_t>(p[0] * 256u + p[1]),
                        static_cast<uint16_t>(p[2] * 256u + p[3])};
    held.remaining = static_cast<int16_t>(held.remaining - 4);
    held.cursor += 4;
    return pair;
  }
  const uint16_t first = TakeWord(local, proc, held);
  const uint16_t second = TakeWord(local, proc, held);
  return {first, second};
}

inline uint16_t ReadByte(FilterLocal* local, FilterProc* proc) {
  HeldReader held = Hold(proc);
  const uint16_t value = TakeByte(local, proc, held);
  Put(proc, held);
  return value;
}

inline uint16_t ReadWord(FilterLocal* local, FilterProc* proc) {
  HeldReader held = Hold(proc);
  const uint16_t word = TakeWord(local, proc, held);
  Put(proc, held);
  return word;
}
