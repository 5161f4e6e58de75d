#include "host/render/renderer.h"

#include <memory>
#include <optional>

#include "host/render/glyph_outlines.h"
#include "host/render/pdf_writer.h"
#include "host/render/png_writer.h"
#include "host/render/svg_writer.h"

namespace picview {

struct PageRenderer::State {
  State(const RenderOptions& o, Writer w, bool keep, bool raw)
      : options(o), write(std::move(w)), keepPlacements(keep), rawPixels(raw) {}

  RenderOptions options;
  Writer write;
  bool keepPlacements;
  bool rawPixels;
  bool started = false;
  bool writeFailed = false;
  std::string error;  // the first failure
  PageGeometry page{};
  std::unique_ptr<GlyphOutlines> outlines;  // for an SVG of text as paths
  std::unique_ptr<PageWriter> writer;       // the format's

  void Fail(std::string why) {
    if (error.empty()) error = std::move(why);
  }
  bool Drawing() const { return started && error.empty(); }

  bool Put(std::string_view bytes) {
    if (writeFailed || !write(bytes)) writeFailed = true;
    return !writeFailed;
  }

  // For a writer of picview's own.
  std::function<Expected<void>(std::string_view)> Sink() {
    return [this](std::string_view bytes) -> Expected<void> {
      if (!Put(bytes)) return Failure{"cannot write the output"};
      return {};
    };
  }
};

PageRenderer::PageRenderer(const RenderOptions& options, Writer write, bool keepPlacements,
                           bool rawPixels)
    : state_(std::make_unique<State>(options, std::move(write), keepPlacements, rawPixels)) {}

PageRenderer::~PageRenderer() = default;

const PageGeometry& PageRenderer::page() const {
  return state_->page;
}

std::vector<TextPlacement> PageRenderer::TakePlacements() {
  return state_->writer ? state_->writer->TakePlacements() : std::vector<TextPlacement>{};
}

void PageRenderer::Header(const PictureHeader& header) {
  State& st = *state_;
  if (st.started) return;  // one page
  st.started = true;
  // The page, once, for whichever writer draws it.
  auto start = StartPage(header, st.options);
  if (!start) return st.Fail(start.error());
  st.page = start->page;
  const Format format = st.options.format;
  if (format == Format::Svg) {
    GlyphOutlines* outlines = nullptr;
    if (st.options.textAsPaths) {
      auto font = FontGlyphOutlines(st.page);
      if (!font) return st.Fail(font.error());
      st.outlines = std::move(*font);
      outlines = st.outlines.get();
    }
    auto writer = SvgWriter::Begin(std::move(*start), outlines, st.Sink());
    if (!writer) return st.Fail(writer.error());
    st.writer = std::move(*writer);
    return;
  }
  if (format == Format::Pdf) {
    auto writer = PdfWriter::Begin(std::move(*start), st.keepPlacements, st.Sink());
    if (!writer) return st.Fail(writer.error());
    st.writer = std::move(*writer);
    return;
  }
  // What is left is the PNG.
  auto writer = PngWriter::Begin(std::move(*start), {st.keepPlacements, st.rawPixels},
                                 [&st](std::string_view bytes) { return st.Put(bytes); });
  if (!writer) return st.Fail(writer.error());
  st.writer = std::move(*writer);
}

void PageRenderer::Draw(const DrawOp& op, std::string_view text) {
  State& st = *state_;
  if (!st.Drawing()) return;
  if (auto drawn = st.writer->Draw(op, text); !drawn) st.Fail(drawn.error());
}

Expected<void> PageRenderer::Finish(const SourceFacts& source) {
  State& st = *state_;
  if (!st.started) st.Fail("the module sent no picture header");
  if (st.Drawing()) {
    const Provenance provenance{source, RenderingOptions(st.options)};
    if (auto done = st.writer->Finish(provenance); !done) st.Fail(done.error());
  }
  if (!st.error.empty()) return Failure{st.error};
  return {};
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
  DrawPicture(picture, **codec, renderer);
  if (auto done = renderer.Finish(source); !done) return Failure{done.error()};
  out.page = renderer.page();
  out.texts = renderer.TakePlacements();
  return out;
}

}  // namespace picview
