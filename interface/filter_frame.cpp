// Per-stream and local file records, the output-routine slots, the user
// values, the saved data and the entry points that do nothing.
#include <cstring>

#include "interface/entry_points.h"
#include "platform/global_memory.h"

namespace {

// Stands in every slot the host left empty, whatever the call form. Its 0
// after an object break lets the picture go on, so a host without a break
// routine gets the whole picture in one read.
uint32_t PICFILTER_CALL DefaultRtn() {
  return 0;
}

template <typename Record>
Record* AllocZeroedRecord() {
  MemoryHandle handle = GlobalAlloc(GMEM_ZEROINIT, sizeof(Record));
  if (handle == nullptr) return nullptr;
  auto* record = static_cast<Record*>(GlobalLock(handle));
  if (record == nullptr) {
    GlobalFree(handle);
    return nullptr;
  }
  record->handle = handle;
  return record;
}

void FreeRecordBlock(MemoryHandle handle) {
  GlobalUnlock(handle);
  GlobalFree(handle);
}

}  // namespace

FilterProc* PICFILTER_CALL VwAllocProc(void) {
  return AllocZeroedRecord<FilterProc>();
}

void PICFILTER_CALL VwFreeProc(FilterProc* proc) {
  MemoryHandle handle = proc->handle;
  if (handle != nullptr) FreeRecordBlock(handle);
}

void PICFILTER_CALL VwLocalUp(HostIo* io, FilterLocal** localOut, FilterProc* proc) {
  FilterLocal* local = AllocZeroedRecord<FilterLocal>();
  if (local != nullptr) local->io = io;
  *localOut = local;
  for (SoRtn& slot : proc->routines) slot = reinterpret_cast<SoRtn>(&DefaultRtn);
}

void PICFILTER_CALL VwLocalDown(FilterLocal* local, HostIo** ioOut) {
  HostIo* io = local->io;
  FreeRecordBlock(local->handle);
  *ioOut = io;
}

void PICFILTER_CALL VwSetSoRtn(uint32_t slot, void* routine, FilterProc* proc) {
  SoRtn rtn =
      routine != nullptr ? reinterpret_cast<SoRtn>(routine) : reinterpret_cast<SoRtn>(&DefaultRtn);
  const auto n = static_cast<int16_t>(slot & 0xFFFF);
  if (n >= 1 && n <= kRoutineSlots) proc->routines[n - 1] = rtn;
}

void PICFILTER_CALL VwSetUser(uint32_t first, uint32_t second, FilterProc* proc) {
  proc->user1 = first;
  proc->user2 = second;
}

void PICFILTER_CALL VwGetData(void* area12, FilterProc* proc) {
  std::memcpy(area12, &proc->saved, sizeof(SavedData));
}

void PICFILTER_CALL VwSetData(const void* bytes12, FilterProc* proc) {
  std::memcpy(&proc->saved, bytes12, sizeof(SavedData));
}

void PICFILTER_CALL VwStreamReadRecord(void) {}
void PICFILTER_CALL VwDoSpecial(void) {}
void PICFILTER_CALL VwGetSectionData(void) {}
void PICFILTER_CALL VwSetSectionData(void) {}
