// Hosts that misbehave within what the module tolerates: at each block read of
// a picture in turn, a read that delivers less than asked or nothing, stores no
// count or a count out of range; and seeks that do nothing. A short block must
// end the data there, exactly as if the file ended, with no stale byte handed
// out; a later return to a saved place must read right again.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"

namespace {

// Four blocks of lines, colours, polygons and strings, whose records cross the
// block boundaries at many different operands.
std::vector<uint8_t> FourBlocks() {
  Pic p;
  for (int i = 0; p.Bytes().size() < 3 * 4096 + 1500; ++i) {
    p.Color(static_cast<uint8_t>(0xB0 + i % 16)).Line(static_cast<uint16_t>(i * 3), 9);
    if (i % 37 == 0) p.Polygon(ZigZag(1 + i % 150), i % 2 == 0);
    if (i % 23 == 0)
      p.TextSize(0, static_cast<uint16_t>(20 + i)).Text(0x01, std::string(i % 40, 'q'));
    if (i % 11 == 0) p.Move(static_cast<uint16_t>(i), static_cast<uint16_t>(i * 2)).Skip(0xA2);
  }
  return p.End();
}

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& file, size_t n) {
  return {file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min(n, file.size()))};
}

Lines Objects(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines)
    if (l.rfind("Obj", 0) == 0 || l.rfind("SoBreak", 0) == 0) out.push_back(l);
  return out;
}

// A stream read through once, then once more past its end, then sent back to
// its start and read again.
struct Outcome {
  Lines straight;
  int32_t end;
  Lines pastEnd;
  size_t hostCallsPastEnd;
  Lines objectsAfterReturn;
};

Outcome Drive(StreamSession& s) {
  const Saved start = s.Save();
  Outcome o;
  o.straight = s.Read();
  o.end = s.Tell();
  s.host.TakeEvents();
  o.pastEnd = s.Read();
  o.hostCallsPastEnd = s.host.events.size();
  s.Restore(start);
  o.objectsAfterReturn = Objects(s.Read());
  return o;
}

// The start attributes and the end break, nothing else.
bool IsOnlyTheEnd(const Lines& lines) {
  return lines.size() == kStartAttributes + 1 && lines.back() == "SoBreak 2" &&
         std::all_of(lines.begin(), lines.end() - 1,
                     [](const std::string& l) { return l.rfind("Attr", 0) == 0; });
}

TEST(HostileHostTest, AMisbehavingReadAtAnyBlockIsTheEndOfTheFileThere) {
  const std::vector<uint8_t> file = FourBlocks();
  const size_t blocks = (file.size() + 4095) / 4096;
  ASSERT_EQ(blocks, 4u);
  StreamSession whole(LinkedApi(), file);
  const Lines wholeObjects = Objects(whole.Read());

  struct Case {
    const char* what;
    // Given the natural count of the block, what the host stores and how
    // many bytes of the file this leaves the module, counted from the block.
    uint32_t (*store)(uint32_t natural);
    size_t (*keeps)(uint32_t natural);
    bool storeNothing = false;
  };
  const Case cases[] = {
      {"delivers nothing", [](uint32_t) { return 0u; }, [](uint32_t) { return size_t{0}; }},
      {"stores no count", [](uint32_t) { return 0u; }, [](uint32_t) { return size_t{0}; }, true},
      {"count -1", [](uint32_t) { return 0xFFFFu; }, [](uint32_t) { return size_t{0}; }},
      {"count -32768", [](uint32_t) { return 0x8000u; }, [](uint32_t) { return size_t{0}; }},
      {"one byte", [](uint32_t n) { return std::min(n, 1u); },
       [](uint32_t n) { return size_t{std::min(n, 1u)}; }},
      {"all but one byte", [](uint32_t n) { return std::min(n, 4095u); },
       [](uint32_t n) { return size_t{std::min(n, 4095u)}; }},
      {"claims more than asked", [](uint32_t n) { return n == 4096 ? 5000u : n; },
       [](uint32_t n) { return size_t{n}; }},
      {"count in upper bits", [](uint32_t n) { return n | 0xABCD0000u; },
       [](uint32_t n) { return size_t{n}; }},
  };
  for (const Case& c : cases) {
    for (size_t k = 0; k < blocks; ++k) {
      SCOPED_TRACE(std::string(c.what) + " at block " + std::to_string(k));
      const uint32_t natural =
          static_cast<uint32_t>(std::min<size_t>(4096, file.size() - k * 4096));
      // A block taken whole cuts nothing; a short one ends the file there.
      const size_t kept = c.keeps(natural);
      StreamSession cutFile(LinkedApi(),
                            Prefix(file, kept == natural ? file.size() : k * 4096 + kept));
      const Outcome expected = Drive(cutFile);

      StreamSession s(LinkedApi(), file, false);
      s.host.deliver = [&](int index, int64_t offset, uint32_t n) {
        const bool now = index == static_cast<int>(k);
        EXPECT_TRUE(!now || offset == static_cast<int64_t>(k * 4096));
        s.host.storeNothing = now && c.storeNothing;
        return now ? c.store(n) : n;
      };
      ASSERT_EQ(s.Open(), 0);
      s.Section();
      const Outcome got = Drive(s);
      EXPECT_EQ(got.straight, expected.straight);
      EXPECT_EQ(got.end, expected.end);
      EXPECT_TRUE(IsOnlyTheEnd(got.pastEnd)) << testing::PrintToString(got.pastEnd);
      EXPECT_EQ(got.hostCallsPastEnd, 0u);
      // The host answers properly again, so the return reads the whole
      // picture; only a return into a short block still buffered reads no
      // block again, and the data still ends where that block did.
      const bool intoBufferedShortBlock = k == 0 && kept > 17 && kept < natural;
      EXPECT_EQ(got.objectsAfterReturn,
                intoBufferedShortBlock ? expected.objectsAfterReturn : wholeObjects);
      for (const IoEvent& e : s.host.events) {
        EXPECT_EQ(e.offset % 4096, 0);
        EXPECT_TRUE(e.kind != IoEvent::Read || e.asked == 4096u);
      }
    }
  }
}

