/*
 * Turns a requested format into a running writer and drives it from a picture. PageRenderer hands
 * its calls to a StreamedPage, which calls back into BeginPageWriter once a header has arrived, so
 * an SVG, PDF or PNG writer is made at that moment and not in the constructor. Render runs the
 * whole sequence for a picture held in memory: drawing, Finish, then the page and the text
 * placements.
 */
#include "host/render/renderer.h"

#include <memory>
#include <utility>

#include "host/render/glyph_outlines.h"
#include "host/render/pdf_writer.h"
#include "host/render/png_writer.h"
#include "host/render/streamed_page.h"
#include "host/render/svg_writer.h"

namespace picview {

Expected<std::unique_ptr<PageWriter>> BeginPageWriter(PageStart start, PageSink sink,
                                                      std::unique_ptr<GlyphOutlines>& outlines,
                                                      WriterKeeps keeps) {
  // Copied out first, because each branch moves start into the writer it begins.
  const Format format = start.options.format;
  if (format == Format::Svg)
    return BeginSvgPage(std::move(start), std::move(sink), outlines, FontGlyphOutlines);
  if (format == Format::Pdf) {
    auto writer = PdfWriter::Begin(std::move(start), keeps.placements, std::move(sink));
    if (!writer) return Failure{writer.error()};
    return std::unique_ptr<PageWriter>(std::move(*writer));
  }
  // What is left is the PNG.
  auto writer = PngWriter::Begin(
      std::move(start), {keeps.placements, keeps.rawPixels},
      [sink = std::move(sink)](std::string_view bytes) { return static_cast<bool>(sink(bytes)); });
  if (!writer) return Failure{writer.error()};
  return std::unique_ptr<PageWriter>(std::move(*writer));
}

PageRenderer::PageRenderer(const RenderOptions& options, Writer write, bool keepPlacements,
                           bool rawPixels)
    : page_(std::make_unique<StreamedPage>(
          options, std::move(write),
          [keeps = WriterKeeps{keepPlacements, rawPixels}](
              PageStart start, PageSink sink, std::unique_ptr<GlyphOutlines>& outlines) {
            return BeginPageWriter(std::move(start), std::move(sink), outlines, keeps);
          })) {}

PageRenderer::~PageRenderer() = default;

void PageRenderer::Header(const PictureHeader& header) {
  page_->Header(header);
}

void PageRenderer::Draw(const DrawOp& op, std::string_view text) {
  page_->Draw(op, text);
}

Expected<void> PageRenderer::Finish(const SourceFacts& source) {
  return page_->Finish(source);
}

const PageGeometry& PageRenderer::page() const {
  return page_->page();
}

std::vector<TextPlacement> PageRenderer::TakePlacements() {
  // The writer is null when no header came or the page could not begin, and the list is then
  // empty.
  return page_->writer() ? page_->writer()->TakePlacements() : std::vector<TextPlacement>{};
}

Expected<Rendered> Render(const Picture& picture, const RenderOptions& options,
                          const SourceFacts& source) {
  auto codec = TextCodec::Open(options.encoding);
  if (!codec) return Failure{codec.error()};
  Rendered out;
  PageRenderer renderer(
      options,
      [&](std::string_view bytes) {
        out.bytes.append(bytes);
        return true;
      },
      true);
  // Drawing returns nothing: an error in the header or in an object is kept by the page and comes
  // out of Finish below.
  DrawPicture(picture, **codec, renderer);
  if (auto done = renderer.Finish(source); !done) return Failure{done.error()};
  out.page = renderer.page();
  // The renderer still owns its writer after Finish, so the placements can be taken here.
  out.texts = renderer.TakePlacements();
  return out;
}

}  // namespace picview
