// Text set in the one face picview draws with, shaped by HarfBuzz alone:
// the glyphs, their positions and the line's metrics as pango's layout
// (host/render/whole_layout.h) gives them for text the face can set by
// itself, without a font system. Depends on HarfBuzz and the face's bytes
// only, so that it can serve wherever those are all there is.
#pragma once

#include <hb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace picview {

// The size all text is laid out at: the fonts' own units per em, so that
// positions and outlines taken at it are exact.
inline constexpr double kOutlineEm = 2048.0;
// Positions are whole sub-units, this many to a layout unit, as the whole
// layout keeps them.
inline constexpr int kSubUnits = 1024;

// One glyph: offsets from the pen (y downwards) and the advance, in
// sub-units; cluster is the byte offset in the text of the first
// character it stands for.
struct ShapedGlyph {
  uint32_t id;
  int32_t xOffset;
  int32_t yOffset;
  int32_t advance;
  uint32_t cluster;
};

// The glyphs of one stretch of the text (bytes start to end), shaped alone.
struct ShapedRun {
  uint32_t start;
  uint32_t end;
  std::vector<ShapedGlyph> glyphs;
};

struct ShapedText {
  std::vector<ShapedRun> runs;
  int32_t width = 0;  // every advance together
};

class FaceShaper {
 public:
  // A glyph that stands for nothing visible (a default ignorable character):
  // it takes no room and is not drawn.
  static constexpr uint32_t kInvisible = 0x0FFFFFFF;

  // The face in bytes, when it is the face named family; null otherwise.
  static std::unique_ptr<FaceShaper> Open(hb_blob_t* bytes, std::string_view family);
  // Another shaper of the same face, sharing its font, tables and the plans
  // HarfBuzz keeps for it, for use alongside this one (on another thread,
  // say): only the buffer is its own.
  std::unique_ptr<FaceShaper> Another() const;

  hb_face_t* face() const { return face_.get(); }
  // Above and below the baseline, in sub-units: a line's height is both.
  int32_t ascent() const { return ascent_; }
  int32_t descent() const { return descent_; }

  // The text shaped, or nothing when only the whole layout sets it as it
  // should: a character the face lacks, text that is not UTF-8, right-to-left
  // or emoji text, or brackets among several scripts. Given `lacking`, where
  // there is no whole layout: such text too, a character the face lacks as
  // its missing glyph and added to `lacking`, once.
  std::optional<ShapedText> Shape(std::string_view utf8, std::string* lacking = nullptr);

 private:
  struct FaceFree {
    void operator()(hb_face_t* f) const { hb_face_destroy(f); }
    void operator()(hb_font_t* f) const { hb_font_destroy(f); }
    void operator()(hb_set_t* s) const { hb_set_destroy(s); }
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
  };
  FaceShaper() = default;

  std::unique_ptr<hb_face_t, FaceFree> face_;
  std::unique_ptr<hb_font_t, FaceFree> font_;
  std::unique_ptr<hb_set_t, FaceFree> characters_;  // read only once made
  std::unique_ptr<hb_buffer_t, FaceFree> buffer_;   // reused from text to text
  int32_t ascent_ = 0;
  int32_t descent_ = 0;
};

}  // namespace picview
