// The formats picview writes, and the page each can hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/drive/expected.h"
#include "interface/drawing_records.h"

namespace picview {

// Of host/model/geometry.h.
struct SizeRequest;
struct PageGeometry;

// What picview reads, as PRONOM names it.
inline constexpr const char* kInputFormatName = "Lotus PIC";
inline constexpr const char* kInputFormatPuid = "x-fmt/82";

enum class Format { Svg, Png, Pdf };

std::optional<Format> FormatFromName(const std::string& name);
const char* Extension(Format format);
// The format an output's name asks for by its extension, in any case: nullopt
// when the name has none, else its format, or why picview writes none by that
// name ("GIF is not a format picview writes").
Expected<std::optional<Format>> FormatOfName(const std::string& path);

// A PNG is drawn whole in memory, four bytes a pixel: at most 1 GiB.
inline constexpr int64_t kMaxRasterPixels = int64_t{1} << 28;

// The page, if the format can hold it (a PNG at most kMaxRasterPixels).
Expected<PageGeometry> PageFor(const PictureHeader& header, const SizeRequest& size, Format format);

}  // namespace picview
