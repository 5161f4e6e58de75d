// picview validate: each finding at its offset, from a fixture of its own;
// every truncation of a real chart found where it is cut; the real charts
// well-formed and valid; the report as text and JSON, and the exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "host/drive/driver.h"
#include "host/model/record_walk.h"
#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

// As validate walks a file: with what the module drew of it, where it takes
// it for a chart.
RecordWalk Walk(const std::vector<uint8_t>& bytes) {
  auto source = Source::FromBytes("fixture", bytes);
  auto codec = TextCodec::Open(kDefaultEncoding);
  EXPECT_TRUE(codec);
  OutsideGatherer gatherer;
  const Recognised kind = Recognise(*source);
  if (kind == Recognised::LotusPic || kind == Recognised::LotusPicLike) {
    PictureBuilder builder(gatherer, **codec);
    EXPECT_TRUE(Drive(*TestModule(), *source, builder));
  }
  return WalkRecords(bytes, gatherer.TakeOutside());
}

TEST(ValidateTest, EachFindingIsStatedOnceAtItsOffset) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* code;  // nullptr: no finding
    uint64_t offset;
    Severity severity;
    const char* says = "";  // part of the message
  };
  std::vector<uint8_t> header = Pic().End().Bytes();
  header[13] = 0x0D;
  std::vector<uint8_t> signature = Pic().End().Bytes();
  signature[4] = 0x02;
  const Case cases[] = {
      {"a real header", Pic().Move(1, 2).End().Bytes(), nullptr, 0, Severity::Info},
      {"a header byte of no known writer", header, "HEADER", 13, Severity::Invalid,
       "byte 13 (0x0D, not 0x0C)"},
      {"another signature", signature, "SIGNATURE", 4, Severity::Error, "byte 4 (0x02, not 0x01):"},
      {"the header cut", std::vector<uint8_t>(kPicHeader.begin(), kPicHeader.begin() + 14),
       "HEADER_CUT", 14, Severity::Error},
      {"nothing at all", {}, "EMPTY", 0, Severity::Error},
      {"a line cut off", Pic().Move(1, 2).Hex("A2 00 10 00").Bytes(), "RECORD_CUT", 22,
       Severity::Error},
      {"a text cut off", Pic().Hex("A8 05 41 42").Bytes(), "RECORD_CUT", 17, Severity::Error},
      {"a polygon cut off", Pic().Hex("30 02 00 01 00 02").Bytes(), "RECORD_CUT", 17,
       Severity::Error},
      {"no end byte", Pic().Move(1, 2).Bytes(), "END_MISSING", 22, Severity::Error},
      {"a byte that is no opcode", Pic().Move(1, 2).Hex("31 60 1A 00").Bytes(), "NOT_AN_OPCODE", 22,
       Severity::Error, "3 bytes after it unread"},
      {"bytes after the end", Pic().End().Hex("41 42").Bytes(), "TRAILING_BYTES", 18,
       Severity::Invalid, "2 bytes"},
      {"the end-of-file padding", Pic().End().Hex("1A 00 00 00").Bytes(), nullptr, 0,
       Severity::Info},
      // Spaces, which have no ink, so nothing reaches out of the frame.
      {"a string longer than a record holds", Pic().Text(0x05, std::string(600, ' ')).End().Bytes(),
       "STRING_CUT", 17, Severity::Invalid, "600 bytes"},
      {"a line out of the frame, by its end and half its pen",
       Pic().Move(100, 100).Line(4000, 100).End().Bytes(), "OUTSIDE_FRAME", 22, Severity::Warning,
       "a line (object 0) reaches outside the frame: x 99.5 to 4000.5, y 99.5 to 100.5"},
      // A y-axis title turned to read downwards, its top towards the frame's
      // left edge: its anchor is inside, its text partly or wholly not.
      {"a turned string hanging out of the frame",
       Pic().TextSize(60, 60).Move(30, 1075).Text(0x32, "YAXIS").End().Bytes(), "OUTSIDE_FRAME", 27,
       Severity::Warning,
       "a string \"YAXIS\" (object 0) reaches outside the frame: x -18.6 to 20.4, y 993.2 to "
       "1156.8"},
      {"a turned string anchored on the frame's edge, off it",
       Pic().TextSize(60, 60).Move(0, 1075).Text(0x32, "YAXIS").End().Bytes(), "OUTSIDE_FRAME", 27,
       Severity::Warning, "a string \"YAXIS\" (object 0) lies wholly outside the frame: x -48.6"},
      {"a string turned to read upwards from the frame's edge, inside",
       Pic().TextSize(60, 60).Move(0, 1075).Text(0x12, "YAXIS").End().Bytes(), nullptr, 0,
       Severity::Info},
      {"a polygon of two points", Pic().Polygon({{1, 1}, {5, 5}}).End().Bytes(), "POLYGON_POINTS",
       17, Severity::Invalid, "2 points"},
      {"an empty string", Pic().Move(5, 5).Text(0x05, "").End().Bytes(), "EMPTY_STRING", 22,
       Severity::Info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordWalk walk = Walk(c.bytes);
    if (c.code == nullptr) {
      EXPECT_TRUE(walk.findings.empty()) << walk.findings[0].code;
      EXPECT_TRUE(walk.wellFormed && walk.valid);
      continue;
    }
    ASSERT_EQ(walk.findings.size(), 1u);
    const Finding& f = walk.findings[0];
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.offset, c.offset);
    EXPECT_EQ(f.severity, c.severity);
    EXPECT_TRUE(Contains(f.message, c.says)) << f.message;
    EXPECT_EQ(walk.wellFormed, c.severity != Severity::Error);
    EXPECT_EQ(walk.valid, c.severity > Severity::Invalid);
  }
}

