#include "host/renderer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "host/glyph_outlines.h"
#include "host/svg_writer.h"
#include "host/text_codec.h"
#include "host/text_layout.h"

#ifndef PICVIEW_VERSION
#define PICVIEW_VERSION "0"
#endif

namespace picview {

namespace {

constexpr int kLinesPerStroke = 1024;

void SetColor(cairo_t* cr, uint32_t c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                       ((c >> 16) & 0xFF) / 255.0);
}

void PutU32(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 24);
  s[at + 1] = static_cast<char>(v >> 16);
  s[at + 2] = static_cast<char>(v >> 8);
  s[at + 3] = static_cast<char>(v);
}

// A PNG's signature and IHDR chunk.
constexpr size_t kPngHeadBytes = 8 + 4 + 4 + 13 + 4;

// cairo writes no resolution; the pHYs chunk goes right after IHDR.
void InsertPhys(std::string& png, double dpi) {
  constexpr size_t kAfterIhdr = kPngHeadBytes;
  if (png.size() < kAfterIhdr || png.compare(12, 4, "IHDR") != 0) return;
  const auto ppm = static_cast<uint32_t>(std::lround(dpi / 0.0254));
  std::string chunk(4 + 4 + 9 + 4, '\0');
  PutU32(chunk, 0, 9);
  chunk.replace(4, 4, "pHYs");
  PutU32(chunk, 8, ppm);
  PutU32(chunk, 12, ppm);
  chunk[16] = 1;  // the unit is the metre
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(4 + 9));
  PutU32(chunk, 17, static_cast<uint32_t>(crc));
  png.insert(kAfterIhdr, chunk);
}

std::string IsoDate(int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

class Painter {
 public:
  Painter(cairo_t* cr, const PageGeometry& page, TextCodec& codec, bool keepPlacements,
          bool batchLines)
      : cr_(cr),
        page_(page),
        codec_(codec),
        keepPlacements_(keepPlacements),
        batchLines_(batchLines) {}

  // deviceScale: device units per pixel (points per pixel in a PDF).
  Expected<void> Prepare(double deviceScale) {
    auto text = TextLayout::Create(page_, deviceScale);
    if (!text) return Failure{text.error()};
    text_ = std::move(*text);
    return {};
  }

  Point Device(Point p) const { return PagePixels(page_, p); }

  double PenWidth(uint32_t units) const { return PenPixels(units, page_); }

  // Lines in one pen go to cairo as one path, stroked when the pen changes,
  // something else is drawn or the path is long: a PDF holds one command per
  // stroke until its page ends. With round caps and joins the path covers
  // what its lines would one by one.
  void Draw(const LineOp& line) {
    const Point a = Device(line.from);
    const Point b = Device(line.to);
    if (lines_ > 0 && (line.color != lineColor_ || line.width != lineWidth_ ||
                       lines_ >= kLinesPerStroke || !batchLines_))
      Flush();
    if (lines_ == 0 || a.x != lineEnd_.x || a.y != lineEnd_.y) cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
    lineColor_ = line.color;
    lineWidth_ = line.width;
    lineEnd_ = b;
    ++lines_;
  }

  // Strokes the lines drawn since the last stroke.
  void Flush() {
    if (lines_ == 0) return;
    SetColor(cr_, lineColor_);
    cairo_set_line_width(cr_, PenWidth(lineWidth_));
    cairo_stroke(cr_);
    lines_ = 0;
  }

  void Draw(const PolygonOp& polygon) {
    Flush();
    if (polygon.points.empty()) return;
    cairo_new_path(cr_);
    for (const Point& p : polygon.points) {
      const Point d = Device(p);
      cairo_line_to(cr_, d.x, d.y);
    }
    cairo_close_path(cr_);
    SetColor(cr_, polygon.fill);
    if (!polygon.edged) {
      cairo_fill(cr_);
      return;
    }
    cairo_fill_preserve(cr_);
    SetColor(cr_, polygon.edgeColor);
    cairo_set_line_width(cr_, PenWidth(polygon.edgeWidth));
    cairo_stroke(cr_);
  }

  void Draw(const TextOp& text) {
    Flush();
    const LaidText& laid = text_->Lay(text, codec_.Decode(text.bytes), cr_);
    if (keepPlacements_) placements_.push_back(text_->Placement(laid));
    SetColor(cr_, text.color);
    if (laid.outlined) {
      // In device units already: drawn with the page's own matrix.
      OutlinePath outline = text_->Outline(laid);
      cairo_save(cr_);
      cairo_identity_matrix(cr_);
      cairo_new_path(cr_);
      cairo_path_t path = outline.View();
      cairo_append_path(cr_, &path);
      // Glyphs' contours wind: overlapping ones stay filled.
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
      cairo_fill(cr_);
      cairo_restore(cr_);
      return;
    }
    cairo_save(cr_);
    cairo_transform(cr_, &laid.toPixels);
    cairo_move_to(cr_, laid.originX, laid.originY);
    pango_cairo_show_layout(cr_, laid.layout);
    cairo_restore(cr_);
  }

  std::vector<TextPlacement> TakePlacements() { return std::move(placements_); }

 private:
  cairo_t* cr_;
  const PageGeometry& page_;
  TextCodec& codec_;
  std::unique_ptr<TextLayout> text_;
  bool keepPlacements_;
  bool batchLines_;
  int lines_ = 0;  // drawn and not yet stroked
  uint32_t lineColor_ = 0;
  uint32_t lineWidth_ = 0;
  Point lineEnd_{};
  std::vector<TextPlacement> placements_;
};

}  // namespace

