// The renderer on the example pictures and the real charts: reference images,
// SVG structure, text direction, sizes, backgrounds and reproducible PDF.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "host/model/text_codec.h"
#include "host/model/text_style.h"
#include "host/render/png_writer.h"
#include "host/tests/helpers.h"
#include "host/tests/reference_images.h"
#include "host/tests/visual_compare.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

int Channel(uint32_t argb, int shift) {
  return static_cast<int>((argb >> shift) & 0xFF);
}

int MaxChannelDifference(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {0, 8, 16, 24}) d = std::max(d, std::abs(Channel(a, shift) - Channel(b, shift)));
  return d;
}

Rendered RenderBytes(const std::vector<uint8_t>& bytes, const RenderOptions& options) {
  auto r = Render(Describe(bytes), options);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

RenderOptions Png(int width) {
  RenderOptions o;
  o.format = Format::Png;
  o.size.width = width;
  return o;
}

// Each picture against its reference image. Pixels may differ a little where
// edges are smoothed; few may differ much. `make update-references` writes
// new references; this test always compares.
TEST(RenderTest, PicturesMatchTheirReferenceImages) {
  for (const fs::path& file : AllPictures()) {
    SCOPED_TRACE(file.filename().string());
    const Rendered r = RenderFile(file, ReferenceOptions());
    const fs::path reference = ReferenceImage(file);
    const Image want = DecodePng(ReadFile(reference));
    const Image got = DecodePng(r.bytes);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int far = 0;
    for (size_t i = 0; i < got.argb.size(); ++i)
      far += MaxChannelDifference(got.argb[i], want.argb[i]) > 64;
    const double share = double(far) / double(got.argb.size());
    if (share > 0.004) {
      const fs::path actual =
          fs::temp_directory_path() / ("picview-actual-" + reference.filename().string());
      WriteFile(actual, r.bytes);
      ADD_FAILURE() << far << " pixels differ from " << reference << "; this run's image is "
                    << actual;
    }
  }
}

// The outline SVG is the text SVG's page, its lines and polygons, with every
// string a group of glyphs used from <defs>.
TEST(RenderTest, OutlineSvgIsWellFormedWithItsSizeAndOnePathPerLineOrPolygon) {
  for (const fs::path& file : AllPictures()) {
    SCOPED_TRACE(file.filename().string());
    const Picture picture = Describe(file);
    RenderOptions o;
    o.format = Format::Svg;
    const SvgSummary text = SummariseSvg(RenderFile(file, o).bytes);
    o.textAsPaths = true;
    const Rendered r = RenderFile(file, o);
    const SvgSummary svg = SummariseSvg(r.bytes);
    ASSERT_TRUE(svg.wellFormed) << svg.error;
    EXPECT_EQ(svg.width, "512");
    EXPECT_EQ(svg.height, "370");
    EXPECT_EQ(svg.viewBox, text.viewBox);
    EXPECT_EQ(svg.drawnPaths, picture.counts.lines + picture.counts.polygons);
    EXPECT_TRUE(svg.Named("text").empty());
    int visibleTexts = 0;
    for (const DrawOp& op : picture.ops)
      if (auto* t = std::get_if<TextOp>(&op); t && !t->bytes.empty()) ++visibleTexts;
    EXPECT_EQ(svg.textRuns, visibleTexts);
  }
}

// The SVG writer places text by the face's ascent and descent, written down
// once; the font system must report the same for the face the PNG uses.
TEST(RenderTest, TextFaceHasTheMetricsTheSvgWriterPlacesTextBy) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  PangoFontDescription* font = pango_font_description_from_string(kTextFace);
  pango_font_description_set_absolute_size(font, 2048.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "A", 1);
  PangoFontMetrics* metrics =
      pango_context_get_metrics(pango_layout_get_context(layout), font, nullptr);
  EXPECT_EQ(pango_font_metrics_get_ascent(metrics), std::lround(2048 * kTextAscent) * PANGO_SCALE);
  EXPECT_EQ(pango_font_metrics_get_descent(metrics),
            std::lround(2048 * kTextDescent) * PANGO_SCALE);
  PangoFontFamily* family = pango_font_face_get_family(
      pango_font_get_face(pango_context_load_font(pango_layout_get_context(layout), font)));
  EXPECT_STREQ(pango_font_family_get_name(family), kTextFace) << "the face is installed";
  pango_font_metrics_unref(metrics);
  pango_font_description_free(font);
  cairo_font_options_destroy(options);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

bool Inside(const Point& p, const PageGeometry& page) {
  return p.x >= -0.5 && p.y >= -0.5 && p.x <= page.width + 0.5 && p.y <= page.height + 0.5;
}

// In the real charts every y-axis title is turned by angle code 1 (2700),
// stands at x = 0 or 60 and is aligned centre-top: it must read from bottom
// to top and stay on the page, a second line to the right of the first.
TEST(RenderTest, RealYAxisTitlesReadUpwardsAndStayOnThePage) {
  for (const char* name :
       {"pcsig0588-demo.pic", "pcsig0571-payroll.pic", "pcsig1875-rfp_aset.pic"}) {
    SCOPED_TRACE(name);
    const Picture picture = Describe(kCorpus / name);
    const Rendered r = RenderFile(kCorpus / name, Png(400));
    std::vector<const TextPlacement*> turned;
    size_t i = 0;
    for (const DrawOp& op : picture.ops) {
      const auto* t = std::get_if<TextOp>(&op);
      if (t == nullptr) continue;
      const TextPlacement& placed = r.texts[i++];
      if (t->escapement != 2700) continue;
      EXPECT_NEAR(placed.baseline.x, 0, 1e-9);
      EXPECT_NEAR(placed.baseline.y, -1, 1e-9) << "reads upwards";
      for (const Point& c : placed.corners) EXPECT_TRUE(Inside(c, r.page)) << placed.text;
      turned.push_back(&placed);
    }
    ASSERT_FALSE(turned.empty());
    for (size_t k = 1; k < turned.size(); ++k)
      EXPECT_GT(turned[k]->corners[0].x, turned[k - 1]->corners[0].x) << "next line to the right";
  }
}

// The baseline turns clockwise by escapement / 10 degrees; the alignment
// applies in the turned frame, top being the side the letters' tops face.
TEST(RenderTest, TextTurnsClockwiseAndAlignsInItsOwnFrame) {
  struct Case {
    uint8_t descriptor;
    double dirX, dirY;  // the baseline on the page, y down
    // Where the box lies from the anchor, as signs of (box centre - anchor).
    int sideX, sideY;
  };
  const Case cases[] = {
      {0x05, 1, 0, +1, +1},   // 0, left-top: right of and below the anchor
      {0x08, 1, 0, -1, -1},   // 0, right-bottom: left of and above
      {0x12, 0, -1, +1, 0},   // 2700, centre-top: tops face left, box to the right
      {0x32, 0, 1, -1, 0},    // 900, centre-top: tops face right, box to the left
      {0x25, -1, 0, -1, -1},  // 1800, left-top: upside down, box left of and above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    const Rendered r =
        RenderBytes(Pic().Move(1600, 1150).Text(c.descriptor, "WORD").End(), Png(640));
    ASSERT_EQ(r.texts.size(), 1u);
    const TextPlacement& t = r.texts[0];
    EXPECT_NEAR(t.baseline.x, c.dirX, 1e-9);
    EXPECT_NEAR(t.baseline.y, c.dirY, 1e-9);
    const double anchorX = 1600 * r.page.scale, anchorY = (2311 - 1150) * r.page.scale;
    double cx = 0, cy = 0;
    for (const Point& p : t.corners) cx += p.x / 4, cy += p.y / 4;
    auto sign = [](double v) { return std::abs(v) < 0.5 ? 0 : v > 0 ? 1 : -1; };
    EXPECT_EQ(sign(cx - anchorX), c.sideX);
    EXPECT_EQ(sign(cy - anchorY), c.sideY);
  }
}

TEST(RenderTest, OutputSizeFollowsTheFrameAndTheRequest) {
  PictureHeader header{48, 0, 2311, 3200, 0, 600, 600, 5, 0xFFFFFF, {0, 0, 0}};
  struct Case {
    SizeRequest request;
    int width, height;
  };
  const Case cases[] = {
      {{0, 0, 96}, 512, 370},      {{0, 0, 300}, 1600, 1156},  {{400, 0, 96}, 400, 289},
      {{0, 1000, 96}, 1385, 1000}, {{800, 800, 96}, 800, 800},
  };
  for (const Case& c : cases) {
    auto g = Geometry(header, c.request);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, c.width);
    EXPECT_EQ(g->height, c.height);
  }
  // Both sides given: the frame fits inside, centred.
  auto fitted = Geometry(header, {800, 800, 96});
  EXPECT_DOUBLE_EQ(fitted->scale, 0.25);
  EXPECT_DOUBLE_EQ(fitted->offsetY, (800 - 2311 * 0.25) / 2);
  EXPECT_FALSE(Geometry(header, {0, 0, 9600}));  // 51200 pixels wide
  EXPECT_FALSE(Geometry(header, {0, 0, std::nan("")}));
  EXPECT_FALSE(Geometry(header, {0, 32767, 96}));  // 45372 pixels wide
  EXPECT_TRUE(PageFor(header, {32767, 0, 96}, Format::Pdf));
  EXPECT_FALSE(PageFor(header, {32767, 0, 96}, Format::Png));  // 775 million pixels
  PictureHeader empty = header;
  empty.frameRight = 0;
  EXPECT_FALSE(Geometry(empty, {}));
}

