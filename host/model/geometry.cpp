/*
 * Reads a background setting and works out the page a picture's frame is drawn on: its size in
 * pixels, the scale from picture units and the offsets that centre the frame. PenPixels turns pen
 * widths into pixels by that same scale. Nothing is kept between calls.
 */
#include "host/model/geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "host/model/ascii.h"

namespace picview {

Expected<Background> ParseBackground(const std::string& text) {
  const std::string t = AsciiLower(text);
  if (t == "white") return Background{Background::Color, 0xFFFFFF};
  if (t == "transparent" || t == "none") return Background{Background::Transparent, 0};
  if (t.size() == 7 && t[0] == '#' &&
      std::all_of(t.begin() + 1, t.end(), [](char c) { return std::isxdigit(c); })) {
    const auto rgb = static_cast<uint32_t>(std::stoul(t.substr(1), nullptr, 16));
    // Text has red first, the colour kept has red in its low byte: "#FF8000" gives r 0xFF, g 0x80,
    // b 0 and is kept as 0x0080FF.
    const uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return Background{Background::Color, r | (g << 8) | (b << 16)};
  }
  return Failure{"background must be white, transparent or #RRGGBB: " + text};
}

std::optional<uint32_t> BackgroundColor(const Background& background, const PictureHeader& header) {
  switch (background.kind) {
    case Background::Transparent:
      return std::nullopt;
    case Background::Color:
      return background.color & 0xFFFFFF;
    case Background::FromPicture:
    default:
      return header.headerColor & 0xFFFFFF;
  }
}

Expected<PageGeometry> Geometry(const PictureHeader& header, const SizeRequest& size) {
  // The header may give opposite sides in either order; after this fw and fh can be zero but not
  // negative.
  const double left = std::min(header.frameLeft, header.frameRight);
  const double right = std::max(header.frameLeft, header.frameRight);
  const double bottom = std::min(header.frameTop, header.frameBottom);
  const double top = std::max(header.frameTop, header.frameBottom);
  const double fw = right - left;
  const double fh = top - bottom;
  if (fw <= 0 || fh <= 0) return Failure{"the picture frame is empty"};
  const double unitsPerInchX = header.resolutionX != 0 ? header.resolutionX : 600.0;
  const double unitsPerInchY = header.resolutionY != 0 ? header.resolutionY : 600.0;

  if (!std::isfinite(size.dpi) || size.dpi <= 0)
    return Failure{kDpiRefusal};
  // Each side in pixels before rounding: checked before it is made an int.
  double width = size.width, height = size.height, scale = 0;
  if (size.width > 0 && size.height > 0) {
    // The smaller ratio lets the whole frame fit: 3200 x 2311 units in 800 x 800 pixels take 0.25,
    // not 0.346, so the picture is 577.75 high and offsetY is 111.125.
    scale = std::min(size.width / fw, size.height / fh);
  } else if (size.width > 0) {
    scale = size.width / fw;
    height = std::round(fh * scale);
  } else if (size.height > 0) {
    scale = size.height / fh;
    width = std::round(fw * scale);
  } else {
    // 3200 x 2311 units at 600 an inch and 96 dpi are 512 x 369.76, so 512 x 370. The scale comes
    // from the rounded width, 0.16, and offsetY takes up half of what rounding added, 0.12.
    width = std::round(fw / unitsPerInchX * size.dpi);
    height = std::round(fh / unitsPerInchY * size.dpi);
    scale = width / fw;
  }
  // Must come before the casts to int below, which have no defined result out of range. Written as
  // a negated test so that a NaN fails too.
  if (!(width >= 1 && height >= 1 && width <= kMaxPixels && height <= kMaxPixels))
    return Failure{"output size " + std::to_string(std::llround(std::min(width, 1e15))) + "x" +
                   std::to_string(std::llround(std::min(height, 1e15))) + " is outside 1 to " +
                   std::to_string(kMaxPixels) + " pixels"};
  PageGeometry g{};
  g.frameLeft = left;
  g.frameTop = top;
  g.width = static_cast<int>(width);
  g.height = static_cast<int>(height);
  g.scale = scale;
  g.offsetX = (g.width - fw * g.scale) / 2;
  g.offsetY = (g.height - fh * g.scale) / 2;
  return g;
}

double PenPixels(uint32_t units, const PageGeometry& page) {
  return std::max(1.0, units * page.scale);
}

}  // namespace picview