// Cut after every byte up to its end byte, a real chart has one error: no
// end byte where the cut falls between records, else its last record cut
// off, found at that record's start.
TEST(ValidateTest, ARealChartCutAnywhereIsFoundWhereItIsCut) {
  const std::string demo = ReadFile(kDemo);
  const std::vector<uint8_t> whole(demo.begin(), demo.end());
  const RecordWalk full = Walk(whole);
  ASSERT_TRUE(full.valid);
  int records = 0;
  for (const auto& [op, count] : full.opcodes) records += op >= 0x60 && op <= 0x6F ? 0 : count;
  const size_t end = whole.size() - 1;  // the demo ends with its end byte
  ASSERT_EQ(whole[end], 0x60);
  std::vector<uint64_t> boundaries;
  for (size_t cut = 17; cut <= end; ++cut) {
    SCOPED_TRACE(cut);
    const RecordWalk walk = Walk({whole.begin(), whole.begin() + cut});
    ASSERT_EQ(walk.findings.size(), 1u);
    const Finding& f = walk.findings[0];
    EXPECT_FALSE(walk.wellFormed);
    if (f.code == "END_MISSING") {
      EXPECT_EQ(f.offset, cut);
      boundaries.push_back(cut);
    } else {
      EXPECT_EQ(f.code, "RECORD_CUT");
      ASSERT_FALSE(boundaries.empty());
      EXPECT_EQ(f.offset, boundaries.back());
    }
  }
  EXPECT_EQ(boundaries.front(), 17u);
  EXPECT_EQ(boundaries.back(), end);
  EXPECT_EQ(boundaries.size(), static_cast<size_t>(records) + 1);
}

