// A page drawn as the module sends it, by a format's writer begun once the
// picture's header tells the page: one page, the first failure kept, a
// refused write ending the output. Every output drawn as it is read is one of
// these; they differ in how they begin their writer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/drive/expected.h"
#include "host/model/picture.h"
#include "host/model/render_options.h"
#include "host/render/page_writer.h"

namespace picview {

class GlyphOutlines;

class StreamedPage final : public DrawingSink {
 public:
  using Writer = ByteWriter;
  using Sink = PageSink;  // fails once `Writer` has refused
  // Begins the format's writer on the page; an SVG of text as paths keeps
  // its glyphs' outlines in `outlines`, which outlive the writer.
  using BeginFn = std::function<Expected<std::unique_ptr<PageWriter>>(
      PageStart start, Sink sink, std::unique_ptr<GlyphOutlines>& outlines)>;

  StreamedPage(const RenderOptions& options, Writer write, BeginFn begin);
  ~StreamedPage() override;
  StreamedPage(const StreamedPage&) = delete;
  StreamedPage& operator=(const StreamedPage&) = delete;

  void Header(const PictureHeader& header) override;
  void Draw(const DrawOp& op, std::string_view text) override;
  // Ends the output, its metadata recording the source and the options; the
  // first thing that went wrong, if anything did.
  Expected<void> Finish(const SourceFacts& source);

  const PageGeometry& page() const { return page_; }
  // The writer once the page has begun, else null.
  PageWriter* writer() const { return writer_.get(); }

 private:
  void Failed(std::string why) {
    if (error_.empty()) error_ = std::move(why);
  }

  RenderOptions options_;
  Writer write_;
  BeginFn begin_;
  bool started_ = false;
  bool writeFailed_ = false;
  std::string error_;  // the first failure
  PageGeometry page_{};
  std::unique_ptr<GlyphOutlines> outlines_;  // declared first: the writer may use them
  std::unique_ptr<PageWriter> writer_;
};

}  // namespace picview
