// The block reader, driven directly on an opened stream.
#include "input/block_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"

namespace {

using Events = std::vector<std::string>;

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

Events Described(const std::vector<IoEvent>& events) {
  Events out;
  for (const IoEvent& e : events) out.push_back(Describe(e));
  return out;
}

class BlockReaderTest : public ::testing::Test {
 protected:
  // Opens a stream on `file` (the reader then stands at 17) and forgets the
  // host calls the open made.
  StreamSession& Open(std::vector<uint8_t> file) {
    session_ = std::make_unique<StreamSession>(LinkedApi(), std::move(file), false);
    EXPECT_EQ(session_->Open(), 0);
    session_->host.TakeEvents();
    return *session_;
  }
  uint16_t Byte() { return ReadByte(session_->local, session_->proc); }
  uint16_t Word() { return ReadWord(session_->local, session_->proc); }
  int16_t Seek(int32_t offset) { return SeekBlock(session_->local, offset, session_->proc); }
  int32_t Position() { return CurrentPosition(session_->proc); }
  Events HostCalls() { return Described(session_->host.TakeEvents()); }

  std::unique_ptr<StreamSession> session_;
};

TEST_F(BlockReaderTest, OpenReadsTheFirstBlockAndStandsPastTheHeader) {
  StreamSession s(LinkedApi(), Counting(10000), false);
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(Described(s.host.events), (Events{"seek 0", "read 0 4096->4096"}));
  EXPECT_EQ(s.host.events[0].origin, 0u);
  EXPECT_EQ(CurrentPosition(s.proc), 17);
}

TEST_F(BlockReaderTest, HandsOutEveryByteThenEndOfDataWithoutAskingAgain) {
  const auto file = Counting(10000);
  Open(file);
  for (size_t i = 17; i < file.size(); ++i) ASSERT_EQ(Byte(), file[i]) << i;
  EXPECT_EQ(HostCalls(),
            (Events{"seek 4096", "read 4096 4096->4096", "seek 8192", "read 8192 4096->1808"}));
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(Byte(), EndOfData);
    EXPECT_EQ(Position(), 10000 + k);  // each read past the end still counts
  }
  EXPECT_TRUE(HostCalls().empty());
}

TEST_F(BlockReaderTest, ByteFFIsNotEndOfData) {
  Open(Pic().Byte(0xFF).Byte(0x00).Bytes());
  EXPECT_EQ(Byte(), 0x00FF);
  EXPECT_EQ(Byte(), 0x0000);
  EXPECT_EQ(Byte(), EndOfData);
}

TEST_F(BlockReaderTest, FilesWithNothingPastTheHeader) {
  for (size_t size : {0, 1, 16, 17}) {
    Open(Counting(size));
    EXPECT_EQ(Position(), 17) << size;
    EXPECT_EQ(Byte(), EndOfData) << size;
  }
}

TEST_F(BlockReaderTest, WordsAreBigEndianAlsoAcrossABlockBoundary) {
  auto file = Counting(4100);
  file[4095] = 0x12;
  file[4096] = 0x34;
  Open(file);
  ASSERT_EQ(Seek(4095), 0);
  HostCalls();
  EXPECT_EQ(Word(), 0x1234);
  EXPECT_EQ(HostCalls(), (Events{"seek 4096", "read 4096 4096->4"}));
}

TEST_F(BlockReaderTest, WordsThroughAWholeFileAtEitherParity) {
  const auto file = Counting(10001);
  for (int32_t start : {17, 18}) {
    Open(file);
    ASSERT_EQ(Seek(start), 0);
    size_t i = static_cast<size_t>(start);
    for (; i + 1 < file.size(); i += 2) {
      ASSERT_EQ(Word(), file[i] * 256 + file[i + 1]) << i;
      ASSERT_EQ(Position(), static_cast<int32_t>(i + 2)) << i;
    }
    if (i < file.size()) {
      EXPECT_EQ(Word(), file[i] * 256 - 1) << "the last byte, then EndOfData";
    }
    EXPECT_EQ(Byte(), EndOfData) << start;
  }
}

TEST_F(BlockReaderTest, WordsAtTheEndOfTheData) {
  Open(Pic().Byte(0xAB).Bytes());
  EXPECT_EQ(Word(), 0xAB00 - 1);  // the second byte is missing
  EXPECT_EQ(Word(), 0xFEFF);      // both missing
  EXPECT_EQ(Byte(), EndOfData);
  Open(Pic().Byte(0x00).Bytes());
  EXPECT_EQ(Word(), 0xFFFF);
}

TEST_F(BlockReaderTest, SeekInsideTheBufferedBlockOnlySeeksTheHost) {
  const auto file = Counting(6000);
  Open(file);
  for (int i = 0; i < 100; ++i) Byte();
  for (int32_t offset : {17, 4095, 50, 116}) {  // behind and ahead of the cursor
    ASSERT_EQ(Seek(offset), 0);
    EXPECT_EQ(HostCalls(), (Events{"seek 4096"})) << offset;
    EXPECT_EQ(Position(), offset);
    EXPECT_EQ(Byte(), file[offset]);
  }
  ASSERT_EQ(Seek(4096), 0);  // the first byte of the next block is not buffered
  EXPECT_EQ(HostCalls(), (Events{"seek 4096", "read 4096 4096->1904"}));
  EXPECT_EQ(Byte(), file[4096]);
}

