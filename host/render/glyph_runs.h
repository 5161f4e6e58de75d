// What a text layout gives the writers, whoever laid the text out: its line
// and its glyphs run by run.
#pragma once

#include <hb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/render/font_handles.h"

namespace picview {

// A text's line, in sub-units: its logical box and baseline, and the
// character cell (ascent and descent) of the fonts it was laid out in.
struct LaidLine {
  int x = 0, y = 0, width = 0, height = 0;
  int baseline = 0;
  int cell = 0;  // 0: no font found
};

// One glyph of a run: its id in the run's font (0 for a character no font
// has), its origin on the baseline in layout units, and the text it stands
// for ("" for the second and later glyphs of a cluster).
struct PlacedGlyph {
  uint32_t id;
  double x;
  double y;
  std::string text;
  double advance = 0;  // to the next glyph's origin, as pango lays it
};

// Glyphs in one font, in visual order.
struct GlyphRun {
  Owned<hb_face_t> face;  // a reference; hb_face_reference_blob gives the font file's bytes
  double em;              // layout units per em, as LaidText::em
  std::vector<PlacedGlyph> glyphs;
};

}  // namespace picview
