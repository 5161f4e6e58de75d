// Information queries and the routine table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "interface/entry_points.h"

namespace {

constexpr uint8_t kUntouched = 0xCD;

struct InfoCase {
  uint32_t id;
  std::vector<uint8_t> bytes;  // what must be written, nothing after it
};

std::vector<uint8_t> Le16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}

TEST(InfoTest, EachIdWritesExactlyItsAnswer) {
  const uint16_t tableOffset = offsetof(FilterProc, routines);
  const std::vector<InfoCase> cases = {
      {1, Le16(12)},      {2, Le16(tableOffset)},
      {3, Le16(0)},       {4, Le16(400)},
      {5, Le16(440)},     {6, Le16(1)},
      {7, Le16(1509)},    {10, Le16(0)},
      {11, Le16(0)},      {12, {0x78, 0x56, 0x34, 0x12}},
      {13, {0, 0, 0, 0}}, {0x10001, Le16(12)},
  };
  for (const auto& c : cases) {
    uint8_t out[32];
    std::memset(out, kUntouched, sizeof out);
    EXPECT_EQ(VwGetInfo(out, c.id), 1) << c.id;
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << "id " << c.id;
    for (size_t i = c.bytes.size(); i < sizeof out; ++i)
      ASSERT_EQ(out[i], kUntouched) << "id " << c.id << " wrote byte " << i;
  }
}

TEST(InfoTest, UnknownIdsWriteNothing) {
  for (uint32_t id : {0u, 14u, 0xFFFFu, 0x10000u}) {
    uint8_t out[16];
    std::memset(out, kUntouched, sizeof out);
    EXPECT_EQ(VwGetInfo(out, id), 0) << id;
    for (uint8_t b : out) ASSERT_EQ(b, kUntouched) << id;
  }
}

TEST(InfoTest, BuildStampsHaveTheirFixedForms) {
  char date[16], time[16];
  std::memset(date, kUntouched, sizeof date);
  std::memset(time, kUntouched, sizeof time);
  ASSERT_EQ(VwGetInfo(date, 8), 1);
  ASSERT_EQ(VwGetInfo(time, 9), 1);
  EXPECT_EQ(date[11], 0);
  EXPECT_EQ(static_cast<uint8_t>(date[12]), kUntouched);
  EXPECT_EQ(time[8], 0);
  EXPECT_EQ(static_cast<uint8_t>(time[9]), kUntouched);
  EXPECT_TRUE(std::regex_match(
      date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}")))
      << date;
  EXPECT_TRUE(std::regex_match(time, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) << time;
}

TEST(InfoTest, ReportedSizesMatchTheRecord) {
  uint16_t savedSize = 0, tableOffset = 0;
  VwGetInfo(&savedSize, 1);
  VwGetInfo(&tableOffset, 2);
  EXPECT_EQ(savedSize, sizeof(SavedData));
  // Slot 1 lies at the reported offset: a host can set it by address.
  FilterProc* proc = VwAllocProc();
  VwSetSoRtn(1, reinterpret_cast<void*>(&VwDoSpecial), proc);
  void* slot1;
  std::memcpy(&slot1, reinterpret_cast<uint8_t*>(proc) + tableOffset, sizeof slot1);
  EXPECT_EQ(slot1, reinterpret_cast<void*>(&VwDoSpecial));
  VwFreeProc(proc);
#if UINTPTR_MAX == 0xFFFFFFFFu
  EXPECT_EQ(tableOffset, 2804);
#endif
}

EntryPoint E(auto fn) {
  return reinterpret_cast<EntryPoint>(fn);
}

// The table's slots by index, as hosts of every version read them.
const char* const kTableSlots[kRoutineTableSlots] = {
    "VwStreamOpen", "VwStreamSection", "VwStreamRead",       "VwStreamTell", "VwStreamSeek",
    "VwGetInfo",    "VwGetData",       "VwSetData",          "VwLocalUp",    "VwLocalDown",
    "VwAllocProc",  "VwFreeProc",      "VwSetUser",          "VwSetSoRtn",   "VwStreamClose",
    nullptr,        nullptr,           "VwStreamReadRecord", "VwDoSpecial",  nullptr,
    nullptr,        nullptr,
};

// The linked entry point of each table index in the entry point list; null
// where the list names none.
std::vector<EntryPoint> SlotsOfTheList() {
  std::vector<EntryPoint> slots(kRoutineTableSlots, nullptr);
#define PICFILTER_SLOT(name, result, params, index) \
  if (index >= 0) slots.at(index) = E(&Vw##name);
  PICFILTER_ENTRY_POINTS(PICFILTER_SLOT)
#undef PICFILTER_SLOT
  return slots;
}

TEST(RoutineTableTest, EntryPointListPlacesEachEntryPointInItsSlot) {
  std::vector<std::string> named(kRoutineTableSlots);
#define PICFILTER_NAMED(name, result, params, index) \
  if (index >= 0) named.at(index) = "Vw" #name;
  PICFILTER_ENTRY_POINTS(PICFILTER_NAMED)
#undef PICFILTER_NAMED
  for (int i = 0; i < kRoutineTableSlots; ++i)
    EXPECT_EQ(named[i], kTableSlots[i] ? kTableSlots[i] : "") << "slot " << i;
}

TEST(RoutineTableTest, VersionDecidesHowManySlotsAreWritten) {
  const std::vector<EntryPoint> want = SlotsOfTheList();
  const EntryPoint marker = E(&VwGetRtns);  // never handed out: shows an untouched slot
  struct Case {
    uint32_t version;
    int written;
  };
  for (auto [version, written] :
       {Case{0, 18}, Case{18, 18}, Case{19, 19}, Case{21, 19}, Case{22, 22}, Case{65535, 22},
        Case{0x7FFF0013, 19}, Case{0xFFFF0012, 18}}) {
    EXPECT_EQ(RoutineSlotsWritten(version), written) << version;
    FilterRtns table;
    std::fill(std::begin(table.slot), std::end(table.slot), marker);
    VwGetRtns(&table, version);
    for (int i = 0; i < written; ++i) EXPECT_EQ(table.slot[i], want[i]) << version << " " << i;
    for (int i = written; i < kRoutineTableSlots; ++i)
      EXPECT_EQ(table.slot[i], marker) << "version " << version << " wrote slot " << i;
  }
}

TEST(RoutineTableTest, TableNeverHoldsTheEntryPointsItLeavesOut) {
  FilterRtns a{}, b{};
  VwGetRtns(&a, 22);
  VwGetRtns(&b, 22);
  for (int i = 0; i < kRoutineTableSlots; ++i) {
    EXPECT_EQ(a.slot[i], b.slot[i]);
    for (EntryPoint left : {E(&VwGetRtns), E(&VwGetSectionData), E(&VwSetSectionData)})
      EXPECT_NE(a.slot[i], left) << i;
  }
}

}  // namespace
