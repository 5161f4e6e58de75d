// gdk-pixbuf's loader for Lotus PIC charts, by which GTK programs open them:
// libpicview draws the chart at the size the caller asks for, else at its
// frame's default size, straight into the pixbuf's RGBA.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>
#include <picview/picview.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "chart_format.h"

namespace {

using picview::plugin::kDefaultHeight;
using picview::plugin::kDefaultWidth;

struct Callbacks {
  GdkPixbufModuleSizeFunc size = nullptr;
  GdkPixbufModulePreparedFunc prepared = nullptr;
  GdkPixbufModuleUpdatedFunc updated = nullptr;
  gpointer data = nullptr;
};

struct Load {
  Callbacks callbacks;
  GByteArray* bytes;
};

struct ContextFree {
  void operator()(picview_context* c) const { picview_context_free(c); }
};
struct MemoryFree {
  void operator()(void* p) const { picview_free(p); }
};

GdkPixbufError ErrorCode(picview_status status) {
  switch (status) {
    case PICVIEW_ERROR_NOT_A_CHART:
      return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case PICVIEW_ERROR_INPUT:
      return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case PICVIEW_ERROR_MEMORY:
      return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default:
      return GDK_PIXBUF_ERROR_FAILED;
  }
}

// Draws the chart in `data`, handing the pixbuf to the callbacks; *out gets
// a reference of its own when asked for.
gboolean Decode(const guint8* data, gsize size, const Callbacks& callbacks, GdkPixbuf** out,
                GError** error) {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  if (callbacks.size != nullptr) {
    callbacks.size(&width, &height, callbacks.data);
    // A caller that only wanted the size has it now.
    if (width <= 0 || height <= 0) return TRUE;
  }

  std::unique_ptr<picview_context, ContextFree> context(picview_context_new());
  if (!context) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "out of memory");
    return FALSE;
  }
  picview_settings settings;
  picview_settings_init(&settings);
  settings.format = PICVIEW_FORMAT_RGBA;
  if (width != kDefaultWidth || height != kDefaultHeight) {
    settings.width = width;
    settings.height = height;
  }
  void* rgba = nullptr;
  size_t rgba_size = 0;
  const picview_status status =
      picview_render_to_memory(context.get(), data, size, &settings, &rgba, &rgba_size);
  std::unique_ptr<void, MemoryFree> pixels(rgba);
  int32_t page_width = 0;
  int32_t page_height = 0;
  if (status == PICVIEW_OK) picview_last_page(context.get(), &page_width, &page_height);
  if (status != PICVIEW_OK ||
      rgba_size != static_cast<size_t>(page_width) * static_cast<size_t>(page_height) * 4) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, ErrorCode(status),
                        status != PICVIEW_OK ? picview_error_message(context.get())
                                             : "the drawing is not the size of its page");
    return FALSE;
  }

  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, page_width, page_height);
  if (pixbuf == nullptr) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "no memory for a %d x %d image", page_width, page_height);
    return FALSE;
  }
  // Both are straight RGBA from the top; only the pixbuf's rows may be padded.
  const size_t row = static_cast<size_t>(page_width) * 4;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* to = gdk_pixbuf_get_pixels(pixbuf);
  const auto* from = static_cast<const guchar*>(pixels.get());
  for (int y = 0; y < page_height; ++y) std::memcpy(to + y * stride, from + y * row, row);

  if (callbacks.prepared != nullptr) callbacks.prepared(pixbuf, nullptr, callbacks.data);
  if (callbacks.updated != nullptr) {
    callbacks.updated(pixbuf, 0, 0, page_width, page_height, callbacks.data);
  }
  if (out != nullptr) {
    *out = pixbuf;
  } else {
    g_object_unref(pixbuf);
  }
  return TRUE;
}

GdkPixbuf* LoadFile(FILE* file, GError** error) {
  GByteArray* bytes = g_byte_array_new();
  guint8 buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) {
    g_byte_array_append(bytes, buffer, n);
  }
  GdkPixbuf* pixbuf = nullptr;
  if (ferror(file)) {
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "could not read: %s",
                g_strerror(errno));
  } else {
    Decode(bytes->data, bytes->len, {}, &pixbuf, error);
  }
  g_byte_array_unref(bytes);
  return pixbuf;
}

// A chart is drawn whole, so the incremental loader gathers the bytes and
// draws them when the last have come.
gpointer BeginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer data, GError** /*error*/) {
  return new Load{{size, prepared, updated, data}, g_byte_array_new()};
}

gboolean LoadIncrement(gpointer context, const guchar* data, guint size, GError** /*error*/) {
  g_byte_array_append(static_cast<Load*>(context)->bytes, data, size);
  return TRUE;
}

gboolean StopLoad(gpointer context, GError** error) {
  std::unique_ptr<Load> load(static_cast<Load*>(context));
  const gboolean done =
      Decode(load->bytes->data, load->bytes->len, load->callbacks, nullptr, error);
  g_byte_array_unref(load->bytes);
  return done;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = LoadFile;
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  // The prefix is a C string, so a zero byte is matched by 'z' in the mask
  // (over a placeholder); ' ' matches the byte given.
  using picview::plugin::kChartSignature;
  using picview::plugin::kChartSignatureSize;
  static char prefix[kChartSignatureSize + 1];
  static char mask[kChartSignatureSize + 1];
  for (size_t i = 0; i < kChartSignatureSize; ++i) {
    prefix[i] = kChartSignature[i] != 0 ? static_cast<char>(kChartSignature[i]) : 'z';
    mask[i] = kChartSignature[i] != 0 ? ' ' : 'z';
  }
  static GdkPixbufModulePattern signature[] = {{prefix, mask, 100}, {nullptr, nullptr, 0}};
  static const gchar* mime_types[] = {"image/x-lotus-pic", nullptr};
  static const gchar* extensions[] = {"pic", nullptr};
  info->name = const_cast<gchar*>("lotus-pic");
  info->signature = signature;
  info->description = const_cast<gchar*>("Lotus PIC chart");
  info->mime_types = const_cast<gchar**>(mime_types);
  info->extensions = const_cast<gchar**>(extensions);
  // Every load has a libpicview context of its own.
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("other");
}

}  // extern "C"
