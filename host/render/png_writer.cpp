#include "host/render/png_writer.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <png.h>

#include <cmath>
#include <optional>
#include <vector>

#include "host/render/graphics_handles.h"
#include "host/render/text_layout.h"
#include "host/render/xmp.h"

namespace picview {

namespace {

void SetColor(cairo_t* cr, uint32_t c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                       ((c >> 16) & 0xFF) / 255.0);
}

// Rows unfiltered at zlib's level 4: measured on the charts and examples
// from thumbnail size to 2000 pixels wide, a third to a sixth of the
// encoding time of libpng's default (every filter tried on every row, level
// 6) for 7 % more bytes (at most 9 %); charts are flat colour, which filters
// barely help. Level 3 is faster still but up to 45 % larger.
constexpr int kPngLevel = 4;

// Draws on a cairo context in pixels: the PNG.
class Painter {
 public:
  Painter(cairo_t* cr, const PageGeometry& page, TextCodec& codec, bool keepPlacements)
      : cr_(cr), page_(page), codec_(codec), keepPlacements_(keepPlacements) {}

  Expected<void> Prepare() {
    auto text = TextLayout::Create(page_, 1.0);
    if (!text) return Failure{text.error()};
    text_ = std::move(*text);
    return {};
  }

  Point Device(Point p) const { return PagePixels(page_, p); }

  double PenWidth(uint32_t units) const { return PenPixels(units, page_); }

  // Each line is stroked alone: an image fills it over its own few rows,
  // far faster than a long path over the whole page.
  void Draw(const LineOp& line) {
    const Point a = Device(line.from);
    const Point b = Device(line.to);
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
    SetColor(cr_, line.color);
    cairo_set_line_width(cr_, PenWidth(line.width));
    cairo_stroke(cr_);
  }

  void Draw(const PolygonOp& polygon) {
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
    const LaidText& laid = text_->Lay(text, codec_.Decode(text.bytes));
    if (keepPlacements_) placements_.push_back(text_->Placement(laid));
    SetColor(cr_, text.color);
    // Filled from the outlines at every size, each glyph where the layout
    // puts it: an image surface's glyph masks would each be snapped to a
    // whole pixel, which sets small text unevenly, and cairo would keep a
    // mask per size and glyph drawn.
    OutlinePath outline = text_->Outline(laid);
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_path_t path = outline.View();
    cairo_append_path(cr_, &path);
    // Glyphs' contours wind: overlapping ones stay filled.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
    cairo_restore(cr_);
  }

  std::vector<TextPlacement> TakePlacements() { return std::move(placements_); }

 private:
  cairo_t* cr_;
  const PageGeometry& page_;
  TextCodec& codec_;
  std::unique_ptr<TextLayout> text_;
  bool keepPlacements_;
  std::vector<TextPlacement> placements_;
};

}  // namespace

struct PngWriter::State {
  State(const PageGeometry& p, double d, bool raw, std::unique_ptr<TextCodec> c, PngSink s)
      : page(p), dpi(d), rawPixels(raw), codec(std::move(c)), sink(std::move(s)) {}

  PageGeometry page;
  double dpi;
  bool rawPixels;
  std::unique_ptr<TextCodec> codec;
  PngSink sink;
  bool writeFailed = false;
  Owned<cairo_surface_t> surface;
  Owned<cairo_t> cr;
  std::optional<Painter> painter;
  std::string xmp;  // for its iTXt chunk

  bool Put(std::string_view bytes) {
    if (writeFailed || !sink(bytes)) writeFailed = true;
    return !writeFailed;
  }

  // libpng hands on a chunk in pieces of a few bytes: gathered, they reach
  // the output in a few writes rather than dozens.
  std::string encoded;
  static constexpr size_t kEncodedBatch = 64 * 1024;

  static void PngWrite(png_structp png, png_bytep data, size_t length) {
    auto* self = static_cast<State*>(png_get_io_ptr(png));
    self->encoded.append(reinterpret_cast<const char*>(data), length);
    if (self->encoded.size() >= kEncodedBatch) self->PutEncoded();
  }
  void PutEncoded() {
    Put(encoded);
    encoded.clear();
  }
  static void PngFlush(png_structp) {}
  [[noreturn]] static void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
  static void PngWarning(png_structp, png_const_charp) {}

  // Straight R, G, B (and A unless every pixel is opaque) of row y, from
  // cairo's premultiplied 0xAARRGGBB, rounded as cairo's own PNG writer does.
  void StraightRow(int y, bool alpha, png_bytep out) const {
    const auto* in = reinterpret_cast<const uint32_t*>(
        cairo_image_surface_get_data(surface.get()) +
        static_cast<size_t>(y) * cairo_image_surface_get_stride(surface.get()));
    for (int x = 0; x < page.width; ++x) {
      const uint32_t p = in[x];
      const uint32_t a = p >> 24;
      // Opaque, most of a chart: the rounding below gives each channel back.
      const auto straight = [a](uint32_t c) {
        return static_cast<png_byte>(a == 0xFF ? c : a == 0 ? 0 : (c * 255 + a / 2) / a);
      };
      *out++ = straight((p >> 16) & 0xFF);
      *out++ = straight((p >> 8) & 0xFF);
      *out++ = straight(p & 0xFF);
      if (alpha) *out++ = static_cast<png_byte>(a);
    }
  }