// The walk and the module's own reading agree on where the picture ends and
// on what a well-formed file draws: for every seed of the fuzz corpus (a
// header put before those that have none) and every cut of its first 400
// bytes.
TEST(ValidateTest, TheWalkAgreesWithTheModulesReading) {
  const auto agree = [](const std::vector<uint8_t>& bytes) {
    auto source = Source::FromBytes("seed", bytes);
    auto codec = TextCodec::Open(kDefaultEncoding);
    ASSERT_TRUE(codec);
    OutsideGatherer gatherer;
    PictureBuilder builder(gatherer, **codec);
    auto driven = Drive(*TestModule(), *source, builder);
    ASSERT_TRUE(driven) << driven.error();
    const std::vector<OutsideObject> outside = gatherer.TakeOutside();
    const RecordWalk walk = WalkRecords(bytes, outside);
    std::set<std::string> errors;
    for (const Finding& f : walk.findings)
      if (f.severity == Severity::Error) errors.insert(f.code);
    if (!driven->endByte) {
      EXPECT_TRUE(errors == std::set<std::string>{"END_MISSING"} ||
                  errors == std::set<std::string>{"RECORD_CUT"})
          << bytes.size() << " bytes";
    } else if (*driven->endByte < 0x60 || *driven->endByte > 0x6F) {
      EXPECT_EQ(errors, std::set<std::string>{"NOT_AN_OPCODE"}) << bytes.size() << " bytes";
    } else {
      EXPECT_TRUE(walk.wellFormed) << bytes.size() << " bytes";
      const auto n = [&](int op) { return walk.opcodes.count(op) ? walk.opcodes.at(op) : 0; };
      const ObjectCounts& c = builder.picture().counts;
      EXPECT_EQ(c.lines, n(0xA2));
      EXPECT_EQ(c.polygons, n(0x30) + n(0xD0));
      EXPECT_EQ(c.texts, n(0xA8));
      // Each object out of the frame met at a record of its own.
      const auto told = std::count_if(walk.findings.begin(), walk.findings.end(),
                                      [](const Finding& f) { return f.code == "OUTSIDE_FRAME"; });
      EXPECT_EQ(static_cast<size_t>(told), outside.size()) << bytes.size() << " bytes";
    }
  };
  int seeds = 0;
  for (const char* folder : {"render", "stream"})
    for (const auto& entry :
         fs::directory_iterator(PICVIEW_SOURCE_DIR "/fuzz/corpus/" + std::string(folder))) {
      const std::string data = ReadFile(entry.path());
      std::vector<uint8_t> bytes(data.begin(), data.end());
      if (Recognise(*Source::FromBytes("seed", bytes)) != Recognised::LotusPic)
        bytes.insert(bytes.begin(), kPicHeader.begin(), kPicHeader.end());
      SCOPED_TRACE(entry.path().string());
      ++seeds;
      agree(bytes);
      for (size_t cut = kPicHeader.size(); cut < std::min<size_t>(bytes.size(), 400); ++cut)
        agree({bytes.begin(), bytes.begin() + cut});
    }
  EXPECT_GE(seeds, 30);
}

TEST(ValidateTest, TheRealChartsAreValidAndTheExitStatusSaysSo) {
  for (const fs::path& chart : AllPictures()) {
    const RunResult r = Picview({"validate", "--json", chart.string()});
    EXPECT_EQ(r.status, 0) << chart << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j["wellFormed"]) << chart;
    EXPECT_TRUE(j["valid"]) << chart;
    EXPECT_EQ(j["properties"]["size"], fs::file_size(chart));
    const RunResult md5 = test::Run("/usr/bin/md5sum", {chart.string()});
    EXPECT_EQ(j["properties"]["md5"], md5.out.substr(0, 32));
    const RunResult sha = test::Run("/usr/bin/sha256sum", {chart.string()});
    EXPECT_EQ(j["properties"]["sha256"], sha.out.substr(0, 64));
  }
  ScratchDir dir;
  const fs::path cut = dir / "cut.pic";
  WriteFile(cut, Pic().Move(1, 2).Hex("A2 00").Bytes());
  const RunResult both = Picview({"validate", kDemo, cut.string()});
  EXPECT_EQ(both.status, 1);
  EXPECT_TRUE(Contains(both.out, cut.string() + ": not well-formed, not valid\n  22: error "
                                                "RECORD_CUT: a line record is cut off"))
      << both.out;
  EXPECT_TRUE(Contains(both.out, kDemo + ": well-formed, valid\n")) << both.out;
  const RunResult json = Picview({"validate", "--json", cut.string()});
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["messages"][0]["offset"], 22);
  EXPECT_EQ(j["messages"][0]["code"], "RECORD_CUT");
  EXPECT_EQ(Picview({"validate", "--no-such-option", kDemo}).status, 2);
  EXPECT_EQ(Picview({"validate", "--json", "--xml", kDemo}).status, 2);
  EXPECT_EQ(Picview({"validate", "-e", "NO-SUCH-ENCODING", kDemo}).status, 2);
}

