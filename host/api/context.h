// What libpicview's portable part (picview.cpp, settings.cpp, reading.cpp)
// and each build's own part (native.cpp: the module loaded from a file, PNG,
// PDF and pixels drawn with cairo; linked.cpp: the module linked in, SVG and
// PDF alone) share. The portable part reaches the rest of the build through
// the few calls declared here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive/expected.h"
#include "host/drive/module.h"
#include "host/drive/source.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/render_options.h"
#include "host/model/text_codec.h"
#include "host/render/streamed_page.h"
#include "picview/picview.h"

struct picview_context {
  struct Warning {
    picview_warning_kind kind;
    std::string message, objectKind, text;
    uint64_t object = 0, count = 0;
  };
  std::shared_ptr<const void> module;  // keeps `api` loaded
  picview::EntryPoints api{};
  std::string error;
  int32_t width = 0, height = 0;               // of the last page drawn
  int64_t lines = 0, polygons = 0, texts = 0;  // of the last chart read
  std::vector<Warning> warnings;               // of the last rendering
  std::string warning, reason;                 // the strings of the last identity
  bool reading = false;                        // a picview_reading is open on it
};

namespace picview {

// The module and what keeps it loaded.
struct LoadedModule {
  std::shared_ptr<const void> owner;
  EntryPoints api{};
};

// The module at `path`, its stream entry points from its routine table with
// `viaTable`.
Expected<LoadedModule> LoadModuleAt(const char* path, bool viaTable);
// The module a context takes when it was given none.
Expected<LoadedModule> DefaultModule();

// A page being drawn as the module sends it.
class PageOutput : public DrawingSink {
 public:
  using Writer = ByteWriter;
  // Ends the output, its metadata recording the source; the first thing
  // that went wrong, if anything did.
  virtual Expected<void> Finish(const SourceFacts& source) = 0;
  virtual PageGeometry page() const = 0;
  // The characters the text face lacks, drawn as its missing glyph for want
  // of other fonts; "" when there were none.
  virtual std::string FaceLacks() const { return ""; }
};

// A page drawn by a writer that streams as it is given objects, its bytes
// through `write`: SVG everywhere, and PNG and PDF where the build has them.
class WriterOutput final : public PageOutput {
 public:
  WriterOutput(const RenderOptions& options, Writer write, StreamedPage::BeginFn begin)
      : page_(options, std::move(write), std::move(begin)) {}

  void Header(const PictureHeader& header) override { page_.Header(header); }
  void Draw(const DrawOp& op, std::string_view text) override { page_.Draw(op, text); }
  Expected<void> Finish(const SourceFacts& source) override { return page_.Finish(source); }
  PageGeometry page() const override { return page_.page(); }
  std::string FaceLacks() const override {
    return page_.writer() ? page_.writer()->FaceLacks() : "";
  }

 private:
  StreamedPage page_;
};

// Why this build cannot draw these options, or "" when it can.
std::string CannotDraw(const RenderOptions& options, bool rgba);
// The page in a format the portable part does not draw itself: PNG, PDF, raw
// pixels (`rgba`).
std::unique_ptr<PageOutput> GraphicsOutput(const RenderOptions& options, PageOutput::Writer write,
                                           bool rgba);
// The glyph outlines of an SVG whose text is drawn as paths.
Expected<std::unique_ptr<GlyphOutlines>> OutlinesFor(const PageGeometry& page);

// What the portable calls share across their files (picview.cpp,
// settings.cpp, reading.cpp): failing with a reason, the module, the settings
// read as picview's options, and readings begun and read whole.
inline picview_status Fail(picview_context* context, picview_status status, std::string why) {
  if (context) context->error = std::move(why);
  return status;
}

picview_status LoadModule(picview_context* context, const char* path, bool viaTable);
// The context's module, the build's default one loaded if it has none.
picview_status EnsureModule(picview_context* context);

// The settings as picview's own options, or why they cannot be.
struct Settings {
  RenderOptions render;
  std::string sourceName;  // what the output's record of its source names
  double timeLimit = 0;    // seconds; 0: none
  bool rgba = false;
  bool force = false;
  std::unique_ptr<TextCodec> codec;  // the encoding's, for the strings
};

Expected<Settings> ReadSettings(const picview_settings* given);

template <typename Call>
picview_status Guarded(picview_context* context, const Call& call) {
  // What a call leaves in the context belongs to the open reading till it ends.
  if (context->reading)
    return Fail(context, PICVIEW_ERROR_ARGUMENT, "a reading is open on the context");
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return Fail(context, PICVIEW_ERROR_MEMORY, "out of memory");
  }
}

// A rendering of `source` begun: its reading in `reading`. Called within
// Guarded.
picview_status RenderBegin(picview_context* context, std::unique_ptr<Source> source,
                           const picview_settings* given, int32_t step_objects,
                           picview_write_fn write, void* closure, picview_reading** reading);
// A whole call: its reading, begun with `begun`, read to its end.
picview_status ReadWhole(picview_status begun, picview_reading* reading);

}  // namespace picview
