// The settings of a rendering: one record from the command line, libpicview
// or the browser to every writer, and what a writer begins a page from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/drive/expected.h"
#include "host/model/format.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/text_codec.h"

namespace picview {

struct RenderOptions {
  Format format = Format::Png;
  SizeRequest size;
  Background background;
  std::string encoding = kDefaultEncoding;
  std::optional<int64_t> creationTime;  // seconds since 1970, for the PDF's dates
  // SVG: text as glyph outlines instead of <text>.
  bool textAsPaths = false;
  std::string name;  // the input as the user named it, for the SVG's <desc>
  PdfA pdfa = kDefaultPdfA;
};

// The page a writer begins: the picture's header, the settings and the page
// they give it, worked out once for all the writer's parts. The strings come
// to the writer decoded.
struct PageStart {
  PictureHeader header{};
  RenderOptions options;
  PageGeometry page{};
};
Expected<PageStart> StartPage(const PictureHeader& header, const RenderOptions& options);

// The options as the output records them.
std::string RenderingOptions(const RenderOptions& options);

}  // namespace picview
