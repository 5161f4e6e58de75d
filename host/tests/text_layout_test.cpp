// The text layout writers share: glyph runs that give back their text and
// lie where the placement says, and outlines that keep to the page.
#include "host/render/text_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

#include "host/model/text_codec.h"
#include "host/model/text_style.h"
#include "host/render/text_fallback.h"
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
    laid.toPixels.Distance(emX, emY);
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
        laid.toPixels.Apply(x, y);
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
    contours += outline.data[i].header.type == PathOp::MoveTo;
    for (int k = 1; k < outline.data[i].header.length; ++k) {
      EXPECT_LE(std::abs(outline.data[i + k].point.x), kCoordLimit);
      EXPECT_LE(std::abs(outline.data[i + k].point.y), kCoordLimit);
    }
  }
  const LaidText& small = (*layout)->Lay(Text(240, {1600, 1155}, 0x05), "ii");
  int all = 0;
  OutlinePath whole = (*layout)->Outline(small);
  for (size_t i = 0; i < whole.data.size(); i += whole.data[i].header.length)
    all += whole.data[i].header.type == PathOp::MoveTo;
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
      contours += outline.data[i].header.type == PathOp::MoveTo && next < outline.data.size() &&
                  outline.data[next].header.type != PathOp::MoveTo;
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

// The face alone, shaped by HarfBuzz, lays a text out as pango does, to the
// bit: box, baseline, runs, glyphs and their text, and outlines. What it
// declines goes to pango, which is then the same layout.
class SameAsPango {
 public:
  SameAsPango() {
    auto face = TextLayout::Create(Page(), 1.0);
    auto pango = TextLayout::Create(Page(), 1.0, TextSetting::PangoAlways);
    if (!face || !pango) throw std::runtime_error("no layout");
    face_ = std::move(*face);
    pango_ = std::move(*pango);
  }

  // Whether the face alone set it.
  bool Check(const std::string& utf8, uint32_t alignment = 0x02) {
    SCOPED_TRACE(testing::Message() << '"' << utf8 << '"' << " alignment " << alignment);
    const TextOp op = Text(240, {1600, 1155}, alignment);
    const LaidText& a = face_->Lay(op, utf8);
    const LaidText& b = pango_->Lay(op, utf8);
    EXPECT_EQ(b.shaped, nullptr);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.originX, b.originX);
    EXPECT_EQ(a.originY, b.originY);
    EXPECT_EQ(0, std::memcmp(&a.toPixels, &b.toPixels, sizeof a.toPixels));
    const std::vector<GlyphRun> runsA = face_->Runs(a), runsB = pango_->Runs(b);
    EXPECT_EQ(runsA.size(), runsB.size());
    for (size_t r = 0; r < std::min(runsA.size(), runsB.size()); ++r) {
      EXPECT_EQ(Bytes(runsA[r].face.get()), Bytes(runsB[r].face.get()));
      EXPECT_EQ(runsA[r].em, runsB[r].em);
      const auto& ga = runsA[r].glyphs;
      const auto& gb = runsB[r].glyphs;
      EXPECT_EQ(ga.size(), gb.size());
      for (size_t i = 0; i < std::min(ga.size(), gb.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ga[i].id, gb[i].id);
        EXPECT_EQ(ga[i].x, gb[i].x);
        EXPECT_EQ(ga[i].y, gb[i].y);
        EXPECT_EQ(ga[i].text, gb[i].text);
        EXPECT_EQ(ga[i].advance, gb[i].advance);
      }
    }
    const OutlinePath pathA = face_->Outline(a), pathB = pango_->Outline(b);
    EXPECT_EQ(pathA.data.size(), pathB.data.size());
    EXPECT_EQ(Path(pathA), Path(pathB));
    return a.shaped != nullptr;
  }

 private:
  // Each element's type, then its points' coordinates, exactly.
  static std::vector<double> Path(const OutlinePath& path) {
    std::vector<double> out;
    const auto& data = path.data;
    for (size_t i = 0; i < data.size(); i += data[i].header.length) {
      out.push_back(static_cast<int>(data[i].header.type));
      for (int k = 1; k < data[i].header.length; ++k) {
        out.push_back(data[i + k].point.x);
        out.push_back(data[i + k].point.y);
      }
    }
    return out;
  }

  static std::string Bytes(hb_face_t* face) {
    Owned<hb_blob_t> blob(hb_face_reference_blob(face));
    unsigned size = 0;
    const char* data = hb_blob_get_data(blob.get(), &size);
    return std::string(data, size);
  }

  std::unique_ptr<TextLayout> face_, pango_;
};

