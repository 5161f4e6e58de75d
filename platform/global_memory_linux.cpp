// Linux stand-in for the global heap. A handle is the address of a small header
// placed in front of the block; a fixed and a movable block behave alike here,
// since nothing ever moves. The lock count is kept only so that unlock answers
// as the platform call does.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/global_memory.h"

namespace {

struct alignas(std::max_align_t) BlockHeader {
  uint32_t lockCount;
  uint32_t flags;
  size_t bytes;
};

BlockHeader* HeaderOf(MemoryHandle handle) { return static_cast<BlockHeader*>(handle); }

}  // namespace

MemoryHandle GlobalAlloc(uint32_t flags, size_t bytes) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  void* raw = std::malloc(sizeof(BlockHeader) + bytes);
  if (raw == nullptr) return nullptr;
  auto* header = new (raw) BlockHeader{0, flags, bytes};
  if (flags & GMEM_ZEROINIT) std::memset(header + 1, 0, bytes);
  return header;
}

void* GlobalLock(MemoryHandle handle) {
  if (handle == nullptr) return nullptr;
  BlockHeader* header = HeaderOf(handle);
  ++header->lockCount;
  return header + 1;
}

int GlobalUnlock(MemoryHandle handle) {
  if (handle == nullptr) return 0;
  BlockHeader* header = HeaderOf(handle);
  if (header->lockCount > 0) --header->lockCount;
  return header->lockCount != 0;
}

MemoryHandle GlobalFree(MemoryHandle handle) {
  if (handle != nullptr) std::free(handle);
  return nullptr;
}
