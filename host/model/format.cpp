/*
 * Maps format names and output paths to a Format and back, and holds a page to what its format can
 * carry. FormatOfName cuts the extension from a path and looks it up through FormatFromName.
 * PageFor takes the page that Geometry works out and adds the one limit that depends on the
 * format.
 */
#include "host/model/format.h"

#include <cctype>

#include "host/model/ascii.h"
#include "host/model/geometry.h"

namespace picview {

std::optional<Format> FormatFromName(const std::string& name) {
  const std::string n = AsciiLower(name);
  if (n == "svg") return Format::Svg;
  if (n == "png") return Format::Png;
  if (n == "pdf") return Format::Pdf;
  return std::nullopt;
}

Expected<std::optional<Format>> FormatOfName(const std::string& path) {
  // After the last dot of the file's name, unless the name begins with it (".png").
  const size_t start = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const size_t dot = path.rfind('.');
  // No extension is no request, not an error: "chart", "a.b/chart", "chart." and "out/.png" (start
  // and dot both 4) all give nullopt.
  if (dot == std::string::npos || dot <= start || dot + 1 == path.size())
    return std::optional<Format>();
  const std::string name = path.substr(dot + 1);
  if (auto f = FormatFromName(name)) return std::optional<Format>(*f);
  return Failure{AsciiUpper(name) + " is not a format picview writes"};
}

const char* Extension(Format format) {
  switch (format) {
    case Format::Svg:
      return "svg";
    case Format::Pdf:
      return "pdf";
    case Format::Png:
    default:
      return "png";
  }
}

Expected<PageGeometry> PageFor(const PictureHeader& header, const SizeRequest& size,
                               Format format) {
  auto page = Geometry(header, size);
  // Sides that Geometry accepts can still fail here: 20000 x 20000 is 400,000,000 pixels, over the
  // 268,435,456 allowed.
  if (page && format == Format::Png && int64_t{page->width} * page->height > kMaxRasterPixels)
    return Failure{"a PNG of " + std::to_string(page->width) + "x" + std::to_string(page->height) +
                   " pixels is too large; the most is " + std::to_string(kMaxRasterPixels) +
                   " pixels"};
  return page;
}

}  // namespace picview
