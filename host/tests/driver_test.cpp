// The host's side of the module: loading it, the calling order, the I/O
// object's blocks, stop and resume, recognising files and the end warnings.
#include "host/drive/driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "host/drive/source.h"
#include "host/model/text_codec.h"
#include "host/render/renderer.h"
#include "host/render/trace.h"
#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

std::string TraceOf(const Module& module, Source& source, int stopEvery = 0, bool json = false) {
  std::ostringstream out;
  auto codec = TextCodec::Open("CP437");
  TraceSink sink(out, json, **codec);
  DriveOptions options;
  options.stopEvery = stopEvery;
  auto driven = Drive(module, source, sink, options);
  if (!driven) throw std::runtime_error(driven.error());
  return out.str();
}

std::string TraceOf(const Module& module, const fs::path& file, int stopEvery = 0) {
  auto source = Source::Open(file.string());
  if (!source) throw std::runtime_error(source.error());
  return TraceOf(module, **source, stopEvery);
}

// The drawing calls alone: no entry markers, no start attributes that each
// read sends again, no answers to breaks.
std::vector<std::string> DrawingCalls(const std::string& trace) {
  std::vector<std::string> calls;
  int sinceRead = 0;
  for (std::string line : Lines(trace)) {
    if (line.rfind("VwStream", 0) == 0) {
      sinceRead = 0;
      continue;
    }
    if (sinceRead++ < 4 && line.find("SoSection") == std::string::npos &&
        line.find("SoPictureHeader") == std::string::npos)
      continue;
    if (const size_t stop = line.find(" -> stop"); stop != std::string::npos) line.erase(stop);
    calls.push_back(line);
  }
  return calls;
}

TEST(DriverTest, RoutineTableGivesTheSameCallsAsTheNames) {
  const auto byName = TestModule(false);
  const auto byTable = TestModule(true);
  ASSERT_TRUE(byTable->viaTable());
  EXPECT_NE(reinterpret_cast<void*>(byTable->api().StreamRead), nullptr);
  for (const fs::path& file : AllPictures())
    EXPECT_EQ(TraceOf(*byName, file), TraceOf(*byTable, file)) << file;
}

TEST(DriverTest, StoppingAndResumingGivesTheSamePicture) {
  const auto module = TestModule();
  for (const fs::path& file : AllPictures()) {
    const std::string straight = TraceOf(*module, file);
    const Picture whole = Describe(file);
    for (int every : {1, 2, 7}) {
      SCOPED_TRACE(file.filename().string() + " stop every " + std::to_string(every));
      auto source = Source::Open(file.string());
      PictureBuilder builder;
      DriveOptions options;
      options.stopEvery = every;
      auto driven = Drive(*module, **source, builder, options);
      ASSERT_TRUE(driven);
      const int objects = whole.counts.lines + whole.counts.polygons + whole.counts.texts;
      EXPECT_EQ(driven->reads, objects / every + 1);
      // Same objects with the same attributes, object for object.
      const Picture& paged = builder.picture();
      ASSERT_EQ(paged.ops.size(), whole.ops.size());
      RenderOptions png;
      png.size.width = 200;
      EXPECT_EQ(Render(paged, png)->bytes, Render(whole, png)->bytes);
      // Apart from the attributes each read resends, the calls are the same
      // (the real charts have no black-edged polygons, whose closing pen a
      // stop leaves to the next read).
      if (file.parent_path() == kCorpus) {
        EXPECT_EQ(DrawingCalls(TraceOf(*module, file, every)), DrawingCalls(straight));
      }
    }
  }
}

