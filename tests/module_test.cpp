// The built module as a host meets it: loaded at run time, found by name or
// through its routine table, exporting its entry points and nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "tests/support/corpus.h"
#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"

namespace {

const std::set<std::string> kEntryPoints = {
    "VwAllocProc",      "VwDoSpecial",        "VwFreeProc",   "VwGetData",       "VwGetInfo",
    "VwGetRtns",        "VwGetSectionData",   "VwLocalDown",  "VwLocalUp",       "VwSetData",
    "VwSetSectionData", "VwSetSoRtn",         "VwSetUser",    "VwStreamClose",   "VwStreamOpen",
    "VwStreamRead",     "VwStreamReadRecord", "VwStreamSeek", "VwStreamSection", "VwStreamTell",
};

class ModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(PICFILTER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }
  static ModuleApi ByName() {
    return ApiByName([](const char* name) { return dlsym(handle_, name); });
  }
  static void* handle_;
};
void* ModuleTest::handle_ = nullptr;

TEST_F(ModuleTest, ExportsExactlyTheTwentyEntryPoints) {
  const std::string command = std::string("nm -D --defined-only '") + PICFILTER_MODULE_PATH + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get())) {
    char type;
    char name[256];
    if (std::sscanf(line, "%*s %c %255s", &type, name) == 2) exported.insert(name);
  }
  EXPECT_EQ(exported, kEntryPoints);
  for (const std::string& name : kEntryPoints)
    EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
}

TEST_F(ModuleTest, RoutineTableHandsOutTheSameEntryPoints) {
  const ModuleApi byName = ByName();
  FilterRtns table{};
  byName.GetRtns(&table, 22);
  EXPECT_EQ(reinterpret_cast<void*>(table.slot[0]), dlsym(handle_, "VwStreamOpen"));
  EXPECT_EQ(reinterpret_cast<void*>(table.slot[14]), dlsym(handle_, "VwStreamClose"));
  EXPECT_EQ(reinterpret_cast<void*>(table.slot[17]), dlsym(handle_, "VwStreamReadRecord"));
  EXPECT_EQ(reinterpret_cast<void*>(table.slot[18]), dlsym(handle_, "VwDoSpecial"));
}

TEST_F(ModuleTest, ReportedRoutineTableOffsetIsWhereTheSlotsAre) {
  const ModuleApi api = ByName();
  uint16_t offset = 0;
  ASSERT_EQ(api.GetInfo(&offset, 2), 1);
  FilterProc* proc = api.AllocProc();
  HostIo io{};
  FilterLocal* local = nullptr;
  api.LocalUp(&io, &local, proc);
  void* marker = dlsym(handle_, "VwDoSpecial");
  api.SetSoRtn(1, marker, proc);
  api.SetSoRtn(102, marker, proc);
  void* slot[102];
  std::memcpy(slot, reinterpret_cast<uint8_t*>(proc) + offset, sizeof slot);
  EXPECT_EQ(slot[0], marker);
  EXPECT_EQ(slot[101], marker);
  EXPECT_NE(slot[1], marker);
  HostIo* back = nullptr;
  api.LocalDown(local, &back);
  EXPECT_EQ(back, &io);
  api.FreeProc(proc);
}

TEST_F(ModuleTest, WholeStreamsByNameAndThroughTheTableAgree) {
  const ModuleApi byName = ByName();
  std::vector<std::vector<uint8_t>> files = {
      Pic().Color(0xB4).Move(1, 2).Line(3, 4).Polygon(ZigZag(5), true).Text(0x10, "up").End()};
  for (const char* name : kCorpusFiles) files.push_back(ReadCorpus(name));
  for (const auto& file : files) {
    StreamSession viaName(byName, file);
    StreamSession viaTable(ApiFromTable(byName, 22), file);
    viaTable.rec.breakAnswer = [](int n) { return n % 3 == 0 ? 1u : 0u; };
    const Lines whole = viaName.ReadToEnd();
    EXPECT_TRUE(EndsPicture(whole));
    EXPECT_GT(whole.size(), 10u);
    const Saved start = viaTable.Save();
    Lines cut = viaTable.ReadToEnd();
    // The stopped read lacks only closing pens of black-edged polygons it
    // stopped at; compare the objects.
    auto objects = [](const Lines& lines) {
      Lines out;
      for (const auto& l : lines)
        if (l.rfind("Obj", 0) == 0 || l.rfind("SoBreak", 0) == 0) out.push_back(l);
      return out;
    };
    EXPECT_EQ(objects(cut), objects(whole));
    viaTable.rec.breakAnswer = nullptr;
    viaTable.Restore(start);
    EXPECT_EQ(objects(viaTable.ReadToEnd()), objects(whole));
  }
}

}  // namespace
