// The module's only way to the file's bytes: whole 4,096-byte blocks pulled
// through the host's I/O object, handed out a byte or a big-endian word at a
// time. ReadByte is inlined at every byte the interpreter takes; RefillBlock
// runs once a block.
#pragma once

#include <cstdint>

#include "interface/filter_records.h"

// Blocks may start no later than this, so that every offset and position the
// reader computes stays within signed 32 bits.
inline constexpr int32_t kLastBlockStart = 0x7FFE0000;

uint16_t RefillBlock(FilterLocal* local, FilterProc* proc);
int16_t SeekBlock(FilterLocal* local, int32_t offset, FilterProc* proc);
int32_t CurrentPosition(const FilterProc* proc);

inline uint16_t ReadByte(FilterLocal* local, FilterProc* proc) {
  BlockReader& r = proc->reader;
  const int16_t left = r.remaining;
  // RefillBlock does the lowering itself past the block's end, where it must
  // not wrap the count.
  if (left <= 0) [[unlikely]]
    return RefillBlock(local, proc);
  r.remaining = static_cast<int16_t>(left - 1);
  return *r.cursor++;
}

inline uint16_t ReadWord(FilterLocal* local, FilterProc* proc) {
  const uint16_t high = ReadByte(local, proc);
  const uint16_t low = ReadByte(local, proc);
  return static_cast<uint16_t>(high * 256u + low);
}
