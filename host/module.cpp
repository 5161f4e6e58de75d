#include "host/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace picview {

namespace {

struct Named {
  const char* name;
  int tableIndex;  // -1: not in the routine table
};

// Every export, with its index in the routine table.
constexpr Named kExports[] = {
    {"VwStreamOpen", 0},        {"VwStreamSection", 1},   {"VwStreamRead", 2},
    {"VwStreamTell", 3},        {"VwStreamSeek", 4},      {"VwGetInfo", 5},
    {"VwGetData", 6},           {"VwSetData", 7},         {"VwLocalUp", 8},
    {"VwLocalDown", 9},         {"VwAllocProc", 10},      {"VwFreeProc", 11},
    {"VwSetUser", 12},          {"VwSetSoRtn", 13},       {"VwStreamClose", 14},
    {"VwStreamReadRecord", 17}, {"VwDoSpecial", 18},      {"VwGetRtns", -1},
    {"VwGetSectionData", -1},   {"VwSetSectionData", -1},
};

template <typename Fn>
void Take(Fn& field, void* address) {
  field = reinterpret_cast<Fn>(address);
}

void Assign(EntryPoints& api, const std::string& name, void* address) {
  if (name == "VwStreamOpen") Take(api.streamOpen, address);
  if (name == "VwStreamSection") Take(api.streamSection, address);
  if (name == "VwStreamRead") Take(api.streamRead, address);
  if (name == "VwStreamTell") Take(api.streamTell, address);
  if (name == "VwStreamSeek") Take(api.streamSeek, address);
  if (name == "VwStreamClose") Take(api.streamClose, address);
  if (name == "VwGetInfo") Take(api.getInfo, address);
  if (name == "VwGetData") Take(api.getData, address);
  if (name == "VwSetData") Take(api.setData, address);
  if (name == "VwLocalUp") Take(api.localUp, address);
  if (name == "VwLocalDown") Take(api.localDown, address);
  if (name == "VwAllocProc") Take(api.allocProc, address);
  if (name == "VwFreeProc") Take(api.freeProc, address);
  if (name == "VwSetUser") Take(api.setUser, address);
  if (name == "VwSetSoRtn") Take(api.setSoRtn, address);
  if (name == "VwGetRtns") Take(api.getRtns, address);
}

void* Address(EntryPoint p) {
  return reinterpret_cast<void*>(p);
}

}  // namespace

Expected<std::shared_ptr<const Module>> Module::Load(const std::string& path, bool viaTable) {
  if (path.empty()) return Failure{"no module path"};
  // A bare name would send dlopen searching the library path; a module is
  // always named by its file.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Failure{"cannot load module " + path + ": " + (why ? why : "unknown error")};
  }
  std::shared_ptr<Module> module(new Module(handle, path, viaTable));
  for (const Named& e : kExports) {
    void* address = dlsym(handle, e.name);
    if (address == nullptr)
      return Failure{path + " is not a picfilter module: it lacks " + std::string(e.name)};
    Assign(module->api_, e.name, address);
  }
  if (viaTable) {
    FilterRtns table{};
    module->api_.getRtns(&table, kRoutineTableVersion);
    for (const Named& e : kExports) {
      if (e.tableIndex < 0 || e.tableIndex > 14) continue;
      void* address = Address(table.slot[e.tableIndex]);
      if (address == nullptr)
        return Failure{"the routine table of " + path + " lacks " + std::string(e.name)};
      Assign(module->api_, e.name, address);
    }
  }
  return std::shared_ptr<const Module>(std::move(module));
}

Module::~Module() {
  dlclose(handle_);
}

void* Module::Symbol(const char* name) const {
  return dlsym(handle_, name);
}

ModuleStamp Module::Stamp() const {
  char date[16] = {};
  char time[16] = {};
  ModuleStamp stamp;
  if (api_.getInfo(date, 8) == 1) stamp.date.assign(date, strnlen(date, 12));
  if (api_.getInfo(time, 9) == 1) stamp.time.assign(time, strnlen(time, 9));
  return stamp;
}

std::vector<std::string> Module::CheckRoutineTable() const {
  std::vector<std::string> problems;
  auto expected = [&](int index) -> void* {
    for (const Named& e : kExports)
      if (e.tableIndex == index) return Symbol(e.name);
    return nullptr;
  };
  // Versions below 19 get 18 slots, 19 to 21 get 19, 22 and up all 22.
  struct Case {
    uint32_t version;
    int written;
  };
  for (const Case c : {Case{18, 18}, Case{19, 19}, Case{21, 19}, Case{22, 22}, Case{65535, 22}}) {
    FilterRtns table;
    const auto sentinel = reinterpret_cast<EntryPoint>(static_cast<uintptr_t>(0x5A5A5A5Au));
    for (EntryPoint& slot : table.slot) slot = sentinel;
    api_.getRtns(&table, c.version);
    for (int i = 0; i < kRoutineTableSlots; ++i) {
      const std::string where =
          "version " + std::to_string(c.version) + " slot " + std::to_string(i);
      if (i >= c.written) {
        if (table.slot[i] != sentinel) problems.push_back(where + ": written, should be left");
        continue;
      }
      void* want = expected(i);
      if (Address(table.slot[i]) != want)
        problems.push_back(where + (want ? ": not the exported entry point" : ": not null"));
    }
  }
  return problems;
}

std::string LocateModule(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("PICFILTER_MODULE"); env != nullptr && *env != '\0') return env;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "libpicfilter.so";
  const fs::path prefix = exe.parent_path().parent_path();
  const fs::path beside = prefix / "lib" / "libpicfilter.so";
#ifdef PICVIEW_INSTALL_LIBDIR
  const fs::path installed = prefix / PICVIEW_INSTALL_LIBDIR / "libpicfilter.so";
  if (!fs::exists(beside, ec) && fs::exists(installed, ec)) return installed.string();
#endif
  return beside.string();
}

}  // namespace picview
