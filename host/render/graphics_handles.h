// cairo's, pango's and HarfBuzz's objects owned as std::unique_ptr, each freed
// by its library's own function.
#pragma once

#include <cairo.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <memory>

namespace picview {

struct GraphicsDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
  void operator()(PangoLayout* l) const { g_object_unref(l); }
  void operator()(PangoContext* c) const { g_object_unref(c); }
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
  void operator()(PangoFontMetrics* m) const { pango_font_metrics_unref(m); }
  void operator()(hb_face_t* f) const { hb_face_destroy(f); }
  void operator()(hb_font_t* f) const { hb_font_destroy(f); }
  void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
  void operator()(hb_draw_funcs_t* f) const { hb_draw_funcs_destroy(f); }
};
template <typename T>
using Owned = std::unique_ptr<T, GraphicsDeleter>;

}  // namespace picview
