// The two sides of every benchmark: the module reading a picture through an
// in-memory host, and the limit loop, which does only what that same reading
// cannot avoid: the same block reads through the same host I/O object, one
// look at every byte, and the same number of calls to the same routines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "interface/filter_records.h"

// A host I/O object over bytes in memory. The module's HostIo address is this
// object's, so the routines find the bytes through it.
struct MemoryFile {
  HostIo io;  // first
  std::span<const uint8_t> bytes;
  size_t position = 0;

  explicit MemoryFile(std::span<const uint8_t> file);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
};

// The six output slots the module calls, in a fixed order.
inline constexpr std::array<uint16_t, 6> kCalledSlots = {
    SlotSoBreak,  SlotSoSectionKind, SlotSoPictureHeader,
    SlotSoObject, SlotSoAttribute,   SlotSoTextObject,
};

struct CallCounts {
  std::array<uint64_t, kCalledSlots.size()> bySlot{};  // in kCalledSlots order
  uint64_t objects = 0;                                // object breaks
  uint64_t Total() const;
};

// One stream on the module, wired to output routines that do nothing and
// answer 0, from allocation to release.
class ModuleStream {
 public:
  explicit ModuleStream(MemoryFile& file);
  ~ModuleStream();
  ModuleStream(const ModuleStream&) = delete;
  ModuleStream& operator=(const ModuleStream&) = delete;

  // Opens the stream, runs the section start, reads the whole picture and
  // closes the stream: the work per picture.
  void ReadPicture();
  // The calls one ReadPicture makes, counted by routines that replace the
  // do-nothing ones for the one run.
  CallCounts CountCalls();
  const FilterProc* Proc() const { return proc_; }

 private:
  void WireRoutines(bool counting);
  MemoryFile& file_;
  FilterProc* proc_ = nullptr;
  FilterLocal* local_ = nullptr;
};

// The least work for the same picture: blocks of 4,096 bytes through the
// file's read and seek routines, each byte loaded once, and the calls the
// module made, spread over the blocks, through the slots of `proc`.
class LimitLoop {
 public:
  LimitLoop(MemoryFile& file, const FilterProc* proc, const CallCounts& calls);
  // Returns a value made from every byte and every answer, so that nothing
  // can be left out.
  uint32_t Run();

 private:
  MemoryFile& file_;
  const FilterProc* proc_;
  CallCounts calls_;
  uint64_t blocks_;
  std::unique_ptr<uint8_t[]> buffer_;
};
