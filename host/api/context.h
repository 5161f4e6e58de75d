// What libpicview's portable part (picview.cpp) and each build's own part
// (native.cpp: the module loaded from a file, PNG, PDF and pixels drawn with
// cairo; linked.cpp: the module linked in, SVG alone) share. The portable
// part reaches the rest of the build through the few calls declared here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive/expected.h"
#include "host/drive/module.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/render_options.h"
#include "host/render/svg_writer.h"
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
  // Takes the output's bytes in order; false stops the output.
  using Writer = std::function<bool(std::string_view bytes)>;
  // Ends the output, its metadata recording the source; the first thing
  // that went wrong, if anything did.
  virtual Expected<void> Finish(const SourceFacts& source) = 0;
  virtual PageGeometry page() const = 0;
};

// Why this build cannot draw these options, or "" when it can.
std::string CannotDraw(const RenderOptions& options, bool rgba);
// The page in a format the portable part does not draw itself: PNG, PDF, raw
// pixels (`rgba`).
std::unique_ptr<PageOutput> GraphicsOutput(const RenderOptions& options, PageOutput::Writer write,
                                           bool rgba);
// The glyph outlines of an SVG whose text is drawn as paths.
Expected<std::unique_ptr<GlyphOutlines>> OutlinesFor(const PageGeometry& page);

}  // namespace picview
