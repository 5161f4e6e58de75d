// What the text layout (host/render/text_layout.h) takes from the build
// beyond HarfBuzz: the face's bytes, its outlines, and who sets a text the
// face cannot set by itself. Natively that is the whole layout's module,
// pango with fontconfig's fonts (text_fallback_native.cpp); a build without
// a font system sets such a text in the face alone (text_face_alone.cpp).
#pragma once

#include <hb.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive/expected.h"
#include "host/render/text_layout.h"

namespace picview {

// The face's bytes, as found when picview was built; null when missing.
hb_blob_t* TextFaceBytes();

class TextFallback {
 public:
  virtual ~TextFallback() = default;
  // Whether it sets text: if not, the face sets everything, a character it
  // lacks as its missing glyph.
  virtual bool Sets() const = 0;
  // Lays a text out (cell 0: no font found); nothing when there is nothing
  // to lay it out with, `problem` then saying why unless it says already.
  virtual std::optional<LaidLine> Lay(std::string_view utf8, std::string& problem) = 0;
  // Outlines in layout units, y downwards, from (x, y): of a text the face
  // set, whose baseline lies `ascent` sub-units down, or of the last laid
  // here.
  virtual Expected<void> FacePath(const ShapedText& text, int32_t ascent, double x, double y,
                                  OutlinePath& out) = 0;
  virtual void Path(double x, double y, OutlinePath& out) = 0;
  // The glyph runs of the last text laid here, its top-left at (x, y).
  virtual std::vector<GlyphRun> Runs(double x, double y) = 0;
};

std::unique_ptr<TextFallback> OpenTextFallback();

}  // namespace picview