TEST(TextLayoutTest, TheFaceAloneLaysOutHardCasesAsPangoDoes) {
  SameAsPango same;
  struct Case {
    const char* utf8;
    bool faceAlone;
  };
  const Case cases[] = {
      {"", true},
      {" ", true},
      {"  spaced  out  ", true},
      {"office fi ffi ffl", true},
      {"AVATAR To Wa Yo", true},              // kerned pairs
      {"e\xCC\x81 a\xCC\x88\xCC\x81", true},  // combining marks, decomposed
      {"\xC3\xA9t\xC3\xA9 \xE2\x98\xBA \xE2\x99\xAA", true},
      {"\xCE\xB1=0.05 \xCE\xA3x", true},  // Greek and common characters
      {"Sales \xCE\xA3 total", true},     // Latin, then Greek: two runs
      {"\xD0\x9C\xD0\xB8\xD1\x80 and world", true},
      {"a\xE2\x80\x8B"
       "b soft\xC2\xAD"
       "hyphen no\xC2\xA0"
       "break",
       true},
      {"\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 \xE2\x96\x92\xE2\x96\x88", true},
      {"1\xC2\xBD \xC2\xB1 \xC3\x97 \xC2\xA7 \xC2\xA9", true},
      {"tab\there", false},  // control characters
      {"x\x01y\x7F", false},
      {"line\nbreak", false},
      {"A \xD7\x90", false},  // a character the face lacks
      {"\xE4\xB8\xAD\xE6\x96\x87", false},
      {"a\xE2\x80\x8F"
       "b",
       false},                                             // a direction mark
      {"x\xE2\x97\xBDy \xE2\x98\xBA\xEF\xB8\x8F", false},  // emoji
      {"Sales (\xCE\xA3) total", false},                   // brackets among scripts
      {"bad \xFF utf-8", false},
  };
  for (const Case& c : cases)
    for (const uint32_t alignment : {0x00u, 0x02u, 0x05u, 0x0Eu})
      EXPECT_EQ(same.Check(c.utf8, alignment), c.faceAlone) << c.utf8;
}

// Every character of the face, alone and between two letters.
TEST(TextLayoutTest, TheFaceAloneLaysOutEveryCharacterAsPangoDoes) {
  auto layout = TextLayout::Create(Page(), 1.0);
  ASSERT_TRUE(layout);
  const std::vector<GlyphRun> runs = (*layout)->Runs((*layout)->Lay(Text(240, {0, 0}, 0), "a"));
  ASSERT_EQ(runs.size(), 1u);
  std::unique_ptr<hb_set_t, decltype(&hb_set_destroy)> characters(hb_set_create(), hb_set_destroy);
  hb_face_collect_unicodes(runs[0].face.get(), characters.get());
  ASSERT_GT(hb_set_get_population(characters.get()), 3000u);
  SameAsPango same;
  std::set<hb_codepoint_t> declined;
  for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(characters.get(), &c);) {
    std::string utf8;
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      char bytes[4];
      int n = 0;
      if (c < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | c >> 6);
      } else if (c < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | c >> 12);
        bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      } else {
        bytes[n++] = static_cast<char>(0xF0 | c >> 18);
        bytes[n++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      }
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
      utf8.assign(bytes, n);
    }
    const bool alone = same.Check(utf8);
    const bool between = same.Check("a" + utf8 + "a");
    if (!alone || !between) declined.insert(c);
  }
  // Direction marks and emoji go to pango; the rest is the face's.
  EXPECT_LT(declined.size(), 16u);
}

// Every string of the charts, examples and fuzzing seeds, read as DOS did
// and as UTF-8.
TEST(TextLayoutTest, TheFaceAloneLaysOutEveryChartStringAsPangoDoes) {
  std::vector<fs::path> files = AllPictures();
  for (const char* dir : {"fuzz/corpus/render", "fuzz/corpus/stream"})
    for (const auto& entry : fs::directory_iterator(fs::path(PICVIEW_SOURCE_DIR) / dir))
      files.push_back(entry.path());
  SameAsPango same;
  size_t strings = 0, alone = 0;
  for (const char* encoding : {kDefaultEncoding, "UTF-8"}) {
    auto codec = TextCodec::Open(encoding);
    ASSERT_TRUE(codec);
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.string());
      const Picture picture = Describe(file);
      for (const DrawOp& op : picture.ops)
        if (const auto* text = std::get_if<TextOp>(&op)) {
          const std::string utf8 = TextOf(op, **codec);
          ++strings;
          alone += same.Check(utf8, text->alignment);
        }
    }
  }
  EXPECT_GT(strings, 400u);
  // All but the few with control characters.
  EXPECT_GE(alone + 4, strings);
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

