// The information queries: the ids VwGetInfo answers, its fixed answers, and
// the table of the formats the module reads.
#pragma once

#include <stdint.h>

#include "interface/filter_records.h"

// Each answer is written at the start of the host's area, a 16-bit value
// unless said otherwise. Any other id is refused and nothing written.
enum {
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
enum {
  kInfoValue3 = 0,
  kInfoValue4 = 400,
  kInfoValue5 = 440,
  kInfoValue10 = 0,
  kInfoValue11 = 0,
  kInfoValue12 = 0x12345678,
  kInfoValue13 = 0,
};

// The build stamps' sizes, zero byte included.
enum { kBuildDateSize = 12, kBuildTimeSize = 9 };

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
