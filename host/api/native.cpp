// libpicview's native part: the module loaded from its file, PNG, PDF and
// raw pixels drawn with cairo, SVG text as glyph outlines, and the trace.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "host/api/context.h"
#include "host/drive/drain_buffer.h"
#include "host/drive/driver.h"
#include "host/drive/module.h"
#include "host/drive/source.h"
#include "host/model/text_codec.h"
#include "host/render/glyph_outlines.h"
#include "host/render/renderer.h"
#include "host/render/trace.h"
#include "picview/picview.h"

namespace picview {
namespace {

// The folder libpicview was loaded from: an installed library finds the module
// beside it, and so does the build tree's.
std::string ModuleBesideLibrary() {
  // dladdr is asked about picview_context_new because that function lives in this library, so the
  // file it names is this library's own. If the lookup fails or gives no file name, the bare
  // module name is returned, with no folder in front.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&picview_context_new), &info) == 0 || !info.dli_fname)
    return "libpicfilter.so";
  // A library at /opt/pic/lib/libpicview.so gives /opt/pic/lib/libpicfilter.so.
  return (std::filesystem::path(info.dli_fname).parent_path() / "libpicfilter.so").string();
}

// Both ways to a module, a given path and the default, end here.
Expected<LoadedModule> Loaded(const std::string& path, bool viaTable) {
  auto loaded = Module::Load(path, viaTable);
  if (!loaded) return Failure{loaded.error()};
  // The entry points are copied out before the owner is moved in the next line: after that move
  // `*loaded` is empty and could not be asked for them.
  const EntryPoints api = (*loaded)->api();
  return LoadedModule{std::move(*loaded), api};
}

// A stream whose bytes go to a picview_write_fn, a buffer at a time, until
// it says stop.
class WriteBuffer final : public DrainBuffer<16384> {
 public:
  WriteBuffer(picview_write_fn write, void* closure) : write_(write), closure_(closure) {}
  bool stopped() const { return stopped_; }

 private:
  bool Drain(const char* data, size_t size) override {
    // The flag latches: after the callback's first nonzero return it is never called again, though
    // bytes may still arrive. An empty drain does not reach the callback.
    if (!stopped_ && size > 0 && write_(closure_, data, size) != 0) stopped_ = true;
    return !stopped_;
  }

  picview_write_fn write_;
  void* closure_;
  // Read by picview_trace once the stream is flushed, to tell a stop by the caller from a failed
  // reading.
  bool stopped_ = false;
};

}  // namespace

Expected<LoadedModule> LoadModuleAt(const char* path, bool viaTable) {
  // A null path must be caught before it becomes a std::string, which cannot be built from null.
  if (!path) return Failure{"no module path"};
  return Loaded(path, viaTable);
}

Expected<LoadedModule> DefaultModule() {
  // An environment variable set to nothing counts as unset, so the module beside the library is
  // used then too.
  const char* env = std::getenv("PICFILTER_MODULE");
  return Loaded(env && *env ? std::string(env) : ModuleBesideLibrary(), false);
}

std::string CannotDraw(const RenderOptions&, bool) {
  return "";
}

std::unique_ptr<PageOutput> GraphicsOutput(const RenderOptions& options, PageOutput::Writer write,
                                           bool rgba) {
  // `rgba` is captured by value because the page keeps this function and may call it after
  // GraphicsOutput has returned.
  return std::make_unique<WriterOutput>(
      options, std::move(write),
      [rgba](PageStart start, PageSink sink, std::unique_ptr<GlyphOutlines>& outlines) {
        return BeginPageWriter(std::move(start), std::move(sink), outlines, {false, rgba});
      });
}

Expected<std::unique_ptr<GlyphOutlines>> OutlinesFor(const PageGeometry& page) {
  return FontGlyphOutlines(page);
}

}  // namespace picview

using namespace picview;

