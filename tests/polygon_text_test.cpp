// Polygons and text strings, as call sequences.
#include <gtest/gtest.h>

#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"

namespace {

Lines ReadAll(const std::vector<uint8_t>& file) {
  StreamSession s(LinkedApi(), file);
  return WithoutStart(s.ReadToEnd());
}

std::string PointsLine(const std::vector<std::pair<uint16_t, uint16_t>>& points, size_t n) {
  std::string s = "ObjPoints[" + std::to_string(n) + "]";
  for (size_t i = 0; i < n; ++i)
    s += " " + std::to_string(points[i].first) + "," + std::to_string(points[i].second);
  return s;
}

TEST(PolygonTest, PlainPolygonsOfEverySize) {
  for (int n : {1, 2, 127, 128, 129, 256}) {
    const auto points = ZigZag(n);
    const size_t held = std::min(n, 128);
    EXPECT_EQ(ReadAll(Pic().Polygon(points).Line(9, 9).End()),
              (Lines{"AttrPolygonKind 1", "ObjPolygonBegin 2 " + std::to_string(held),
                     PointsLine(points, held), "ObjPolygonEnd", "SoBreak 10", "ObjLine 0,0 9,9",
                     "SoBreak 10", "SoBreak 2"}))
        << n << " points";
  }
}

TEST(PolygonTest, MissingCountByteSendsAnEmptyPolygon) {
  EXPECT_EQ(ReadAll(Pic().Byte(0x30)),
            (Lines{"AttrPolygonKind 1", "ObjPolygonBegin 2 0", "ObjPoints[0] ", "ObjPolygonEnd",
                   "SoBreak 10", "SoBreak 2"}));
}

TEST(PolygonTest, PointsCutOffByTheEndAreStillSent) {
  EXPECT_EQ(ReadAll(Pic().Hex("30 01 FFFF 0002 00")),
            (Lines{"AttrPolygonKind 1", "ObjPolygonBegin 2 2", "ObjPoints[2] 65535,2 65535,65279",
                   "ObjPolygonEnd", "SoBreak 10", "SoBreak 2"}));
}

TEST(PolygonTest, BlackEdgedPolygonSendsABlackPenAroundIt) {
  const auto tri = ZigZag(3);
  EXPECT_EQ(ReadAll(Pic().Color(0xB4).Polygon(tri, true).End()),
            (Lines{"AttrPen 0 1 1 0x0000AA", "AttrBrush 0 0x0000AA 0", "AttrPen 0 1 1 0x000000",
                   "AttrPolygonKind 2", "ObjPolygonBegin 2 3", PointsLine(tri, 3), "ObjPolygonEnd",
                   "SoBreak 10", "AttrPen 0 1 1 0x0000AA", "SoBreak 2"}));
}

TEST(PolygonTest, StopAtABlackEdgedPolygonLeavesOutTheClosingPen) {
  StreamSession s(LinkedApi(), Pic().Color(0xB4).Polygon(ZigZag(1), true).Line(1, 1).End());
  s.rec.breakAnswer = [](int n) { return n == 0 ? 1u : 0u; };
  const Lines first = s.Read();
  EXPECT_EQ(first.back(), "SoBreak 10");
  EXPECT_EQ(first[first.size() - 6], "AttrPen 0 1 1 0x000000");
  // The next read's start attributes carry the colour in force.
  EXPECT_EQ(s.Read(), (Lines{"AttrReadStart 1", "AttrPen 0 1 1 0x0000AA",
                             "AttrFont 0 0 0 0 400 0 0 0 0 0 0 0 16", "AttrBrush 0 0x0000AA 0",
                             "ObjLine 0,0 1,1", "SoBreak 10", "SoBreak 2"}));
}

TEST(PolygonTest, PolygonNeitherUsesNorMovesTheCurrentPoint) {
  EXPECT_EQ(
      ReadAll(Pic().Move(70, 80).Polygon(ZigZag(2)).Line(90, 100).End()),
      (Lines{"AttrPolygonKind 1", "ObjPolygonBegin 2 2", "ObjPoints[2] 0,0 10,50", "ObjPolygonEnd",
             "SoBreak 10", "ObjLine 70,80 90,100", "SoBreak 10", "SoBreak 2"}));
}

// Text: the font line for a given height and angle.
std::string Font(int height, int angle) {
  return "AttrFont " + std::to_string(height) + " 0 " + std::to_string(angle) + " " +
         std::to_string(angle) + " 400 0 0 0 0 0 0 0 16";
}

TEST(TextTest, DescriptorsGiveAngleAlignmentAndPlacement) {
  struct Case {
    uint8_t descriptor;
    int angle;
    int alignment;
    bool lowered;
  };
  const std::vector<Case> cases = {
      {0x00, 0, 14, true},    {0x01, 0, 8, true},     {0x02, 0, 6, false},   {0x03, 0, 10, true},
      {0x04, 0, 14, false},   {0x05, 0, 0, false},    {0x06, 0, 2, false},   {0x07, 0, 8, false},
      {0x08, 0, 10, false},   {0x10, 2700, 14, true}, {0x35, 900, 0, false}, {0x46, 0, 2, false},
      {0x22, 1800, 6, false}, {0xF5, 0, 0, false},
  };
  for (const auto& c : cases) {
    const int y = c.lowered ? 1000 - 120 : 1000;
    EXPECT_EQ(
        ReadAll(Pic().TextSize(0, 240).Move(500, 1000).Text(c.descriptor, "Hi").End()),
        (Lines{Font(240, c.angle),
               "ObjText 500," + std::to_string(y) + " a=" + std::to_string(c.alignment) + " \"Hi\"",
               "SoBreak 10", "SoBreak 2"}))
        << std::hex << int(c.descriptor);
  }
}

TEST(TextTest, LoweringStopsAtZero) {
  struct Case {
    uint16_t y, height;
    uint8_t descriptor;
    int expectY;
  };
  for (auto [y, height, descriptor, expectY] :
       {Case{100, 201, 0x00, 0}, Case{100, 199, 0x00, 1}, Case{0, 240, 0x01, 0},
        Case{100, 200, 0x03, 0}, Case{65535, 2, 0x01, 65534}}) {
    const Lines lines = ReadAll(Pic().TextSize(0, height).Move(7, y).Text(descriptor, "").End());
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" a=")), "ObjText 7," + std::to_string(expectY))
        << y << " " << height;
  }
}

