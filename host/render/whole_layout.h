// The whole text layout, pango's with fontconfig's configuration, for a
// text the face alone cannot set: a module of its own
// (host/render/pango_layout.cpp), loaded only when such a text comes, so
// that a process that never meets one maps neither pango nor GLib.
#pragma once

#include <cairo.h>
#include <hb.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/text_style.h"
#include "host/render/glyph_runs.h"
#include "host/render/graphics_handles.h"

namespace picview {

// The font family pango is asked for.
inline std::string TextFontFamily() {
  return std::string(kTextFace) + "," + kTextGenericFamily;
}

// Unhinted, unrounded metrics: text keeps its proportions at every size,
// and looks the same whatever the machine's font configuration says.
inline Owned<cairo_font_options_t> TextFontOptions() {
  Owned<cairo_font_options_t> options(cairo_font_options_create());
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  return options;
}

class WholeLayout {
 public:
  using Line = LaidLine;

  virtual ~WholeLayout() = default;
  // Lays a text out: in the face alone while its characters are the face's,
  // from the first that is not in the whole configuration's fonts.
  virtual Line Lay(std::string_view utf8) = 0;
  // The text last laid out: its outlines added to the path at the current
  // point, and its runs with the layout's top-left at originX, originY.
  virtual void Path(cairo_t* cr) = 0;
  virtual std::vector<GlyphRun> Runs(double originX, double originY) = 0;
};

// What the module gives: a layout; faceFile, the face's own file ("": none);
// faceCurrent, whether the face alone may become fontconfig's current
// configuration (a program of its own, not a library).
using NewWholeLayoutFn = WholeLayout* (*)(const char* faceFile, bool faceCurrent);
// Sets up fontconfig's whole configuration now (see PrepareFonts).
using PrepareWholeLayoutFn = void (*)(const char* faceFile, bool faceCurrent);
inline constexpr const char* kNewWholeLayout = "picview_new_whole_layout";
inline constexpr const char* kPrepareWholeLayout = "picview_prepare_whole_layout";

}  // namespace picview
