// libpicview: the C API of include/picview/picview.h over the host's layers.
// A context owns everything a call needs (the loaded module, the last error
// and page); nothing is global, so contexts on different threads never meet.
// This part needs only the portable layers; context.h names what each
// build adds. The settings are read in settings.cpp, charts in reading.cpp.
#include "picview/picview.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/api/context.h"
#include "host/drive/driver.h"
#include "host/drive/source.h"
#include "host/model/extent.h"
#include "host/model/format.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/text_codec.h"
#include "host/model/text_style.h"
#include "host/render/pdf_writer.h"
#include "host/render/svg_writer.h"

// The public header repeats these two limits for C callers. Changing one side alone stops the
// build here.
static_assert(PICVIEW_MAX_PIXELS == picview::kMaxPixels);
static_assert(PICVIEW_DEFAULT_INPUT_LIMIT == picview::kDefaultStreamLimit);

namespace picview {

// The portable way to set a module, used for the routine table. A failed load leaves the context's
// earlier module and entry points as they were.
picview_status LoadModule(picview_context* context, const char* path, bool viaTable) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!path) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no module path");
  // An open reading drives the module it began with.
  if (context->reading)
    return Fail(context, PICVIEW_ERROR_ARGUMENT, "a reading is open on the context");
  context->error.clear();
  auto loaded = LoadModuleAt(path, viaTable);
  if (!loaded) return Fail(context, PICVIEW_ERROR_MODULE, loaded.error());
  context->module = std::move(loaded->owner);
  context->api = loaded->api;
  return PICVIEW_OK;
}

// Has to succeed before anything uses `context->api`. A module already set is kept, whether the
// caller chose it or an earlier call loaded the default. After a failure `module` stays null, so
// the next call tries again.
picview_status EnsureModule(picview_context* context) {
  if (context->module) return PICVIEW_OK;
  auto loaded = DefaultModule();
  if (!loaded) return Fail(context, PICVIEW_ERROR_MODULE, loaded.error());
  context->module = std::move(loaded->owner);
  context->api = loaded->api;
  return PICVIEW_OK;
}

}  // namespace picview

using namespace picview;

extern "C" {

picview_context* picview_context_new(void) {
  // Null when memory runs out, since an exception may not reach a C caller.
  return new (std::nothrow) picview_context;
}

// Null is accepted. An open reading holds a plain pointer to its context and writes to it when
// freed, so readings have to be freed before their context.
void picview_context_free(picview_context* context) {
  delete context;
}

picview_status picview_set_module_via_table(picview_context* context, const char* path) {
  return LoadModule(context, path, true);
}

const char* picview_error_message(const picview_context* context) {
  // The pointer is into the context's own string and holds until a later call on that context
  // clears or replaces the message. The text is empty when nothing went wrong.
  return context ? context->error.c_str() : "no context";
}

const char* picview_status_name(picview_status status) {
  switch (status) {
    case PICVIEW_OK:
      return "ok";
    case PICVIEW_ERROR_ARGUMENT:
      return "argument";
    case PICVIEW_ERROR_MODULE:
      return "module";
    case PICVIEW_ERROR_NOT_A_CHART:
      return "not a chart";
    case PICVIEW_ERROR_INPUT:
      return "input";
    case PICVIEW_ERROR_RENDER:
      return "render";
    case PICVIEW_ERROR_WRITE:
      return "write";
    case PICVIEW_ERROR_MEMORY:
      return "memory";
    case PICVIEW_ERROR_TIME:
      return "time";
  }
  // Reached for a number that is none of the statuses above, which a C caller can pass. The switch
  // has no default.
  return "unknown";
}

const char* picview_version(void) {
  return PICVIEW_VERSION;
}

// A rendering begun and read to its end in one call. If the begin fails, `reading` stays null and
// ReadWhole returns the status without touching it.
picview_status picview_render(picview_context* context, const void* data, size_t size,
                              const picview_settings* settings, picview_write_fn write,
                              void* closure) {
  picview_reading* reading = nullptr;
  const picview_status begun =
      picview_render_begin(context, data, size, settings, 0, write, closure, &reading);
  return ReadWhole(begun, reading);
}

picview_status picview_render_file(picview_context* context, const char* path,
                                   const picview_settings* settings, picview_write_fn write,
                                   void* closure) {
  // Checked outside Guarded, which reads the context at once.
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!path) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no path");
  picview_reading* reading = nullptr;
  // The file is opened within Guarded, so an open reading is refused before the file is touched,
  // and running out of memory while opening becomes a status.
  const picview_status begun = Guarded(context, [&] {
    auto source = Source::Open(path);
    // The path goes in front of the reason, as in "a.pic: reason".
    if (!source)
      return Fail(context, PICVIEW_ERROR_INPUT, std::string(path) + ": " + source.error());
    return RenderBegin(context, std::move(*source), settings, 0, write, closure, &reading);
  });
  return ReadWhole(begun, reading);
}

