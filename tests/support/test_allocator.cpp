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
  int failLockAfter = -1;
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
void FailLockAfter(int successes) {
  std::lock_guard lock(S().mutex);
  S().failLockAfter = successes;
}
void Reset() {
  std::lock_guard lock(S().mutex);
  S().failAfter = -1;
  S().failLockAfter = -1;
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

namespace {

MemoryHandle TestAlloc(uint32_t flags, size_t bytes) {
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

void* TestLock(MemoryHandle handle) {
  std::lock_guard lock(S().mutex);
  auto it = S().locks.find(handle);
  if (it == S().locks.end()) return nullptr;
  if (S().failLockAfter == 0) return nullptr;
  if (S().failLockAfter > 0) --S().failLockAfter;
  ++it->second;
  return handle;
}

int TestUnlock(MemoryHandle handle) {
  std::lock_guard lock(S().mutex);
  auto it = S().locks.find(handle);
  if (it == S().locks.end() || it->second == 0) {
    ++S().badFrees;
    return 0;
  }
  return --it->second != 0;
}

MemoryHandle TestFree(MemoryHandle handle) {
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

}  // namespace

#if defined(_WIN32)
// The module code calls KERNEL32 through the import pointers of the four
// calls. Defining those pointers here sends the calls of the module code
// linked into this program to the test allocator; the import library's own
// entries are then never linked in.
#if defined(_WIN64)
#define TESTALLOC_IMPORT(name, argBytes) "__imp_" #name
#else
#define TESTALLOC_IMPORT(name, argBytes) "__imp__" #name "@" #argBytes
#endif

namespace {
HGLOBAL WINAPI AllocShim(UINT flags, SIZE_T bytes) {
  return TestAlloc(flags, bytes);
}
LPVOID WINAPI LockShim(HGLOBAL handle) {
  return TestLock(handle);
}
BOOL WINAPI UnlockShim(HGLOBAL handle) {
  return TestUnlock(handle);
}
HGLOBAL WINAPI FreeShim(HGLOBAL handle) {
  return TestFree(handle);
}
}  // namespace

extern "C" {
extern decltype(&AllocShim) testallocImpAlloc __asm__(TESTALLOC_IMPORT(GlobalAlloc, 8));
extern decltype(&LockShim) testallocImpLock __asm__(TESTALLOC_IMPORT(GlobalLock, 4));
extern decltype(&UnlockShim) testallocImpUnlock __asm__(TESTALLOC_IMPORT(GlobalUnlock, 4));
extern decltype(&FreeShim) testallocImpFree __asm__(TESTALLOC_IMPORT(GlobalFree, 4));
decltype(&AllocShim) testallocImpAlloc = &AllocShim;
decltype(&LockShim) testallocImpLock = &LockShim;
decltype(&UnlockShim) testallocImpUnlock = &UnlockShim;
decltype(&FreeShim) testallocImpFree = &FreeShim;
}
#else
MemoryHandle GlobalAlloc(uint32_t flags, size_t bytes) {
  return TestAlloc(flags, bytes);
}
void* GlobalLock(MemoryHandle handle) {
  return TestLock(handle);
}
int GlobalUnlock(MemoryHandle handle) {
  return TestUnlock(handle);
}
MemoryHandle GlobalFree(MemoryHandle handle) {
  return TestFree(handle);
}
#endif
