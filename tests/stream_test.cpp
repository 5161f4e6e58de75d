// Opening, closing, telling and seeking a stream through the entry points.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/global_memory.h"
#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"
#include "tests/support/test_allocator.h"

namespace {

using Events = std::vector<std::string>;

Events HostCalls(MemoryHost& host) {
  Events out;
  for (const IoEvent& e : host.TakeEvents()) out.push_back(Describe(e));
  return out;
}

TEST(StreamOpenTest, OnlyItsOwnFormatIdOpens) {
  for (uint32_t id : {1508u, 1510u, 0u, 0x05E5FFFFu}) {
    StreamSession s(LinkedApi(), Pic().End(), false);
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(s.proc),
                                reinterpret_cast<uint8_t*>(s.proc) + sizeof(FilterProc));
    std::memset(&s.info, 0xCD, sizeof s.info);
    EXPECT_EQ(s.Open(id), -1) << id;
    for (size_t i = 0; i < sizeof s.info; ++i)
      ASSERT_EQ(reinterpret_cast<uint8_t*>(&s.info)[i], 0xCD) << id;
    EXPECT_EQ(std::memcmp(before.data(), s.proc, sizeof(FilterProc)), 0) << id;
    EXPECT_TRUE(s.host.events.empty());
  }
  StreamSession s(LinkedApi(), Pic().End(), false);
  EXPECT_EQ(s.Open(0xABCD0000u | 1509u), 0);
}

TEST(StreamOpenTest, FillsExactlyTheEighteenBytesOfFileInfo) {
  StreamSession s(LinkedApi(), Pic().End(), false);
  uint8_t area[24];
  std::memset(area, 0xCD, sizeof area);
  ASSERT_EQ(s.api.StreamOpen(s.local, 1509, 0xDEADBEEF, area, s.proc), 0);
  s.open = true;
  const std::vector<uint8_t> expected = FromHex("04000000 00010100 4C6F74757320504943 00");
  EXPECT_EQ(std::vector<uint8_t>(area, area + 18), expected);
  for (size_t i = 18; i < sizeof area; ++i) EXPECT_EQ(area[i], 0xCD) << i;
}

TEST(StreamOpenTest, TakesAMovableBufferAndStandsAtOffset17) {
  testalloc::Reset();
  StreamSession s(LinkedApi(), Pic().Line(1, 2).End(), false);
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(testalloc::LastFlags(), GMEM_MOVEABLE);
  EXPECT_EQ(s.Tell(), 17);
  EXPECT_EQ(s.Tell(), 17);  // telling twice without reading
  s.Section();
  EXPECT_EQ(s.Tell(), 17);  // the section start reads nothing
  EXPECT_EQ(testalloc::BadFrees(), 0);
}

TEST(StreamCloseTest, CloseLeavesNothingToReadOrFree) {
  testalloc::Reset();
  StreamSession s(LinkedApi(), Pic().Line(1, 2).End());
  const int before = testalloc::LiveBlocks();
  s.Close();
  EXPECT_EQ(testalloc::LiveBlocks(), before - 1);
  EXPECT_EQ(s.proc->reader.bufferHandle, nullptr);
  s.host.TakeEvents();
  EXPECT_EQ(s.api.StreamClose(s.local, s.proc), 0);  // a second close frees nothing
  EXPECT_EQ(WithoutStart(s.Read()), (Lines{"SoBreak 2"}));
  s.Restore(Saved{17});
  EXPECT_TRUE(s.host.events.empty()) << "no buffer: a seek is refused";
  EXPECT_EQ(testalloc::BadFrees(), 0);
  EXPECT_EQ(testalloc::LiveBlocks(), before - 1);
}

TEST(StreamSeekTest, SavedPlaceReplaysTheSameBytesWithItsPointAndTextSize) {
  StreamSession s(LinkedApi(), Pic()
                                   .Move(10, 20)
                                   .TextSize(70, 60)
                                   .Line(30, 40)
                                   .Color(0xB4)
                                   .Line(50, 60)
                                   .Text(0x05, "A")
                                   .End());
  s.rec.breakAnswer = [](int n) { return n == 0 ? 1u : 0u; };
  s.Read();  // stops after the first line
  const Saved saved = s.Save();
  int32_t position;
  std::memcpy(&position, saved.data(), 4);
  EXPECT_EQ(position, 17 + 5 + 5 + 5);
  const Lines rest = WithoutStart(s.Read());
  EXPECT_EQ(rest, (Lines{"AttrPen 0 1 1 0x0000AA", "AttrBrush 0 0x0000AA 0", "ObjLine 30,40 50,60",
                         "SoBreak 10", "AttrFont 60 0 0 0 400 0 0 0 0 0 0 0 16",
                         "ObjText 50,60 a=0 \"A\"", "SoBreak 10", "SoBreak 2"}));

  s.host.TakeEvents();
  s.Restore(saved);
  EXPECT_EQ(HostCalls(s.host), (Events{"seek 4096"})) << "inside the buffer: no read";
  Saved now{};
  s.api.GetData(now.data(), s.proc);
  EXPECT_EQ(now, saved);
  // Pen, brush and font are not part of the place: they come as last set.
  // The text size is, and with its non-zero width the font goes ahead of
  // the text again.
  Lines again = s.Read();
  EXPECT_EQ(Lines(again.begin(), again.begin() + 4),
            (Lines{"AttrReadStart 1", "AttrPen 0 1 1 0x0000AA",
                   "AttrFont 60 0 0 0 400 0 0 0 0 0 0 0 16", "AttrBrush 0 0x0000AA 0"}));
  EXPECT_EQ(WithoutStart(again), rest);
}

TEST(StreamSeekTest, FileOfWholeBlocksReadToItsEndCanBeReplayed) {
  // A picture padded with skips to exactly two blocks, so its end is met by
  // an empty block read.
  Pic pic;
  pic.Line(100, 200);
  while (pic.Bytes().size() < 8192) pic.Skip(0);
  auto file = pic.Bytes();
  file.resize(8192);
  StreamSession s(LinkedApi(), file);
  const Saved start = s.Save();
  const Lines first = s.ReadToEnd();
  EXPECT_EQ(WithoutStart(first), (Lines{"ObjLine 0,0 100,200", "SoBreak 10", "SoBreak 2"}));
  s.Restore(start);
  EXPECT_EQ(s.ReadToEnd(), first);
}

TEST(StreamSeekTest, SeekWithAnyBytesPutBackIsHarmless) {
  const std::vector<uint8_t> file = Pic().Line(1, 2).Line(3, 4).End();
  for (int32_t position : {-1, INT32_MIN, INT32_MAX, 0x7FFFF000, 1 << 30, 0, 3}) {
    StreamSession s(LinkedApi(), file);
    s.host.TakeEvents();
    Saved saved{};
    std::memcpy(saved.data(), &position, 4);
    s.Restore(saved);
    for (const IoEvent& e : s.host.events) EXPECT_GE(e.offset, 0) << position;
    const Lines lines = s.ReadToEnd(10);
    EXPECT_TRUE(EndsPicture(lines)) << position;
  }
}

}  // namespace