  bool Opaque() const {
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < page.height; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < page.width; ++x)
        if (in[x] >> 24 != 0xFF) return false;
    }
    return true;
  }

  // The PNG: RGB where every pixel is opaque, RGBA otherwise; a white
  // background colour, the DPI in pHYs, where the picture came from in an
  // uncompressed iTXt, all before the image data.
  bool PutPng() {
    const bool alpha = !Opaque();
    std::vector<png_byte> row(static_cast<size_t>(page.width) * (alpha ? 4 : 3));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &State::PngError,
                                              &State::PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // libpng's errors come back here, past its own frames only.
    if (!info || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_set_write_fn(png, this, &State::PngWrite, &State::PngFlush);
    png_set_compression_level(png, kPngLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width),
                 static_cast<png_uint_32>(page.height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_color_16 white{0, 0xFF, 0xFF, 0xFF, 0xFF};
    png_set_bKGD(png, info, &white);
    const auto ppm = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    char key[] = "XML:com.adobe.xmp";
    char none[] = "";
    png_text text{};
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = key;
    text.text = xmp.data();
    text.itxt_length = xmp.size();
    text.lang = none;
    text.lang_key = none;
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    for (int y = 0; y < page.height && !writeFailed; ++y) {
      StraightRow(y, alpha, row.data());
      png_write_row(png, row.data());
    }
    if (!writeFailed) png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    PutEncoded();
    return !writeFailed;
  }

  bool PutPixels() {
    std::string row(static_cast<size_t>(page.width) * 4, '\0');
    for (int y = 0; y < page.height; ++y) {
      StraightRow(y, true, reinterpret_cast<png_bytep>(row.data()));
      if (!Put(row)) return false;
    }
    return true;
  }

  Failure Status(const char* what, cairo_status_t status) const {
    if (writeFailed) return Failure{"cannot write the output"};
    return Failure{std::string(what) + cairo_status_to_string(status)};
  }
};

PngWriter::PngWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
PngWriter::~PngWriter() = default;

Expected<std::unique_ptr<PngWriter>> PngWriter::Begin(PageStart start, PngOutput output,
                                                      PngSink sink) {
  const PictureHeader& header = start.header;
  const RenderOptions& options = start.options;
  const PageGeometry* page = &start.page;
  auto st = std::make_unique<State>(start.page, options.size.dpi, output.rawPixels,
                                    std::move(start.codec), std::move(sink));

  st->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, page->width, page->height));
  if (const cairo_status_t status = cairo_surface_status(st->surface.get()); status)
    return st->Status("cannot create the surface: ", status);

  st->cr.reset(cairo_create(st->surface.get()));
  cairo_t* cr = st->cr.get();
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);

  if (const auto bg = BackgroundColor(options.background, header)) {
    SetColor(cr, *bg);
    cairo_paint(cr);
  }

  st->painter.emplace(cr, st->page, *st->codec, output.keepPlacements);
  if (auto ready = st->painter->Prepare(); !ready) return Failure{ready.error()};
  return std::unique_ptr<PngWriter>(new PngWriter(std::move(st)));
}

Expected<void> PngWriter::Draw(const DrawOp& op) {
  State& st = *state_;
  std::visit([&](const auto& o) { st.painter->Draw(o); }, op);
  // cairo keeps the first error in the context; a write error ends the work.
  if (st.writeFailed) return Failure{"cannot write the output"};
  return {};
}

Expected<void> PngWriter::Finish(const Provenance& provenance) {
  State& st = *state_;
  st.xmp = XmpPacket({provenance, "image/png", std::nullopt, std::nullopt, PdfA::None});
  std::optional<Failure> failed;
  if (const cairo_status_t status = cairo_status(st.cr.get()); status)
    failed = st.Status("drawing failed: ", status);
  st.cr.reset();
  if (!failed) {
    cairo_surface_flush(st.surface.get());
    if (st.rawPixels) {
      if (!st.PutPixels()) failed = Failure{"cannot write the output"};
    } else if (!st.PutPng())
      failed = Failure{st.writeFailed ? "cannot write the output" : "cannot encode the PNG"};
  }
  cairo_surface_finish(st.surface.get());
  if (const cairo_status_t status = cairo_surface_status(st.surface.get()); status && !failed)
    failed = st.Status("cannot finish the output: ", status);
  if (failed) return *failed;
  return {};
}

const PageGeometry& PngWriter::page() const {
  return state_->page;
}

std::vector<TextPlacement> PngWriter::TakePlacements() {
  return state_->painter->TakePlacements();
}

void PrepareFonts() {
  // The text face alone, then the whole configuration a text may need.
  if (auto text = TextLayout::Create(PageGeometry{1, 1, 1, 0, 0, 0, 0}, 1.0))
    (*text)->Lay(TextOp{{0, 0}, 0, 0, 100, 0, "A"}, "A");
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