extern "C" {

// Changes the context only once the new module has loaded, so after a failure the earlier module,
// if there was one, stays in use.
picview_status picview_set_module(picview_context* context, const char* path) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  // An open reading drives the module it began with.
  if (context->reading) {
    context->error = "a reading is open on the context";
    return PICVIEW_ERROR_ARGUMENT;
  }
  context->error.clear();
  auto loaded = LoadModuleAt(path, false);
  if (!loaded) {
    context->error = loaded.error();
    // The message comes from the loader either way; a null path is the caller's mistake and any
    // other failure the module's.
    return path ? PICVIEW_ERROR_MODULE : PICVIEW_ERROR_ARGUMENT;
  }
  context->module = std::move(loaded->owner);
  context->api = loaded->api;
  return PICVIEW_OK;
}

// Reads the chart in one go, with no picview_reading left open, and sends the trace out through
// WriteBuffer. The input is opened twice: once through picview_text_begin for its checks, then
// afresh for the trace itself.
picview_status picview_trace(picview_context* context, const void* data, size_t size,
                             const picview_settings* given, picview_trace_form form,
                             int32_t stop_every, picview_write_fn write, void* closure) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  auto fail = [context](picview_status status, std::string why) {
    context->error = std::move(why);
    return status;
  };
  // Null data of size 0 passes as an empty input; whether that is refused is left to
  // picview_text_begin below.
  if ((!data && size) || !write) return fail(PICVIEW_ERROR_ARGUMENT, "no data or callback");
  context->error.clear();
  context->warnings.clear();
  try {
    if (form != PICVIEW_TRACE_TEXT && form != PICVIEW_TRACE_JSON)
      return fail(PICVIEW_ERROR_ARGUMENT,
                  "no trace form " + std::to_string(static_cast<int>(form)));
    if (stop_every < 0)
      return fail(PICVIEW_ERROR_ARGUMENT,
                  "a stop every " + std::to_string(stop_every) + " objects");
    // The settings checked, the module loaded and the input refused as every
    // reading does: a text walk begun and let go.
    picview_reading* begun = nullptr;
    // The callback does nothing but has to be there, as picview_text_begin refuses a null one.
    // This call also fills `context->api`, which Drive needs further down.
    const picview_status opened = picview_text_begin(
        context, data, size, given, 0, [](void*, const picview_text_item*) { return 0; }, nullptr,
        &begun);
    if (opened != PICVIEW_OK) return opened;
    picview_reading_free(begun);
    // Freeing a reading before its end leaves a message in the context, which would otherwise
    // outlast a trace that succeeds.
    context->error.clear();
    picview_settings s;
    picview_settings_init(&s);
    // Without settings, or with no encoding named in them, the default of picview_settings_init
    // holds.
    const char* encoding = given && given->encoding ? given->encoding : s.encoding;
    auto codec = TextCodec::Open(encoding);
    if (!codec) return fail(PICVIEW_ERROR_ARGUMENT, codec.error());
    auto source = Source::Borrowing("", {static_cast<const uint8_t*>(data), size});
    WriteBuffer buffer(write, closure);
    std::ostream out(&buffer);
    TraceSink sink(out, form == PICVIEW_TRACE_JSON, **codec);
    DriveOptions drive;
    drive.stopEvery = stop_every;
    auto driven = Drive(context->api, *source, sink, drive);
    // The last, partly filled buffer reaches the callback only here, so `stopped` has to be asked
    // afterwards.
    out.flush();
    // Asked before `driven`, so a stop by the caller is reported as such even if the reading
    // failed as well.
    if (buffer.stopped()) return fail(PICVIEW_ERROR_WRITE, "the write callback stopped the output");
    if (!driven) return fail(PICVIEW_ERROR_INPUT, driven.error());
    // An odd end is a warning and not a failure: the trace still returns PICVIEW_OK.
    if (std::string end = EndWarning(*driven); !end.empty())
      context->warnings.push_back({PICVIEW_WARNING_END, std::move(end), "", "", 0, 0});
    return PICVIEW_OK;
  } catch (const std::bad_alloc&) {
    // Caught here because no C++ exception may pass out to a C caller.
    return fail(PICVIEW_ERROR_MEMORY, "out of memory");
  }
}

}  // extern "C"
