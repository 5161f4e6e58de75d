// Where each text of a page landed, as the writers that keep it report it.
#pragma once

#include <string>

#include "host/model/point.h"

namespace picview {

// Where a text landed, in pixels: its box's corners (top-left, top-right,
// bottom-right, bottom-left in the text's own frame) and the unit vector along
// its baseline.
struct TextPlacement {
  std::string text;
  Point corners[4];
  Point baseline;
};

}  // namespace picview
