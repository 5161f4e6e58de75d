// The information queries: the ids VwGetInfo answers, its fixed answers, and
// the table of the formats the module reads. C and C++ alike; the table itself
// is C++ only.
#pragma once

#include <stdint.h>

#include "filter_records.h"

// Each answer is written at the start of the host's area, a 16-bit value
// unless said otherwise. Any other id is refused and nothing written.
enum PICFILTER_IDS {
  InfoSavedDataSize = 1,       // bytes VwGetData and VwSetData copy
  InfoRoutineTableOffset = 2,  // where the output-routine slots start in FilterProc
  InfoValue3 = 3,
  InfoValue4 = 4,
  InfoValue5 = 5,
  InfoFormatCount = 6,  // entries of the format table
  InfoFormatIds = 7,    // their format ids, one 16-bit value each
  InfoBuildDate = 8,    // "Mmm dd yyyy" and its zero byte
  InfoBuildTime = 9,    // "hh:mm:ss" and its zero byte
  InfoValue10 = 10,
  InfoValue11 = 11,
  InfoValue12 = 12,  // 32-bit
  InfoValue13 = 13,  // 32-bit
  InfoIdLast = InfoValue13,
};

// The fixed answers.
PICFILTER_CONSTANT(uint16_t, kInfoValue3, 0)
PICFILTER_CONSTANT(uint16_t, kInfoValue4, 400)
PICFILTER_CONSTANT(uint16_t, kInfoValue5, 440)
PICFILTER_CONSTANT(uint16_t, kInfoValue10, 0)
PICFILTER_CONSTANT(uint16_t, kInfoValue11, 0)
PICFILTER_CONSTANT(uint32_t, kInfoValue12, 0x12345678)
PICFILTER_CONSTANT(uint32_t, kInfoValue13, 0)

// The build stamps' sizes, zero byte included.
PICFILTER_CONSTANT(size_t, kBuildDateSize, 12)
PICFILTER_CONSTANT(size_t, kBuildTimeSize, 9)

typedef struct FormatEntry {
  uint16_t formatId;
  uint8_t kind;
  char name[41];
} FormatEntry;

#ifdef __cplusplus
static_assert(sizeof(FormatEntry) == 44);

inline constexpr FormatEntry FormatTable[] = {
    {kLotusPicFormatId, kLotusPicFormatKind, "Lotus PIC"},
};
#endif
