// What lies wholly outside the page: the extent every format and identify
// measure by, held to the text face, and the warnings that tell of it.
#include "host/model/extent.h"

#include <gtest/gtest.h>
#include <hb.h>

#include <cstdio>
#include <cstdlib>

#include "host/model/text_style.h"
#include "host/render/graphics_handles.h"
#include "host/render/text_layout.h"
#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

const fs::path kGlyphsFile = fs::path(PICVIEW_MODEL_DIR) / "face_glyphs.cpp";

// The glyphs file as the face installed here gives it.
std::string GlyphsFileFromTheFace() {
  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  Owned<PangoContext> context(pango_font_map_create_context(fonts));
  Owned<PangoFontDescription> font(pango_font_description_from_string(kTextFace));
  PangoFont* loaded = pango_context_load_font(context.get(), font.get());
  if (!loaded) throw std::runtime_error("no text face");
  hb_face_t* face = hb_font_get_face(pango_font_get_hb_font(loaded));
  EXPECT_EQ(hb_face_get_upem(face), kFaceUnitsPerEm);
  Owned<hb_font_t> unscaled(hb_font_create(face));  // in font units
  hb_set_t* chars = hb_set_create();
  hb_face_collect_unicodes(face, chars);
  std::string runs;
  char32_t first = 0, last = 0;
  struct Metrics {
    int advance, bottom, top;
    bool operator==(const Metrics&) const = default;
  } metrics{-1, 0, 0};
  auto put = [&] {
    if (metrics.advance < 0) return;
    char line[80];
    std::snprintf(line, sizeof line, "    {0x%04X, 0x%04X, %d, %d, %d},\n", unsigned(first),
                  unsigned(last), metrics.advance, metrics.bottom, metrics.top);
    runs += line;
  };
  for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(chars, &c);) {
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(unscaled.get(), c, &glyph);
    hb_glyph_extents_t ink{};
    Metrics m{static_cast<int>(hb_font_get_glyph_h_advance(unscaled.get(), glyph)), 0, -1};
    if (hb_font_get_glyph_extents(unscaled.get(), glyph, &ink) && ink.width != 0 && ink.height != 0)
      m.bottom = ink.y_bearing + ink.height, m.top = ink.y_bearing;
    if (m == metrics && c == last + 1) {
      last = c;
      continue;
    }
    put();
    first = last = c, metrics = m;
  }
  put();
  hb_set_destroy(chars);
  g_object_unref(loaded);
  return std::string(
             "// The text face's advance widths and ink, for measuring a string where no\n"
             "// font system is at hand (identify, the browser). Written from the face by\n"
             "// ExtentTest.GlyphsAreTheFacesOwn with PICVIEW_UPDATE_GLYPHS=1; that\n"
             "// test holds it to the face.\n"
             "#include \"host/model/extent.h\"\n\n"
             "namespace picview {\n\n"
             "namespace {\n\n"
             "// clang-format off\n"
             "constexpr FaceRun kGlyphs[] = {\n") +
         runs +
         "};\n"
         "// clang-format on\n\n"
         "}  // namespace\n\n"
         "std::span<const FaceRun> FaceGlyphs() {\n"
         "  return kGlyphs;\n"
         "}\n\n"
         "}  // namespace picview\n";
}

TEST(ExtentTest, GlyphsAreTheFacesOwn) {
  const std::string want = GlyphsFileFromTheFace();
  if (std::getenv("PICVIEW_UPDATE_GLYPHS") != nullptr) {
    WriteFile(kGlyphsFile, want);
    return;
  }
  EXPECT_TRUE(ReadFile(kGlyphsFile) == want)
      << kGlyphsFile << " is not the face's; PICVIEW_UPDATE_GLYPHS=1 writes it afresh";
}

// The width the table gives is the laid-out box's in the face but for the
// kerning between letters, which only ever tightens these: never narrower,
// and at most 4 % wider ("West"), for every string of the examples and real
// charts.
TEST(ExtentTest, TextWidthIsThatOfTheLaidOutBox) {
  PictureHeader header{};
  header.frameRight = 3200;
  header.frameTop = 2311;
  auto page = Geometry(header, {});
  ASSERT_TRUE(page);
  auto layout = TextLayout::Create(*page, 1.0);
  ASSERT_TRUE(layout);
  auto codec = TextCodec::Open(kDefaultEncoding);
  ASSERT_TRUE(codec);
  int strings = 0;
  for (const fs::path& file : AllPictures())
    for (const DrawOp& op : Describe(file).ops) {
      const auto* text = std::get_if<TextOp>(&op);
      if (text == nullptr || text->bytes.empty()) continue;
      const std::string utf8 = (*codec)->Decode(text->bytes);
      SCOPED_TRACE(utf8);
      const LaidText& laid = (*layout)->Lay(*text, utf8);
      const double laidEms = laid.width / laid.em;
      EXPECT_GE(TextWidthEms(utf8), laidEms - 1e-9);
      EXPECT_LE(TextWidthEms(utf8), laidEms * 1.04);
      ++strings;
    }
  EXPECT_GT(strings, 50);
  // Exactly, where no two letters kern; a character the face lacks as an em.
  const LaidText& plain = (*layout)->Lay(TextOp{}, "driest: 30");
  EXPECT_NEAR(TextWidthEms("driest: 30"), plain.width / plain.em, 1e-9);
  EXPECT_EQ(TextWidthEms("\xE4\xB8\xAD"), kMissingAdvanceEms);
}

