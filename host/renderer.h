// Draws a Picture with cairo (pango for text) to SVG, PNG or PDF.
//
// Output size: the picture frame (3200 x 2311 units) at the header's 600
// units per inch is 5.33 x 3.85 inches. At --dpi N (96 unless given) that is
// round(frame / 600 * N) pixels each way; --width or --height sets one side in
// pixels and the other follows the frame's proportions; both set the exact
// size and the picture is fitted inside, centred. PNG records the DPI in its
// pHYs chunk; SVG gives the pixel size as width, height and viewBox; a PDF
// page is the pixel size at the DPI, in points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/expected.h"
#include "host/picture.h"

namespace picview {

enum class Format { Svg, Png, Pdf };

std::optional<Format> FormatFromName(const std::string& name);
// By the output file's extension, in any case.
std::optional<Format> FormatFromPath(const std::string& path);
const char* Extension(Format format);

struct Background {
  enum Kind { FromPicture, Transparent, Color } kind = FromPicture;
  uint32_t color = 0;  // 0x00BBGGRR, for Color
};
// "white", "transparent" or "#RRGGBB".
Expected<Background> ParseBackground(const std::string& text);

struct SizeRequest {
  int width = 0;  // pixels; 0: not given
  int height = 0;
  double dpi = 96;
};

inline constexpr int kMaxPixels = 32767;
// A PNG is drawn whole in memory, four bytes a pixel: at most 1 GiB.
inline constexpr int64_t kMaxRasterPixels = int64_t{1} << 28;

struct PageGeometry {
  int width;  // pixels
  int height;
  double scale;  // pixels per picture unit
  double offsetX;
  double offsetY;
  double frameLeft;  // picture x at the page's left edge
  double frameTop;   // picture y at the page's top edge (the larger y)
};

Expected<PageGeometry> Geometry(const PictureHeader& header, const SizeRequest& size);
// The page, if the format can hold it (a PNG at most kMaxRasterPixels).
Expected<PageGeometry> PageFor(const PictureHeader& header, const SizeRequest& size,
                               Format format);

struct RenderOptions {
  Format format = Format::Png;
  SizeRequest size;
  Background background;
  std::string encoding = "CP437";
  std::optional<int64_t> creationTime;  // seconds since 1970, for the PDF's dates
};

// Where a text landed, in pixels: its box's corners (top-left, top-right,
// bottom-right, bottom-left in the text's own frame) and the unit vector along
// its baseline.
struct TextPlacement {
  std::string text;
  Point corners[4];
  Point baseline;
};

struct Rendered {
  std::string bytes;
  PageGeometry page;
  std::vector<TextPlacement> texts;
};

Expected<Rendered> Render(const Picture& picture, const RenderOptions& options);

// Builds the font map before threads render, so they share a ready one.
void PrepareFonts();

}  // namespace picview