// What validate finds wholly outside the frame is what render warns of,
// object for object, for the real charts (nothing) and for a fixture with
// objects off it, partly off it and on it; either keeps a file valid.
TEST(ValidateTest, WhatLiesOffThePageIsWhatRenderWarnsOf) {
  ScratchDir dir;
  const fs::path off = dir / "off.pic";
  WriteFile(off, Pic()
                     .TextSize(60, 60)
                     .Move(0, 1075)
                     .Text(0x32, "YAXIS")
                     .Move(30, 1075)
                     .Text(0x32, "HANG")
                     .Move(100, 100)
                     .Line(200, 200)
                     .Move(3300, 100)
                     .Line(3400, 200)
                     .Polygon({{3000, 100}, {3900, 100}, {3500, 900}})
                     .End()
                     .Bytes());
  const std::regex object(R"(\(object (\d+)\) lies wholly outside)");
  const auto objects = [&](const std::vector<std::string>& lines) {
    std::set<int> found;
    std::smatch m;
    for (const std::string& line : lines)
      if (std::regex_search(line, m, object)) found.insert(std::stoi(m[1]));
    return found;
  };
  std::vector<fs::path> charts = AllPictures();
  charts.push_back(off);
  for (const fs::path& chart : charts) {
    SCOPED_TRACE(chart);
    const RunResult rendered =
        Picview({"render", chart.string(), "-o", (dir / "out.svg").string()});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const RunResult validated = Picview({"validate", "--json", chart.string()});
    EXPECT_EQ(validated.status, 0) << validated.out;
    const auto j = nlohmann::json::parse(validated.out);
    EXPECT_TRUE(j["valid"]);
    std::vector<std::string> messages;
    for (const auto& m : j["messages"])
      if (m["code"] == "OUTSIDE_FRAME") messages.push_back(m["message"]);
    EXPECT_EQ(objects(messages), objects(Lines(rendered.err))) << validated.out << rendered.err;
    if (chart == off) {
      EXPECT_EQ(messages.size(), 4u) << validated.out;
    }
  }
}

// The XML report is one document that our schema takes, whatever the names
// and findings hold.
TEST(ValidateTest, TheXmlReportFollowsItsSchema) {
  ScratchDir dir;
  const fs::path odd = dir / "R&D <\"1\">.pic";
  WriteFile(odd, Pic().Move(1, 2).Text(0x05, "").Hex("A2 00").Bytes());
  const fs::path xml = dir / "report.xml";
  const RunResult r = Picview({"validate", "--xml", kDemo, odd.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  WriteFile(xml, r.out);
  const RunResult lint = test::Run(
      "/usr/bin/xmllint",
      {"--noout", "--schema", PICVIEW_SOURCE_DIR "/share/picfilter/validation.xsd", xml.string()});
  EXPECT_EQ(lint.status, 0) << lint.err << ReadFile(xml);
  const std::string report = ReadFile(xml);
  EXPECT_TRUE(
      Contains(report, "name=\"" + (dir / "R&amp;D &lt;&quot;1&quot;&gt;.pic").string() +
                           "\" format=\"Lotus PIC\" puid=\"x-fmt/82\" wellFormed=\"false\""))
      << report;
  EXPECT_TRUE(Contains(report, "<message offset=\"25\" severity=\"error\" code=\"RECORD_CUT\">"))
      << report;
}

}  // namespace
}  // namespace picview::test
