// The opcode values and the palette.
#pragma once

#include <cstdint>

#include "interface/filter_records.h"

enum : uint16_t {
  OpPolygon = 0x30,
  OpMove = 0xA0,
  OpLine = 0xA2,
  OpSkip = 0xA7,
  OpText = 0xA8,
  OpTextSize = 0xAC,
  OpColorFirst = 0xB0,
  OpColorLast = 0xBF,
  OpBlackEdgePolygon = 0xD0,
};

// The sixteen CGA colours, 0x00BBGGRR, selected by opcodes 0xB0 to 0xBF.
inline constexpr uint32_t PicPalette[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAAAA00, 0x0000AA, 0xAA00AA, 0x0055AA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};