uint32_t ReadBigEndian(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

TEST(RenderTest, PngRecordsItsDpi) {
  for (double dpi : {96.0, 300.0}) {
    RenderOptions o = Png(0);
    o.size.dpi = dpi;
    const Rendered r = RenderFile(kCorpus / "pcsig0588-demo.pic", o);
    const size_t at = r.bytes.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, r.bytes.find("IDAT"));
    const auto ppm = std::lround(dpi / 0.0254);
    EXPECT_EQ(ReadBigEndian(r.bytes, at + 4), ppm);
    EXPECT_EQ(ReadBigEndian(r.bytes, at + 8), ppm);
    EXPECT_EQ(r.bytes[at + 12], 1);
    EXPECT_EQ(DecodePng(r.bytes).width, std::lround(3200 / 600.0 * dpi));  // still a valid PNG
  }
}

TEST(RenderTest, BackgroundIsWhiteTransparentOrTheColourAsked) {
  const auto bytes = Pic().Move(10, 10).Line(20, 20).End();
  struct Case {
    std::string background;
    uint32_t corner;  // premultiplied ARGB
  };
  for (const Case& c :
       {Case{"white", 0xFFFFFFFF}, Case{"transparent", 0x00000000}, Case{"#102030", 0xFF102030}}) {
    RenderOptions o = Png(64);
    o.background = *ParseBackground(c.background);
    EXPECT_EQ(DecodePng(RenderBytes(bytes, o).bytes).At(63, 0), c.corner) << c.background;
  }
  EXPECT_FALSE(ParseBackground("#12345"));
  EXPECT_FALSE(ParseBackground("blue"));
}