// A deadline stops the reading at the first object that ends after it: a
// deadline already past stops it after one object, whatever else stops it
// on the way; one far off changes nothing.
TEST(DriverTest, ADeadlineStopsTheReadingAtTheNextObject) {
  const auto module = TestModule();
  const fs::path file = kCorpus / "pcsig0588-demo.pic";
  const Picture whole = Describe(file);
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    std::chrono::steady_clock::time_point deadline;
    int stopEvery;
    bool stopped;
  };
  for (const Case& c : std::vector<Case>{{now, 0, true},
                                         {now, 5, true},
                                         {now + std::chrono::hours(1), 0, false},
                                         {now + std::chrono::hours(1), 5, false}}) {
    SCOPED_TRACE(std::to_string(c.stopEvery) + (c.stopped ? " past" : " far off"));
    auto source = Source::Open(file.string());
    PictureBuilder builder;
    DriveOptions options;
    options.stopEvery = c.stopEvery;
    options.deadline = c.deadline;
    options.overdue = "out of time";
    auto driven = Drive(*module, **source, builder, options);
    if (c.stopped) {
      ASSERT_FALSE(driven);
      EXPECT_EQ(driven.error(), "out of time");
      EXPECT_EQ(builder.picture().ops.size(), 1u);
    } else {
      ASSERT_TRUE(driven) << driven.error();
      EXPECT_EQ(builder.picture().ops.size(), whole.ops.size());
    }
  }
}

TEST(DriverTest, ReadingOneReadAtATimeGivesWhatDriveGives) {
  const auto module = TestModule();
  auto codec = TextCodec::Open("CP437");
  for (const fs::path& file : AllPictures()) {
    SCOPED_TRACE(file.filename().string());
    DriveOptions options;
    options.stopEvery = 3;
    auto whole = Source::Open(file.string());
    std::ostringstream want;
    TraceSink wantSink(want, false, **codec);
    auto driven = Drive(*module, **whole, wantSink, options);
    ASSERT_TRUE(driven);

    auto source = Source::Open(file.string());
    std::ostringstream got;
    TraceSink sink(got, false, **codec);
    auto driver = StreamDriver::Open(module->api(), **source, sink, options);
    ASSERT_TRUE(driver);
    int reads = 0;
    for (;;) {
      const std::string before = got.str();
      auto ended = (*driver)->ReadOnce();
      ASSERT_TRUE(ended);
      ++reads;
      // Each call is one VwStreamRead and no more.
      const std::string made = got.str().substr(before.size());
      EXPECT_EQ(made.rfind("VwStreamRead", 0), 0u);
      EXPECT_EQ(made.find("VwStreamRead", 1), std::string::npos);
      if (*ended) break;
      ASSERT_LT(reads, 10000);
    }
    EXPECT_TRUE((*driver)->ended());
    // Past the end nothing more is read.
    const std::string atEnd = got.str();
    ASSERT_TRUE((*driver)->ReadOnce());
    EXPECT_EQ(got.str(), atEnd);

    auto finished = (*driver)->Finish();
    ASSERT_TRUE(finished);
    EXPECT_EQ(got.str(), want.str());
    EXPECT_EQ(finished->reads, driven->reads);
    EXPECT_EQ(reads, driven->reads);
    EXPECT_EQ(finished->objects, driven->objects);
    EXPECT_EQ(finished->endPosition, driven->endPosition);
    EXPECT_EQ(finished->endByte, driven->endByte);
  }
}

TEST(DriverTest, TheModuleReadsWholeBlocksAtBlockOffsets) {
  Pic big;
  for (int i = 0; i < 2500; ++i) big.Line(static_cast<uint16_t>(i), static_cast<uint16_t>(i));
  const std::vector<uint8_t> bytes = big.End();
  ASSERT_GT(bytes.size(), 3u * 4096);
  ScratchDir dir;
  WriteFile(dir / "big.pic", bytes);
  auto file = Source::Open((dir / "big.pic").string());
  ASSERT_TRUE(file);
  auto memory = Source::FromBytes("big", bytes);
  const auto module = TestModule();
  EXPECT_EQ(TraceOf(*module, **file), TraceOf(*module, *memory));
  EXPECT_EQ((*file)->requests().oddReads, 0);
  EXPECT_GE((*file)->requests().reads, 4);
}

TEST(DriverTest, StandardInputIsReadWholeFirst) {
  // A pipe cannot be read by offset; Source reads it into memory.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string bytes = ReadFile(kCorpus / "pcsig0588-demo.pic");
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  const int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  auto source = Source::Open("-");
  dup2(saved, 0);
  close(saved);
  ASSERT_TRUE(source);
  EXPECT_EQ((*source)->size(), bytes.size());
  EXPECT_EQ(TraceOf(*TestModule(), **source),
            TraceOf(*TestModule(), kCorpus / "pcsig0588-demo.pic"));
}

