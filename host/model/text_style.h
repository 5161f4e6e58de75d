// How a text op is set: its face, alignment, turn and cell size, as every
// writer reads them. Needs no graphics library.
#pragma once

#include <cstdint>

#include "host/model/picture.h"

namespace picview {

// The face all text is drawn in, then the generic family that stands in
// where it is missing.
inline constexpr const char* kTextFace = "DejaVu Serif";
inline constexpr const char* kTextGenericFamily = "serif";
// The face's ascent and descent in ems (2048 units to the em, 1901 above the
// baseline, 483 below), as the font system reports them.
inline constexpr double kTextAscent = 1901.0 / 2048.0;
inline constexpr double kTextDescent = 483.0 / 2048.0;
inline constexpr uint32_t kDefaultTextHeight = 240;  // the section's text size

// The alignment value the module sends: left, right (2) or centre (6);
// top, bottom (8) or baseline (24).
enum class TextAnchor { Start, Middle, End };
enum class TextBaseline { Top, Bottom, Alphabetic };
struct TextAlignment {
  TextAnchor anchor;
  TextBaseline baseline;
};
TextAlignment DecodeAlignment(uint32_t value);
const char* AnchorName(TextAnchor anchor);        // "left", "centre", "right"
const char* BaselineName(TextBaseline baseline);  // "top", "bottom", "baseline"

// The baseline turns clockwise on the page by the escapement (tenths of a
// degree).
double TextRotationDegrees(uint32_t escapement);

// The height of a text's character cell (ascent and descent together) in
// picture units: its font height, or the default size when none was given.
double TextCellUnits(const TextOp& text);

}  // namespace picview
