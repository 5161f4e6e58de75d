// The text layout writers share: glyph runs that give back their text and
// lie where the placement says, and outlines that keep to the page.
#include "host/render/text_layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/model/text_style.h"
#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

PageGeometry Page() {
  PictureHeader header{};
  header.frameRight = 3200;
  header.frameTop = 2311;
  auto page = Geometry(header, {});
  if (!page) throw std::runtime_error(page.error());
  return *page;
}

TextOp Text(uint16_t height, Point at, uint32_t alignment, uint32_t escapement = 0) {
  TextOp op{};
  op.anchor = at;
  op.height = height;
  op.alignment = alignment;
  op.escapement = escapement;
  return op;
}

// Every character reaches some glyph once, in order, ligatures and marks
// included; glyphs advance along the baseline within the text's box.
TEST(TextLayoutTest, RunsGiveBackTheTextWhereThePlacementIs) {
  const PageGeometry page = Page();
  auto layout = TextLayout::Create(page, 1.0);
  ASSERT_TRUE(layout);
  const char* texts[] = {"QUARTERLY SALES", "office fi\xEF\xAC\x81",
                         "e\xCC\x81t\xC3\xA9 \xE2\x98\xBA", "  spaced  "};
  for (const char* utf8 : texts) {
    SCOPED_TRACE(utf8);
    const LaidText& laid = (*layout)->Lay(Text(240, {1600, 1155}, 0x02), utf8);
    EXPECT_FALSE(laid.large);
    EXPECT_EQ(laid.em, kOutlineEm);
    // Laid out at one size and scaled to its own: the cell is ascent and
    // descent together.
    double emX = laid.em, emY = 0;
    cairo_matrix_transform_distance(&laid.toPixels, &emX, &emY);
    EXPECT_NEAR(emX / page.scale, 240 / (kTextAscent + kTextDescent), 0.01);
    const TextPlacement placed = (*layout)->Placement(laid);
    std::string back;
    double lastX = -1e9;
    for (const GlyphRun& run : (*layout)->Runs(laid)) {
      ASSERT_NE(run.face, nullptr);
      EXPECT_GT(hb_face_get_glyph_count(run.face.get()), 100u);
      for (const PlacedGlyph& g : run.glyphs) {
        back += g.text;
        double x = g.x, y = g.y;
        cairo_matrix_transform_point(&laid.toPixels, &x, &y);
        EXPECT_GE(x, placed.corners[0].x - 1);
        EXPECT_LE(x, placed.corners[1].x + 1);
        EXPECT_GT(y, placed.corners[0].y);
        EXPECT_LT(y, placed.corners[3].y);
        EXPECT_GE(x, lastX);
        lastX = x;
      }
    }
    EXPECT_EQ(back, utf8);
  }
}

// A glyph far larger than the page keeps only the contours that reach it,
// in pixels whatever the device (points here, at 72 per 96 pixels).
TEST(TextLayoutTest, OutlinesKeepToThePage) {
  const PageGeometry page = Page();
  auto layout = TextLayout::Create(page, 0.75);
  ASSERT_TRUE(layout);
  // "ii" at 0xFFFF units, left-aligned at the page's middle: its first dot
  // and stem lie on the page, the second i is far off it to the right.
  const LaidText& laid = (*layout)->Lay(Text(0xFFFF, {1600, 1155}, 0x05), "ii");
  OutlinePath outline = (*layout)->Outline(laid);
  int contours = 0;
  for (size_t i = 0; i < outline.data.size(); i += outline.data[i].header.length) {
    contours += outline.data[i].header.type == CAIRO_PATH_MOVE_TO;
    for (int k = 1; k < outline.data[i].header.length; ++k) {
      EXPECT_LE(std::abs(outline.data[i + k].point.x), kCoordLimit);
      EXPECT_LE(std::abs(outline.data[i + k].point.y), kCoordLimit);
    }
  }
  const LaidText& small = (*layout)->Lay(Text(240, {1600, 1155}, 0x05), "ii");
  int all = 0;
  OutlinePath whole = (*layout)->Outline(small);
  for (size_t i = 0; i < whole.data.size(); i += whole.data[i].header.length)
    all += whole.data[i].header.type == CAIRO_PATH_MOVE_TO;
  EXPECT_GT(contours, 0);
  EXPECT_LT(contours, all);
}

