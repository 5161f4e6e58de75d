// The constant table of the formats the module reads.
#pragma once

#include <cstdint>

struct FormatEntry {
  uint16_t formatId;
  uint8_t kind;
  char name[41];
};
static_assert(sizeof(FormatEntry) == 44);

inline constexpr FormatEntry FormatTable[] = {
    {1509, 4, "Lotus PIC"},
};