std::optional<Format> FormatFromName(const std::string& name) {
  std::string n = name;
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "svg") return Format::Svg;
  if (n == "png") return Format::Png;
  if (n == "pdf") return Format::Pdf;
  return std::nullopt;
}

std::optional<Format> FormatFromPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  return FormatFromName(path.substr(dot + 1));
}

const char* Extension(Format format) {
  switch (format) {
    case Format::Svg:
      return "svg";
    case Format::Pdf:
      return "pdf";
    case Format::Png:
    default:
      return "png";
  }
}

Expected<PageGeometry> PageFor(const PictureHeader& header, const SizeRequest& size,
                               Format format) {
  auto page = Geometry(header, size);
  if (page && format == Format::Png && int64_t{page->width} * page->height > kMaxRasterPixels)
    return Failure{"a PNG of " + std::to_string(page->width) + "x" + std::to_string(page->height) +
                   " pixels is too large; the most is " + std::to_string(kMaxRasterPixels) +
                   " pixels"};
  return page;
}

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
  std::unique_ptr<TextCodec> codec;
  Owned<cairo_surface_t> surface;
  Owned<cairo_t> cr;
  std::optional<Painter> painter;
  std::unique_ptr<GlyphOutlines> outlines;  // for an SVG of text as paths
  std::unique_ptr<SvgWriter> svg;           // picview's own SVG
  std::string held;                         // a PNG's first bytes, for its pHYs chunk
  bool physDone = false;

  void Fail(std::string why) {
    if (error.empty()) error = std::move(why);
  }
  bool Drawing() const { return started && error.empty(); }

  bool Put(std::string_view bytes) {
    if (writeFailed || !write(bytes)) writeFailed = true;
    return !writeFailed;
  }

  static cairo_status_t Take(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<State*>(closure);
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    bool ok = true;
    if (self->options.format == Format::Png && !self->physDone) {
      self->held.append(bytes);
      if (self->held.size() >= kPngHeadBytes) ok = self->PutPngHead();
    } else {
      ok = self->Put(bytes);
    }
    return ok ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
  }

  bool PutPngHead() {
    physDone = true;
    InsertPhys(held, options.size.dpi);
    const bool ok = Put(held);
    held.clear();
    return ok;
  }

  std::string Status(const char* what, cairo_status_t status) const {
    if (writeFailed) return "cannot write the output";
    return std::string(what) + cairo_status_to_string(status);
  }
};

PageRenderer::PageRenderer(const RenderOptions& options, Writer write, bool keepPlacements)
    : state_(std::make_unique<State>(options, std::move(write), keepPlacements)) {}

PageRenderer::~PageRenderer() = default;

const PageGeometry& PageRenderer::page() const {
  return state_->page;
}

std::vector<TextPlacement> PageRenderer::TakePlacements() {
  return state_->painter ? state_->painter->TakePlacements() : std::vector<TextPlacement>{};
}

