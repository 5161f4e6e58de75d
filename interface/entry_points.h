// The module's twenty exported entry points, C calling convention. Value
// arguments are 32-bit positions; where the value is 16-bit only its low 16
// bits are read.
#pragma once

#include <cstdint>

#include "interface/filter_records.h"

PICFILTER_API int16_t PICFILTER_CALL VwStreamOpen(FilterLocal* local, uint32_t formatId,
                                                  uint32_t unused, void* fileInfo,
                                                  FilterProc* proc);
PICFILTER_API int16_t PICFILTER_CALL VwStreamSection(FilterLocal* local, FilterProc* proc);
PICFILTER_API int16_t PICFILTER_CALL VwStreamRead(FilterLocal* local, FilterProc* proc);
PICFILTER_API int16_t PICFILTER_CALL VwStreamTell(FilterLocal* local, FilterProc* proc);
PICFILTER_API int16_t PICFILTER_CALL VwStreamSeek(FilterLocal* local, FilterProc* proc);
PICFILTER_API int16_t PICFILTER_CALL VwStreamClose(FilterLocal* local, FilterProc* proc);
PICFILTER_API int16_t PICFILTER_CALL VwGetInfo(void* out, uint32_t infoId);
PICFILTER_API void PICFILTER_CALL VwGetData(void* area12, FilterProc* proc);
PICFILTER_API void PICFILTER_CALL VwSetData(const void* bytes12, FilterProc* proc);
PICFILTER_API void PICFILTER_CALL VwLocalUp(HostIo* io, FilterLocal** localOut, FilterProc* proc);
PICFILTER_API void PICFILTER_CALL VwLocalDown(FilterLocal* local, HostIo** ioOut);
PICFILTER_API FilterProc* PICFILTER_CALL VwAllocProc(void);
PICFILTER_API void PICFILTER_CALL VwFreeProc(FilterProc* proc);
PICFILTER_API void PICFILTER_CALL VwSetUser(uint32_t first, uint32_t second, FilterProc* proc);
PICFILTER_API void PICFILTER_CALL VwSetSoRtn(uint32_t slot, void* routine, FilterProc* proc);
PICFILTER_API void PICFILTER_CALL VwGetRtns(void* table, uint32_t version);
PICFILTER_API void PICFILTER_CALL VwStreamReadRecord(void);
PICFILTER_API void PICFILTER_CALL VwDoSpecial(void);
PICFILTER_API void PICFILTER_CALL VwGetSectionData(void);
PICFILTER_API void PICFILTER_CALL VwSetSectionData(void);

// Function types of the entry points, for hosts that load the module at run time.
using VwStreamOpenFn = decltype(&VwStreamOpen);
using VwStreamSectionFn = decltype(&VwStreamSection);
using VwStreamReadFn = decltype(&VwStreamRead);
using VwStreamTellFn = decltype(&VwStreamTell);
using VwStreamSeekFn = decltype(&VwStreamSeek);
using VwStreamCloseFn = decltype(&VwStreamClose);
using VwGetInfoFn = decltype(&VwGetInfo);
using VwGetDataFn = decltype(&VwGetData);
using VwSetDataFn = decltype(&VwSetData);
using VwLocalUpFn = decltype(&VwLocalUp);
using VwLocalDownFn = decltype(&VwLocalDown);
using VwAllocProcFn = decltype(&VwAllocProc);
using VwFreeProcFn = decltype(&VwFreeProc);
using VwSetUserFn = decltype(&VwSetUser);
using VwSetSoRtnFn = decltype(&VwSetSoRtn);
using VwGetRtnsFn = decltype(&VwGetRtns);
using VwNoOpFn = decltype(&VwDoSpecial);