// Every glyph of a long text is in its outline, however far from the
// text's anchor: 80 stems of "I", one contour each, centred on the page (the
// outer ones some 14 ems from the anchor).
TEST(TextLayoutTest, OutlinesHoldEveryGlyphOfALongText) {
  const PageGeometry page = Page();
  auto layout = TextLayout::Create(page, 1.0);
  ASSERT_TRUE(layout);
  for (const uint16_t height : {40, 80}) {
    SCOPED_TRACE(height);
    const LaidText& laid = (*layout)->Lay(Text(height, {1600, 1155}, 0x06), std::string(80, 'I'));
    ASSERT_LT(laid.width * laid.toPixels.xx, page.width);  // on the page
    const OutlinePath outline = (*layout)->Outline(laid);
    int contours = 0;  // drawn ones: a move and more
    for (size_t i = 0; i < outline.data.size(); i += outline.data[i].header.length) {
      const size_t next = i + outline.data[i].header.length;
      contours += outline.data[i].header.type == CAIRO_PATH_MOVE_TO && next < outline.data.size() &&
                  outline.data[next].header.type != CAIRO_PATH_MOVE_TO;
    }
    EXPECT_EQ(contours, 80);
  }
}

// Text the face has every character of is set in it; a text with one it
// lacks (Hebrew here) takes that one from a fallback font, and the face stays
// one face to the writers before and after.
TEST(TextLayoutTest, ACharacterTheFaceLacksComesFromAFallbackAndTheFaceStaysOne) {
  auto layout = TextLayout::Create(Page(), 1.0);
  ASSERT_TRUE(layout);
  struct Glyph {
    hb_face_t* face;  // held by the layout
    uint32_t id;
  };
  const auto glyphs = [&](const char* utf8) {
    std::vector<Glyph> out;
    for (const GlyphRun& run : (*layout)->Runs((*layout)->Lay(Text(240, {1600, 1155}, 0), utf8)))
      for (const PlacedGlyph& g : run.glyphs) out.push_back({run.face.get(), g.id});
    return out;
  };
  const std::vector<Glyph> latin = glyphs("A");
  const std::vector<Glyph> mixed = glyphs("A \xD7\x90");
  ASSERT_EQ(latin.size(), 1u);
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0].face, latin[0].face);
  EXPECT_EQ(mixed[0].id, latin[0].id);
  EXPECT_NE(mixed[2].face, latin[0].face);
  EXPECT_NE(mixed[2].id, 0u) << "a glyph, not the face's box for a missing one";
}

// picview, a program of its own, sets text in the face alone without
// reading fontconfig's whole configuration; a chart with a character the
// face lacks, after text it has, embeds the face once and one fallback font.
TEST(TextLayoutTest, PicviewEmbedsTheFaceOnceAndAFallbackForWhatItLacks) {
  ScratchDir dir;
  struct Case {
    std::string text;  // in code page 862, after a text of the face's
    size_t fonts;
  };
  for (const Case& c : {Case{"TOTAL", 1}, Case{"TOTAL \x80", 2}}) {
    SCOPED_TRACE(c.text);
    const fs::path chart = dir / "chart.pic";
    WriteFile(chart,
              Pic().Move(100, 200).Text(0x35, "A").Move(100, 900).Text(0x35, c.text).End().Bytes());
    const RunResult r = Picview({"render", chart.string(), "-f", "pdf", "-e", "cp862", "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t fonts = 0;
    for (size_t at = r.out.find("/FontFile2 "); at != std::string::npos;
         at = r.out.find("/FontFile2 ", at + 1))
      ++fonts;
    EXPECT_EQ(fonts, c.fonts);
  }
}

}  // namespace
}  // namespace picview::test
