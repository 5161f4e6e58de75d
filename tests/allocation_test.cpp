// Memory: reading a picture allocates nothing, no global-memory block and no
// heap memory of any kind, from the first VwStreamRead to the last, with
// stops, tells, returns and section starts in between (the host and the
// output routines here allocate nothing themselves, so every allocation
// counted would be the module's); and a block that cannot be locked is given
// back at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "interface/entry_points.h"
#include "tests/support/corpus.h"
#include "tests/support/pic_builder.h"
#include "tests/support/test_allocator.h"

namespace heap {
std::atomic<long> allocations{0};
void Count() {
  allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace heap

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICFILTER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PICFILTER_TEST_ASAN 1
#endif

#if defined(PICFILTER_TEST_ASAN)
#include <sanitizer/allocator_interface.h>
namespace {
// The sanitizer's allocator owns malloc; it reports every allocation here.
void CountAllocation(const volatile void*, size_t) {
  heap::Count();
}
void IgnoreFree(const volatile void*) {}
[[maybe_unused]] const int kHooked =
    __sanitizer_install_malloc_and_free_hooks(&CountAllocation, &IgnoreFree);
}  // namespace
constexpr bool kHeapCounted = true;
#elif defined(__GLIBC__)
// The program's malloc, calloc and realloc, and so operator new, count each
// call and go on to glibc's own.
extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* block, size_t size) noexcept;
void* malloc(size_t size) noexcept {
  heap::Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  heap::Count();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) noexcept {
  heap::Count();
  return __libc_realloc(block, size);
}
}
constexpr bool kHeapCounted = true;
#else
constexpr bool kHeapCounted = false;
#endif

