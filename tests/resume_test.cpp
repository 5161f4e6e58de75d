// Stopping and resuming, and returning to a saved place, on every test
// picture and on the real charts: a read cut into pieces must give the same
// calls as a straight read, and a return to any object must repeat the
// objects from there on.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/corpus.h"
#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"
#include "tests/support/test_allocator.h"

namespace {

struct Picture {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures = {
      {"empty", Pic()},
      {"lines and colours",
       Pic().Color(0xB1).Move(10, 10).Line(100, 10).Line(100, 100).Color(0xBC).Line(10, 10).End()},
      {"polygons", Pic()
                       .Color(0xB4)
                       .Polygon(ZigZag(4))
                       .Polygon(ZigZag(3), true)
                       .Color(0xB2)
                       .Polygon(ZigZag(200), true)
                       .Polygon(ZigZag(1))
                       .End()},
      {"text", Pic()
                   .TextSize(70, 60)
                   .Move(100, 2000)
                   .Text(0x02, "TITLE")
                   .Text(0x10, "Y axis")
                   .TextSize(0, 40)
                   .Move(3000, 5)
                   .Text(0x03, std::string(600, 'z'))
                   .Text(0x35, "")
                   .End()},
      {"mixed with skips", Pic()
                               .Skip(1)
                               .Color(0xB0)
                               .Move(0, 0)
                               .Line(3200, 2311)
                               .Skip(0xA2)
                               .Polygon(ZigZag(5))
                               .TextSize(0, 100)
                               .Text(0x01, "mid")
                               .Line(65535, 65535)
                               .End()},
      {"cut off in a line", Pic().Line(1, 2).Hex("A2 00 05 00")},
      {"cut off in text", Pic().Line(1, 2).Hex("A8 01 41 42")},
  };
  // A picture spanning several blocks, so that stops and returns cross them.
  Pic big;
  for (int i = 0; i < 1500; ++i) {
    big.Color(static_cast<uint8_t>(0xB0 + i % 16)).Line(static_cast<uint16_t>(i), 7);
    if (i % 100 == 0) big.Polygon(ZigZag(20), i % 200 == 0).TextSize(0, 30).Text(0x05, "t");
  }
  pictures.push_back({"several blocks", big.End()});
  for (const char* name : kCorpusFiles) pictures.push_back({name, ReadCorpus(name)});
  return pictures;
}

// Where the host stops a read, a black-edged polygon's closing pen is not
// sent: the next read's start attributes carry that pen instead.
Lines WithoutClosingPensAtStops(Lines straight, const std::function<bool(int)>& stopsAt) {
  Lines out;
  int breaks = 0;
  bool blackEdged = false;  // the last object was a black-edged polygon
  bool dropNextPen = false;
  for (const std::string& line : straight) {
    if (dropNextPen && line.rfind("AttrPen", 0) == 0) {
      dropNextPen = false;
      continue;
    }
    dropNextPen = false;
    if (line.rfind("AttrPolygonKind", 0) == 0) blackEdged = line == "AttrPolygonKind 2";
    if (line.rfind("ObjLine", 0) == 0 || line.rfind("ObjText", 0) == 0) blackEdged = false;
    if (line == "SoBreak 10") dropNextPen = stopsAt(breaks++) && blackEdged;
    out.push_back(line);
  }
  return out;
}

// What a return to a saved place must repeat: the objects and breaks, not the
// attributes, which come as last set.
Lines Objects(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines)
    if (l.rfind("Obj", 0) == 0 || l.rfind("SoBreak", 0) == 0 || l.rfind("AttrPolygonKind", 0) == 0)
      out.push_back(l);
  return out;
}

TEST(ResumeTest, ReadsCutAtObjectsGiveTheStraightRead) {
  for (const Picture& p : Pictures()) {
    StreamSession straight(LinkedApi(), p.bytes);
    const Lines whole = straight.Read();
    ASSERT_TRUE(EndsPicture(whole)) << p.name;
    const int objects = straight.rec.objectBreaks;
    for (int k : {1, 2, 3, 7}) {
      auto stopsAt = [k](int n) { return n % k == k - 1; };
      StreamSession cut(LinkedApi(), p.bytes);
      cut.rec.breakAnswer = [&](int n) { return stopsAt(n) ? 1u : 0u; };
      EXPECT_EQ(cut.ReadToEnd(), WithoutClosingPensAtStops(whole, stopsAt))
          << p.name << ", stopping every " << k;
      EXPECT_EQ(cut.rec.objectBreaks, objects) << p.name;
    }
  }
}

TEST(ResumeTest, ReturningToEverySavedPlaceRepeatsTheObjectsFromThere) {
  for (const Picture& p : Pictures()) {
    int objects;
    {
      StreamSession s(LinkedApi(), p.bytes);
      s.Read();
      objects = s.rec.objectBreaks;
    }
    // Every object of the small pictures; every 37th of the big one.
    const int step = objects > 200 ? 37 : 1;
    for (int k = 1; k <= objects; k += step) {
      StreamSession s(LinkedApi(), p.bytes);
      s.rec.breakAnswer = [k](int n) { return n == k - 1 ? 1u : 0u; };
      s.Read();
      const Saved saved = s.Save();
      const Lines after = Objects(WithoutStart(s.ReadToEnd()));
      s.Restore(saved);
      Saved back{};
      s.api.GetData(back.data(), s.proc);
      ASSERT_EQ(back, saved);
      const Lines replay = Objects(WithoutStart(s.ReadToEnd()));
      ASSERT_EQ(replay, after) << p.name << ", back to object " << k;
      // Returning once more, after the end, works the same.
      s.Restore(saved);
      ASSERT_EQ(Objects(WithoutStart(s.ReadToEnd())), after) << p.name << ", again " << k;
    }
  }
}

TEST(ResumeTest, NothingIsAllocatedWhileAPictureIsRead) {
  for (const Picture& p : Pictures()) {
    StreamSession s(LinkedApi(), p.bytes);
    s.rec.breakAnswer = [](int n) { return n % 2; };
    const int before = testalloc::Allocations();
    Lines lines;
    while (!EndsPicture(lines = s.Read())) {
    }
    s.Restore(Saved{17});
    s.Read();
    EXPECT_EQ(testalloc::Allocations(), before) << p.name;
  }
}

TEST(CorpusTest, RealChartsGoThroughWhole) {
  struct Expect {
    int lines, polygons, strings;
    int32_t endPosition;  // just past the closing 60
  };
  const std::map<std::string, Expect> expected = {
      {"pcsig0571-payroll.pic", {27, 10, 19, 744}},  // then 1A and zero padding
      {"pcsig0588-demo.pic", {20, 15, 23, 930}},
      {"pcsig1875-rfp_aset.pic", {130, 0, 24, 1634}},
  };
  for (const char* name : kCorpusFiles) {
    StreamSession s(LinkedApi(), ReadCorpus(name));
    const Lines lines = s.Read();
    ASSERT_TRUE(EndsPicture(lines)) << name;
    std::map<std::string, int> count;
    for (const std::string& l : lines) count[l.substr(0, l.find(' '))]++;
    const Expect& e = expected.at(name);
    EXPECT_EQ(count["ObjLine"], e.lines) << name;
    EXPECT_EQ(count["ObjPolygonBegin"], e.polygons) << name;
    EXPECT_EQ(count["ObjText"], e.strings) << name;
    EXPECT_EQ(count["SoBreak"], e.lines + e.polygons + e.strings + 1) << name;
    EXPECT_EQ(s.Tell(), e.endPosition) << name;
  }
}

}  // namespace
