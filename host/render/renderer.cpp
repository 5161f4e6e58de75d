#include "host/render/renderer.h"

#include <memory>
#include <optional>

#include "host/render/glyph_outlines.h"
#include "host/render/pdf_writer.h"
#include "host/render/png_writer.h"
#include "host/render/svg_writer.h"

namespace picview {

struct PageRenderer::State {
  State(const RenderOptions& o, Writer w, bool keep)
      : options(o), write(std::move(w)), keepPlacements(keep) {}

  RenderOptions options;
  Writer write;
  bool keepPlacements;
  bool started = false;
  bool writeFailed = false;
  std::string error;  // the first failure
  PageGeometry page{};
  std::unique_ptr<GlyphOutlines> outlines;  // for an SVG of text as paths
  std::unique_ptr<SvgWriter> svg;
  std::unique_ptr<PdfWriter> pdf;
  std::unique_ptr<PngWriter> png;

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

PageRenderer::PageRenderer(const RenderOptions& options, Writer write, bool keepPlacements)
    : state_(std::make_unique<State>(options, std::move(write), keepPlacements)) {}

PageRenderer::~PageRenderer() = default;

const PageGeometry& PageRenderer::page() const {
  return state_->page;
}

std::vector<TextPlacement> PageRenderer::TakePlacements() {
  if (state_->pdf) return state_->pdf->TakePlacements();
  return state_->png ? state_->png->TakePlacements() : std::vector<TextPlacement>{};
}

void PageRenderer::Header(const PictureHeader& header) {
  State& st = *state_;
  if (st.started) return;  // one page
  st.started = true;
  // The page and the codec, once, for whichever writer draws it.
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
    st.svg = std::move(*writer);
    return;
  }
  if (format == Format::Pdf) {
    auto writer = PdfWriter::Begin(std::move(*start), st.keepPlacements, st.Sink());
    if (!writer) return st.Fail(writer.error());
    st.pdf = std::move(*writer);
    return;
  }
  // What is left is the PNG.
  auto writer = PngWriter::Begin(std::move(*start), {st.keepPlacements, false},
                                 [&st](std::string_view bytes) { return st.Put(bytes); });
  if (!writer) return st.Fail(writer.error());
  st.png = std::move(*writer);
}

void PageRenderer::Draw(const DrawOp& op) {
  State& st = *state_;
  if (!st.Drawing()) return;
  auto drawn = st.svg ? st.svg->Draw(op) : st.pdf ? st.pdf->Draw(op) : st.png->Draw(op);
  if (!drawn) st.Fail(drawn.error());
}

Expected<void> PageRenderer::Finish(const SourceFacts& source) {
  State& st = *state_;
  if (!st.started) st.Fail("the module sent no picture header");
  if (st.Drawing()) {
    const Provenance provenance{source, RenderingOptions(st.options)};
    auto done = st.svg   ? st.svg->Finish(provenance)
                : st.pdf ? st.pdf->Finish(provenance)
                         : st.png->Finish(provenance);
    if (!done) st.Fail(done.error());
  }
  if (!st.error.empty()) return Failure{st.error};
  return {};
}

Expected<Rendered> Render(const Picture& picture, const RenderOptions& options,
                          const SourceFacts& source) {
  Rendered out;
  PageRenderer renderer(
      options,
      [&](std::string_view bytes) {
        out.bytes.append(bytes);
        return true;
      },
      true);
  if (picture.haveHeader) renderer.Header(picture.header);
  for (const DrawOp& op : picture.ops) renderer.Draw(op);
  if (auto done = renderer.Finish(source); !done) return Failure{done.error()};
  out.page = renderer.page();
  out.texts = renderer.TakePlacements();
  return out;
}

}  // namespace picview
