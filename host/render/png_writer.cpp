#include "host/render/png_writer.h"

#include <cairo.h>
#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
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

// Rows unfiltered, but for a row the same as the one above, which is
// filtered Up (all zeros); deflated whole by libdeflate at its level 2.
// Measured on the charts and examples from thumbnail size to 2000 pixels
// wide against every row unfiltered at level 6: 7 to 23 % less encoding
// time by size; each image from 20 % fewer bytes to 10 % more (small
// thumbnails), 3 % fewer in all. Charts are flat colour, which the other
// filters barely help; libpng's default (zlib's level 6, every filter tried
// on every row) took three to four times as long.
constexpr int kDeflateLevel = 2;

void PutU32(unsigned char* at, uint32_t v) {
  at[0] = static_cast<unsigned char>(v >> 24);
  at[1] = static_cast<unsigned char>(v >> 16);
  at[2] = static_cast<unsigned char>(v >> 8);
  at[3] = static_cast<unsigned char>(v);
}

// One chunk: its length, type, data and CRC.
std::string Chunk(const char* type, std::string_view data) {
  std::string chunk(4, '\0');
  PutU32(reinterpret_cast<unsigned char*>(chunk.data()), static_cast<uint32_t>(data.size()));
  chunk.append(type, 4);
  chunk.append(data);
  const uint32_t crc = libdeflate_crc32(0, chunk.data() + 4, data.size() + 4);
  chunk.resize(chunk.size() + 4);
  PutU32(reinterpret_cast<unsigned char*>(chunk.data() + chunk.size() - 4), crc);
  return chunk;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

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
    std::vector<cairo_path_data_t> data(outline.data.size());
    for (size_t i = 0; i < data.size(); i += data[i].header.length) {
      const PathData& d = outline.data[i];
      data[i].header = {static_cast<cairo_path_data_type_t>(d.header.type), d.header.length};
      for (int k = 1; k < d.header.length; ++k)
        data[i + k].point = {outline.data[i + k].point.x, outline.data[i + k].point.y};
    }
    cairo_path_t path{CAIRO_STATUS_SUCCESS, data.data(), static_cast<int>(data.size())};
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_append_path(cr_, &path);
    // Glyphs' contours wind: overlapping ones stay filled.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
    cairo_restore(cr_);
  }

  std::vector<TextPlacement> TakePlacements() { return std::move(placements_); }
  const std::string& Problem() const { return text_->Problem(); }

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
  // The surface's memory: 4 bytes a pixel, rows without padding, and a
  // byte a row more for the PNG's rows (PngRows). Zeroed pages are mapped
  // as they are drawn on, as with cairo's own.
  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char[], Free> pixels;
  Owned<cairo_surface_t> surface;
  Owned<cairo_t> cr;
  std::optional<Painter> painter;
  std::string xmp;  // for its iTXt chunk

  bool Put(std::string_view bytes) {
    if (writeFailed || !sink(bytes)) writeFailed = true;
    return !writeFailed;
  }

  // A pixel of cairo's, premultiplied 0xAARRGGBB in the machine's order, as
  // straight R, G, B (and A), rounded as cairo's own PNG writer does.
  static void StraightPixel(const unsigned char* in, unsigned char* out, bool alpha) {
    uint32_t p;
    std::memcpy(&p, in, 4);
    const uint32_t a = p >> 24;
    // Opaque, most of a chart: the rounding below gives each channel back.
    const auto straight = [a](uint32_t c) {
      return static_cast<unsigned char>(a == 0xFF ? c : a == 0 ? 0 : (c * 255 + a / 2) / a);
    };
    out[0] = straight((p >> 16) & 0xFF);
    out[1] = straight((p >> 8) & 0xFF);
    out[2] = straight(p & 0xFF);
    if (alpha) out[3] = static_cast<unsigned char>(a);
  }

  // The pixels ANDed a row at a time, a loop without a branch that the
  // compiler vectorizes: most charts are opaque, and scanned whole.
  bool Opaque() const {
    const unsigned char* data = pixels.get();
    const size_t width = static_cast<size_t>(page.width);
    for (int y = 0; y < page.height; ++y) {
      const unsigned char* row = data + static_cast<size_t>(y) * width * 4;
      uint32_t all = 0xFFFFFFFF;
      for (size_t x = 0; x < width; ++x) {
        uint32_t p;
        std::memcpy(&p, row + 4 * x, 4);
        all &= p;
      }
      if (all >> 24 != 0xFF) return false;
    }
    return true;
  }

  // The image's rows as a PNG holds them (a filter byte, then straight R,
  // G, B and, unless every pixel is opaque, A, unfiltered or Up), made in
  // the surface's own memory, which has a byte a row to spare: rows grow
  // by a byte with alpha, so they are made from the last, and shrink
  // without it, so from the first. The surface holds no image after.
  std::span<const unsigned char> PngRows(bool alpha) {
    unsigned char* data = pixels.get();
    const size_t stride = static_cast<size_t>(page.width) * 4;
    const size_t rowBytes = static_cast<size_t>(page.width) * (alpha ? 4 : 3) + 1;
    if (alpha) {
      for (int y = page.height - 1; y >= 0; --y) {
        const unsigned char* in = data + static_cast<size_t>(y) * stride;
        unsigned char* out = data + static_cast<size_t>(y) * rowBytes;
        unsigned char pixel[4];
        for (int x = page.width - 1; x >= 0; --x) {
          std::memcpy(pixel, in + 4 * x, 4);
          StraightPixel(pixel, out + 1 + 4 * x, true);
        }
        out[0] = 0;
      }
    } else {
      // Opaque: each channel as it is, no division. A row is read whole
      // before its bytes, which begin before it, are written.
      std::vector<uint32_t> row(static_cast<size_t>(page.width));
      for (int y = 0; y < page.height; ++y) {
        std::memcpy(row.data(), data + static_cast<size_t>(y) * stride, stride);
        unsigned char* out = data + static_cast<size_t>(y) * rowBytes;
        *out++ = 0;
        for (const uint32_t p : row) {
          out[0] = static_cast<unsigned char>(p >> 16);
          out[1] = static_cast<unsigned char>(p >> 8);
          out[2] = static_cast<unsigned char>(p);
          out += 3;
        }
      }
    }
    // From the last row up, each compared with the row above it as made.
    for (int y = page.height - 1; y > 0; --y) {
      unsigned char* row = data + static_cast<size_t>(y) * rowBytes;
      if (std::memcmp(row + 1, row + 1 - rowBytes, rowBytes - 1) == 0) {
        row[0] = 2;  // Up
        std::memset(row + 1, 0, rowBytes - 1);
      }
    }
    return {data, rowBytes * page.height};
  }

  // The PNG: RGB where every pixel is opaque, RGBA otherwise; a white
  // background colour, the DPI in pHYs, where the picture came from in an
  // uncompressed iTXt, all before the image data.
  bool PutPng() {
    const bool alpha = !Opaque();
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) return false;
    const std::span<const unsigned char> rows = PngRows(alpha);
    // Charts deflate to a small part of their rows; room for all of them
    // only when that is not enough. Malloc'ed: pages left unwritten are
    // never mapped.
    std::unique_ptr<unsigned char[], Free> idat;
    size_t size = 0;
    for (const size_t room : {std::max<size_t>(rows.size() / 8, 4096),
                              libdeflate_zlib_compress_bound(compressor.get(), rows.size())}) {
      idat.reset(static_cast<unsigned char*>(std::malloc(room)));
      if (!idat) return false;
      size = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), idat.get(), room);
      if (size != 0) break;
    }
    if (size == 0) return false;
    compressor.reset();

    unsigned char ihdr[13] = {};
    PutU32(ihdr, static_cast<uint32_t>(page.width));
    PutU32(ihdr + 4, static_cast<uint32_t>(page.height));
    ihdr[8] = 8;              // bits a channel
    ihdr[9] = alpha ? 6 : 2;  // RGBA or RGB; compression, filter and interlace 0
    unsigned char phys[9] = {};
    const auto ppm = static_cast<uint32_t>(std::lround(dpi / 0.0254));
    PutU32(phys, ppm);
    PutU32(phys + 4, ppm);
    phys[8] = 1;  // the unit is the metre
    const std::string_view white("\0\xFF\0\xFF\0\xFF", 6);
    // Keyword, its end, no compression, method 0, no language, no translation.
    const std::string itxt = std::string("XML:com.adobe.xmp") + std::string(5, '\0') + xmp;
    std::string head("\x89PNG\r\n\x1A\n", 8);
    head += Chunk("IHDR", {reinterpret_cast<const char*>(ihdr), sizeof ihdr});
    head += Chunk("bKGD", white);
    head += Chunk("pHYs", {reinterpret_cast<const char*>(phys), sizeof phys});
    head += Chunk("iTXt", itxt);
    // The image data in place, its length, type and CRC around it.
    unsigned char idatHead[8];
    PutU32(idatHead, static_cast<uint32_t>(size));
    std::memcpy(idatHead + 4, "IDAT", 4);
    unsigned char crc[4];
    PutU32(crc, libdeflate_crc32(libdeflate_crc32(0, idatHead + 4, 4), idat.get(), size));
    const auto bytes = [](const unsigned char* p, size_t n) {
      return std::string_view(reinterpret_cast<const char*>(p), n);
    };
    return Put(head) && Put(bytes(idatHead, 8)) && Put(bytes(idat.get(), size)) &&
           Put(bytes(crc, 4)) && Put(Chunk("IEND", {}));
  }

  bool PutPixels() {
    std::string row(static_cast<size_t>(page.width) * 4, '\0');
    for (int y = 0; y < page.height; ++y) {
      const unsigned char* in = pixels.get() + static_cast<size_t>(y) * page.width * 4;
      for (int x = 0; x < page.width; ++x)
        StraightPixel(in + 4 * x, reinterpret_cast<unsigned char*>(row.data()) + 4 * x, true);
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

  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, page->width);
  if (stride != page->width * 4 || page->width <= 0 || page->height <= 0)
    return st->Status("cannot create the surface: ", CAIRO_STATUS_INVALID_SIZE);
  st->pixels.reset(
      static_cast<unsigned char*>(std::calloc(static_cast<size_t>(stride + 1) * page->height, 1)));
  if (!st->pixels) return st->Status("cannot create the surface: ", CAIRO_STATUS_NO_MEMORY);
  st->surface.reset(cairo_image_surface_create_for_data(st->pixels.get(), CAIRO_FORMAT_ARGB32,
                                                        page->width, page->height, stride));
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
  if (!st.painter->Problem().empty()) return Failure{st.painter->Problem()};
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
  PrepareWholeLayout();
}

}  // namespace picview
