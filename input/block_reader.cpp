#include "input/block_reader.h"

#include <climits>

namespace {

// Seeks the host to a block start and reads the block. The delivered count is
// preset so a host that stores nothing delivers nothing, and capped so a host
// that claims too much cannot make the reader hand out bytes beyond the buffer;
// a negative count is taken as nothing delivered, so positions stay in the file.
void ReadBlockAt(FilterLocal* local, int32_t blockStart, FilterProc* proc) {
  BlockReader& r = proc->reader;
  HostIo* io = local->io;
  io->seek(io, 0, blockStart);
  r.nextBlockOffset = blockStart + kBlockSize;
  uint32_t delivered = 0;
  io->read(io, r.buffer, kBlockSize, &delivered);
  auto count = static_cast<int16_t>(delivered & 0xFFFF);
  if (count > kBlockSize) count = kBlockSize;
  if (count < 0) count = 0;
  r.fillCount = count;
}

}  // namespace

uint16_t RefillBlock(FilterLocal* local, FilterProc* proc) {
  BlockReader& r = proc->reader;
  // Every read counts as a byte taken, also past the end; the count stops at
  // its lowest value instead of wrapping into a positive one.
  if (r.remaining > SHRT_MIN) --r.remaining;
  if (r.fillCount < kBlockSize || r.nextBlockOffset > kLastBlockStart) return EndOfData;
  ReadBlockAt(local, r.nextBlockOffset, proc);
  if (r.fillCount <= 0) return EndOfData;
  r.remaining = static_cast<int16_t>(r.fillCount - 1);
  r.cursor = r.buffer + 1;
  return r.buffer[0];
}

int16_t SeekBlock(FilterLocal* local, int32_t offset, FilterProc* proc) {
  BlockReader& r = proc->reader;
  // Only a stream without an input buffer refuses; after an empty block read
  // the reader can still be placed anywhere in the file.
  if (r.bufferHandle == nullptr || offset < 0 || offset > kLastBlockStart) return -1;
  const int32_t blockStart = r.nextBlockOffset - kBlockSize;
  if (r.fillCount > 0 && blockStart <= offset && offset < blockStart + r.fillCount) {
    r.remaining = static_cast<int16_t>(blockStart + r.fillCount - offset);
    r.cursor = r.buffer + (offset - blockStart);
    HostIo* io = local->io;
    io->seek(io, 0, r.nextBlockOffset);
    return 0;
  }
  const int32_t newStart = offset & ~(kBlockSize - 1);
  ReadBlockAt(local, newStart, proc);
  // With nothing delivered the reader stands at the end of the data, at the
  // asked offset: no byte of the earlier block is handed out again.
  const int32_t delivered = r.fillCount > 0 ? r.fillCount : 0;
  r.remaining = static_cast<int16_t>(newStart + delivered - offset);
  r.cursor = r.buffer + (offset - newStart);
  return r.fillCount > 0 ? 0 : -1;
}

int32_t CurrentPosition(const FilterProc* proc) {
  const BlockReader& r = proc->reader;
  return r.fillCount - r.remaining + r.nextBlockOffset - kBlockSize;
}
