// libpicview's part for a build with the module linked in (the browser's):
// the module is the program's own, and there is no cairo to draw PNG, pixels
// or glyph outlines with. PDF is picview's own writer, its text in the face
// built in.
#include <string>

#include "host/api/context.h"
#include "host/render/pdf_writer.h"
#include "host/render/svg_writer.h"  // GlyphOutlines
#include "interface/entry_points.h"
#include "interface/filter_info.h"
#include "picview/picview.h"

namespace picview {
namespace {

EntryPoints ByName() {
  EntryPoints api{};
#define PICVIEW_LINKED(name, result, params, index) api.name = &Vw##name;
  PICFILTER_ENTRY_POINTS(PICVIEW_LINKED)
#undef PICVIEW_LINKED
  return api;
}

// The stream entry points from the routine table, as a loaded module's.
Expected<EntryPoints> ByTable() {
  EntryPoints api = ByName();
  FilterRtns table{};
  api.GetRtns(&table, kRoutineTableVersion);
#define PICVIEW_FROM_TABLE(name, result, params, index)                               \
  if constexpr ((index) >= 0) {                                                       \
    if (table.slot[(index) < 0 ? 0 : (index)] == nullptr)                             \
      return Failure{"the routine table of the linked module lacks Vw" #name};        \
    api.name = reinterpret_cast<Vw##name##Fn>(table.slot[(index) < 0 ? 0 : (index)]); \
  }
  PICFILTER_ENTRY_POINTS(PICVIEW_FROM_TABLE)
#undef PICVIEW_FROM_TABLE
  return api;
}

// A PDF, as native's renderer writes one.
Expected<std::unique_ptr<PageWriter>> BeginPdf(PageStart start, PageSink sink,
                                               std::unique_ptr<GlyphOutlines>&) {
  auto writer = PdfWriter::Begin(std::move(start), false, std::move(sink));
  if (!writer) return Failure{writer.error()};
  return std::unique_ptr<PageWriter>(std::move(*writer));
}

}  // namespace

Expected<LoadedModule> LoadModuleAt(const char*, bool viaTable) {
  auto api = viaTable ? ByTable() : Expected<EntryPoints>(ByName());
  if (!api) return Failure{api.error()};
  // Nothing to unload: only a mark that the context has its module.
  return LoadedModule{std::make_shared<int>(0), *api};
}

Expected<LoadedModule> DefaultModule() {
  return LoadModuleAt("", false);
}

std::string CannotDraw(const RenderOptions& options, bool rgba) {
  if (rgba) return "raw pixels are drawn with cairo, which this build lacks: SVG and PDF only";
  if (options.format == Format::Png)
    return "PNG is drawn with cairo, which this build lacks: SVG and PDF only";
  if (options.textAsPaths)
    return "text as paths needs fonts, which this build lacks: text as text only";
  return "";
}

std::unique_ptr<PageOutput> GraphicsOutput(const RenderOptions& options, PageOutput::Writer write,
                                           bool) {
  // CannotDraw refused all else.
  return std::make_unique<WriterOutput>(options, std::move(write), BeginPdf);
}

Expected<std::unique_ptr<GlyphOutlines>> OutlinesFor(const PageGeometry&) {
  return Failure{"text as paths needs fonts, which this build lacks"};
}

}  // namespace picview

extern "C" {

picview_status picview_set_module(picview_context* context, const char*) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  context->error =
      "this build has its module linked in: picview_set_module_via_table hands it over";
  return PICVIEW_ERROR_MODULE;
}

picview_status picview_trace(picview_context* context, const void*, size_t, const picview_settings*,
                             picview_trace_form, int32_t, picview_write_fn, void*) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  context->error = "this build has no trace";
  return PICVIEW_ERROR_ARGUMENT;
}

}  // extern "C"
