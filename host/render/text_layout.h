// How a text op is laid out for every writer that draws text from fonts: the face and size (a font
// height names the character cell, ascent and descent together), the alignment in the text's own
// frame, the turn, and where all that lands on the page. The PNG's painter fills the outlines; a
// writer of its own takes the glyph runs (the fonts, glyph ids, positions and the text each glyph
// stands for) or the outlines.
//
// Text is laid out in "layout units" and mapped to the page's pixels by a
// matrix; every writer draws in pixels. All text is laid out at one size, kOutlineEm
// per em, whatever its size on the page: pango keeps the font patterns it
// matched for every size and transformation it is asked for as long as the
// process lives, so text laid out at its own size would add to them with
// each distinct size, page scale and angle drawn.
//
// Text the face has every character of is shaped by HarfBuzz alone
// (host/render/face_shaper.h) and drawn from the face's file. The rest is the
// build's (host/render/text_fallback.h): natively pango, and with it
// fontconfig's configuration, loaded only for a text that needs it
// (host/render/whole_layout.h); a build without a font system sets such a
// text in the face alone.
#pragma once

#include <hb.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive/expected.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"
#include "host/model/placement.h"
#include "host/render/face_shaper.h"
#include "host/render/font_handles.h"
#include "host/render/glyph_runs.h"

namespace picview {

// A PDF's glyphs go through a viewer's font engine at their own size, and
// engines drop glyphs far larger than a page would ever set: text larger
// than this is drawn from outlines instead.
inline constexpr double kMaxGlyphEm = 256.0;
// Well inside cairo's 24.8 fixed-point range.
inline constexpr double kCoordLimit = 4194304.0;

// An affine map as cairo_matrix_t holds one, with cairo's arithmetic: the
// same numbers whether cairo is there or not.
struct Matrix {
  double xx, yx, xy, yy, x0, y0;

  static Matrix Translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Matrix Scaling(double x, double y) { return {x, 0, 0, y, 0, 0}; }
  static Matrix Rotation(double radians);
  // This map, then `then`.
  Matrix Then(const Matrix& then) const;
  void Distance(double& x, double& y) const;
  void Apply(double& x, double& y) const;
};

// A picture point on the page, in pixels, within cairo's range.
Point PagePixels(const PageGeometry& page, Point p);

// For a program that is a process of its own, never a library another
// program loads, before any text is laid out: the text face alone becomes
// fontconfig's current configuration, so that fontconfig's whole
// configuration is read only for a text with a character the face lacks.
// host/render/text_face_current.cpp calls it as such a program starts.
void MakeTextFaceCurrent();

// Loads the whole layout and has it set up its fonts (see PrepareFonts).
void PrepareWholeLayout();

// A text as laid out: valid until the next Lay.
struct LaidText {
  std::string utf8;
  Matrix toPixels;           // layout units to pixels
  bool large;                // over kMaxGlyphEm device units to the em: to be drawn from outlines
  double em;                 // layout units per em, in every run
  const ShapedText* shaped;  // set by HarfBuzz alone, or else
  bool byFallback;           // by the build's fallback (neither: no font found)
  double originX, originY;   // where the layout's top-left goes, in layout units
  // The logical box, in layout units, after alignment.
  double left, top, width, height;
  // The characters the face lacks, set in it as its missing glyph, in a
  // build with no fallback.
  std::string lacking;
};

// A path's elements as cairo_path_t numbers them.
enum class PathOp : int { MoveTo, LineTo, CurveTo, ClosePath };
// One element of a path as cairo_path_data_t holds it: a header, then its
// points.
union PathData {
  struct {
    PathOp type;
    int length;  // the header and its points
  } header;
  struct {
    double x, y;
  } point;
};
// A path in pixels.
struct OutlinePath {
  std::vector<PathData> data;
};

// Who sets a text: the face alone wherever it can, pango otherwise; or
// pango always, to hold the one to the other.
enum class TextSetting { FaceFirst, PangoAlways };

class TextFallback;

class TextLayout {
 public:
  // deviceScale: device units per pixel (points per pixel in a PDF), for
  // telling large text.
  static Expected<std::unique_ptr<TextLayout>> Create(const PageGeometry& page, double deviceScale,
                                                      TextSetting setting = TextSetting::FaceFirst);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // Lays out a decoded text.
  const LaidText& Lay(const TextOp& text, std::string utf8);

  // Where the text landed, in pixels.
  TextPlacement Placement(const LaidText& laid) const;
  // The text's glyph outlines in pixels; contours that lie wholly off
  // the page are left out (they change nothing on it), so the path stays
  // within cairo's coordinate range at any text size. Filled winding.
  OutlinePath Outline(const LaidText& laid);
  // The glyphs, run by run, at the layout's own positions.
  std::vector<GlyphRun> Runs(const LaidText& laid) const;
  // Why a text could not be laid out or drawn ("" while all could): the
  // whole layout's module is missing, no font has been found for it, or the
  // face's outlines cannot be read.
  const std::string& Problem() const { return problem_; }

 private:
  TextLayout(const PageGeometry& page, double deviceScale);
  std::vector<GlyphRun> ShapedRuns(const LaidText& laid) const;

  // The first face met with the same bytes: the same font is one font to
  // the writers even when laid out from two font maps.
  hb_face_t* OneFace(hb_face_t* face) const;

  std::unique_ptr<FaceShaper> shaper_;  // null: the face's file is missing or not the face
  ShapedText shaped_;
  std::unique_ptr<TextFallback> fallback_;
  std::string problem_;
  mutable std::vector<Owned<hb_face_t>> faces_;
  PageGeometry page_;
  double deviceScale_;
  double emPerCell_ = 1;  // em size per unit of cell height
  LaidText laid_{};
};

}  // namespace picview
