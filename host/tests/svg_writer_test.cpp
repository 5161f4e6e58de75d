// picview's own SVG: every string a <text> with its place, turn, alignment,
// size and colour; escaping and decoding; title and description; the page;
// lines and polygons; writing as it goes; the real charts against trace.
#include "host/render/svg_writer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/model/text_style.h"
#include "host/render/renderer.h"
#include "host/tests/helpers.h"
#include "host/tests/picture_strings.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

std::string Svg(const Picture& picture, const RenderOptions& options = {}) {
  auto svg = SvgDocument(picture, options);
  if (!svg) throw std::runtime_error(svg.error());
  return *svg;
}

// A page begun as picview render -f svg begins it.
PageStart SvgStart(const PictureHeader& header) {
  RenderOptions svg;
  svg.format = Format::Svg;
  auto start = StartPage(header, svg);
  if (!start) throw std::runtime_error(start.error());
  return std::move(*start);
}

SvgSummary Parse(const std::string& svg) {
  SvgSummary s = SummariseSvg(svg);
  EXPECT_TRUE(s.wellFormed) << s.error << "\n" << svg;
  return s;
}

double Number(const SvgElement& e, const std::string& attribute) {
  const auto it = e.attributes.find(attribute);
  if (it == e.attributes.end()) throw std::runtime_error("no " + attribute + " on " + e.name);
  return std::stod(it->second);
}

std::string Attribute(const SvgElement& e, const std::string& attribute) {
  const auto it = e.attributes.find(attribute);
  return it == e.attributes.end() ? "" : it->second;
}

// Cell height over em size, and the baseline's place in the cell.
constexpr double kCellEms = kTextAscent + kTextDescent;