TEST(DriverTest, FilesAreRecognisedByTheirHeader) {
  std::vector<uint8_t> header(std::begin(kLotusPicHeader), std::end(kLotusPicHeader));
  auto with = [](std::vector<uint8_t> v, size_t at, uint8_t b) {
    v[at] = b;
    return v;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    Recognised want;
  };
  const Case cases[] = {
      {Pic().End(), Recognised::LotusPic},
      {with(Pic().End(), 16, 0x07), Recognised::LotusPicLike},  // first 12 bytes match
      {with(Pic().End(), 11, 0x01), Recognised::Other},
      {std::vector<uint8_t>(header.begin(), header.begin() + 12), Recognised::LotusPicLike},
      {std::vector<uint8_t>(header.begin(), header.begin() + 11), Recognised::Other},
      {{}, Recognised::Empty},
      {{'%', 'P', 'D', 'F', '-', '1', '.', '4', 0, 0, 0, 0, 0, 0, 0, 0, 0}, Recognised::Other},
  };
  for (const Case& c : cases) {
    auto s = Source::FromBytes("x", c.bytes);
    EXPECT_EQ(Recognise(*s), c.want) << c.bytes.size() << " bytes";
  }
}

TEST(DriverTest, AnEarlyStopNamesTheByteAndItsOffset) {
  const auto cut = [](std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    std::string warning;  // "" for none
    int lines = 1;        // drawn up to the stop
  };
  const Case cases[] = {
      {Pic().Line(1, 1).End(), ""},
      {Pic().Line(1, 1).End(0x6F), ""},
      {Pic().Line(1, 1).End().Hex("1A 00 00 00"), ""},  // DOS padding after the end
      // 17 header bytes, a 5-byte line: the stray byte is at offset 22.
      {Pic().Line(1, 1).Byte(0x31).Line(2, 2).End(),
       "picture stops early at byte 0x31 at offset 22, which is not an opcode"},
      {Pic().Line(1, 1), "picture runs to the end of the file (offset 22) without its end byte"},
      // Cut off inside the second line: the offset is where the data ends.
      {cut(Pic().Line(1, 1).Line(2, 2).End(), 25),
       "picture runs to the end of the file (offset 25) without its end byte", 2},
      {cut(Pic().Line(1, 1).Line(2, 2).End(), 23),
       "picture runs to the end of the file (offset 23) without its end byte", 2},
  };
  const auto module = TestModule();
  for (const Case& c : cases) {
    auto s = Source::FromBytes("x", c.bytes);
    PictureBuilder builder;
    auto driven = Drive(*module, *s, builder);
    ASSERT_TRUE(driven);
    EXPECT_EQ(EndWarning(*driven), c.warning);
    EXPECT_EQ(builder.picture().counts.lines, c.lines) << c.warning;
  }
}

TEST(DriverTest, ModulesAreFoundAndCheckedBeforeUse) {
  auto missing = Module::Load("/nonexistent/libpicfilter.so", false);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot load module /nonexistent/libpicfilter.so"),
            std::string::npos);
  // A library that is no filter module.
  auto other = Module::Load(PICVIEW_NOT_A_MODULE, false);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("is not a picfilter module: it lacks Vw"), std::string::npos);
  EXPECT_TRUE(TestModule()->CheckRoutineTable().empty());

  EXPECT_EQ(LocateModule("/x/y.so"), "/x/y.so");
  setenv("PICFILTER_MODULE", "/from/env.so", 1);
  EXPECT_EQ(LocateModule(""), "/from/env.so");
  EXPECT_EQ(LocateModule("/x/y.so"), "/x/y.so");
  unsetenv("PICFILTER_MODULE");
  // The versioned name: the unversioned link is a development file.
  EXPECT_EQ(fs::path(LocateModule("")).filename(), "libpicfilter.so.0");
}

}  // namespace
}  // namespace picview::test
