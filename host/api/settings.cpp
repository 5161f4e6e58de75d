// libpicview's settings: their defaults by layout version, and read as
// picview's own options.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "host/api/context.h"
#include "host/model/format.h"
#include "host/model/geometry.h"
#include "host/model/text_style.h"
#include "host/render/pdf_writer.h"

// The first header's initialiser, which this header's macro of the same name
// stands in for; programs built against that header call it.
extern "C" PICVIEW_EXPORT void(picview_settings_init)(picview_settings* settings);

namespace picview {
namespace {

// The bytes of picview_settings that `version` has.
constexpr size_t SettingsSize(uint32_t version) {
  return version == 1   ? offsetof(picview_settings, source_name)
         : version == 2 ? offsetof(picview_settings, name_size)
                        : sizeof(picview_settings);
}

}  // namespace

Expected<Settings> ReadSettings(const picview_settings* given) {
  picview_settings s;
  picview_settings_init_version(&s, PICVIEW_SETTINGS_VERSION);
  if (given) {
    if (given->version == 0 || given->version > PICVIEW_SETTINGS_VERSION)
      return Failure{"settings of version " + std::to_string(given->version) +
                     "; this libpicview takes up to " + std::to_string(PICVIEW_SETTINGS_VERSION)};
    std::memcpy(&s, given, SettingsSize(given->version));
  }
  Settings out;
  switch (s.format) {
    case PICVIEW_FORMAT_SVG:
      out.render.format = Format::Svg;
      break;
    case PICVIEW_FORMAT_PNG:
      out.render.format = Format::Png;
      break;
    case PICVIEW_FORMAT_PDF:
      out.render.format = Format::Pdf;
      break;
    case PICVIEW_FORMAT_RGBA:
      out.render.format = Format::Png;
      out.rgba = true;
      break;
    default:
      return Failure{"no format " + std::to_string(static_cast<int>(s.format))};
  }
  if (s.width < 0 || s.width > kMaxPixels || s.height < 0 || s.height > kMaxPixels)
    return Failure{"a size of 0 to " + std::to_string(kMaxPixels) + " pixels a side, not " +
                   std::to_string(s.width) + "x" + std::to_string(s.height)};
  out.render.size.width = s.width;
  out.render.size.height = s.height;
  if (!std::isfinite(s.dpi) || s.dpi <= 0) return Failure{kDpiRefusal};
  if (s.dpi > 1e6) return Failure{"a DPI of " + std::to_string(s.dpi)};
  out.render.size.dpi = s.dpi;
  if (s.background) {
    auto background = ParseBackground(s.background);
    if (!background) return Failure{background.error()};
    out.render.background = *background;
  }
  if (s.encoding) out.render.encoding = s.encoding;
  // Refused here, as an argument, rather than by the writer as it begins.
  auto codec = TextCodec::Open(out.render.encoding);
  if (!codec) return Failure{codec.error()};
  out.codec = std::move(*codec);
  if (s.text_as != PICVIEW_TEXT_AS_TEXT && s.text_as != PICVIEW_TEXT_AS_PATHS)
    return Failure{"no text form " + std::to_string(static_cast<int>(s.text_as))};
  out.render.textAsPaths = s.text_as == PICVIEW_TEXT_AS_PATHS;
  if (s.name) out.render.name = s.name_size > 0 ? std::string(s.name, s.name_size) : s.name;
  out.force = s.force != 0;
  if (s.pdfa != PICVIEW_PDFA_1B && s.pdfa != PICVIEW_PDFA_NONE)
    return Failure{"no PDF/A level " + std::to_string(static_cast<int>(s.pdfa))};
  out.render.pdfa = s.pdfa == PICVIEW_PDFA_NONE ? PdfA::None : kDefaultPdfA;
  // PDF/A-1 has no transparency, so such a page is a plain PDF, as picview's.
  if (out.render.background.kind == Background::Transparent) out.render.pdfa = PdfA::None;
  out.sourceName = s.source_name ? s.source_name : out.render.name;
  if (s.created != PICVIEW_NO_DATE) {
    if (s.created < 0 || s.created > kLastPdfDate)
      return Failure{"a date of " + std::to_string(s.created) + ": seconds since 1970 up to " +
                     std::to_string(kLastPdfDate) + ", or PICVIEW_NO_DATE"};
    out.render.creationTime = s.created;
  }
  if (!(s.time_limit >= 0) || !std::isfinite(s.time_limit))
    return Failure{"a time limit of " + std::to_string(s.time_limit) + " seconds"};
  out.timeLimit = s.time_limit;
  if (std::string why = CannotDraw(out.render, out.rgba); !why.empty()) return Failure{why};
  return out;
}

}  // namespace picview

using namespace picview;

extern "C" {

void picview_settings_init_version(picview_settings* settings, uint32_t version) {
  if (!settings || version == 0 || version > PICVIEW_SETTINGS_VERSION) return;
  const RenderOptions defaults;
  picview_settings all{};
  all.version = version;
  all.format = PICVIEW_FORMAT_SVG;
  all.dpi = defaults.size.dpi;
  all.encoding = kDefaultEncoding;
  all.text_as = PICVIEW_TEXT_AS_TEXT;
  all.pdfa = defaults.pdfa == PdfA::None ? PICVIEW_PDFA_NONE : PICVIEW_PDFA_1B;
  all.created = PICVIEW_NO_DATE;
  std::memcpy(settings, &all, SettingsSize(version));
}

void(picview_settings_init)(picview_settings* settings) {
  picview_settings_init_version(settings, 1);
}

}  // extern "C"
