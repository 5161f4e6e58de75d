// The module's twenty exported entry points, C calling convention. Value
// arguments are 32-bit positions; where the value is 16-bit only its low 16
// bits are read. C and C++ alike.
#pragma once

#include "filter_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every entry point, once: X(name without "Vw", result, parameters, index in
// FilterRtns or -1 where the routine table does not carry it). Declarations,
// function types, the routine table and hosts' loaders all expand this list.
// clang-format off
#define PICFILTER_ENTRY_POINTS(X)                                                      \
  X(StreamOpen, int16_t, (FilterLocal* local, uint32_t formatId, uint32_t unused,     \
                          void* fileInfo, FilterProc* proc), 0)                       \
  X(StreamSection, int16_t, (FilterLocal* local, FilterProc* proc), 1)                \
  X(StreamRead, int16_t, (FilterLocal* local, FilterProc* proc), 2)                   \
  X(StreamTell, int16_t, (FilterLocal* local, FilterProc* proc), 3)                   \
  X(StreamSeek, int16_t, (FilterLocal* local, FilterProc* proc), 4)                   \
  X(StreamClose, int16_t, (FilterLocal* local, FilterProc* proc), 14)                 \
  X(GetInfo, int16_t, (void* out, uint32_t infoId), 5)                                \
  X(GetData, void, (void* area12, FilterProc* proc), 6)                               \
  X(SetData, void, (const void* bytes12, FilterProc* proc), 7)                        \
  X(LocalUp, void, (HostIo* io, FilterLocal** localOut, FilterProc* proc), 8)         \
  X(LocalDown, void, (FilterLocal* local, HostIo** ioOut), 9)                         \
  X(AllocProc, FilterProc*, (void), 10)                                               \
  X(FreeProc, void, (FilterProc* proc), 11)                                           \
  X(SetUser, void, (uint32_t first, uint32_t second, FilterProc* proc), 12)           \
  X(SetSoRtn, void, (uint32_t slot, void* routine, FilterProc* proc), 13)             \
  X(GetRtns, void, (void* table, uint32_t version), -1)                               \
  X(StreamReadRecord, void, (void), 17)                                               \
  X(DoSpecial, void, (void), 18)                                                      \
  X(GetSectionData, void, (void), -1)                                                 \
  X(SetSectionData, void, (void), -1)
// clang-format on

#define PICFILTER_DECLARE_ENTRY_POINT(name, result, params, index) \
  PICFILTER_API result PICFILTER_CALL Vw##name params;
PICFILTER_ENTRY_POINTS(PICFILTER_DECLARE_ENTRY_POINT)
#undef PICFILTER_DECLARE_ENTRY_POINT

// Function types of the entry points, for hosts that load the module at run
// time: VwStreamOpenFn and so on.
#define PICFILTER_ENTRY_POINT_TYPE(name, result, params, index) \
  typedef result(PICFILTER_CALL* Vw##name##Fn) params;
PICFILTER_ENTRY_POINTS(PICFILTER_ENTRY_POINT_TYPE)
#undef PICFILTER_ENTRY_POINT_TYPE

// All entry points as a record of addresses, one field per entry point named
// without its "Vw".
#define PICFILTER_ENTRY_POINT_FIELD(name, result, params, index) Vw##name##Fn name;
typedef struct VwEntryPoints {
  PICFILTER_ENTRY_POINTS(PICFILTER_ENTRY_POINT_FIELD)
} VwEntryPoints;
#undef PICFILTER_ENTRY_POINT_FIELD

#ifdef __cplusplus
}
#endif