TEST(RenderTest, ThinLinesStayVisibleAtSmallSizes) {
  // One unit wide is a twentieth of a pixel here; it is drawn a pixel wide.
  const Image image =
      DecodePng(RenderBytes(Pic().Move(0, 1150).Line(3200, 1150).End(), Png(64)).bytes);
  int dark = 0;
  const int row = image.height / 2;
  for (int y = row - 1; y <= row + 1; ++y)
    for (int x = 0; x < image.width; ++x) dark += Channel(image.At(x, y), 0) < 128;
  EXPECT_GE(dark, image.width - 2);
}

TEST(RenderTest, BlackEdgedPolygonsAreStrokedBlackPlainOnesAreNot) {
  const std::vector<std::pair<uint16_t, uint16_t>> square = {
      {800, 400}, {800, 1900}, {2400, 1900}, {2400, 400}};
  for (bool edged : {false, true}) {
    const Image image =
        DecodePng(RenderBytes(Pic().Color(0xB4).Polygon(square, edged).End(), Png(320)).bytes);
    EXPECT_EQ(image.At(160, 115), 0xFFAA0000u);  // red, the brush
    // The pixel just inside the left edge at x = 800 units: half covered by
    // a black edge, or all brush.
    const uint32_t edge = image.At(80, 115);
    if (edged) {
      EXPECT_LE(Channel(edge, 16), 0x60) << std::hex << edge;
    } else {
      EXPECT_EQ(edge, 0xFFAA0000u);
    }
  }
}