TEST_F(BlockReaderTest, SeekIntoAShortBlockPastItsData) {
  Open(Counting(5000));
  EXPECT_EQ(Seek(6000), 0);
  EXPECT_EQ(Position(), 6000);
  EXPECT_EQ(Byte(), EndOfData);
  EXPECT_EQ(Position(), 6001);
}

TEST_F(BlockReaderTest, SeekToABlockThatDeliversNothingHandsOutNoStaleBytes) {
  Open(Counting(5000));
  EXPECT_EQ(Seek(8200), -1);
  EXPECT_EQ(HostCalls(), (Events{"seek 8192", "read 8192 4096->0"}));
  EXPECT_EQ(Position(), 8200);
  EXPECT_EQ(Byte(), EndOfData);
  EXPECT_TRUE(HostCalls().empty());
}

TEST_F(BlockReaderTest, FileOfWholeBlocksCanBeSoughtBackAfterItsEnd) {
  for (size_t size : {4096, 8192}) {
    const auto file = Counting(size);
    Open(file);
    for (size_t i = 17; i < size; ++i) ASSERT_EQ(Byte(), file[i]);
    EXPECT_EQ(Byte(), EndOfData);
    EXPECT_EQ(Position(), static_cast<int32_t>(size) + 1);
    HostCalls();
    EXPECT_EQ(Seek(17), 0) << size;
    EXPECT_EQ(HostCalls(), (Events{"seek 0", "read 0 4096->4096"}));
    EXPECT_EQ(Byte(), file[17]) << size;
  }
}

TEST_F(BlockReaderTest, ReadsFarPastTheEndStayAtTheEnd) {
  Open(Counting(100));
  ASSERT_EQ(Seek(100), 0);
  HostCalls();
  for (int k = 1; k <= 32768; ++k) ASSERT_EQ(Byte(), EndOfData);
  EXPECT_EQ(Position(), 100 + 32768);
  // Beyond what the count can hold it stops, and never wraps into bytes.
  for (int k = 0; k < 70000; ++k) ASSERT_EQ(Byte(), EndOfData);
  EXPECT_EQ(Position(), 100 + 32768);
  EXPECT_TRUE(HostCalls().empty());
}

TEST_F(BlockReaderTest, HostsThatMisreportTheCount) {
  struct Case {
    const char* what;
    std::function<void(MemoryHost&)> set;
    int expectBytes;  // bytes handed out in all, past the header
  };
  const std::vector<Case> cases = {
      {"stores nothing", [](MemoryHost& h) { h.storeNothing = true; }, 0},
      {"negative count",
       [](MemoryHost& h) { h.deliver = [](int, int64_t, uint32_t) { return 0xFFFFu; }; }, 0},
      {"more than asked",
       [](MemoryHost& h) {
         h.deliver = [](int i, int64_t, uint32_t n) { return i == 0 ? 5000u : n; };
       },
       4096 - 17 + 10},
      {"count in high bits",
       [](MemoryHost& h) { h.deliver = [](int, int64_t, uint32_t n) { return n | 0x10000u; }; },
       4096 - 17 + 10},
  };
  for (const auto& c : cases) {
    StreamSession s(LinkedApi(), Counting(4106), false);
    c.set(s.host);
    ASSERT_EQ(s.Open(), 0);
    int handedOut = 0;
    while (ReadByte(s.local, s.proc) != EndOfData && handedOut < 10000) ++handedOut;
    EXPECT_EQ(handedOut, c.expectBytes) << c.what;
    EXPECT_GE(CurrentPosition(s.proc), 17) << c.what;
  }
}

TEST_F(BlockReaderTest, OutlandishOffsetsNeverReachTheHostOrTheBuffer) {
  const auto file = Counting(300);
  for (int32_t offset : {-1, -4096, INT_MIN, INT_MAX, INT_MAX - 4095, kLastBlockStart + 1}) {
    Open(file);
    for (int i = 0; i < 10; ++i) Byte();
    EXPECT_EQ(Seek(offset), -1) << offset;
    EXPECT_TRUE(HostCalls().empty()) << offset;
    EXPECT_EQ(Position(), 27) << "a refused seek leaves the reader where it was";
    EXPECT_EQ(Byte(), file[27]);
  }
  Open(file);
  EXPECT_EQ(Seek(kLastBlockStart), -1);  // a real block start, beyond this file
  EXPECT_EQ(HostCalls(), (Events{"seek " + std::to_string(kLastBlockStart),
                                 "read " + std::to_string(kLastBlockStart) + " 4096->0"}));
  EXPECT_EQ(Byte(), EndOfData);
}

TEST_F(BlockReaderTest, NeverOpenedRecordIsAtTheEnd) {
  FilterProc* proc = VwAllocProc();
  MemoryHost host(Counting(100));
  FilterLocal* local = nullptr;
  VwLocalUp(&host.io, &local, proc);
  EXPECT_EQ(ReadByte(local, proc), EndOfData);
  EXPECT_EQ(SeekBlock(local, 17, proc), -1);
  EXPECT_TRUE(host.events.empty());
  HostIo* io;
  VwLocalDown(local, &io);
  VwFreeProc(proc);
}

}  // namespace