// Objects of each kind wholly outside the frame on one side or another are
// told, by kind, place in drawing order and string; those partly inside, or
// that draw nothing, are not.
TEST(ExtentTest, ObjectsWhollyOutsideTheFrameAreTold) {
  struct Case {
    const char* what;
    Pic pic;
    std::vector<std::string> told;
  };
  Case cases[] = {
      // The y-axis title of a second writer's charts: turned to read upwards
      // and bottom-aligned at x = 1, it lies left of the page.
      {"turned string left of the page",
       Pic().TextSize(60, 60).Move(1, 1075).Text(0x17, "YAXIS"),
       {"string \"YAXIS\" (object 0) lies wholly outside the page"}},
      {"string right of the page",
       Pic().Move(3210, 1000).Text(0x05, "FAR"),
       {"string \"FAR\" (object 0) lies wholly outside the page"}},
      {"string above the page",
       Pic().Move(100, 2700).Text(0x07, "HIGH"),
       {"string \"HIGH\" (object 0) lies wholly outside the page"}},
      {"line right of the page, after one inside",
       Pic().Move(100, 100).Line(200, 200).Move(3300, 100).Line(3400, 2000),
       {"line (object 1) lies wholly outside the page"}},
      {"polygon above the page",
       Pic().Polygon({{100, 2400}, {900, 2400}, {500, 3000}}),
       {"polygon (object 0) lies wholly outside the page"}},
      {"turned string reaching in", Pic().TextSize(60, 60).Move(1, 1075).Text(0x12, "YAXIS"), {}},
      {"string partly over the edge", Pic().Move(3150, 1000).Text(0x05, "EDGE"), {}},
      {"line partly outside", Pic().Move(3000, 100).Line(3500, 100), {}},
      {"polygon partly outside", Pic().Polygon({{3000, 100}, {3900, 100}, {3500, 900}}), {}},
      {"spaces right of the page", Pic().Move(3210, 1000).Text(0x05, "   "), {}},
  };
  auto codec = TextCodec::Open(kDefaultEncoding);
  ASSERT_TRUE(codec);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture picture = Describe(c.pic.End());
    std::vector<std::string> told;
    OffPageWatch watch([&](const OffPage& off) { told.push_back(OffPageMessage(off)); });
    DrawPicture(picture, **codec, watch);
    EXPECT_EQ(told, c.told);
  }
}

// A string is measured, and told, by the text the chain hands on with it
// (decoded once, at its head), not by a decoding of its bytes of the watch's
// own.
TEST(ExtentTest, TheWatchMeasuresTheTextItIsHanded) {
  const Picture picture = Describe(Pic().Move(3210, 1000).Text(0x05, "FAR").End());
  const DrawOp& far = picture.ops.at(0);
  std::vector<std::string> told;
  OffPageWatch watch([&](const OffPage& off) { told.push_back(off.text); });
  watch.Header(picture.header);
  watch.Draw(far, "   ");  // no ink: nothing drawn, nothing off the page
  EXPECT_TRUE(told.empty());
  watch.Draw(far, "HANDED");
  EXPECT_EQ(told, std::vector<std::string>{"HANDED"});
}

// Past the first hundred, objects off the page are only counted.
TEST(ExtentTest, ManyObjectsOffThePageAreCountedPastTheFirstHundred) {
  Pic pic;
  for (size_t i = 0; i < kMaxOffPageTold + 3; ++i) pic.Move(3300, 100).Line(3400, 200);
  const Picture picture = Describe(pic.End());
  auto codec = TextCodec::Open(kDefaultEncoding);
  ASSERT_TRUE(codec);
  size_t told = 0;
  OffPageWatch watch([&](const OffPage&) { ++told; });
  DrawPicture(picture, **codec, watch);
  EXPECT_EQ(told, kMaxOffPageTold);
  EXPECT_EQ(watch.untold(), 3u);
  EXPECT_EQ(UntoldMessage(3), "3 more objects lie wholly outside the page");
  EXPECT_EQ(UntoldMessage(1), "1 more object lies wholly outside the page");
}

}  // namespace
}  // namespace picview::test
