// Records, routine slots, user values, saved data and allocation failure.
#include <gtest/gtest.h>

#include <cstring>

#include "interface/entry_points.h"
#include "platform/global_memory.h"
#include "tests/support/module_api.h"
#include "tests/support/pic_builder.h"
#include "tests/support/recorder.h"
#include "tests/support/stream_session.h"
#include "tests/support/test_allocator.h"

namespace {

uint32_t PICFILTER_CALL HostBreak(uint32_t, uint32_t, uint32_t, uint32_t) {
  return 7;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { testalloc::Reset(); }
  void TearDown() override {
    EXPECT_EQ(testalloc::LiveBlocks(), 0) << "leaked blocks";
    EXPECT_EQ(testalloc::BadFrees(), 0);
    EXPECT_EQ(Recorder::StrayCalls(), 0) << "output calls with user values of no stream";
    testalloc::Reset();
  }
  ModuleApi api = LinkedApi();
};

TEST_F(FrameTest, FreshRecordIsZeroedAndHoldsItsHandle) {
  FilterProc* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(testalloc::LastFlags(), GMEM_ZEROINIT);
  Saved saved;
  saved.fill(0xEE);
  VwGetData(saved.data(), proc);
  EXPECT_EQ(saved, Saved{});
  EXPECT_NE(proc->handle, nullptr);
  EXPECT_EQ(proc->user1, 0u);
  EXPECT_EQ(proc->routines[0], nullptr);
  VwFreeProc(proc);
}

TEST_F(FrameTest, FreeProcLeavesARecordWithoutHandleAlone) {
  FilterProc record{};
  VwFreeProc(&record);
  EXPECT_EQ(testalloc::BadFrees(), 0);
}

TEST_F(FrameTest, SetDataThenGetDataGivesTheSameBytes) {
  FilterProc* proc = VwAllocProc();
  const Saved in = {0xFF, 0xFF, 0xFF, 0x80, 1, 2, 3, 4, 5, 6, 0xFE, 0xFF};
  VwSetData(in.data(), proc);
  Saved out{};
  VwGetData(out.data(), proc);
  EXPECT_EQ(out, in);
  EXPECT_EQ(proc->saved.position, static_cast<int32_t>(0x80FFFFFF));
  VwFreeProc(proc);
}

TEST_F(FrameTest, LocalUpHoldsTheIoObjectAndLocalDownHandsItBack) {
  FilterProc* proc = VwAllocProc();
  HostIo io{};
  FilterLocal* local = nullptr;
  VwLocalUp(&io, &local, proc);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->io, &io);
  for (uint8_t b : local->reserved) ASSERT_EQ(b, 0);
  HostIo* back = nullptr;
  VwLocalDown(local, &back);
  EXPECT_EQ(back, &io);
  VwFreeProc(proc);
}

TEST_F(FrameTest, LocalUpResetsEverySlotAndKeepsUserValues) {
  FilterProc* proc = VwAllocProc();
  VwSetUser(0xAAAA5555, 0x12345678, proc);
  VwSetSoRtn(5, reinterpret_cast<void*>(&HostBreak), proc);  // lost: set before wiring
  HostIo io{};
  FilterLocal* local = nullptr;
  VwLocalUp(&io, &local, proc);
  const SoRtn defaultRtn = proc->routines[0];
  ASSERT_NE(defaultRtn, nullptr);
  for (int i = 0; i < kRoutineSlots; ++i) EXPECT_EQ(proc->routines[i], defaultRtn) << i;
  EXPECT_EQ(proc->user1, 0xAAAA5555u);
  EXPECT_EQ(proc->user2, 0x12345678u);

  // A second wiring loses what was set in between.
  VwSetSoRtn(102, reinterpret_cast<void*>(&HostBreak), proc);
  HostIo* back = nullptr;
  VwLocalDown(local, &back);
  VwLocalUp(&io, &local, proc);
  EXPECT_EQ(proc->routines[101], defaultRtn);
  VwLocalDown(local, &back);
  VwFreeProc(proc);
}

TEST_F(FrameTest, SetSoRtnTakesOnlySlotsOneToHundredTwo) {
  FilterProc* proc = VwAllocProc();
  HostIo io{};
  FilterLocal* local = nullptr;
  VwLocalUp(&io, &local, proc);
  const SoRtn defaultRtn = proc->routines[0];
  auto* host = reinterpret_cast<void*>(&HostBreak);
  for (uint32_t slot : {0u, 103u, 0xFFFFu, 0x10000u, 0x8001u}) {
    VwSetSoRtn(slot, host, proc);
    for (int i = 0; i < kRoutineSlots; ++i) ASSERT_EQ(proc->routines[i], defaultRtn) << slot;
    EXPECT_EQ(proc->user1, 0u) << "slot " << slot << " spilled past the table";
  }
  VwSetSoRtn(0x10005, host, proc);
  EXPECT_EQ(reinterpret_cast<void*>(proc->routines[4]), host);
  VwSetSoRtn(1, host, proc);
  VwSetSoRtn(102, host, proc);
  EXPECT_EQ(reinterpret_cast<void*>(proc->routines[0]), host);
  EXPECT_EQ(reinterpret_cast<void*>(proc->routines[101]), host);
  EXPECT_EQ(proc->user1, 0u);  // slot 102 lies just before the first user value

  VwSetSoRtn(5, nullptr, proc);  // NULL puts the do-nothing routine back
  EXPECT_EQ(proc->routines[4], defaultRtn);
  HostIo* back = nullptr;
  VwLocalDown(local, &back);
  VwFreeProc(proc);
}

