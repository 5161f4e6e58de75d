#include "tests/support/test_allocator.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/global_memory.h"

namespace {

struct State {
  std::mutex mutex;
  std::unordered_map<void*, int> locks;  // live block -> lock count
  int failAfter = -1;
  int allocations = 0;
  int badFrees = 0;
  uint32_t lastFlags = 0;
};

State& S() {
  static State state;
  return state;
}

}  // namespace

namespace testalloc {

void FailAfter(int successes) {
  std::lock_guard lock(S().mutex);
  S().failAfter = successes;
}
void Reset() {
  std::lock_guard lock(S().mutex);
  S().failAfter = -1;
  S().allocations = 0;
  S().badFrees = 0;
}
int LiveBlocks() {
  std::lock_guard lock(S().mutex);
  return static_cast<int>(S().locks.size());
}
int Allocations() {
  std::lock_guard lock(S().mutex);
  return S().allocations;
}
int BadFrees() {
  std::lock_guard lock(S().mutex);
  return S().badFrees;
}
uint32_t LastFlags() {
  std::lock_guard lock(S().mutex);
  return S().lastFlags;
}

}  // namespace testalloc

MemoryHandle GlobalAlloc(uint32_t flags, size_t bytes) {
  std::lock_guard lock(S().mutex);
  ++S().allocations;
  S().lastFlags = flags;
  if (S().failAfter == 0) return nullptr;
  if (S().failAfter > 0) --S().failAfter;
  void* block = std::malloc(bytes);
  // Without the zero-fill flag the block holds garbage, so a record that
  // relied on zeros it did not ask for shows up.
  std::memset(block, (flags & GMEM_ZEROINIT) ? 0 : 0xA5, bytes);
  S().locks[block] = 0;
  return block;
}

void* GlobalLock(MemoryHandle handle) {
  std::lock_guard lock(S().mutex);
  auto it = S().locks.find(handle);
  if (it == S().locks.end()) return nullptr;
  ++it->second;
  return handle;
}

int GlobalUnlock(MemoryHandle handle) {
  std::lock_guard lock(S().mutex);
  auto it = S().locks.find(handle);
  if (it == S().locks.end() || it->second == 0) {
    ++S().badFrees;
    return 0;
  }
  return --it->second != 0;
}

MemoryHandle GlobalFree(MemoryHandle handle) {
  std::lock_guard lock(S().mutex);
  auto it = S().locks.find(handle);
  if (it == S().locks.end()) {
    ++S().badFrees;
    return handle;
  }
  S().locks.erase(it);
  std::free(handle);
  return nullptr;
}
