#include "host/render/png_writer.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <zlib.h>

#include <cmath>
#include <optional>

#include "host/render/graphics_handles.h"
#include "host/render/text_layout.h"
#include "host/render/xmp.h"

namespace picview {

namespace {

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

// The XMP packet as an iTXt chunk (uncompressed, no language), right after
// IHDR, where readers of metadata look first.
void InsertXmp(std::string& png, const std::string& xmp) {
  if (png.size() < kPngHeadBytes || png.compare(12, 4, "IHDR") != 0) return;
  const std::string data =
      std::string("iTXtXML:com.adobe.xmp") + '\0' + '\0' + '\0' + '\0' + '\0' + xmp;
  std::string chunk(4, '\0');
  PutU32(chunk, 0, static_cast<uint32_t>(data.size() - 4));
  chunk += data + std::string(4, '\0');
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  PutU32(chunk, chunk.size() - 4, static_cast<uint32_t>(crc));
  png.insert(kPngHeadBytes, chunk);
}

// Draws on a cairo context in pixels: the PNG.
class Painter {
 public:
  Painter(cairo_t* cr, const PageGeometry& page, bool keepPlacements)
      : cr_(cr), page_(page), keepPlacements_(keepPlacements) {}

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

  void Draw(const TextOp& text, std::string_view utf8) {
    const LaidText& laid = text_->Lay(text, std::string(utf8));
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
  std::unique_ptr<TextLayout> text_;
  bool keepPlacements_;
  std::vector<TextPlacement> placements_;
};

}  // namespace

struct PngWriter::State {
  State(const PageGeometry& p, double d, bool raw, PngSink s)
      : page(p), dpi(d), rawPixels(raw), sink(std::move(s)) {}

  PageGeometry page;
  double dpi;
  bool rawPixels;
  PngSink sink;
  bool writeFailed = false;
  Owned<cairo_surface_t> surface;
  Owned<cairo_t> cr;
  std::optional<Painter> painter;
  std::string held;  // the PNG's first bytes, for its pHYs chunk
  bool physDone = false;
  std::string xmp;  // for its iTXt chunk

  bool Put(std::string_view bytes) {
    if (writeFailed || !sink(bytes)) writeFailed = true;
    return !writeFailed;
  }

  static cairo_status_t Take(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<State*>(closure);
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    bool ok = true;
    if (!self->physDone) {
      self->held.append(bytes);
      if (self->held.size() >= kPngHeadBytes) ok = self->PutPngHead();
    } else {
      ok = self->Put(bytes);
    }
    return ok ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
  }

  bool PutPngHead() {
    physDone = true;
    InsertXmp(held, xmp);
    InsertPhys(held, dpi);
    const bool ok = Put(held);
    held.clear();
    return ok;
  }

  // cairo's pixels are premultiplied, in the machine's order: 0xAARRGGBB.
  bool PutPixels() {
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::string row(static_cast<size_t>(page.width) * 4, '\0');
    for (int y = 0; y < page.height; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < page.width; ++x) {
        const uint32_t p = in[x];
        const uint32_t a = p >> 24;
        const auto straight = [a](uint32_t c) {
          return static_cast<char>(a == 0 ? 0 : (c * 255 + a / 2) / a);
        };
        row[4 * x] = straight((p >> 16) & 0xFF);
        row[4 * x + 1] = straight((p >> 8) & 0xFF);
        row[4 * x + 2] = straight(p & 0xFF);
        row[4 * x + 3] = static_cast<char>(a);
      }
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
  auto st =
      std::make_unique<State>(start.page, options.size.dpi, output.rawPixels, std::move(sink));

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

  st->painter.emplace(cr, st->page, output.keepPlacements);
  if (auto ready = st->painter->Prepare(); !ready) return Failure{ready.error()};
  return std::unique_ptr<PngWriter>(new PngWriter(std::move(st)));
}

Expected<void> PngWriter::Draw(const DrawOp& op, std::string_view text) {
  State& st = *state_;
  if (const auto* line = std::get_if<LineOp>(&op))
    st.painter->Draw(*line);
  else if (const auto* polygon = std::get_if<PolygonOp>(&op))
    st.painter->Draw(*polygon);
  else
    st.painter->Draw(std::get<TextOp>(op), text);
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
    } else if (cairo_surface_write_to_png_stream(st.surface.get(), &State::Take, &st) !=
                   CAIRO_STATUS_SUCCESS ||
               (!st.physDone && !st.PutPngHead()))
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