TEST_F(FrameTest, DefaultRoutineLetsThePictureRunWhole) {
  // No host routine at all: the do-nothing routine answers every break with 0,
  // so one read consumes the whole picture.
  const std::vector<uint8_t> file = Pic().Line(1, 1).Line(2, 2).Line(3, 3).End();
  MemoryHost host(file);
  FilterProc* proc = VwAllocProc();
  FilterLocal* local = nullptr;
  VwLocalUp(&host.io, &local, proc);
  FileInfo info{};
  ASSERT_EQ(VwStreamOpen(local, kLotusPicFormatId, 0, &info, proc), 0);
  EXPECT_EQ(VwStreamSection(local, proc), 0);
  EXPECT_EQ(VwStreamRead(local, proc), 0);
  VwStreamTell(local, proc);
  EXPECT_EQ(proc->saved.position, static_cast<int32_t>(file.size()));
  VwStreamClose(local, proc);
  HostIo* back = nullptr;
  VwLocalDown(local, &back);
  VwFreeProc(proc);
}

TEST_F(FrameTest, EveryOutputCallEndsWithTheUserValuesInOrder) {
  StreamSession s(api, Pic().Color(0xB4).Line(5, 5).Text(0x00, "A").Polygon(ZigZag(3)).End());
  // The values are the host's own: here they lead to another recorder.
  Recorder other;
  s.api.SetUser(other.User1(), other.User2(), s.proc);
  s.Section();
  s.api.StreamRead(s.local, s.proc);
  ASSERT_GT(other.calls.size(), 10u);
  EXPECT_EQ(s.rec.calls.size(), 2u);  // only the first section start
  for (const Call& c : other.calls) {
    EXPECT_EQ(c.user1, other.User1()) << Describe(c);
    EXPECT_EQ(c.user2, other.User2()) << Describe(c);
  }
}

TEST_F(FrameTest, NoOpEntryPointsChangeNothing) {
  StreamSession s(api, Pic().Line(1, 2).End());
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(s.proc),
                              reinterpret_cast<uint8_t*>(s.proc) + sizeof(FilterProc));
  for (auto fn : {api.StreamReadRecord, api.DoSpecial, api.GetSectionData, api.SetSectionData})
    fn();
  const std::vector<uint8_t> after(reinterpret_cast<uint8_t*>(s.proc),
                                   reinterpret_cast<uint8_t*>(s.proc) + sizeof(FilterProc));
  EXPECT_EQ(after, before);
  EXPECT_EQ(s.rec.calls.size(), 2u);
  EXPECT_EQ(s.host.events.size(), 2u);
}

TEST_F(FrameTest, AllocationFailures) {
  // The record itself.
  testalloc::FailAfter(0);
  EXPECT_EQ(VwAllocProc(), nullptr);

  // The local record: NULL comes back, every slot is still reset.
  testalloc::FailAfter(1);
  FilterProc* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  FilterLocal* local = reinterpret_cast<FilterLocal*>(0x1);
  HostIo io{};
  VwLocalUp(&io, &local, proc);
  EXPECT_EQ(local, nullptr);
  for (const SoRtn& slot : proc->routines) ASSERT_NE(slot, nullptr);
  VwFreeProc(proc);

  // The input buffer: -6, the file information still filled, close a no-op.
  testalloc::FailAfter(2);
  proc = VwAllocProc();
  MemoryHost host(Pic().End());
  VwLocalUp(&host.io, &local, proc);
  FileInfo info{};
  EXPECT_EQ(VwStreamOpen(local, kLotusPicFormatId, 0, &info, proc), -6);
  EXPECT_EQ(testalloc::LastFlags(), GMEM_MOVEABLE);
  EXPECT_EQ(info.kind, 4u);
  EXPECT_EQ(std::memcmp(info.name, "Lotus PIC", 10), 0);
  EXPECT_EQ(proc->reader.bufferHandle, nullptr);
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(VwStreamClose(local, proc), 0);
  EXPECT_EQ(testalloc::LiveBlocks(), 2);
  HostIo* back = nullptr;
  VwLocalDown(local, &back);
  VwFreeProc(proc);
}

}  // namespace