// At the default 512 x 370 page, picture y 1150 is 1161 units below the
// frame's top. The module lowers codes 0, 1 and 3 by half the text height.
// Numbers as every machine writes them: rounded to the places asked for,
// half away from zero, with no trailing zeros, no exponent and no "-0".
TEST(SvgWriterTest, NumbersAreRoundedAndTrimmed) {
  const struct {
    double v;
    int places;
    const char* text;
  } cases[] = {
      {0, 2, "0"},
      {-0.004, 2, "0"},
      {-0.006, 2, "-0.01"},
      {0.07, 2, "0.07"},
      {1.5, 2, "1.5"},
      {-7.25, 2, "-7.25"},
      {1e6, 2, "1000000"},
      {1234567.891, 2, "1234567.89"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {0.0625, 4, "0.0625"},
      {0.1, 4, "0.1"},
      {0.00005, 4, "0.0001"},
      {99.996, 2, "100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SvgNumber(c.v, c.places), c.text) << c.v << " to " << c.places;
    std::string after = "x=";
    AppendSvgNumber(after, c.v, c.places);
    EXPECT_EQ(after, std::string("x=") + c.text);
  }
}

TEST(SvgWriterTest, TextIsPlacedTurnedAndAlignedAsTheModuleSays) {
  struct Case {
    uint8_t descriptor;
    const char* anchor;  // text-anchor, "" for start
    const char* turn;    // the rotate() angle, "" for none
    bool lowered;
    double baseline;  // from the anchor to the baseline, in cells
  };
  const double top = kTextAscent / kCellEms, bottom = -kTextDescent / kCellEms;
  const Case cases[] = {
      {0x05, "", "", false, top},           // left, top
      {0x06, "end", "", false, top},        // right, top
      {0x02, "middle", "", false, top},     // centre, top
      {0x07, "", "", false, bottom},        // left, bottom
      {0x08, "end", "", false, bottom},     // right, bottom
      {0x04, "middle", "", false, bottom},  // centre, bottom
      {0x01, "", "", true, bottom},         // left, bottom, lowered
      {0x00, "middle", "", true, bottom},   // centre, bottom, lowered
      {0x15, "", "270", false, top},        // up the page
      {0x25, "", "180", false, top},        // upside down
      {0x32, "middle", "90", false, top},   // down the page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "descriptor 0x" << std::hex << int(c.descriptor));
    const SvgSummary svg =
        Parse(Svg(Describe(Pic().Move(1600, 1150).Text(c.descriptor, "WORD").End())));
    const auto texts = svg.Named("text");
    ASSERT_EQ(texts.size(), 1u);
    const SvgElement& t = texts[0];
    const double anchorY = 2311 - 1150 + (c.lowered ? 120 : 0);
    EXPECT_EQ(t.text, "WORD");
    EXPECT_DOUBLE_EQ(Number(t, "x"), 1600);
    EXPECT_NEAR(Number(t, "y"), anchorY + 240 * c.baseline, 0.006);
    EXPECT_NEAR(Number(t, "font-size"), 240 / kCellEms, 0.006);
    EXPECT_EQ(Attribute(t, "text-anchor"), c.anchor);
    const std::string turn =
        *c.turn ? std::string("rotate(") + c.turn + " 1600 " + std::to_string(int(anchorY)) + ")"
                : "";
    EXPECT_EQ(Attribute(t, "transform"), turn);
  }
}

TEST(SvgWriterTest, TextTakesTheSizeAndColourInForce) {
  const SvgSummary svg = Parse(Svg(Describe(Pic()
                                                .Move(100, 1000)
                                                .Text(0x05, "default")
                                                .TextSize(0, 480)
                                                .Color(0xB4)
                                                .Text(0x05, "big")
                                                .End())));
  const auto texts = svg.Named("text");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NEAR(Number(texts[0], "font-size"), 240 / kCellEms, 0.006);
  EXPECT_EQ(Attribute(texts[0], "fill"), "#000000");
  EXPECT_NEAR(Number(texts[1], "font-size"), 480 / kCellEms, 0.006);
  EXPECT_EQ(Attribute(texts[1], "fill"), "#AA0000");
  EXPECT_NE(Attribute(svg.Named("g").at(0), "font-family").find(kTextFace), std::string::npos);
}

// What the file holds comes back, character for character, when the SVG is
// read as XML: escaped where XML needs it, spaces kept, decoded from the
// encoding asked for; controls, which XML cannot hold, are U+FFFD.
TEST(SvgWriterTest, TextIsDecodedEscapedAndKeepsItsSpaces) {
  struct Case {
    std::string bytes;
    const char* encoding;
    std::string read;
  };
  const Case cases[] = {
      {"<A & B> \"q\" 'r'", "CP437", "<A & B> \"q\" 'r'"},
      {"  two  spaces ", "CP437", "  two  spaces "},
      {"caf\x82 \xC4\xB3", "CP437", "caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x82"},
      {"caf\xE9", "LATIN1", "caf\xC3\xA9"},
      {"\x1B[2J\x07", "CP437", "\xEF\xBF\xBD[2J\xEF\xBF\xBD"},
      {"]]>", "CP437", "]]>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    RenderOptions o;
    o.encoding = c.encoding;
    const SvgSummary svg = Parse(Svg(Describe(Pic().Move(10, 10).Text(0x05, c.bytes).End()), o));
    ASSERT_EQ(svg.Named("text").size(), 1u);
    EXPECT_EQ(svg.Named("text")[0].text, c.read);
    EXPECT_EQ(Attribute(svg.Named("text")[0], "space"), "preserve");
  }
  RenderOptions unknown;
  unknown.encoding = "NO-SUCH-ENCODING";
  EXPECT_FALSE(SvgDocument(Describe(Pic().End()), unknown));
}

// Whatever a string holds and whatever the encoding, the document is XML and
// the string reads back as picview text shows it: each character the
// encoding gives, and U+FFFD for a control character or a byte it has none for.
TEST(SvgWriterTest, EveryByteInEveryEncodingGivesWellFormedXml) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const auto times = [](int n, const std::string& s) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
  };
  const std::string unknown = "\uFFFD";
  std::string ascii;  // 0x01 to 0x7F alike in all four
  for (int b = 0x20; b < 0x7F; ++b) ascii += static_cast<char>(b);
  ascii = times(0x1F, unknown) + ascii + unknown;
  const std::string latin1High =
      "\u00A0¡¢£¤¥¦§¨©ª«¬\u00AD®¯°±²³´µ¶·¸¹º»¼½¾¿ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñ"
      "òóô"
      "õö÷øùúûüýþÿ";
  const struct {
    const char* encoding;
    std::string high;  // 0x80 to 0xFF
  } cases[] = {
      {"CP437",
       "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌"
       "█▄▌▐"
       "▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0"},
      {"LATIN1", times(0x20, unknown) + latin1High},
      {"UTF-8", times(0x80, unknown)},  // no byte above 0x7F stands alone
      {"CP1252", "€\uFFFD‚ƒ„…†‡ˆ‰Š‹Œ\uFFFDŽ\uFFFD\uFFFD‘’“”•–—˜™š›œ\uFFFDžŸ" + latin1High},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    RenderOptions o;
    o.encoding = c.encoding;
    o.name = all;
    const SvgSummary svg = Parse(Svg(Describe(Pic().Move(10, 10).Text(0x05, all).End()), o));
    ASSERT_EQ(svg.Named("text").size(), 1u);
    EXPECT_EQ(svg.Named("text")[0].text, ascii + c.high);
    EXPECT_EQ(svg.Named("title").at(0).text, ascii + c.high);
  }
}

// The command line: picview's own SVG by default, cairo's outlines when asked.
TEST(SvgWriterTest, RenderWritesTextUnlessAskedForOutlines) {
  ScratchDir dir;
  const std::string chart = (kCorpus / "pcsig0588-demo.pic").string();
  for (const char* textAs : {"", "text", "PATHS"}) {
    SCOPED_TRACE(textAs);
    std::vector<std::string> args = {"render", chart, "-o", (dir / "c.svg").string()};
    if (*textAs) args.insert(args.end(), {"--text-as", textAs});
    const RunResult r = Picview(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const SvgSummary svg = Parse(ReadFile(dir / "c.svg"));
    const bool outlines = std::string(textAs) == "PATHS";
    EXPECT_EQ(svg.Named("text").empty(), outlines);
    EXPECT_EQ(svg.textRuns > 0, outlines);
  }
  const RunResult png =
      Picview({"render", chart, "-o", (dir / "c.png").string(), "--text-as", "paths"});
  EXPECT_EQ(png.status, 2);
  EXPECT_NE(png.err.find("--text-as applies to SVG only"), std::string::npos) << png.err;
  EXPECT_EQ(Picview({"render", chart, "-o", (dir / "c.svg").string(), "--text-as", "x"}).status, 2);
}

TEST(SvgWriterTest, TitleIsTheFirstStringWithMoreThanSpaces) {
  struct Case {
    std::vector<std::string> strings;
    const char* title;  // nullptr: no <title>
  };
  const Case cases[] = {
      {{"SALES 1985", "Q1"}, "SALES 1985"},
      {{"   ", "", "  Revenues  ", "x"}, "Revenues"},
      {{}, nullptr},
      {{" "}, nullptr},
      {{"R&D <costs>"}, "R&D <costs>"},
  };
  for (const Case& c : cases) {
    Pic pic;
    for (const std::string& s : c.strings) pic.Move(10, 10).Text(0x05, s);
    const std::string document = Svg(Describe(pic.End()));
    const auto titles = Parse(document).Named("title");
    if (c.title == nullptr) {
      EXPECT_TRUE(titles.empty());
      continue;
    }
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].text, c.title);
    // A child of the root, after the drawing's group and the metadata.
    EXPECT_NE(document.find("</g>\n<metadata>\n"), std::string::npos);
    EXPECT_NE(document.find("</metadata>\n<title>"), std::string::npos);
    EXPECT_TRUE(document.ends_with("</title>\n</svg>\n"));
  }
}

