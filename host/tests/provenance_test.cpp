// Where every output came from, as it records it: the input's SHA-256 taken
// as the input is read, the options, the metadata that exiftool and pdfinfo
// read back from the SVG, the PNG and the PDF, the same bytes on every run,
// and what makes the PDF a PDF/A-1b.
#include "host/model/provenance.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "host/drive/sha256.h"
#include "host/drive/source.h"
#include "host/render/renderer.h"
#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

std::string Sha256Of(std::string_view bytes) {
  Sha256 h;
  h.Add(bytes);
  return h.Hex();
}

TEST(Sha256Test, GivesTheStandardDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the block of the last bytes.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Of(c.input), c.digest) << c.input.size() << " bytes";
    // Fed in pieces of every size that straddle a block.
    Sha256 pieces;
    for (size_t at = 0, n = 1; at < c.input.size(); at += n, n = n % 97 + 1)
      pieces.Add(std::string_view(c.input).substr(at, n));
    EXPECT_EQ(pieces.Hex(), c.digest) << c.input.size() << " bytes in pieces";
  }
}

// However the input was read before (in order, out of order, in part, not
// at all), the digest is the whole file's, as sha256sum gives it.
TEST(SourceTest, ItsDigestIsTheWholeFilesHoweverItWasRead) {
  ScratchDir dir;
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7 % 251);
  const fs::path file = dir / "input.pic";
  WriteFile(file, bytes);
  const RunResult sum = test::Run("/usr/bin/sha256sum", {file.string()});
  ASSERT_EQ(sum.status, 0);
  const std::string want = sum.out.substr(0, 64);

  struct Read {
    uint64_t offset;
    size_t count;
  };
  const std::vector<std::vector<Read>> patterns = {
      {},           {{0, 17}, {0, 4096}, {4096, 4096}}, {{4096, 4096}, {0, 4096}, {8192, 100}},
      {{0, 70000}}, {{0, 4096}, {69990, 4096}},
  };
  for (const auto& pattern : patterns) {
    for (bool fromMemory : {false, true}) {
      SCOPED_TRACE(std::to_string(pattern.size()) + " reads" + (fromMemory ? ", in memory" : ""));
      auto source = fromMemory ? Source::FromBytes("m", {bytes.begin(), bytes.end()})
                               : std::move(*Source::Open(file.string()));
      std::string buffer(70000, '\0');
      for (const Read& r : pattern) source->ReadAt(r.offset, buffer.data(), r.count);
      auto digest = source->Sha256Hex();
      ASSERT_TRUE(digest) << digest.error();
      EXPECT_EQ(*digest, want);
      EXPECT_EQ(*source->Sha256Hex(), want) << "asked again";
    }
  }
}