// Collects the output in a string, then hands over a malloc copy that the caller frees with
// picview_free. On any failure after the pointer checks the caller is left with null and 0.
picview_status picview_render_to_memory(picview_context* context, const void* data, size_t size,
                                        const picview_settings* settings, void** output,
                                        size_t* output_size) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!output || !output_size) return Fail(context, PICVIEW_ERROR_ARGUMENT, "nowhere to put it");
  *output = nullptr;
  *output_size = 0;
  std::string bytes;
  const picview_status status = picview_render(
      context, data, size, settings,
      [](void* c, const void* b, size_t n) {
        // The append may throw, and the exception must not escape a callback of the C interface.
        // It becomes a stop, so picview_render then returns PICVIEW_ERROR_WRITE.
        try {
          static_cast<std::string*>(c)->append(static_cast<const char*>(b), n);
          return 0;
        } catch (const std::bad_alloc&) {
          return 1;
        }
      },
      &bytes);
  if (status != PICVIEW_OK) return status;
  // malloc(0) may return null, which the next line would take for a failure; one byte is asked for
  // instead, while the size told stays 0.
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!copy) return Fail(context, PICVIEW_ERROR_MEMORY, "out of memory");
  std::memcpy(copy, bytes.data(), bytes.size());
  *output = copy;
  *output_size = bytes.size();
  return PICVIEW_OK;
}

void picview_free(void* memory) {
  // The buffer came from this library's malloc, so the same library gives it back, whatever
  // allocator the caller uses.
  std::free(memory);
}

// Finds the page size without a chart of the caller's: the built-in header alone is driven through
// the module, and the page is worked out from what the module reports with the given size and
// format. It leaves the values of picview_last_page alone.
picview_status picview_page_size(picview_context* context, const picview_settings* given,
                                 int32_t* width, int32_t* height) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!width || !height) return Fail(context, PICVIEW_ERROR_ARGUMENT, "nowhere to put the size");
  context->error.clear();
  return Guarded(context, [&] {
    auto settings = ReadSettings(given);
    if (!settings) return Fail(context, PICVIEW_ERROR_ARGUMENT, settings.error());
    // The settings are checked first, so a mistake in them is told even where no module can be
    // found.
    if (picview_status loaded = EnsureModule(context); loaded != PICVIEW_OK) return loaded;
    auto header = Source::FromBytes("", {std::begin(kLotusPicHeader), std::end(kLotusPicHeader)});
    PictureBuilder builder;
    auto driven = Drive(context->api, *header, builder);
    if (!driven) return Fail(context, PICVIEW_ERROR_INPUT, driven.error());
    const auto page =
        PageFor(builder.picture().header, settings->render.size, settings->render.format);
    if (!page) return Fail(context, PICVIEW_ERROR_RENDER, page.error());
    *width = page->width;
    *height = page->height;
    return PICVIEW_OK;
  });
}

// The size is set when a rendering completes. One that fails leaves the size of the rendering
// before it, and a new context gives 0 by 0. The context is const here, so a bad argument returns
// a status with no message.
picview_status picview_last_page(const picview_context* context, int32_t* width, int32_t* height) {
  if (!context || !width || !height) return PICVIEW_ERROR_ARGUMENT;
  *width = context->width;
  *height = context->height;
  return PICVIEW_OK;
}

// Set to 0 when a rendering or an identify begins and filled once the module has read the whole
// chart. A walk of the strings leaves them as they were.
picview_status picview_last_counts(const picview_context* context, int64_t* lines,
                                   int64_t* polygons, int64_t* texts) {
  if (!context || !lines || !polygons || !texts) return PICVIEW_ERROR_ARGUMENT;
  *lines = context->lines;
  *polygons = context->polygons;
  *texts = context->texts;
  return PICVIEW_OK;
}

size_t picview_warning_count(const picview_context* context) {
  return context ? context->warnings.size() : 0;
}

picview_status picview_get_warning(const picview_context* context, size_t index,
                                   picview_warning* warning) {
  // Indexes run from 0: with 3 warnings, 2 is the last and 3 is refused.
  if (!context || !warning || index >= context->warnings.size()) return PICVIEW_ERROR_ARGUMENT;
  const picview_context::Warning& w = context->warnings[index];
  *warning = picview_warning{};
  warning->kind = w.kind;
  // The strings are lent, not copied: they hold until the context's warnings are cleared or
  // replaced, as the next reading does when it begins.
  warning->message = w.message.c_str();
  warning->object_kind = w.objectKind.c_str();
  warning->object = w.object;
  warning->text = w.text.c_str();
  warning->count = w.count;
  return PICVIEW_OK;
}

picview_status picview_text(picview_context* context, const void* data, size_t size,
                            const picview_settings* settings, picview_text_fn each, void* closure) {
  picview_reading* reading = nullptr;
  const picview_status begun =
      picview_text_begin(context, data, size, settings, 0, each, closure, &reading);
  return ReadWhole(begun, reading);
}

// With no callback the strings are counted but not handed on.
picview_status picview_identify(picview_context* context, const void* data, size_t size,
                                picview_identity* identity) {
  return picview_identify_with(context, data, size, nullptr, identity, nullptr, nullptr);
}

// `identity` is filled partly at the begin and partly at the end. Its warning and reason point
// into the context, so they last only until the next identify on it, or until the context is
// freed.
picview_status picview_identify_with(picview_context* context, const void* data, size_t size,
                                     const picview_settings* settings, picview_identity* identity,
                                     picview_text_fn each, void* closure) {
  picview_reading* reading = nullptr;
  const picview_status begun =
      picview_identify_begin(context, data, size, settings, 0, identity, each, closure, &reading);
  return ReadWhole(begun, reading);
}

}  // extern "C"