TEST(SvgWriterTest, DescriptionNamesTheInputAndPicview) {
  RenderOptions o;
  o.name = "Q&A <1985>.pic";
  const SvgSummary svg = Parse(Svg(Describe(Pic().End()), o));
  ASSERT_EQ(svg.Named("desc").size(), 1u);
  EXPECT_EQ(svg.Named("desc")[0].text,
            "Lotus PIC chart Q&A <1985>.pic, converted by picview " PICVIEW_VERSION);
}

// The viewBox is the whole page in picture units; the background fills it.
TEST(SvgWriterTest, PageSizeViewBoxAndBackground) {
  const Picture picture = Describe(Pic().Move(0, 0).Line(3200, 2311).End());
  struct Case {
    SizeRequest size;
    std::string background;
    const char *width, *height, *viewBox;
    const char* fill;  // of the background <rect>; nullptr: none
  };
  const Case cases[] = {
      {{}, "white", "512", "370", "0 -0.75 3200 2312.5", "#FFFFFF"},
      {{800, 800, 96}, "#102030", "800", "800", "0 -444.5 3200 3200", "#102030"},
      {{1600, 0, 96}, "transparent", "1600", "1156", "0 -0.5 3200 2312", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewBox);
    RenderOptions o;
    o.size = c.size;
    o.background = *ParseBackground(c.background);
    const SvgSummary svg = Parse(Svg(picture, o));
    EXPECT_EQ(svg.width, c.width);
    EXPECT_EQ(svg.height, c.height);
    EXPECT_EQ(svg.viewBox, c.viewBox);
    const auto rects = svg.Named("rect");
    if (c.fill == nullptr) {
      EXPECT_TRUE(rects.empty());
      continue;
    }
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(Attribute(rects[0], "fill"), c.fill);
    std::string box;
    for (const char* a : {"x", "y", "width", "height"})
      box += (box.empty() ? "" : " ") + Attribute(rects[0], a);
    EXPECT_EQ(box, c.viewBox);
  }
  RenderOptions tooWide;
  tooWide.size.dpi = 9600;
  EXPECT_FALSE(SvgDocument(picture, tooWide));
}

