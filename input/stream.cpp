// Opening, closing, telling and seeking a stream.
#include <cstring>

#include "input/block_reader.h"
#include "interface/entry_points.h"
#include "interface/filter_info.h"
#include "platform/global_memory.h"

namespace {

// The reader uses the first 4,096 bytes; the rest is slack the block keeps.
constexpr size_t kInputBufferSize = 4106;

void FillFileInfo(void* fileInfo) {
  const FormatEntry& format = FormatTable[0];
  auto* bytes = static_cast<uint8_t*>(fileInfo);
  const uint32_t kind = format.kind;
  const uint32_t version = kFileInfoVersion;
  std::memcpy(bytes + offsetof(FileInfo, kind), &kind, 4);
  std::memcpy(bytes + offsetof(FileInfo, version), &version, 4);
  std::memcpy(bytes + offsetof(FileInfo, name), format.name, sizeof(FileInfo::name));
}

// Leaves the reader with no buffer and no data: nothing can be read, sought
// or freed again through it.
void DropBuffer(BlockReader& r) {
  r.bufferHandle = nullptr;
  r.buffer = nullptr;
  r.cursor = nullptr;
  r.fillCount = 0;
  r.remaining = 0;
}

}  // namespace

int16_t PICFILTER_CALL VwStreamOpen(FilterLocal* local, uint32_t formatId, uint32_t /*unused*/,
                                    void* fileInfo, FilterProc* proc) {
  if ((formatId & 0xFFFF) != kLotusPicFormatId) return kStreamNotThisFormat;
  FillFileInfo(fileInfo);
  BlockReader& r = proc->reader;
  r.bufferHandle = GlobalAlloc(GMEM_MOVEABLE, kInputBufferSize);
  if (r.bufferHandle == nullptr) return kStreamNoInputBuffer;
  r.buffer = static_cast<uint8_t*>(GlobalLock(r.bufferHandle));
  if (r.buffer == nullptr) {
    GlobalFree(r.bufferHandle);
    r.bufferHandle = nullptr;
    return kStreamNoInputBuffer;
  }
  r.fillCount = kBlockSize;
  r.cursor = r.buffer;
  r.remaining = 0;
  r.nextBlockOffset = 0;
  SeekBlock(local, kLotusPicHeaderSize, proc);
  return kStreamOk;
}

int16_t PICFILTER_CALL VwStreamClose(FilterLocal* /*local*/, FilterProc* proc) {
  BlockReader& r = proc->reader;
  if (r.bufferHandle != nullptr) {
    GlobalUnlock(r.bufferHandle);
    GlobalFree(r.bufferHandle);
  }
  DropBuffer(r);
  return kStreamOk;
}

int16_t PICFILTER_CALL VwStreamTell(FilterLocal* /*local*/, FilterProc* proc) {
  proc->saved.position = CurrentPosition(proc);
  return kStreamOk;
}

int16_t PICFILTER_CALL VwStreamSeek(FilterLocal* local, FilterProc* proc) {
  SeekBlock(local, proc->saved.position, proc);
  return kStreamOk;
}
