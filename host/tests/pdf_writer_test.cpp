// picview's own PDF: sound to qpdf, drawn by poppler as the PNG shows it,
// its strings found by pdftotext in embedded font subsets, large text shown,
// and its document information.
#include "host/render/pdf_writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "host/render/renderer.h"
#include "host/tests/helpers.h"
#include "host/tests/picture_strings.h"
#include "host/tests/visual_compare.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

RenderOptions Pdf() {
  RenderOptions o;
  o.format = Format::Pdf;
  return o;
}

std::string Tool(const std::string& name, const std::vector<std::string>& args) {
  const RunResult r = Run("/usr/bin/" + name, args);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  return r.out;
}

// qpdf finds nothing wrong in its structure, streams or cross-references.
void ExpectSound(const fs::path& pdf) {
  const RunResult r = Run("/usr/bin/qpdf", {"--check", pdf.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors"), std::string::npos) << r.out;
}

std::string Collapsed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c));
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// PDF readers smooth edges and thin lines otherwise than cairo: a faithful
// PDF differed by 2.2 per channel on average at the most (the payroll chart,
// poppler), as cairo's own PDF of it did, while few pixels differ much.
constexpr double kMaxReaderMeanChannel = 3.0;

using Draw = Image (*)(const fs::path& pdf, const PageGeometry& page);

class PdfPictureTest : public testing::TestWithParam<fs::path> {
 protected:
  void Check(Draw draw, const char* by) {
    ScratchDir dir;
    ExpectFaithful(Measure(GetParam(),
                           [&](const Picture& p, const std::string& name) {
                             const fs::path pdf = dir / (name + ".pdf");
                             auto r = Render(p, Pdf());
                             EXPECT_TRUE(r);
                             WriteFile(pdf, r->bytes);
                             return draw(pdf, r->page);
                           }),
                   by, kMaxReaderMeanChannel);
  }
};

TEST_P(PdfPictureTest, PopplerDrawsItAsThePngShowsIt) {
  Check(&WithPoppler, "pdftoppm");
}

TEST_P(PdfPictureTest, MupdfDrawsItAsThePngShowsIt) {
  Check(&WithMupdf, "mutool");
}

// Sound, every string there as text, in the font pango drew it with,
// embedded as a subset with its ToUnicode map.
TEST_P(PdfPictureTest, IsSoundAndItsStringsAreText) {
  ScratchDir dir;
  const fs::path pdf = dir / "out.pdf";
  const Picture picture = Describe(GetParam());
  WriteFile(pdf, Render(picture, Pdf())->bytes);
  ExpectSound(pdf);

  const std::string text = Collapsed(Tool("pdftotext", {"-raw", pdf.string(), "-"}));
  int strings = 0;
  for (const std::string& string : PictureStrings(GetParam())) {
    const std::string want = Collapsed(string);
    if (want.empty() || want == " ") continue;
    EXPECT_NE(text.find(want.substr(want.front() == ' ')), std::string::npos) << want;
    ++strings;
  }
  EXPECT_GT(strings, 3);

  const std::vector<std::string> fonts = Lines(Tool("pdffonts", {pdf.string()}));
  ASSERT_EQ(fonts.size(), 3u) << "one font";
  EXPECT_TRUE(std::regex_search(
      fonts[2], std::regex("^[A-Z]{6}\\+DejaVuSerif +CID TrueType +Identity-H +yes yes yes ")))
      << fonts[2];
}

INSTANTIATE_TEST_SUITE_P(Pictures, PdfPictureTest, testing::ValuesIn(AllPictures()),
                         [](const auto& info) { return PictureName(info.param); });

// A font pango falls back to is embedded too, each font once however many
// strings use it, and the text comes back from both.
TEST(PdfWriterTest, EveryFontIsEmbeddedOnce) {
  ScratchDir dir;
  const fs::path pdf = dir / "fallback.pdf";
  // Canadian syllabics are not in the serif face.
  const std::string mixed = "Signs \xE1\x90\x81\xE1\x90\x83 here";
  const auto bytes =
      Pic().Move(100, 2000).Text(0x05, mixed).Move(100, 1000).Text(0x05, mixed).End();
  RenderOptions o = Pdf();
  o.encoding = "UTF-8";
  auto r = Render(Describe(bytes), o);
  ASSERT_TRUE(r);
  WriteFile(pdf, r->bytes);
  ExpectSound(pdf);
  const std::vector<std::string> fonts = Lines(Tool("pdffonts", {pdf.string()}));
  ASSERT_EQ(fonts.size(), 4u) << "two fonts";
  for (size_t i = 2; i < fonts.size(); ++i)
    EXPECT_TRUE(std::regex_search(
        fonts[i], std::regex("^[A-Z]{6}\\+\\S+ +CID TrueType +Identity-H +yes yes yes ")))
        << fonts[i];
  EXPECT_NE(fonts[2].substr(7, 20), fonts[3].substr(7, 20));
  const std::string text = Tool("pdftotext", {"-raw", pdf.string(), "-"});
  EXPECT_EQ(Lines(text).at(0), mixed);
  EXPECT_EQ(Lines(text).at(1), mixed);
}