// Where there is no other font, the face sets a text with characters it
// lacks too: each as its missing glyph (0) in the text's order, told once,
// and the glyphs of what it has as when it sets them alone.
TEST(FaceShaperTest, WithNoOtherFontAMissingCharacterIsTheFacesMissingGlyph) {
  auto shaper = FaceShaper::Open(TextFaceBytes(), kTextFace);
  ASSERT_NE(shaper, nullptr);
  const auto ids = [](const ShapedText& text) {
    std::vector<uint32_t> out;
    for (const ShapedRun& run : text.runs)
      for (const ShapedGlyph& g : run.glyphs) out.push_back(g.id);
    return out;
  };
  const auto idOf = [&](const char* utf8) { return ids(*shaper->Shape(utf8)).at(0); };
  struct Case {
    const char* utf8;
    const char* lacking;
    std::vector<uint32_t> glyphs;
  };
  const uint32_t a = idOf("A"), b = idOf("B"), five = idOf("5");
  const Case cases[] = {
      {"AB", "", {a, b}},
      {"A\xD7\x90"
       "B",
       "\xD7\x90",
       {a, 0, b}},                                                  // Hebrew, one letter
      {"\xD7\x90\xD7\x91\xD7\x90", "\xD7\x90\xD7\x91", {0, 0, 0}},  // each told once
      {"\xE2\x82\xA7"
       "5",
       "\xE2\x82\xA7",
       {0, five}},  // the peseta sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string lacking;
    const std::optional<ShapedText> shaped = shaper->Shape(c.utf8, &lacking);
    ASSERT_TRUE(shaped);
    EXPECT_EQ(lacking, c.lacking);
    // Reversed for a right-to-left text, as it is drawn; the same glyphs.
    std::vector<uint32_t> got = ids(*shaped);
    if (std::string_view(c.utf8).starts_with("\xD7")) std::reverse(got.begin(), got.end());
    EXPECT_EQ(got, c.glyphs);
    // With another font to take them from, the face declines such a text.
    EXPECT_EQ(shaper->Shape(c.utf8).has_value(), lacking.empty());
  }
}

// A PNG of text the face has every character of maps neither pango nor
// GLib's threads; one with a character it lacks loads the whole layout for
// it, and sets that character from a fallback font.
TEST(TextLayoutTest, PicviewLoadsPangoOnlyForATextThatNeedsIt) {
  ScratchDir dir;
  struct Case {
    std::string text;  // in code page 862
    bool pango;
  };
  for (const Case& c : {Case{"TOTAL 1990", false}, Case{"TOTAL \x80", true}}) {
    SCOPED_TRACE(c.text);
    const fs::path chart = dir / "chart.pic";
    WriteFile(chart, Pic().Move(100, 900).Text(0x35, c.text).End().Bytes());
    RunOptions options;
    options.env = {"LD_DEBUG=files"};
    const RunResult r =
        Picview({"render", chart.string(), "-f", "png", "-e", "cp862", "-o", "-"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Contains(r.err, "libpango-1.0.so"), c.pango);
    EXPECT_EQ(Contains(r.err, "libpicview-pango.so"), c.pango);
    EXPECT_EQ(Contains(r.err, "libgio-2.0.so"), c.pango);
  }
}

// Without the whole layout's module beside it, picview still sets text the
// face has, and says so for a text that needs more, rather than leave it out.
TEST(TextLayoutTest, PicviewWithoutTheWholeLayoutSaysWhyForATextThatNeedsIt) {
  ScratchDir dir;
  const fs::path picview = CopyOfPicview(dir / "copy");
  ASSERT_FALSE(fs::exists(dir / "copy" / "lib" / "libpicview-pango.so"));
  struct Case {
    std::string text;  // in code page 862
    bool lacking;
  };
  for (const Case& c : {Case{"TOTAL 1990", false}, Case{"TOTAL \x80", true}}) {
    SCOPED_TRACE(c.text);
    const fs::path chart = dir / "chart.pic";
    WriteFile(chart, Pic().Move(100, 900).Text(0x35, c.text).End().Bytes());
    for (const char* format : {"png", "pdf"}) {
      const RunResult r = test::Run(
          picview.string(), {"render", chart.string(), "-f", format, "-e", "cp862", "-o", "-"});
      EXPECT_EQ(r.status, c.lacking ? 1 : 0) << r.err;
      EXPECT_EQ(Contains(r.err, "cannot load the text layout for characters the text face lacks"),
                c.lacking)
          << r.err;
    }
  }
}

}  // namespace
}  // namespace picview::test