void PageRenderer::Header(const PictureHeader& header) {
  State& st = *state_;
  if (st.started) return;  // one page
  st.started = true;
  const RenderOptions& options = st.options;
  auto page = PageFor(header, options.size, options.format);
  if (!page) return st.Fail(page.error());
  st.page = *page;
  if (options.format == Format::Svg) {
    SvgOptions svg{options.size, options.background, options.encoding, options.name};
    if (options.textAsPaths) {
      auto outlines = FontGlyphOutlines(st.page);
      if (!outlines) return st.Fail(outlines.error());
      st.outlines = std::move(*outlines);
      svg.outlines = st.outlines.get();
    }
    auto writer = SvgWriter::Begin(header, svg, [&st](std::string_view bytes) -> Expected<void> {
      if (!st.Put(bytes)) return Failure{"cannot write the output"};
      return {};
    });
    if (!writer) return st.Fail(writer.error());
    st.svg = std::move(*writer);
    return;
  }
  auto codec = TextCodec::Open(options.encoding);
  if (!codec) return st.Fail(codec.error());
  st.codec = std::move(*codec);

  const double dpi = options.size.dpi;
  switch (options.format) {
    case Format::Png:
      st.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, page->width, page->height));
      break;
    case Format::Svg:  // picview's own, above
    case Format::Pdf:
      st.surface.reset(cairo_pdf_surface_create_for_stream(
          &State::Take, &st, page->width * 72.0 / dpi, page->height * 72.0 / dpi));
      cairo_pdf_surface_set_metadata(st.surface.get(), CAIRO_PDF_METADATA_CREATOR,
                                     "picview " PICVIEW_VERSION);
      if (options.creationTime) {
        const std::string date = IsoDate(*options.creationTime);
        cairo_pdf_surface_set_metadata(st.surface.get(), CAIRO_PDF_METADATA_CREATE_DATE,
                                       date.c_str());
        cairo_pdf_surface_set_metadata(st.surface.get(), CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
      }
      break;
  }
  if (const cairo_status_t status = cairo_surface_status(st.surface.get()); status)
    return st.Fail(st.Status("cannot create the surface: ", status));

  st.cr.reset(cairo_create(st.surface.get()));
  cairo_t* cr = st.cr.get();
  // PDF pages are measured in points; draw in pixels all the same.
  if (options.format == Format::Pdf) cairo_scale(cr, 72.0 / dpi, 72.0 / dpi);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);

  if (const auto bg = BackgroundColor(options.background, header)) {
    SetColor(cr, *bg);
    cairo_paint(cr);
  }

  // A PDF batches lines (see Painter); an image fills each line over its own
  // few rows, far faster than a long path over the whole page, and cairo's
  // SVG keeps one path element per line.
  st.painter.emplace(cr, st.page, *st.codec, st.keepPlacements, options.format == Format::Pdf);
  if (auto ready = st.painter->Prepare(options.format == Format::Pdf ? 72.0 / dpi : 1.0); !ready)
    st.Fail(ready.error());
}

void PageRenderer::Draw(const DrawOp& op) {
  State& st = *state_;
  if (!st.Drawing()) return;
  if (st.svg) {
    if (auto drawn = st.svg->Draw(op); !drawn) st.Fail(drawn.error());
    return;
  }
  std::visit([&](const auto& o) { st.painter->Draw(o); }, op);
  // cairo keeps the first error in the context; a write error ends the work.
  if (st.writeFailed) st.Fail("cannot write the output");
}

Expected<void> PageRenderer::Finish() {
  State& st = *state_;
  if (!st.started) st.Fail("the module sent no picture header");
  if (st.svg) {
    if (st.Drawing())
      if (auto done = st.svg->Finish(); !done) st.Fail(done.error());
    if (!st.error.empty()) return Failure{st.error};
    return {};
  }
  if (st.Drawing()) {
    st.painter->Flush();
    if (const cairo_status_t status = cairo_status(st.cr.get()); status)
      st.Fail(st.Status("drawing failed: ", status));
  }
  st.cr.reset();
  if (st.Drawing() && st.options.format == Format::Png) {
    cairo_surface_flush(st.surface.get());
    if (cairo_surface_write_to_png_stream(st.surface.get(), &State::Take, &st) !=
            CAIRO_STATUS_SUCCESS ||
        (!st.physDone && !st.PutPngHead()))
      st.Fail(st.writeFailed ? "cannot write the output" : "cannot encode the PNG");
  }
  if (st.surface) {
    cairo_surface_finish(st.surface.get());
    if (const cairo_status_t status = cairo_surface_status(st.surface.get()); status)
      st.Fail(st.Status("cannot finish the output: ", status));
  }
  if (!st.error.empty()) return Failure{st.error};
  return {};
}

Expected<Rendered> Render(const Picture& picture, const RenderOptions& options) {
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
  if (auto done = renderer.Finish(); !done) return Failure{done.error()};
  out.page = renderer.page();
  out.texts = renderer.TakePlacements();
  return out;
}

void PrepareFonts() {
  Owned<cairo_surface_t> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  Owned<cairo_t> cr(cairo_create(surface.get()));
  Owned<PangoLayout> layout(pango_cairo_create_layout(cr.get()));
  Owned<PangoFontDescription> font(pango_font_description_from_string(TextFontFamily().c_str()));
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), "A", 1);
  PangoRectangle r;
  pango_layout_get_extents(layout.get(), nullptr, &r);
}

}  // namespace picview
