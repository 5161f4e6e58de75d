// picview text and identify --with-text: a chart's strings as an indexer
// reads them, one a line or as JSON with their attributes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/tests/helpers.h"
#include "host/tests/picture_strings.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  for (const std::string& line : Lines(out)) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// Line N is the Nth string, empty ones included; with several files each
// line says whose it is.
TEST(TextCommandTest, PrintsEveryStringOneALineInDrawingOrder) {
  for (const fs::path& file : AllPictures()) {
    SCOPED_TRACE(file.filename().string());
    const RunResult r = Picview({"text", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out), PictureStrings(file));
  }
  const fs::path a = kCorpus / "pcsig0588-demo.pic", b = kExamples / "bar-chart.pic";
  const RunResult both = Picview({"text", a.string(), b.string()});
  ASSERT_EQ(both.status, 0) << both.err;
  std::vector<std::string> want;
  for (const fs::path& f : {a, b})
    for (const std::string& s : PictureStrings(f)) want.push_back(f.string() + ":" + s);
  EXPECT_EQ(Lines(both.out), want);
}

// A string's bytes are shown decoded; a control character, which would end
// the line or speak to the terminal, is U+FFFD, and JSON keeps it escaped.
TEST(TextCommandTest, DecodesAndKeepsEachStringOnItsLine) {
  ScratchDir dir;
  WriteFile(dir / "c.pic", Pic()
                               .Move(10, 10)
                               .Text(0x05, "caf\x82")
                               .Text(0x05, "two\nlines\x1B[2J")
                               .Text(0x05, "")
                               .Text(0x05, "last")
                               .End());
  const RunResult r = Picview({"text", (dir / "c.pic").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "caf\xC3\xA9\n"
            "two\xEF\xBF\xBDlines\xEF\xBF\xBD[2J\n"
            "\n"
            "last\n");
  const RunResult latin = Picview({"text", (dir / "c.pic").string(), "-e", "LATIN1"});
  EXPECT_EQ(Lines(latin.out).at(0), "caf\xEF\xBF\xBD");  // 0x82 is a control there
  const auto json = JsonLines(Picview({"text", (dir / "c.pic").string(), "--json"}).out);
  ASSERT_EQ(json.size(), 4u);
  EXPECT_EQ(json[1]["text"], "two\nlines\x1B[2J");
  EXPECT_EQ(Picview({"text", (dir / "c.pic").string(), "-e", "NO-SUCH"}).status, 2);
}

// The place is the module's anchor (lowered for alignment codes 0, 1 and 3),
// the angle turns clockwise on the page, the size is the cell height in force.
TEST(TextCommandTest, JsonGivesEachStringsPlaceAngleAlignmentSizeAndColour) {
  ScratchDir dir;
  WriteFile(
      dir / "t.pic",
      Pic().Move(1600, 1150).Text(0x15, "UP").TextSize(0, 480).Color(0xB4).Text(0x03, "LOW").End());
  const RunResult r = Picview({"text", "--json", (dir / "t.pic").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto json = JsonLines(r.out);
  ASSERT_EQ(json.size(), 2u);
  const std::string file = (dir / "t.pic").string();
  EXPECT_EQ(json[0], nlohmann::json::parse(R"({"file":")" + file + R"(","index":0,"text":"UP",
      "x":1600,"y":1150,"angle":270,
      "alignment":{"horizontal":"left","vertical":"top","value":0},
      "size":240,"color":"#000000"})"));
  EXPECT_EQ(json[1], nlohmann::json::parse(R"({"file":")" + file + R"(","index":1,"text":"LOW",
      "x":1600,"y":910,"angle":0,
      "alignment":{"horizontal":"right","vertical":"bottom","value":10},
      "size":480,"color":"#AA0000"})"));
}

TEST(TextCommandTest, RefusesWhatIsNoChartAndGoesOn) {
  ScratchDir dir;
  WriteFile(dir / "notes.pic", std::string("not a chart\n"));
  const RunResult r =
      Picview({"text", (dir / "notes.pic").string(), (kCorpus / "pcsig0588-demo.pic").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("notes.pic"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("pcsig0588-demo.pic:MEDICAL OFFICE BUDGET\n"), std::string::npos);
  EXPECT_EQ(Picview({"text", "--force", (dir / "notes.pic").string()}).status, 0);
}

TEST(TextCommandTest, IdentifyJsonCarriesTheStringsWhenAsked) {
  const fs::path file = kCorpus / "pcsig1875-rfp_aset.pic";
  const RunResult with = Picview({"identify", "--json", "--with-text", file.string()});
  ASSERT_EQ(with.status, 0) << with.err;
  const auto j = nlohmann::json::parse(with.out);
  EXPECT_EQ(j["texts"].get<std::vector<std::string>>(), PictureStrings(file));
  EXPECT_EQ(j["objects"]["texts"], j["texts"].size());
  const RunResult without = Picview({"identify", "--json", file.string()});
  EXPECT_FALSE(nlohmann::json::parse(without.out).contains("texts"));
  EXPECT_EQ(Picview({"identify", "--with-text", file.string()}).status, 2);
}

}  // namespace
}  // namespace picview::test
