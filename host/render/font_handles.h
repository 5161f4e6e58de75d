// Library objects owned as std::unique_ptr, each freed by its library's own
// function: Owned<T> for every T that has a Release<T>. HarfBuzz's are here,
// for the writers that need nothing else; host/render/graphics_handles.h adds
// cairo's and pango's.
#pragma once

#include <hb.h>

#include <memory>

namespace picview {

template <typename T>
struct Release;

template <typename T>
struct Releaser {
  void operator()(T* p) const { Release<T>::Free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Releaser<T>>;

#define PICVIEW_RELEASE(type, free)        \
  template <>                              \
  struct Release<type> {                   \
    static void Free(type* p) { free(p); } \
  }

PICVIEW_RELEASE(hb_face_t, hb_face_destroy);
PICVIEW_RELEASE(hb_font_t, hb_font_destroy);
PICVIEW_RELEASE(hb_blob_t, hb_blob_destroy);
PICVIEW_RELEASE(hb_draw_funcs_t, hb_draw_funcs_destroy);

// HarfBuzz's drawing of a glyph's outline, a function for each kind of step.
struct OutlineSteps {
  hb_draw_move_to_func_t moveTo;
  hb_draw_line_to_func_t lineTo;
  hb_draw_quadratic_to_func_t quadraticTo;
  hb_draw_cubic_to_func_t cubicTo;
  hb_draw_close_path_func_t closePath;
};

inline Owned<hb_draw_funcs_t> DrawFuncs(const OutlineSteps& steps) {
  hb_draw_funcs_t* f = hb_draw_funcs_create();
  hb_draw_funcs_set_move_to_func(f, steps.moveTo, nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(f, steps.lineTo, nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(f, steps.quadraticTo, nullptr, nullptr);
  hb_draw_funcs_set_cubic_to_func(f, steps.cubicTo, nullptr, nullptr);
  hb_draw_funcs_set_close_path_func(f, steps.closePath, nullptr, nullptr);
  hb_draw_funcs_make_immutable(f);
  return Owned<hb_draw_funcs_t>(f);
}

}  // namespace picview
