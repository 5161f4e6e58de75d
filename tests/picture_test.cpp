// The section start and the opcode interpreter, as call sequences.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"

namespace {

const Lines kDefaultStart = {"AttrReadStart 1", "AttrPen 0 1 1 0x000000",
                             "AttrFont 0 0 0 0 400 0 0 0 0 0 0 0 16", "AttrBrush 0 0x000000 0"};

// The calls of reading `ops` (hex, after the file header) to its end.
Lines ReadAll(std::string_view ops) {
  StreamSession s(LinkedApi(), Pic().Hex(ops));
  return WithoutStart(s.ReadToEnd());
}

TEST(SectionTest, SendsTheKindAndTheHeaderAndNothingElse) {
  StreamSession s(LinkedApi(), Pic().End(), false);
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(s.api.StreamSection(s.local, s.proc), 0);
  EXPECT_EQ(s.rec.Lines(), (Lines{"SoSectionKind 6 0 0",
                                  "SoPictureHeader 48 0 2311 3200 0 600 600 5 0xFFFFFF 0 0 0"}));
  EXPECT_EQ(s.Save(), (Saved{17, 0, 0, 0, 0, 0, 0, 0, 120, 0, 240, 0}));
  EXPECT_EQ(s.Read(), (Lines{kDefaultStart[0], kDefaultStart[1], kDefaultStart[2], kDefaultStart[3],
                             "SoBreak 2"}));
}

TEST(SectionTest, ASecondSectionStartResetsDrawingStateButNotPlaceOrAlignment) {
  StreamSession s(
      LinkedApi(),
      Pic().TextSize(0, 100).Move(500, 600).Color(0xB2).Text(0x26, "A").Text(0x0F, "B").End());
  s.rec.breakAnswer = [](int) { return 1u; };
  s.Read();  // stops after "A", aligned right-top (2)
  s.Section();
  s.rec.calls.clear();
  EXPECT_EQ(s.Read(), (Lines{kDefaultStart[0], kDefaultStart[1], kDefaultStart[2], kDefaultStart[3],
                             "AttrFont 240 0 0 0 400 0 0 0 0 0 0 0 16", "ObjText 0,0 a=2 \"B\"",
                             "SoBreak 10"}));
}

struct OpCase {
  const char* what;
  const char* ops;
  Lines calls;
};

TEST(InterpreterTest, OpcodeTable) {
  const std::vector<OpCase> cases = {
      {"no opcode at all", "", {"SoBreak 2"}},
      {"move then line",
       "A0 0001 0002 A2 0003 0004 60",
       {"ObjLine 1,2 3,4", "SoBreak 10", "SoBreak 2"}},
      {"two lines in a row",
       "A2 0010 0020 A2 0030 0040",
       {"ObjLine 0,0 16,32", "SoBreak 10", "ObjLine 16,32 48,64", "SoBreak 10", "SoBreak 2"}},
      {"coordinates are unsigned",
       "A0 0001 0002 A2 FFFF 0004",
       {"ObjLine 1,2 65535,4", "SoBreak 10", "SoBreak 2"}},
      {"brown", "B6", {"AttrPen 0 1 1 0x0055AA", "AttrBrush 0 0x0055AA 0", "SoBreak 2"}},
      {"yellow", "BE", {"AttrPen 0 1 1 0x55FFFF", "AttrBrush 0 0x55FFFF 0", "SoBreak 2"}},
      {"skip eats a line opcode", "A7 A2 60", {"SoBreak 2"}},
      {"skip at the end", "A7", {"SoBreak 2"}},
      {"text size alone sends nothing", "AC 0010 0020", {"SoBreak 2"}},
      {"truncated line is still sent",
       "A2 0010 00",
       {"ObjLine 0,0 16,65535", "SoBreak 10", "SoBreak 2"}},
      {"line with no operands", "A2", {"ObjLine 0,0 65279,65279", "SoBreak 10", "SoBreak 2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.ops), c.calls) << c.what;
}

TEST(InterpreterTest, PaletteColoursReachPenAndBrush) {
  const uint32_t palette[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAAAA00, 0x0000AA, 0xAA00AA,
                                0x0055AA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
  for (int i = 0; i < 16; ++i) {
    StreamSession s(LinkedApi(), Pic().Color(static_cast<uint8_t>(0xB0 + i)).End());
    s.Read();
    ASSERT_EQ(s.proc->pen.color, palette[i]) << i;
    ASSERT_EQ(s.proc->brush.color, palette[i]) << i;
  }
  // Yellow as the host receives it, byte by byte.
  StreamSession s(LinkedApi(), Pic().Color(0xBE).End());
  s.rec.calls.clear();
  s.api.StreamRead(s.local, s.proc);
  const Call& pen = s.rec.calls[kStartAttributes];
  EXPECT_EQ(pen.data, FromHex("00000000 01000000 01000000 FFFF5500"));
}

TEST(InterpreterTest, EveryOtherByteEndsThePictureHavingTakenOnlyItself) {
  const std::set<int> opcodes = {0x30, 0xA0, 0xA2, 0xA7, 0xA8, 0xAC, 0xD0, 0xB0,
                                 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
                                 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
  int enders = 0;
  for (int b = 0; b < 256; ++b) {
    if (opcodes.count(b)) continue;
    ++enders;
    StreamSession s(LinkedApi(), Pic().Byte(static_cast<uint8_t>(b)).Line(1, 1).End());
    ASSERT_EQ(WithoutStart(s.Read()), (Lines{"SoBreak 2"})) << b;
    ASSERT_EQ(s.Tell(), 18) << b;
    // No ended state: the next read goes on after that byte.
    ASSERT_EQ(WithoutStart(s.Read()), (Lines{"ObjLine 0,0 1,1", "SoBreak 10", "SoBreak 2"})) << b;
  }
  EXPECT_EQ(enders, 233);
}

TEST(InterpreterTest, RecordsAcrossABlockEnd) {
  // Every record with word operands, read where the block holds it whole and
  // then with the second block starting at each of its bytes in turn.
  const auto records = [](Pic pic) {
    return pic.Move(1, 2)
        .Line(0x0304, 0x0506)
        .TextSize(7, 8)
        .Polygon({{9, 10}, {11, 12}})
        .Text(0x05, "A")
        .End();
  };
  const Lines whole = WithoutStart(StreamSession(LinkedApi(), records(Pic())).ReadToEnd());
  ASSERT_EQ(whole, (Lines{"ObjLine 1,2 772,1286", "SoBreak 10", "AttrPolygonKind 1",
                          "ObjPolygonBegin 2 2", "ObjPoints[2] 9,10 11,12", "ObjPolygonEnd",
                          "SoBreak 10", "AttrFont 8 0 0 0 400 0 0 0 0 0 0 0 16",
                          "ObjText 772,1286 a=0 \"A\"", "SoBreak 10", "SoBreak 2"}));
  for (size_t at = 4096 - 30; at <= 4096; ++at) {
    StreamSession s(LinkedApi(), records(Pic().PadTo(at)));
    EXPECT_EQ(WithoutStart(s.ReadToEnd()), whole) << at;
  }
}

TEST(InterpreterTest, StopAfterALineAndResumeWithTheStartAttributes) {
  StreamSession s(LinkedApi(), Pic().Color(0xB4).Line(5, 6).Line(7, 8).End());
  s.rec.breakAnswer = [](int n) { return n == 0 ? 0xFFFF0001u : 0x10000u; };
  EXPECT_EQ(WithoutStart(s.Read()), (Lines{"AttrPen 0 1 1 0x0000AA", "AttrBrush 0 0x0000AA 0",
                                           "ObjLine 0,0 5,6", "SoBreak 10"}));
  // Only the low 16 bits of the answer count: 0x10000 goes on.
  EXPECT_EQ(s.Read(),
            (Lines{"AttrReadStart 1", "AttrPen 0 1 1 0x0000AA", kDefaultStart[2],
                   "AttrBrush 0 0x0000AA 0", "ObjLine 5,6 7,8", "SoBreak 10", "SoBreak 2"}));
}

TEST(InterpreterTest, ReadsAfterTheEndSendOnlyTheStartAndTheEnd) {
  StreamSession s(LinkedApi(), Pic().Line(5, 6));  // no end byte: the data runs out
  s.rec.endBreakAnswer = 1;                        // not heeded
  EXPECT_EQ(WithoutStart(s.Read()), (Lines{"ObjLine 0,0 5,6", "SoBreak 10", "SoBreak 2"}));
  for (int i = 0; i < 3; ++i) {
    s.rec.calls.clear();
    EXPECT_EQ(s.api.StreamRead(s.local, s.proc), 0);
    EXPECT_EQ(WithoutStart(s.rec.TakeLines()), (Lines{"SoBreak 2"}));
  }
}

}  // namespace
