// cairo's and pango's objects as Owned<T> (host/render/font_handles.h), each
// freed by its library's own function.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include "host/render/font_handles.h"

namespace picview {

PICVIEW_RELEASE(cairo_t, cairo_destroy);
PICVIEW_RELEASE(cairo_surface_t, cairo_surface_destroy);
PICVIEW_RELEASE(cairo_path_t, cairo_path_destroy);
PICVIEW_RELEASE(cairo_font_options_t, cairo_font_options_destroy);
PICVIEW_RELEASE(PangoLayout, g_object_unref);
PICVIEW_RELEASE(PangoContext, g_object_unref);
PICVIEW_RELEASE(PangoFontDescription, pango_font_description_free);
PICVIEW_RELEASE(PangoFontMetrics, pango_font_metrics_unref);

}  // namespace picview