// A row the same as the row above is written as such, and decodes as drawn:
// a band of a few whole rows on a background that is all zero bytes (clear,
// or black where every pixel is opaque), whose first clear row follows a run
// of the band's own, odd and even.
TEST(RenderTest, RowsTheSameAsTheRowAboveDecodeAsDrawn) {
  const Picture picture = Describe(Pic().End().Bytes());
  for (const char* background : {"transparent", "#000000"})
    for (const int rows : {4, 5}) {
      SCOPED_TRACE(std::string(background) + " " + std::to_string(rows));
      RenderOptions o = Png(64);
      o.background = *ParseBackground(background);
      const Expected<PageStart> start = StartPage(picture.header, o);
      ASSERT_TRUE(start);
      const PageGeometry& page = start->page;
      // A pixel's corner in picture units.
      const auto at = [&](double x, double y) {
        return Point{page.frameLeft + (x - page.offsetX) / page.scale,
                     page.frameTop - (y - page.offsetY) / page.scale};
      };
      const int top = 10, left = 8, right = 40;
      const PolygonOp band{
          {at(left, top), at(left, top + rows), at(right, top + rows), at(right, top)},
          0x2060A0,
          false,
          0,
          0};
      std::string png;
      auto writer = PngWriter::Begin(*start, {}, [&](std::string_view bytes) {
        png.append(bytes);
        return true;
      });
      ASSERT_TRUE(writer) << writer.error();
      ASSERT_TRUE((*writer)->Draw(band, ""));
      ASSERT_TRUE((*writer)->Finish());
      const Image image = DecodePng(png);
      const uint32_t clear = std::string(background) == "transparent" ? 0 : 0xFF000000;
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          const bool inside = y >= top && y < top + rows && x >= left && x < right;
          ASSERT_EQ(image.At(x, y), inside ? 0xFFA06020 : clear) << x << ',' << y;
        }
      // Each row's filter: Up where it repeats the row above, else none.
      std::string data;
      for (const auto& [type, bytes] : PngChunks(png))
        if (type == "IDAT") data += bytes;
      const size_t rowBytes = static_cast<size_t>(image.width) * (clear == 0 ? 4 : 3) + 1;
      std::string rowsMade(rowBytes * image.height, '\0');
      auto* inflater = libdeflate_alloc_decompressor();
      const libdeflate_result inflated = libdeflate_zlib_decompress(
          inflater, data.data(), data.size(), rowsMade.data(), rowsMade.size(), nullptr);
      libdeflate_free_decompressor(inflater);
      ASSERT_EQ(inflated, LIBDEFLATE_SUCCESS);
      for (int y = 0; y < image.height; ++y) {
        const bool repeats = y > 0 && y != top && y != top + rows;
        EXPECT_EQ(rowsMade[y * rowBytes], repeats ? 2 : 0) << y;
      }
    }
}

TEST(RenderTest, PdfIsTheSameForTheSameSourceDate) {
  RenderOptions o;
  o.format = Format::Pdf;
  o.creationTime = 500000000;  // 1985-11-05 00:53:20 UTC
  const Rendered a = RenderFile(kExamples / "bar-chart.pic", o);
  const Rendered b = RenderFile(kExamples / "bar-chart.pic", o);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_NE(a.bytes.find("/CreationDate (D:19851105005320Z)"), std::string::npos);
  EXPECT_EQ(a.bytes.compare(0, 5, "%PDF-"), 0);
  // The page is the picture's 5.33 x 3.85 inches.
  EXPECT_NE(a.bytes.find("/MediaBox [ 0 0 384 277.5 ]"), std::string::npos);
}