TEST(HostileHostTest, SeeksThatDoNothingChangeNothingOnAStraightRead) {
  // The module seeks before every block it reads, in order, so a host that
  // ignores seeks but reads on from where it stands delivers the same bytes.
  const std::vector<uint8_t> file = FourBlocks();
  for (int stopEvery : {0, 1, 5}) {
    auto answer = [stopEvery](int n) { return stopEvery && n % stopEvery == 0 ? 1u : 0u; };
    StreamSession honest(LinkedApi(), file);
    honest.rec.breakAnswer = answer;
    StreamSession deaf(LinkedApi(), file, false);
    deaf.host.ignoreSeeks = true;
    deaf.rec.breakAnswer = answer;
    ASSERT_EQ(deaf.Open(), 0);
    deaf.Section();
    EXPECT_EQ(deaf.ReadToEnd(), honest.ReadToEnd()) << "stopping every " << stopEvery;
    EXPECT_EQ(deaf.Tell(), honest.Tell());
    EXPECT_EQ(deaf.host.events, honest.host.events);
  }
}

TEST(HostileHostTest, AReturnWhoseSeekIsIgnoredReadsWrongBytesButEndsAndTheNextReturnIsRight) {
  // Returning to an earlier block with a host that ignores the seek gives the
  // module whatever the host reads next. That cannot be detected, but the read
  // must end, ask only for whole blocks, and not spoil a later honest return.
  const std::vector<uint8_t> file = FourBlocks();
  for (int objects : {1, 300, 500, 900}) {  // blocks 0, 1, 1 and 3
    SCOPED_TRACE("stopped after object " + std::to_string(objects));
    auto stopThere = [objects](int n) { return n == objects - 1 ? 1u : 0u; };
    StreamSession reference(LinkedApi(), file);
    const Saved start = reference.Save();
    const Lines whole = Objects(reference.Read());
    reference.Restore(start);
    reference.rec.objectBreaks = 0;
    reference.rec.breakAnswer = stopThere;
    reference.Read();
    reference.rec.breakAnswer = nullptr;
    const Lines rest = Objects(reference.Read());

    StreamSession s(LinkedApi(), file);
    s.rec.breakAnswer = stopThere;
    s.Read();
    s.rec.breakAnswer = nullptr;
    const Saved place = s.Save();
    s.host.ignoreSeeks = true;
    s.Restore(start);
    EXPECT_EQ(s.Read().back(), "SoBreak 2");
    for (const IoEvent& e : s.host.events) {
      EXPECT_TRUE(e.kind != IoEvent::Seek || e.offset % 4096 == 0) << Describe(e);
      EXPECT_TRUE(e.kind != IoEvent::Read || e.asked == 4096u) << Describe(e);
    }

    s.host.ignoreSeeks = false;
    s.Restore(place);
    EXPECT_EQ(Objects(s.Read()), rest);
    s.Restore(start);
    EXPECT_EQ(Objects(s.Read()), whole);
  }
}

}  // namespace
