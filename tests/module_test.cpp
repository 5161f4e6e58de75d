// The built module as a host meets it: loaded at run time, found by name or
// through its routine table, exporting its entry points and nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"

namespace {

const std::vector<std::string> kEntryPoints = EntryPointNames();

// The whitespace-separated words of a file.
std::vector<std::string> Words(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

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
  EXPECT_EQ(exported, std::set<std::string>(kEntryPoints.begin(), kEntryPoints.end()));
  for (const std::string& name : kEntryPoints)
    EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
}

// The linker's lists name the entry points of the list and nothing else: the
// version script all of them global and the rest local, the Windows export
// table all of them in alphabetical order with ordinals 1 to 20.
TEST(ExportListsTest, VersionScriptAndDefinitionFileNameEveryEntryPoint) {
  ASSERT_EQ(kEntryPoints.size(), 20u);
  std::vector<std::string> script = Words(PICFILTER_SOURCE_DIR "/interface/exports.map");
  std::vector<std::string> global;
  auto w = std::find(script.begin(), script.end(), "global:");
  ASSERT_NE(w, script.end());
  for (++w; w != script.end() && *w != "local:"; ++w) {
    ASSERT_EQ(w->back(), ';') << *w;
    global.push_back(w->substr(0, w->size() - 1));
  }
  ASSERT_NE(w, script.end());
  EXPECT_EQ(*++w, "*;");
  std::sort(global.begin(), global.end());
  EXPECT_EQ(global, kEntryPoints);

  std::vector<std::string> def = Words(PICFILTER_SOURCE_DIR "/interface/picfilter.def");
  auto e = std::find(def.begin(), def.end(), "EXPORTS");
  ASSERT_NE(e, def.end());
  std::vector<std::string> exports(e + 1, def.end());
  std::vector<std::string> want;
  for (size_t i = 0; i < kEntryPoints.size(); ++i) {
    want.push_back(kEntryPoints[i]);
    want.push_back("@" + std::to_string(i + 1));
  }
  EXPECT_EQ(exports, want);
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
