// State of the 4,096-byte block reader, kept inside the stream's FilterProc.
#pragma once

#include <cstdint>

#include "platform/global_memory.h"

inline constexpr int32_t kBlockSize = 4096;
inline constexpr uint16_t EndOfData = 0xFFFF;

struct BlockReader {
  int16_t fillCount;        // bytes the last block read delivered; <= 0: no data
  int32_t nextBlockOffset;  // file offset just past the buffered block's span
  MemoryHandle bufferHandle;
  uint8_t* buffer;
  int16_t remaining;  // bytes of the block not yet handed out; negative past the end
  const uint8_t* cursor;
};
