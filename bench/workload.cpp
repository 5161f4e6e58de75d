#include "bench/workload.h"

#include <cstring>
#include <stdexcept>

#include "interface/entry_points.h"

namespace {

constexpr uint32_t kBlock = 4096;

uint32_t PICFILTER_CALL ReadFile(HostIo* io, void* buffer, uint32_t count, uint32_t* delivered) {
  auto* file = reinterpret_cast<MemoryFile*>(io);
  const size_t left = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
  const size_t n = count < left ? count : left;
  std::memcpy(buffer, file->bytes.data() + file->position, n);
  file->position += n;
  *delivered = static_cast<uint32_t>(n);
  return 0;
}

uint32_t PICFILTER_CALL SeekFile(HostIo* io, uint32_t /*origin*/, int32_t offset) {
  reinterpret_cast<MemoryFile*>(io)->position = static_cast<size_t>(offset);
  return 0;
}

// The host's output routines: they do nothing and answer 0, so one read takes
// the whole picture.
uint32_t PICFILTER_CALL NoData(uint32_t, uint32_t, const void*, uint32_t, uint32_t) {
  return 0;
}
uint32_t PICFILTER_CALL NoBreak(uint32_t, uint32_t, uint32_t, uint32_t) {
  return 0;
}
uint32_t PICFILTER_CALL NoSectionKind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 0;
}
uint32_t PICFILTER_CALL NoPictureHeader(const void*, uint32_t, uint32_t) {
  return 0;
}

// Counting stand-ins for the one run that learns how many calls a picture
// makes; benchmarks run on one thread at a time.
thread_local CallCounts* counting = nullptr;

template <size_t Index>
uint32_t PICFILTER_CALL CountData(uint32_t, uint32_t, const void*, uint32_t, uint32_t) {
  ++counting->bySlot[Index];
  return 0;
}
uint32_t PICFILTER_CALL CountBreak(uint32_t kind, uint32_t, uint32_t, uint32_t) {
  ++counting->bySlot[0];
  if (kind == BreakObject) ++counting->objects;
  return 0;
}
uint32_t PICFILTER_CALL CountSectionKind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++counting->bySlot[1];
  return 0;
}
uint32_t PICFILTER_CALL CountPictureHeader(const void*, uint32_t, uint32_t) {
  ++counting->bySlot[2];
  return 0;
}

template <typename Rtn>
Rtn Slot(const FilterProc* proc, uint16_t slot) {
  return reinterpret_cast<Rtn>(proc->routines[slot - 1]);
}

// One look at every byte, a byte at a time: each opcode decides what the next
// bytes mean. Once it knows, the module may take operands and strings several
// bytes at once and come in under this loop; vector loads here would measure
// a bound that no reader of the stream can reach (the build keeps the
// compiler from vectorising this file).
[[gnu::noinline]] uint32_t TouchBytes(const uint8_t* bytes, uint32_t count) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

}  // namespace

MemoryFile::MemoryFile(std::span<const uint8_t> file)
    : io{nullptr, ReadFile, nullptr, SeekFile}, bytes(file) {}

uint64_t CallCounts::Total() const {
  uint64_t total = 0;
  for (uint64_t n : bySlot) total += n;
  return total;
}

ModuleStream::ModuleStream(MemoryFile& file) : file_(file) {
  proc_ = VwAllocProc();
  if (proc_ == nullptr) throw std::runtime_error("VwAllocProc: no memory");
  VwLocalUp(&file_.io, &local_, proc_);
  if (local_ == nullptr) {
    VwFreeProc(proc_);
    throw std::runtime_error("VwLocalUp: no memory");
  }
  VwSetUser(1, 2, proc_);
  WireRoutines(false);
}

ModuleStream::~ModuleStream() {
  HostIo* io = nullptr;
  VwLocalDown(local_, &io);
  VwFreeProc(proc_);
}

void ModuleStream::WireRoutines(bool count) {
  const auto set = [&](uint16_t slot, auto plain, auto counted) {
    VwSetSoRtn(slot, count ? reinterpret_cast<void*>(counted) : reinterpret_cast<void*>(plain),
               proc_);
  };
  set(SlotSoBreak, NoBreak, CountBreak);
  set(SlotSoSectionKind, NoSectionKind, CountSectionKind);
  set(SlotSoPictureHeader, NoPictureHeader, CountPictureHeader);
  set(SlotSoObject, NoData, CountData<3>);
  set(SlotSoAttribute, NoData, CountData<4>);
  set(SlotSoTextObject, NoData, CountData<5>);
}

void ModuleStream::ReadPicture() {
  FileInfo info{};
  if (VwStreamOpen(local_, kLotusPicFormatId, 0, &info, proc_) != 0)
    throw std::runtime_error("VwStreamOpen failed");
  VwStreamSection(local_, proc_);
  VwStreamRead(local_, proc_);
  VwStreamClose(local_, proc_);
}

CallCounts ModuleStream::CountCalls() {
  CallCounts counts;
  counting = &counts;
  WireRoutines(true);
  ReadPicture();
  WireRoutines(false);
  counting = nullptr;
  return counts;
}

LimitLoop::LimitLoop(MemoryFile& file, const FilterProc* proc, const CallCounts& calls)
    : file_(file),
      proc_(proc),
      calls_(calls),
      // Full blocks, then the short or empty read that ends the data.
      blocks_(file.bytes.size() / kBlock + 1),
      buffer_(new uint8_t[kBlock]) {}

uint32_t LimitLoop::Run() {
  const FilterProc* proc = proc_;
  uint8_t* buffer = buffer_.get();
  HostIo* io = &file_.io;
  uint32_t seen = 0;
  for (uint64_t block = 0;; ++block) {
    io->seek(io, 0, static_cast<int32_t>(block * kBlock));
    uint32_t delivered = 0;
    io->read(io, buffer, kBlock, &delivered);
    seen += TouchBytes(buffer, delivered);

    // This block's share of each slot's calls.
    uint64_t share[kCalledSlots.size()];
    for (size_t s = 0; s < kCalledSlots.size(); ++s)
      share[s] = calls_.bySlot[s] * (block + 1) / blocks_ - calls_.bySlot[s] * block / blocks_;
    for (uint64_t n = share[0]; n > 0; --n)
      seen |= Slot<SoBreakRtn>(proc, SlotSoBreak)(BreakObject, 0, proc->user1, proc->user2);
    for (uint64_t n = share[1]; n > 0; --n)
      Slot<SoSectionKindRtn>(proc, SlotSoSectionKind)(SectionKindDrawing, 0, 0, proc->user1,
                                                      proc->user2);
    for (uint64_t n = share[2]; n > 0; --n)
      Slot<SoPictureHeaderRtn>(proc, SlotSoPictureHeader)(&proc->header, proc->user1, proc->user2);
    for (uint64_t n = share[3]; n > 0; --n)
      Slot<SoDataRtn>(proc, SlotSoObject)(ObjLine, 16, proc->points, proc->user1, proc->user2);
    for (uint64_t n = share[4]; n > 0; --n)
      Slot<SoDataRtn>(proc, SlotSoAttribute)(AttrPen, 16, &proc->pen, proc->user1, proc->user2);
    for (uint64_t n = share[5]; n > 0; --n)
      Slot<SoDataRtn>(proc, SlotSoTextObject)(ObjText, 16, &proc->text, proc->user1, proc->user2);
    if (delivered < kBlock) break;
  }
  return seen;
}
