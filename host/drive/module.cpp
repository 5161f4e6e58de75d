/*
 * Opens the filter's shared library with dlopen, gathers its entry points into one struct, and can
 * compare the routine table it hands out with its symbols. A single macro-built list of names and
 * slot numbers drives both the loading and the comparison. The library is held open for the life
 * of the Module object, so the addresses from it must not be used after that object is gone.
 */
#include "host/drive/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "interface/filter_info.h"

namespace picview {

namespace {

struct Export {
  const char* name;
  int tableIndex;  // -1: not in the routine table
  void (*assign)(EntryPoints& api, void* address);
};

// Each entry carries a captureless lambda that casts the address to its own field's function type,
// so one loop can fill fields of different types.
constexpr Export kExports[] = {
#define PICVIEW_EXPORT(field, result, params, index) \
  {"Vw" #field, index,                               \
   [](EntryPoints& api, void* address) { api.field = reinterpret_cast<Vw##field##Fn>(address); }},
    PICFILTER_ENTRY_POINTS(PICVIEW_EXPORT)
#undef PICVIEW_EXPORT
};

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
  // The module object owns the handle from here on, so each failure return below also closes the
  // library.
  std::shared_ptr<Module> module(new Module(handle, path, viaTable));
  for (const Export& e : kExports) {
    void* address = dlsym(handle, e.name);
    if (address == nullptr)
      return Failure{path + " is not a picfilter module: it lacks " + std::string(e.name)};
    e.assign(module->api_, address);
  }
  // GetRtns itself has to be found by name, so the lookup above runs in both modes; the table then
  // replaces just those entries that have a slot.
  if (viaTable) {
    FilterRtns table{};
    module->api_.GetRtns(&table, kRoutineTableVersion);
    for (const Export& e : kExports) {
      if (e.tableIndex < 0) continue;
      void* address = Address(table.slot[e.tableIndex]);
      if (address == nullptr)
        return Failure{"the routine table of " + path + " lacks " + std::string(e.name)};
      e.assign(module->api_, address);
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
  // An answer other than 1 leaves the string empty. strnlen keeps to the field size even if no
  // zero byte ends the text.
  if (api_.GetInfo(date, InfoBuildDate) == 1)
    stamp.date.assign(date, strnlen(date, kBuildDateSize));
  if (api_.GetInfo(time, InfoBuildTime) == 1)
    stamp.time.assign(time, strnlen(time, kBuildTimeSize));
  return stamp;
}

std::vector<std::string> Module::CheckRoutineTable() const {
  std::vector<std::string> problems;
  auto expected = [&](int index) -> void* {
    for (const Export& e : kExports)
      if (e.tableIndex == index) return Symbol(e.name);
    return nullptr;
  };
  // Each version class and its edges.
  for (const uint32_t version : {18u, 19u, 21u, 22u, 65535u}) {
    const int written = RoutineSlotsWritten(version);
    FilterRtns table;
    // The fill value is not null, so a slot the module left alone can be told from one it set to
    // null.
    const auto sentinel = reinterpret_cast<EntryPoint>(static_cast<uintptr_t>(0x5A5A5A5Au));
    for (EntryPoint& slot : table.slot) slot = sentinel;
    api_.GetRtns(&table, version);
    for (int i = 0; i < kRoutineTableSlots; ++i) {
      const std::string where = "version " + std::to_string(version) + " slot " + std::to_string(i);
      if (i >= written) {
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

const char* ModuleFileName() {
  return PICVIEW_MODULE_FILE_NAME;
}

std::string LocateModule(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("PICFILTER_MODULE"); env != nullptr && *env != '\0') return env;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Load turns this bare name into a file in the current directory.
  if (ec) return ModuleFileName();
  // An executable /opt/pv/bin/tool gives the prefix /opt/pv, and so a module in /opt/pv/lib. That
  // path is also returned when no file is there.
  const fs::path prefix = exe.parent_path().parent_path();
  const fs::path beside = prefix / "lib" / ModuleFileName();
#ifdef PICVIEW_INSTALL_LIBDIR
  const fs::path installed = prefix / PICVIEW_INSTALL_LIBDIR / ModuleFileName();
  if (!fs::exists(beside, ec) && fs::exists(installed, ec)) return installed.string();
#endif
  return beside.string();
}

}  // namespace picview
