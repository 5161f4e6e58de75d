// What the image loaders know of charts before libpicview draws one.
#pragma once

#include <cstddef>

namespace picview::plugin {

// The bytes every chart begins with, by which the loaders know one; the same
// as the chart MIME type's magic (a test holds them to it).
inline constexpr unsigned char kChartSignature[] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                                    0x08, 0x00, 0x44, 0x00, 0x00, 0x00};
inline constexpr std::size_t kChartSignatureSize = sizeof kChartSignature;

// picview render's default page, the picture's frame at 96 DPI: what a
// caller is told before anything is drawn (tests hold it to picview's).
inline constexpr int kDefaultWidth = 512;
inline constexpr int kDefaultHeight = 370;

}  // namespace picview::plugin