TEST(ProvenanceTest, RenderingOptionsSpellOutEveryOptionInOneOrder) {
  struct Case {
    Format format;
    SizeRequest size;
    Background background;
    std::string encoding;
    bool paths;
    PdfA pdfa;
    const char* want;
  };
  const Background white{Background::Color, 0xFFFFFF};
  const Case cases[] = {
      {Format::Svg,
       {},
       white,
       "CP437",
       false,
       PdfA::A1b,
       "--format svg --dpi 96 --background white --encoding CP437 --text-as text"},
      {Format::Svg,
       {800, 0, 96},
       {Background::Transparent, 0},
       "LATIN1",
       true,
       PdfA::None,
       "--format svg --width 800 --dpi 96 --background transparent --encoding LATIN1 "
       "--text-as paths"},
      // 0x00BBGGRR: #RRGGBB is written.
      {Format::Png,
       {0, 300, 150.25},
       {Background::Color, 0x664422},
       "CP850",
       false,
       PdfA::A1b,
       "--format png --height 300 --dpi 150.25 --background #224466 --encoding CP850"},
      {Format::Pdf,
       {640, 480, 1},
       white,
       "CP437",
       false,
       PdfA::A1b,
       "--format pdf --width 640 --height 480 --dpi 1 --background white --encoding CP437 "
       "--pdfa 1b"},
      {Format::Pdf,
       {},
       white,
       "CP437",
       false,
       PdfA::None,
       "--format pdf --dpi 96 --background white --encoding CP437 --pdfa none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RenderingOptions(c.format, c.size, c.background, c.encoding, c.paths, c.pdfa),
              c.want);
}

std::string Exiftool(const fs::path& file) {
  const RunResult r = test::Run("/usr/bin/exiftool", {"-s", "-s", "-XMP:all", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// What exiftool reads of every output, and pdfinfo of the PDF: the same
// fields, the input's name however it is spelled.
TEST(ProvenanceTest, ExiftoolReadsTheSourceBackFromEveryOutput) {
  ScratchDir dir;
  const std::string name = "R&D <1987> \xC3\xA9t\xC3\xA9.pic";
  const fs::path input = dir / name;
  fs::copy_file(kDemo, input);
  const RunResult sum = test::Run("/usr/bin/sha256sum", {kDemo});
  const std::string sha = sum.out.substr(0, 64);
  const std::string size = std::to_string(fs::file_size(kDemo));
  for (const char* format : {"svg", "png", "pdf"}) {
    SCOPED_TRACE(format);
    const fs::path out = dir / (std::string("out.") + format);
    const RunResult r = Picview({"render", input.string(), "-o", out.string(), "-w", "600"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tags = Exiftool(out);
    for (const std::string& want : std::vector<std::string>{
             "SourceSHA256: " + sha, "SourcePUID: x-fmt/82", "SourceFormat: Lotus PIC",
             "SourceSize: " + size, "Source: " + name, "CreatorTool: picview " PICVIEW_VERSION,
             "RenderingOptions: --format " + std::string(format) + " --width 600 --dpi 96"})
      EXPECT_TRUE(Contains(tags, "\n" + want) || tags.starts_with(want)) << want << "\n" << tags;
  }
  const RunResult meta = test::Run("/usr/bin/pdfinfo", {"-meta", (dir / "out.pdf").string()});
  ASSERT_EQ(meta.status, 0) << meta.err;
  EXPECT_TRUE(Contains(meta.out, "<picview:sourceSHA256>" + sha + "</picview:sourceSHA256>"));
  EXPECT_TRUE(Contains(meta.out, "<picview:sourcePUID>x-fmt/82</picview:sourcePUID>"));
  EXPECT_TRUE(Contains(meta.out, "<pdfaid:part>1</pdfaid:part>"));
}

// Rendered twice, in other time zones and locales, with and without a
// date from the environment: the same bytes.
TEST(ProvenanceTest, TwoRendersAreByteForByteTheSame) {
  ScratchDir dir;
  for (const char* format : {"svg", "png", "pdf"})
    for (const char* epoch : {"", "500000000"}) {
      SCOPED_TRACE(std::string(format) + " " + epoch);
      std::vector<std::string> outputs;
      for (const char* place : {"UTC", "Pacific/Kiritimati"}) {
        RunOptions o;
        o.env = {std::string("TZ=") + place, place[0] == 'U' ? "LC_ALL=C" : "LC_ALL=C.UTF-8",
                 std::string("SOURCE_DATE_EPOCH=") + epoch};
        const RunResult r = Picview({"render", kDemo, "-f", format, "-o", "-"}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        outputs.push_back(r.out);
      }
      EXPECT_TRUE(outputs[0] == outputs[1]);
      // Only the PDF has dates, and only from the environment.
      EXPECT_EQ(Contains(outputs[0], "CreateDate"), *epoch != '\0' && format[1] == 'd');
    }
}

std::string TrailerId(const std::string& pdf) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(pdf, m, std::regex("/ID \\[ <([0-9a-f]{32})> <\\1> \\]")));
  return m[1];
}

// The same input and options, the same /ID; another input or option, another.
TEST(PdfATest, TheTrailerIdFollowsTheInputAndTheOptions) {
  ScratchDir dir;
  const fs::path other = dir / "other.pic";
  WriteFile(other, Pic().Move(100, 1000).Line(2000, 2000).End());
  const auto id = [&](const std::vector<std::string>& args) {
    const RunResult r = Picview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return TrailerId(r.out);
  };
  const std::string base = id({"render", kDemo, "-f", "pdf", "-o", "-"});
  EXPECT_EQ(id({"render", kDemo, "-f", "pdf", "-o", "-"}), base);
  EXPECT_NE(id({"render", other.string(), "-f", "pdf", "-o", "-"}), base);
  EXPECT_NE(id({"render", kDemo, "-f", "pdf", "-o", "-", "-w", "800"}), base);
  EXPECT_NE(id({"render", kDemo, "-f", "pdf", "-o", "-", "--pdfa", "none"}), base);
}

// The PDF/A parts, and a plain PDF without them: asked for, or because a
// transparent background cannot be had in PDF/A-1.
TEST(PdfATest, PlainPdfHasNoneOfThePdfAParts) {
  struct Case {
    std::vector<std::string> options;
    bool pdfa;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {{}, true, ""},
      {{"--pdfa", "1b", "-b", "#336699"}, true, ""},
      {{"--pdfa", "none"}, false, ""},
      {{"-b", "transparent"}, false, "PDF/A-1b has no transparent background; writing a plain PDF"},
      {{"-b", "transparent", "--pdfa", "none"}, false, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", kDemo, "-f", "pdf", "-o", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(c.options));
    const RunResult r = Picview(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Contains(r.out, "/OutputIntents [ << /Type /OutputIntent /S /GTS_PDFA1"), c.pdfa);
    EXPECT_EQ(Contains(r.out, "/CIDSet "), c.pdfa);
    EXPECT_EQ(Contains(r.out, "<pdfaid:part>1</pdfaid:part>"), c.pdfa);
    EXPECT_EQ(Contains(r.out, "pdfaExtension:schemas"), c.pdfa);
    EXPECT_TRUE(Contains(r.out, "<picview:sourcePUID>x-fmt/82</picview:sourcePUID>"));
    if (*c.warning)
      EXPECT_TRUE(Contains(r.err, c.warning)) << r.err;
    else
      EXPECT_EQ(r.err, "");
  }
  const RunResult svg = Picview({"render", kDemo, "-f", "svg", "--pdfa", "1b", "-o", "-"});
  EXPECT_EQ(svg.status, 2);
  EXPECT_TRUE(Contains(svg.err, "--pdfa applies to PDF only")) << svg.err;
}

// Each font's CIDSet has a bit for .notdef and for every glyph its widths
// name, and no other.
TEST(PdfATest, EachCidSetHoldsTheGlyphsOfItsSubset) {
  ScratchDir dir;
  const fs::path pdf = dir / "fonts.pdf";
  const fs::path chart = dir / "fonts.pic";
  WriteFile(chart, Pic()
                       .Move(100, 2000)
                       .Text(0x05, "Signs \xE1\x90\x81\xE1\x90\x83 here")
                       .Move(100, 1000)
                       .Text(0x05, "Sales 1987")
                       .End());
  ASSERT_EQ(Picview({"render", chart.string(), "-e", "UTF-8", "-o", pdf.string()}).status, 0);
  const std::string doc = ReadFile(pdf);
  std::regex cidFont("/DW 0 /W \\[(.*?) \\] /CIDToGIDMap");
  std::regex descriptor("/CIDSet (\\d+) 0 R");
  auto w = std::sregex_iterator(doc.begin(), doc.end(), cidFont);
  auto d = std::sregex_iterator(doc.begin(), doc.end(), descriptor);
  int fonts = 0;
  for (; w != std::sregex_iterator() && d != std::sregex_iterator(); ++w, ++d, ++fonts) {
    // "[ first [ w w ] first [ w ] ]": runs of consecutive glyphs.
    std::set<unsigned> glyphs = {0};
    const std::string runs = (*w)[1];
    std::regex run(" (\\d+) \\[((?: [0-9.]+)+) \\]");
    for (auto r = std::sregex_iterator(runs.begin(), runs.end(), run); r != std::sregex_iterator();
         ++r) {
      unsigned glyph = std::stoul((*r)[1]);
      std::istringstream widths((*r)[2]);
      for (std::string width; widths >> width;) glyphs.insert(glyph++);
    }
    const RunResult bits = test::Run("/usr/bin/qpdf", {"--show-object=" + (*d)[1].str(),
                                                       "--filtered-stream-data", pdf.string()});
    ASSERT_EQ(bits.status, 0) << bits.err;
    std::set<unsigned> set;
    for (size_t i = 0; i < bits.out.size() * 8; ++i)
      if (static_cast<uint8_t>(bits.out[i / 8]) & (0x80 >> (i % 8))) set.insert(i);
    EXPECT_EQ(set, glyphs);
    EXPECT_EQ(bits.out.size(), *glyphs.rbegin() / 8 + 1);
  }
  EXPECT_EQ(fonts, 2);
}

}  // namespace
}  // namespace picview::test
