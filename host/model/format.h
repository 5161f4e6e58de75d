// The formats picview writes, and the page each can hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/drive/expected.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"

namespace picview {

// What picview reads, as PRONOM names it.
inline constexpr const char* kInputFormatName = "Lotus PIC";
inline constexpr const char* kInputFormatPuid = "x-fmt/82";

enum class Format { Svg, Png, Pdf };

std::optional<Format> FormatFromName(const std::string& name);
// By the output file's extension, in any case.
std::optional<Format> FormatFromPath(const std::string& path);
const char* Extension(Format format);

// A PNG is drawn whole in memory, four bytes a pixel: at most 1 GiB.
inline constexpr int64_t kMaxRasterPixels = int64_t{1} << 28;

// The page, if the format can hold it (a PNG at most kMaxRasterPixels).
Expected<PageGeometry> PageFor(const PictureHeader& header, const SizeRequest& size, Format format);

}  // namespace picview