TEST(TextTest, CodesNineToFifteenKeepTheLastAlignment) {
  EXPECT_EQ(ReadAll(Pic().TextSize(0, 10).Text(0x0F, "a").Text(0x06, "b").Text(0x09, "c").End()),
            (Lines{Font(10, 0), "ObjText 0,0 a=0 \"a\"", "SoBreak 10", "ObjText 0,0 a=2 \"b\"",
                   "SoBreak 10", "ObjText 0,0 a=2 \"c\"", "SoBreak 10", "SoBreak 2"}));
}

TEST(TextTest, FontGoesOutOnlyWhenSizeOrAngleCallsForIt) {
  // Zero width: the font is sent when height or angle changes, not otherwise.
  EXPECT_EQ(ReadAll(Pic()
                        .TextSize(0, 50)
                        .Text(0x05, "a")
                        .Text(0x05, "b")
                        .Text(0x15, "c")
                        .TextSize(0, 60)
                        .Text(0x15, "d")
                        .End()),
            (Lines{Font(50, 0), "ObjText 0,0 a=0 \"a\"", "SoBreak 10", "ObjText 0,0 a=0 \"b\"",
                   "SoBreak 10", Font(50, 2700), "ObjText 0,0 a=0 \"c\"", "SoBreak 10",
                   Font(60, 2700), "ObjText 0,0 a=0 \"d\"", "SoBreak 10", "SoBreak 2"}));
  // A non-zero width, as after the section start, sends it ahead of every string.
  EXPECT_EQ(ReadAll(Pic().Text(0x05, "a").Text(0x05, "b").End()),
            (Lines{Font(240, 0), "ObjText 0,0 a=0 \"a\"", "SoBreak 10", Font(240, 0),
                   "ObjText 0,0 a=0 \"b\"", "SoBreak 10", "SoBreak 2"}));
}