namespace {

struct QuietHost {
  HostIo io;  // first: the module's HostIo address is this object's
  const std::vector<uint8_t>* file;
  int64_t position;
};

uint32_t PICFILTER_CALL Read(HostIo* io, void* buffer, uint32_t count, uint32_t* delivered) {
  auto* host = reinterpret_cast<QuietHost*>(io);
  const auto size = static_cast<int64_t>(host->file->size());
  const int64_t n = host->position < size ? std::min<int64_t>(count, size - host->position) : 0;
  if (n > 0) std::memcpy(buffer, host->file->data() + host->position, static_cast<size_t>(n));
  host->position += n;
  *delivered = static_cast<uint32_t>(n);
  return 0;
}

uint32_t PICFILTER_CALL Seek(HostIo* io, uint32_t, int32_t offset) {
  reinterpret_cast<QuietHost*>(io)->position = offset;
  return 0;
}

int objectBreaks = 0;
int endBreaks = 0;

// Stops after every third object.
uint32_t PICFILTER_CALL Break(uint32_t kind, uint32_t, uint32_t, uint32_t) {
  if ((kind & 0xFFFF) == BreakEnd) {
    ++endBreaks;
    return 0;
  }
  return ++objectBreaks % 3 == 0;
}

uint32_t PICFILTER_CALL Data(uint32_t, uint32_t, const void*, uint32_t, uint32_t) {
  return 0;
}

// Reads on until the picture ends.
void ReadToEnd(FilterLocal* local, FilterProc* proc) {
  const int ends = endBreaks;
  for (int i = 0; i < 100000 && endBreaks == ends; ++i) VwStreamRead(local, proc);
}

TEST(AllocationTest, NothingIsAllocatedWhileAPictureIsRead) {
  if (kHeapCounted) {
    const long before = heap::allocations;
    void* (*volatile allocate)(size_t) = &std::malloc;
    std::free(allocate(16));
    ASSERT_GT(heap::allocations, before) << "heap allocations are not counted";
  }
  Pic several;
  for (int i = 0; i < 1200; ++i) {
    several.Color(static_cast<uint8_t>(0xB0 + i % 16)).Line(static_cast<uint16_t>(i), 3);
    if (i % 50 == 0) several.Polygon(ZigZag(1 + i % 200), true).Text(0x21, "abc");
  }
  std::vector<std::vector<uint8_t>> pictures = {several.End()};
  for (const char* name : kCorpusFiles) pictures.push_back(ReadCorpus(name));

  for (const std::vector<uint8_t>& file : pictures) {
    QuietHost host{{nullptr, &Read, nullptr, &Seek}, &file, 0};
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    FilterLocal* local = nullptr;
    VwLocalUp(&host.io, &local, proc);
    ASSERT_NE(local, nullptr);
    VwSetSoRtn(SlotSoBreak, reinterpret_cast<void*>(&Break), proc);
    for (uint16_t slot : {SlotSoObject, SlotSoAttribute, SlotSoTextObject})
      VwSetSoRtn(slot, reinterpret_cast<void*>(&Data), proc);
    FileInfo info;
    ASSERT_EQ(VwStreamOpen(local, kLotusPicFormatId, 0, &info, proc), 0);

    const int blocks = testalloc::Allocations();
    const long heapBefore = heap::allocations;
    VwStreamSection(local, proc);
    uint8_t start[12];
    VwStreamTell(local, proc);
    VwGetData(start, proc);
    ReadToEnd(local, proc);
    for (int i = 0; i < 3; ++i) VwStreamRead(local, proc);
    VwSetData(start, proc);
    VwStreamSeek(local, proc);
    VwStreamSection(local, proc);
    ReadToEnd(local, proc);
    const long heapAfter = heap::allocations;
    EXPECT_EQ(testalloc::Allocations(), blocks);
    if (kHeapCounted) {
      EXPECT_EQ(heapAfter, heapBefore);
    }

    VwStreamClose(local, proc);
    HostIo* io = nullptr;
    VwLocalDown(local, &io);
    VwFreeProc(proc);
  }
  EXPECT_GT(objectBreaks, 1000);
}

TEST(AllocationTest, EachAllocationOrLockFailingInTurnFailsCleanly) {
  // Fail the n-th allocation, or the n-th lock, of a whole stream's life, for
  // every n, until the stream runs through: the record is not had (NULL), or
  // the stream does not open (-6), and a block that could not be locked is
  // freed; nothing leaks.
  const std::vector<uint8_t> file = Pic().Line(1, 2).End();
  struct Failure {
    const char* what;
    void (*failAfter)(int);
  };
  for (const Failure failure :
       {Failure{"allocation", &testalloc::FailAfter}, Failure{"lock", &testalloc::FailLockAfter}})
    for (int n = 0;; ++n) {
      SCOPED_TRACE(std::string(failure.what) + " " + std::to_string(n) + " fails");
      testalloc::Reset();
      failure.failAfter(n);
      QuietHost host{{nullptr, &Read, nullptr, &Seek}, &file, 0};
      FilterProc* proc = VwAllocProc();
      if (proc == nullptr) {
        EXPECT_EQ(n, 0);
        EXPECT_EQ(testalloc::LiveBlocks(), 0);
        continue;
      }
      FilterLocal* local = reinterpret_cast<FilterLocal*>(&host);
      VwLocalUp(&host.io, &local, proc);
      for (SoRtn slot : proc->routines) ASSERT_NE(slot, nullptr);
      if (local == nullptr) {
        EXPECT_EQ(n, 1);
        VwFreeProc(proc);
        EXPECT_EQ(testalloc::LiveBlocks(), 0);
        continue;
      }
      uint8_t info[18] = {};
      const int16_t opened = VwStreamOpen(local, kLotusPicFormatId, 0, info, proc);
      if (opened == 0) {
        VwStreamSection(local, proc);
        VwStreamRead(local, proc);
        VwStreamClose(local, proc);
      } else {
        EXPECT_EQ(opened, -6);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(std::memcmp(info + 8, "Lotus PIC", 10), 0);
        EXPECT_EQ(proc->reader.bufferHandle, nullptr);
        EXPECT_EQ(testalloc::LiveBlocks(), 2);
        EXPECT_EQ(VwStreamClose(local, proc), 0);
      }
      HostIo* io = nullptr;
      VwLocalDown(local, &io);
      VwFreeProc(proc);
      EXPECT_EQ(testalloc::LiveBlocks(), 0);
      EXPECT_EQ(testalloc::BadFrees(), 0);
      if (opened == 0) {
        EXPECT_EQ(n, 3);
        break;
      }
    }
  testalloc::Reset();
}

}  // namespace