// With -e UTF-8, bytes no UTF-8 allows (iconv passes them from UTF-8 to
// UTF-8) reach no writer as they are: each becomes U+FFFD, for every format.
TEST(RenderTest, TextThatIsNotUtf8ReachesEveryWriterReplaced) {
  const std::string bad = "\xF7\x96\x9E\xA3";
  const std::string fffd = "\xEF\xBF\xBD";
  auto codec = TextCodec::Open("UTF-8");
  ASSERT_TRUE(codec);
  EXPECT_EQ((*codec)->Decode(bad), fffd + fffd + fffd + fffd);
  EXPECT_EQ((*codec)->Decode("ok \xC3\xA9\xED\xA0\x80"), "ok \xC3\xA9" + fffd + fffd + fffd);
  const std::vector<uint8_t> chart = Pic().Move(1, 1).Text(0, bad).End().Bytes();
  ASSERT_EQ(chart.size(), 30u);
  ScratchDir dir;
  WriteFile(dir / "bad.pic", chart);
  for (const std::vector<std::string>& format : {std::vector<std::string>{"-f", "svg"},
                                                 {"-f", "svg", "--text-as", "paths"},
                                                 {"-f", "png"},
                                                 {"-f", "pdf"}}) {
    SCOPED_TRACE(format.back());
    std::vector<std::string> args = {"render", (dir / "bad.pic").string(), "-e", "UTF-8",
                                     "-o",     (dir / "out").string()};
    args.insert(args.end(), format.begin(), format.end());
    const RunResult r = Picview(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");  // pango says when it is given what is not UTF-8
  }
}

// A full block (CP437 0xDB), whose glyph fills its cell, as large as asked,
// its cell's middle level with the page's middle.
std::vector<uint8_t> Block(uint16_t height, uint8_t descriptor) {
  return Pic().TextSize(0, height).Move(1600, 1155 + height / 2).Text(descriptor, "\xDB").End();
}

int DarkShare(const Image& image, int x0, int x1) {
  int dark = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = x0; x < x1; ++x) dark += Channel(image.At(x, y), 0) < 128;
  return 100 * dark / ((x1 - x0) * image.height);
}

// Glyphs far larger than the page are drawn as on a page big enough, the
// part inside the page showing: centred, the block covers the whole page;
// left-aligned at the middle, its right half (and a little more: the glyph
// reaches left of its cell by some 1% of its height).
TEST(RenderTest, TextFarLargerThanThePageIsDrawn) {
  for (const uint16_t height : {16000, 30000, 0xFFFF}) {
    for (const int width : {512, 3000}) {
      SCOPED_TRACE(std::to_string(height) + " units at " + std::to_string(width) + " pixels");
      const Image centred = DecodePng(RenderBytes(Block(height, 0x02), Png(width)).bytes);
      EXPECT_EQ(DarkShare(centred, 0, centred.width), 100);
      const Image left = DecodePng(RenderBytes(Block(height, 0x05), Png(width)).bytes);
      EXPECT_EQ(DarkShare(left, 0, width / 4), 0);
      EXPECT_EQ(DarkShare(left, width * 6 / 10, width), 100);
    }
    // Outline SVG: the glyph defined once at the font's own size and scaled,
    // whatever the size; its outline within the coordinates a reader takes.
    RenderOptions o;
    o.format = Format::Svg;
    o.textAsPaths = true;
    const Rendered svg = RenderBytes(Block(height, 0x05), o);
    const SvgSummary summary = SummariseSvg(svg.bytes);
    EXPECT_EQ(summary.drawnPaths, 0);
    EXPECT_EQ(summary.textRuns, 1);
    EXPECT_LT(svg.bytes.size(), 4000u);
    // PDF: drawn as the PNG shows it (by poppler and MuPDF), the glyph
    // embedded as text, in a file whose size does not depend on the text's.
    ScratchDir dir;
    for (const auto draw : {&WithPoppler, &WithMupdf})
      for (const uint8_t descriptor : {0x02, 0x05}) {
        RenderOptions p;
        p.format = Format::Pdf;
        const Rendered pdf = RenderBytes(Block(height, descriptor), p);
        EXPECT_NE(pdf.bytes.find("/FontFile2"), std::string::npos);
        // The glyph, and the document's own parts: PDF/A's output intent
        // and metadata take 5 KB of it.
        EXPECT_LT(pdf.bytes.size(), 9000u);
        WriteFile(dir / "large.pdf", pdf.bytes);
        const Image page = draw(dir / "large.pdf", pdf.page);
        if (descriptor == 0x02) {
          EXPECT_EQ(DarkShare(page, 0, page.width), 100);
        } else {
          EXPECT_EQ(DarkShare(page, 0, page.width / 4), 0);
          EXPECT_EQ(DarkShare(page, page.width * 6 / 10, page.width), 100);
        }
      }
  }
}