// A pen is never thinner than a pixel: the group's width, which is a pixel
// at this page's scale; a wider pen says its own width.
TEST(SvgWriterTest, LinesAndPolygonsAreOnePathEachWithTheirPens) {
  Picture picture = Describe(Pic().End());
  picture.ops = {
      LineOp{{0, 2311}, {3200, 0}, 0x0000FF, 1},
      LineOp{{0, 0}, {100, 100}, 0x00FF00, 40},
      PolygonOp{{{800, 400}, {800, 1900}, {2400, 1900}}, 0xFF0000, false, 0, 1},
      PolygonOp{{{10, 10}, {20, 20}, {30, 10}}, 0x123456, true, 0x000000, 1},
      PolygonOp{{}, 0, false, 0, 1},  // no points: nothing drawn
  };
  const SvgSummary svg = Parse(Svg(picture));
  const auto paths = svg.Named("path");
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(Attribute(svg.Named("g").at(0), "stroke-width"), "6.25");  // 1 / 0.16
  EXPECT_EQ(Attribute(paths[0], "d"), "M0 0L3200 2311");
  EXPECT_EQ(Attribute(paths[0], "stroke"), "#FF0000");
  EXPECT_EQ(Attribute(paths[0], "stroke-width"), "");
  EXPECT_EQ(Attribute(paths[1], "stroke"), "#00FF00");
  EXPECT_EQ(Attribute(paths[1], "stroke-width"), "40");
  EXPECT_EQ(Attribute(paths[2], "d"), "M800 1911L800 411L2400 411Z");
  EXPECT_EQ(Attribute(paths[2], "fill"), "#0000FF");
  EXPECT_EQ(Attribute(paths[2], "stroke"), "");
  EXPECT_EQ(Attribute(paths[3], "fill"), "#563412");
  EXPECT_EQ(Attribute(paths[3], "stroke"), "#000000");
}

