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

}  // namespace picview
