#include "host/model/render_options.h"

namespace picview {

Expected<PageStart> StartPage(const PictureHeader& header, const RenderOptions& options) {
  auto page = PageFor(header, options.size, options.format);
  if (!page) return Failure{page.error()};
  return PageStart{header, options, *page};
}

std::string RenderingOptions(const RenderOptions& options) {
  return RenderingOptions(options.format, options.size, options.background, options.encoding,
                          options.textAsPaths, options.pdfa);
}

}  // namespace picview