// Small text is set where its layout places each glyph, as the SVG and the
// PDF set it, not each glyph moved to a whole pixel: the gaps between the
// glyphs of a string are those of the same string eight times the size,
// scaled down. Glyphs are told apart by the blank columns between them in the
// large string; each one stands at the centre of its ink, taken over the same
// columns in both once the large string's ink is shrunk onto the small one's
// pixels (where neighbours touch, each takes the same share of the other).
TEST(RenderTest, SmallTextIsSetEvenly) {
  constexpr int kZoom = 8;
  constexpr uint16_t kSize = 60;  // the line graph's notes: 8 pixels to the em at 512
  constexpr uint16_t kAnchorX = 100;
  struct Columns {
    std::vector<double> ink;  // coverage summed down each column
    double anchor;            // the text's left end, in pixels
  };
  auto columns = [&](uint16_t size, int width) {
    RenderOptions o = Png(width);
    o.background = Background{Background::Transparent, 0};
    const Rendered r = RenderBytes(
        Pic().TextSize(size, size).Move(kAnchorX, 2000).Text(0x05, "driest: 30").End(), o);
    const Image image = DecodePng(r.bytes);
    Columns c{std::vector<double>(image.width), r.page.offsetX + kAnchorX * r.page.scale};
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) c.ink[x] += (image.At(x, y) >> 24) / 255.0;
    return c;
  };
  // The centre of the ink in columns [from, to).
  auto centre = [](const std::vector<double>& ink, size_t from, size_t to) {
    double mass = 0, moment = 0;
    for (size_t x = from; x < to; ++x) mass += ink[x], moment += ink[x] * (x + 0.5);
    return moment / mass;
  };
  for (const int width : {256, 512, 1024}) {
    SCOPED_TRACE(std::to_string(width) + " pixels");
    const Columns small = columns(kSize, width), large = columns(kSize * kZoom, width);
    // The large string on the small one's pixels, about the same left end.
    std::vector<double> shrunk(small.ink.size());
    for (size_t x = 0; x < large.ink.size(); ++x) {
      const double from = small.anchor + (x - large.anchor) / kZoom;
      const double to = from + 1.0 / kZoom;
      const auto first = static_cast<size_t>(std::floor(from));
      for (size_t p = first; p <= first + 1 && p < shrunk.size(); ++p)
        shrunk[p] +=
            large.ink[x] * std::max(0.0, std::min(to, p + 1.0) - std::max(from, double(p))) * kZoom;
    }
    // The glyphs: runs of inked columns of the large string, split halfway
    // along the blank between them, on the small one's pixels.
    std::vector<size_t> cuts;
    bool inked = false;
    size_t blankFrom = 0;
    for (size_t x = 0; x < large.ink.size(); ++x) {
      const bool now = large.ink[x] > 0.01;
      if (now && !inked && blankFrom > 0)
        cuts.push_back(static_cast<size_t>(
            std::lround(small.anchor + ((blankFrom + x) / 2.0 - large.anchor) / kZoom)));
      if (!now && inked) blankFrom = x;
      inked = now;
    }
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(small.ink.size());
    ASSERT_GE(cuts.size(), 8u) << "glyphs told apart";
    double worst = 0;
    for (size_t i = 1; i + 1 < cuts.size(); ++i) {
      const double want =
          centre(shrunk, cuts[i], cuts[i + 1]) - centre(shrunk, cuts[i - 1], cuts[i]);
      const double got =
          centre(small.ink, cuts[i], cuts[i + 1]) - centre(small.ink, cuts[i - 1], cuts[i]);
      worst = std::max(worst, std::abs(got - want));
    }
    EXPECT_LT(worst, 0.2) << "pixels off in the distance between two glyphs";
  }
}

