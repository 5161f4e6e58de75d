// Where a picture lands on the output page: what every writer shares, cairo's
// and the SVG writer alike. Needs no graphics library.
//
// Output size: the picture frame (3200 x 2311 units) at the header's 600
// units per inch is 5.33 x 3.85 inches. At --dpi N (96 unless given) that is
// round(frame / 600 * N) pixels each way; --width or --height sets one side in
// pixels and the other follows the frame's proportions; both set the exact
// size and the picture is fitted inside, centred.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/drive/expected.h"
#include "interface/drawing_records.h"

namespace picview {

// A page is white unless told otherwise, as the charts' own paper is.
inline constexpr const char* kDefaultBackground = "white";
struct Background {
  enum Kind { FromPicture, Transparent, Color } kind = Color;
  uint32_t color = 0xFFFFFF;  // 0x00BBGGRR, for Color
};
// "white", "transparent" or "#RRGGBB".
Expected<Background> ParseBackground(const std::string& text);

// The colour painted under the picture, or nothing for a transparent page.
std::optional<uint32_t> BackgroundColor(const Background& background, const PictureHeader& header);

struct SizeRequest {
  int width = 0;  // pixels; 0: not given
  int height = 0;
  double dpi = 96;
};
// Why a DPI that is not a finite number above 0 draws no page.
inline constexpr const char* kDpiRefusal = "the DPI must be a positive number";

inline constexpr int kMaxPixels = 32767;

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

// A line or edge is never drawn thinner than a pixel.
double PenPixels(uint32_t units, const PageGeometry& page);

}  // namespace picview
