// What the text layout (host/render/text_layout.h) takes from the build
// beyond HarfBuzz: the face's bytes, its outlines, and who sets a text the
// face cannot set by itself. Natively that is pango with fontconfig's fonts
// (text_fallback_pango.cpp); a build without a font system sets such a text
// in the face alone (text_face_alone.cpp).
#pragma once

#include <hb.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/drive/expected.h"
#include "host/render/text_layout.h"

namespace picview {

// The face's file, as found when picview was built; null when it is missing.
hb_blob_t* TextFaceBytes();

// A text the fallback laid out: its logical box and baseline in sub-units.
struct FallbackBox {
  FallbackText* text;
  int32_t x, y, width, height, baseline;
  std::optional<double> emPerCell;  // em per unit of cell height in its fonts, once known
};

class TextFallback {
 public:
  virtual ~TextFallback() = default;
  // Whether it sets text: if not, the face sets everything, a character it
  // lacks as its missing glyph.
  virtual bool Sets() const = 0;
  // Starts its fonts for a layout the face cannot serve at all: the em per
  // unit of cell height.
  virtual Expected<double> Start() = 0;
  // Lays out a text; nothing when its fonts cannot start.
  virtual std::optional<FallbackBox> Lay(const std::string& utf8) = 0;
  // Outlines in layout units, y downwards, from (x, y): of a text the face
  // set, whose baseline lies `ascent` sub-units down, or of one laid here.
  virtual void FacePath(const ShapedText& text, int32_t ascent, double x, double y,
                        OutlinePath& out) = 0;
  virtual void Path(FallbackText* text, double x, double y, OutlinePath& out) = 0;
  // The glyph runs of a text laid here; `one` gives the face a run's font is.
  virtual std::vector<GlyphRun> Runs(FallbackText* text, const LaidText& laid,
                                     const std::function<hb_face_t*(hb_face_t*)>& one) = 0;
};

std::unique_ptr<TextFallback> OpenTextFallback(TextSetting setting);

}  // namespace picview