TEST(TextTest, TextLeavesTheCurrentPointAlone) {
  EXPECT_EQ(ReadAll(Pic().TextSize(0, 10).Move(5, 6).Text(0x05, "a").Line(8, 9).End()),
            (Lines{Font(10, 0), "ObjText 5,6 a=0 \"a\"", "SoBreak 10", "ObjLine 5,6 8,9",
                   "SoBreak 10", "SoBreak 2"}));
}

TEST(TextTest, StringLengthsAndBytes) {
  struct Case {
    size_t length;
    size_t held;
  };
  // Lengths around a word's size and around the area's end; every non-zero
  // byte value appears in the longer strings.
  const Case cases[] = {{0, 0},     {1, 1},     {7, 7},     {8, 8},     {9, 9},
                        {16, 16},   {17, 17},   {487, 487}, {488, 488}, {494, 494},
                        {495, 495}, {496, 495}, {2000, 495}};
  for (auto [length, held] : cases) {
    std::string text(length, 'x');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(1 + (i * 7) % 0xFF);
    StreamSession s(LinkedApi(), Pic().TextSize(0, 10).Text(0x05, text).Line(1, 1).End());
    s.rec.calls.clear();
    s.api.StreamRead(s.local, s.proc);
    const Call& t = s.rec.calls[kStartAttributes + 1];
    ASSERT_EQ(t.slot, SlotSoTextObject);
    EXPECT_EQ(t.args[0], ObjText);
    EXPECT_EQ(t.args[1], 16 + held) << length;
    EXPECT_EQ(std::string(t.data.begin() + 16, t.data.end()), text.substr(0, held)) << length;
    EXPECT_EQ(s.proc->text.text[held], 0) << "the held text ends with its zero byte";
    // The whole operand is consumed: the line after it is read as such.
    EXPECT_EQ(Describe(s.rec.calls[kStartAttributes + 3]), "ObjLine 0,0 1,1") << length;
  }
}

// A picture whose text record starts at `at`: the text size, then padding.
Pic TextAt(size_t at, std::string_view text) {
  return Pic().TextSize(0, 10).PadTo(at).Text(0x05, text);
}

TEST(TextTest, StringsAcrossABlockEnd) {
  // The second block starts at each character in turn, then at the zero byte.
  for (size_t i = 0; i <= 8; ++i) {
    const auto file = TextAt(4096 - 2 - i, "ABCDEFGH").Line(1, 1).End().Bytes();
    ASSERT_EQ(file[4096], i < 8 ? 'A' + i : 0) << i;
    EXPECT_EQ(ReadAll(file), (Lines{Font(10, 0), "ObjText 0,0 a=0 \"ABCDEFGH\"", "SoBreak 10",
                                    "ObjLine 0,0 1,1", "SoBreak 10", "SoBreak 2"}))
        << i;
  }
  // The data ends with the first block, in the middle of the string.
  auto cut = TextAt(4096 - 5, "ABCDEFGH").Bytes();
  cut.resize(4096);
  EXPECT_EQ(ReadAll(cut),
            (Lines{Font(10, 0), "ObjText 0,0 a=0 \"ABC\"", "SoBreak 10", "SoBreak 2"}));
}

TEST(TextTest, TextCutOffByTheEndIsSentAsFarAsItGoes) {
  EXPECT_EQ(ReadAll(Pic().TextSize(0, 10).Hex("A8 05 41 42")),
            (Lines{Font(10, 0), "ObjText 0,0 a=0 \"AB\"", "SoBreak 10", "SoBreak 2"}));
  // No descriptor: angle 0, the alignment as it was, an empty string.
  EXPECT_EQ(ReadAll(Pic().TextSize(0, 10).Text(0x06, "a").Byte(0xA8)),
            (Lines{Font(10, 0), "ObjText 0,0 a=2 \"a\"", "SoBreak 10", "ObjText 0,0 a=2 \"\"",
                   "SoBreak 10", "SoBreak 2"}));
}

}  // namespace
