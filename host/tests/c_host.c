/* A host in C, built against the installed headers and library: it checks
   that its view of the records is the module's and draws a small picture from
   memory. Prints "lines 2, end" and exits 0 when everything agrees. */
#include <picfilter/conventions.h>
#include <picfilter/drawing_records.h>
#include <picfilter/entry_points.h>
#include <picfilter/filter_info.h>
#include <picfilter/filter_records.h>
#include <stdio.h>
#include <string.h>

typedef struct MemoryFile {
  HostIo io; /* first, so that its address is the file's */
  const uint8_t* bytes;
  uint32_t size;
  uint32_t position;
} MemoryFile;

typedef struct Drawn {
  int lines;
  int ended;
  PointRecord last[2];
} Drawn;

static uint32_t PICFILTER_CALL Read(HostIo* io, void* buffer, uint32_t count, uint32_t* delivered) {
  MemoryFile* file = (MemoryFile*)io;
  uint32_t n = file->position < file->size ? file->size - file->position : 0;
  if (n > count) n = count;
  memcpy(buffer, file->bytes + file->position, n);
  file->position += n;
  *delivered = n;
  return 0;
}

static uint32_t PICFILTER_CALL Seek(HostIo* io, uint32_t origin, int32_t offset) {
  (void)origin;
  ((MemoryFile*)io)->position = (uint32_t)offset;
  return 0;
}

static Drawn drawn;

static uint32_t PICFILTER_CALL OnObject(uint32_t id, uint32_t size, const void* data,
                                        uint32_t user1, uint32_t user2) {
  if (user1 != 7 || user2 != 8) return 0;
  if ((id & 0xFFFF) == ObjLine && (size & 0xFFFF) == sizeof(LineRecord)) {
    ++drawn.lines;
    memcpy(drawn.last, data, sizeof drawn.last);
  }
  return 0;
}

static uint32_t PICFILTER_CALL OnBreak(uint32_t kind, uint32_t zero, uint32_t user1,
                                       uint32_t user2) {
  (void)zero;
  (void)user1;
  (void)user2;
  if ((kind & 0xFFFF) == BreakEnd) drawn.ended = 1;
  return 0;
}

/* ISO C has no cast from a routine's address to void*; a union carries it. */
static void SetRoutine(uint32_t slot, SoDataRtn data, SoBreakRtn brk, FilterProc* proc) {
  union {
    SoDataRtn data;
    SoBreakRtn brk;
    void* address;
  } routine;
  memset(&routine, 0, sizeof routine);
  if (data != NULL) routine.data = data;
  if (brk != NULL) routine.brk = brk;
  VwSetSoRtn(slot, routine.address, proc);
}

int main(void) {
  /* The header is skipped unread; then a move, two lines and a byte that is no opcode. */
  /* clang-format off */
  static const uint8_t picture[kLotusPicHeaderSize + 16] = {
      [kLotusPicHeaderSize] = 0xA0, 0, 1, 0, 2, /* move to (1, 2) */
      0xA2, 0, 3, 0, 4,                         /* line to (3, 4) */
      0xA2, 0x01, 0x00, 0x00, 0x05,             /* line to (256, 5) */
      0x01};
  /* clang-format on */
  MemoryFile file = {{NULL, Read, NULL, Seek}, picture, sizeof picture, 0};
  uint16_t value = 0;
  FilterRtns table;
  FilterProc* proc;
  FilterLocal* local = NULL;
  HostIo* back = NULL;
  FileInfo info;

  if (VwGetInfo(&value, InfoSavedDataSize) != 1 || value != sizeof(SavedData)) return 1;
  if (VwGetInfo(&value, InfoRoutineTableOffset) != 1 || value != offsetof(FilterProc, routines))
    return 2;
  if (VwGetInfo(&value, InfoFormatIds) != 1 || value != kLotusPicFormatId) return 3;
  VwGetRtns(&table, kRoutineTableVersionFull);
  if (table.slot[0] != (EntryPoint)VwStreamOpen) return 4;

  proc = VwAllocProc();
  if (proc == NULL) return 5;
  VwLocalUp(&file.io, &local, proc);
  if (local == NULL) return 6;
  SetRoutine(SlotSoObject, OnObject, NULL, proc);
  SetRoutine(SlotSoBreak, NULL, OnBreak, proc);
  VwSetUser(7, 8, proc);
  if (VwStreamOpen(local, kLotusPicFormatId, 0, &info, proc) != kStreamOk) return 7;
  if (info.kind != kLotusPicFormatKind || info.version != kFileInfoVersion) return 8;
  VwStreamSection(local, proc);
  VwStreamRead(local, proc);
  VwStreamClose(local, proc);
  VwLocalDown(local, &back);
  VwFreeProc(proc);
  if (back != &file.io) return 9;
  if (drawn.last[0].x != 3 || drawn.last[0].y != 4 || drawn.last[1].x != 256 ||
      drawn.last[1].y != 5)
    return 10;
  printf("lines %d, %s\n", drawn.lines, drawn.ended ? "end" : "no end");
  return 0;
}