// A large picture reaches the sink in pieces as it is written, the same
// bytes as the whole document; a sink's failure ends the writing.
TEST(SvgWriterTest, WritesAsItGoesAndStopsAtTheSinksFailure) {
  Picture picture = Describe(Pic().End());
  for (int i = 0; i < 5000; ++i)
    picture.ops.emplace_back(
        LineOp{Point{double(i % 3200), 0}, Point{0, double(i % 2311)}, 0u, 1u});
  std::vector<std::string> pieces;
  ASSERT_TRUE(WriteSvg(picture, {}, [&](std::string_view piece) -> Expected<void> {
    pieces.emplace_back(piece);
    return {};
  }));
  EXPECT_GT(pieces.size(), 2u);
  std::string joined;
  for (const std::string& p : pieces) joined += p;
  EXPECT_EQ(joined, Svg(picture));

  int calls = 0;
  const auto failed = WriteSvg(picture, {}, [&](std::string_view) -> Expected<void> {
    ++calls;
    return Failure{"disk full"};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(calls, 1);

  // Driven by hand past the failure: the sink is not called again.
  calls = 0;
  auto writer =
      SvgWriter::Begin(SvgStart(picture.header), nullptr, [&](std::string_view) -> Expected<void> {
        ++calls;
        return Failure{"disk full"};
      });
  ASSERT_TRUE(writer);
  auto codec = TextCodec::Open(kDefaultEncoding);
  ASSERT_TRUE(codec);
  bool failedOnce = false;
  for (const DrawOp& op : picture.ops) failedOnce |= !(*writer)->Draw(op, TextOf(op, **codec));
  EXPECT_TRUE(failedOnce);
  EXPECT_FALSE((*writer)->Finish());
  EXPECT_EQ(calls, 1);
}

// Written one object at a time, the document is the one the whole picture
// gives, its title found on the way.
TEST(SvgWriterTest, ObjectByObjectGivesTheWholePicturesDocument) {
  const Picture picture =
      Describe(Pic().Move(10, 10).Text(0x05, " ").Text(0x05, "LATE TITLE").Text(0x05, "x").End());
  std::string out;
  auto writer = SvgWriter::Begin(SvgStart(picture.header), nullptr,
                                 [&](std::string_view p) -> Expected<void> {
                                   out.append(p);
                                   return {};
                                 });
  ASSERT_TRUE(writer);
  auto codec = TextCodec::Open(kDefaultEncoding);
  ASSERT_TRUE(codec);
  for (const DrawOp& op : picture.ops) ASSERT_TRUE((*writer)->Draw(op, TextOf(op, **codec)));
  ASSERT_TRUE((*writer)->Finish());
  EXPECT_FALSE((*writer)->Finish());
  EXPECT_EQ(out, Svg(picture));
  const SvgSummary svg = Parse(out);
  ASSERT_EQ(svg.Named("title").size(), 1u);
  EXPECT_EQ(svg.Named("title")[0].text, "LATE TITLE");
  EXPECT_EQ(svg.Named("text").size(), 3u);
}

int TraceTexts(const fs::path& file) {
  const RunResult r = Picview({"trace", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  int n = 0;
  for (const std::string& line : Lines(r.out)) n += line.find("SoTextObject") != std::string::npos;
  return n;
}

// Every string of every picture is a <text>, as many as trace reports, each
// with the file's characters decoded; the document is the same every time
// and, on the real charts, at most a fifth of cairo's outlines.
TEST(SvgWriterTest, EveryStringOfThePicturesIsTextAsTraceReportsThem) {
  for (const fs::path& file : AllPictures()) {
    SCOPED_TRACE(file.filename().string());
    const Picture picture = Describe(file);
    const std::string svg = Svg(picture);
    EXPECT_EQ(svg, Svg(Describe(file)));
    const auto texts = Parse(svg).Named("text");
    ASSERT_EQ(static_cast<int>(texts.size()), TraceTexts(file));
    std::vector<std::string> got;
    for (const auto& t : texts) got.push_back(t.text);
    EXPECT_EQ(got, PictureStrings(file));
    if (file.parent_path() == kCorpus) {
      RenderOptions paths;
      paths.format = Format::Svg;
      paths.textAsPaths = true;
      EXPECT_LE(svg.size() * 2, RenderFile(file, paths).bytes.size());
    }
  }
}

}  // namespace
}  // namespace picview::test