// Text is measured apart from the surface: a PDF at a low resolution, whose
// points are large pixels, places it where a PNG does.
TEST(RenderTest, PdfAtAnyResolutionPlacesTextAsPngDoes) {
  for (const double dpi : {1.0, 10.0, 96.0}) {
    SCOPED_TRACE(dpi);
    RenderOptions png = Png(0), pdf;
    png.size.dpi = pdf.size.dpi = dpi;
    pdf.format = Format::Pdf;
    const Rendered a = RenderFile(kCorpus / "pcsig0588-demo.pic", png);
    const Rendered b = RenderFile(kCorpus / "pcsig0588-demo.pic", pdf);
    ASSERT_EQ(a.texts.size(), b.texts.size());
    for (size_t i = 0; i < a.texts.size(); ++i)
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(a.texts[i].corners[k].x, b.texts[i].corners[k].x, 0.01);
        EXPECT_NEAR(a.texts[i].corners[k].y, b.texts[i].corners[k].y, 0.01);
      }
  }
}

// Drawn part by part, an SVG or a PDF reaches its writer while it is drawn,
// not at its end, and the bytes are those of the whole picture drawn at once;
// each format gives the same output both ways.
TEST(RenderTest, APictureDrawnPartByPartIsWrittenAsItIsDrawn) {
  Pic many;
  for (int i = 0; i < 40000; ++i) many.Move(i % 3200, 100 + i % 7).Line(3199 - i % 3200, 2200);
  const Picture picture = Describe(many.End().Bytes());
  auto codec = TextCodec::Open(kDefaultEncoding);
  ASSERT_TRUE(codec);
  for (const Format format : {Format::Svg, Format::Png, Format::Pdf}) {
    SCOPED_TRACE(Extension(format));
    RenderOptions o;
    o.format = format;
    o.creationTime = 0;
    std::string streamed;
    PageRenderer renderer(o, [&](std::string_view bytes) {
      streamed.append(bytes);
      return true;
    });
    DrawPicture(picture, **codec, renderer);
    if (format != Format::Png) {
      EXPECT_GT(streamed.size(), 100000u) << "before the end";
    }
    ASSERT_TRUE(renderer.Finish());
    EXPECT_EQ(streamed, Render(picture, o)->bytes);
  }
  // A writer that fails ends the rendering with that failure.
  for (const Format format : {Format::Svg, Format::Pdf}) {
    RenderOptions o;
    o.format = format;
    int calls = 0;
    PageRenderer refusing(o, [&](std::string_view) { return ++calls, false; });
    DrawPicture(picture, **codec, refusing);
    const auto done = refusing.Finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "cannot write the output");
    EXPECT_EQ(calls, 1) << "nothing more after the failure";
  }
}

TEST(RenderTest, TextIsDecodedFromTheChosenEncoding) {
  struct Case {
    const char* encoding;
    std::string bytes, utf8;
  };
  const Case cases[] = {
      {"CP437", "caf\x82", "caf\xC3\xA9"},                // DOS: 0x82 is e acute
      {"CP437", "\xC4\xB3", "\xE2\x94\x80\xE2\x94\x82"},  // box drawing
      {"LATIN1", "caf\xE9", "caf\xC3\xA9"},
      {"UTF-8",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // no character: U+FFFD
  };
  for (const Case& c : cases) {
    auto codec = TextCodec::Open(c.encoding);
    ASSERT_TRUE(codec);
    EXPECT_EQ((*codec)->Decode(c.bytes), c.utf8) << c.encoding;
  }
  EXPECT_FALSE(TextCodec::Open("NO-SUCH-ENCODING"));
  RenderOptions o = Png(200);
  const Rendered r = RenderBytes(Pic().Move(100, 100).Text(0x05, "caf\x82").End(), o);
  EXPECT_EQ(r.texts.at(0).text, "caf\xC3\xA9");
}

}  // namespace
}  // namespace picview::test

namespace picview::test {
namespace {

// What picview render paints unless told is the page every other caller
// (libpicview, the thumbnailer, the browser) gets from a default Background.
TEST(RenderTest, TheDefaultBackgroundIsTheOneTheCommandLineNames) {
  const auto named = ParseBackground(kDefaultBackground);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->kind, Background{}.kind);
  EXPECT_EQ(named->color, Background{}.color);
}

}  // namespace
}  // namespace picview::test
