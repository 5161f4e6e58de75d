/*
 * Carries one output from header to end: Header begins the writer, Draw feeds it and Finish closes
 * it, while the first error is kept in one string that, once set, stops further objects and the
 * writer's own Finish.
 */
#include "host/render/streamed_page.h"

#include <utility>

#include "host/render/svg_writer.h"  // GlyphOutlines

namespace picview {

StreamedPage::StreamedPage(const RenderOptions& options, Writer write, BeginFn begin)
    : options_(options), write_(std::move(write)), begin_(std::move(begin)) {}

StreamedPage::~StreamedPage() = default;

void StreamedPage::Header(const PictureHeader& header) {
  if (started_) return;  // one page
  started_ = true;
  auto start = StartPage(header, options_);
  if (!start) return Failed(start.error());
  // Taken before start is moved away; it stays at its initial value if StartPage fails.
  page_ = start->page;
  auto writer = begin_(
      std::move(*start),
      [this](std::string_view bytes) -> Expected<void> {
        // Once refused, write_ is not called again, even if the writer keeps sending.
        if (writeFailed_ || !write_(bytes)) writeFailed_ = true;
        if (writeFailed_) return Failure{"cannot write the output"};
        return {};
      },
      outlines_);
  if (!writer) return Failed(writer.error());
  writer_ = std::move(*writer);
}

void StreamedPage::Draw(const DrawOp& op, std::string_view text) {
  if (!writer_ || !error_.empty()) return;
  if (auto drawn = writer_->Draw(op, text); !drawn) Failed(drawn.error());
}

Expected<void> StreamedPage::Finish(const SourceFacts& source) {
  if (!started_) Failed("the module sent no picture header");
  if (writer_ && error_.empty())
    if (auto done = writer_->Finish({source, RenderingOptions(options_)}); !done)
      Failed(done.error());
  if (!error_.empty()) return Failure{error_};
  return {};
}

}  // namespace picview