// A glyph that stands for another text than where it was first drawn
// (here the same accented letter, composed and decomposed) comes back as
// it was written each time; a character no font has, as U+FFFD.
TEST(PdfWriterTest, EveryStringComesBackAsItWasWritten) {
  ScratchDir dir;
  const fs::path pdf = dir / "same-glyph.pdf";
  const std::string composed = "caf\xC3\xA9", decomposed = "cafe\xCC\x81";
  const auto bytes = Pic()
                         .Move(100, 2000)
                         .Text(0x05, composed)
                         .Move(100, 1000)
                         .Text(0x05, decomposed)
                         .Move(100, 500)
                         .Text(0x05,
                               "A\x01"
                               "B")
                         .End();
  RenderOptions o = Pdf();
  o.encoding = "UTF-8";
  WriteFile(pdf, Render(Describe(bytes), o)->bytes);
  ExpectSound(pdf);
  const std::vector<std::string> lines = Lines(Tool("pdftotext", {"-raw", pdf.string(), "-"}));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], composed);
  EXPECT_EQ(lines[1], decomposed);
  EXPECT_EQ(lines[2],
            "A\xEF\xBF\xBD"
            "B");
}

// What the document says of itself: picview, the dates when given, the
// first string with more than spaces as its title; the page in points.
TEST(PdfWriterTest, NamesItselfAndDatesAndTitle) {
  struct Case {
    std::vector<std::string> strings;
    std::optional<int64_t> time;
    std::string title;  // as the document spells it; "" for none
  };
  const Case cases[] = {
      {{"   ", " Sales (1987) ", "Later"}, 500000000, "(Sales \\(1987\\))"},
      {{"caf\x82"}, std::nullopt, "<FEFF00630061006600E9>"},
      {{"  "}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Pic pic;
    for (const std::string& s : c.strings) pic.Move(100, 1000).Text(0x05, s);
    RenderOptions o = Pdf();
    o.creationTime = c.time;
    const std::string pdf = Render(Describe(pic.End()), o)->bytes;
    EXPECT_EQ(pdf.compare(0, 9, "%PDF-1.7\n"), 0);
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 384 277.5 ]"), std::string::npos);
    EXPECT_NE(pdf.find("/Creator (picview " PICVIEW_VERSION ")"), std::string::npos);
    const size_t title = pdf.find("/Title ");
    if (c.title.empty())
      EXPECT_EQ(title, std::string::npos);
    else
      EXPECT_EQ(pdf.compare(title + 7, c.title.size(), c.title), 0) << pdf.substr(title, 40);
    if (c.time) {
      const std::string date = "(" + PdfDate(*c.time) + ")";
      EXPECT_NE(pdf.find("/CreationDate " + date + " /ModDate " + date), std::string::npos);
    } else {
      EXPECT_EQ(pdf.find("/CreationDate"), std::string::npos);
      EXPECT_EQ(pdf.find("/ModDate"), std::string::npos);
    }
  }
  EXPECT_EQ(PdfDate(500000000), "D:19851105005320Z");
  EXPECT_EQ(PdfDate(0), "D:19700101000000Z");
}

// A page larger than readers take (14,400 units a side) is measured in units
// of several points: the same size, its sides within what readers take.
TEST(PdfWriterTest, APageLargerThanReadersTakeIsMeasuredInLargerUnits) {
  struct Case {
    int width;
    double dpi;
    double userUnit;  // points in a unit; 1: none written
  };
  const Case cases[] = {
      {19200, 96, 1},   // 200 inches wide, the most at one point a unit
      {32767, 96, 2},   // 341 inches
      {32767, 1, 164},  // 32,767 inches
  };
  ScratchDir dir;
  const Picture picture = Describe(Pic().Move(100, 1000).Text(0x05, "A").End());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.dpi));
    RenderOptions o = Pdf();
    o.size.width = c.width;
    o.size.dpi = c.dpi;
    const Rendered r = *Render(picture, o);
    std::smatch box;
    ASSERT_TRUE(std::regex_search(
        r.bytes, box,
        std::regex("/MediaBox \\[ 0 0 ([0-9.]+) ([0-9.]+) \\]( /UserUnit ([0-9.]+))? /Resources")));
    EXPECT_EQ(box[4].matched ? std::stod(box[4]) : 1.0, c.userUnit);
    const double width = std::stod(box[1]), height = std::stod(box[2]);
    EXPECT_LE(std::max(width, height), 14400);
    // The box is written to thousandths of its unit.
    EXPECT_NEAR(width * c.userUnit, r.page.width * 72 / c.dpi, 0.0005 * c.userUnit);
    EXPECT_NEAR(height * c.userUnit, r.page.height * 72 / c.dpi, 0.0005 * c.userUnit);
    WriteFile(dir / "big.pdf", r.bytes);
    ExpectSound(dir / "big.pdf");
  }
}

}  // namespace
}  // namespace picview::test
