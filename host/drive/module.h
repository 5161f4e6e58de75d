// The filter module loaded at run time. The host reaches it only through its
// exported entry points, found by name or through the routine table it hands
// out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/drive/expected.h"
#include "interface/entry_points.h"

namespace picview {

// The entry points by field, named without their "Vw".
using EntryPoints = VwEntryPoints;

// The version of routine table the host asks for: the largest there is.
inline constexpr uint32_t kRoutineTableVersion = kRoutineTableVersionFull;

struct ModuleStamp {
  std::string date;  // "Nov 15 1996"
  std::string time;  // "17:30:05"
};

class Module {
 public:
  // Loads the module at `path`; with `viaTable` the stream entry points come
  // from VwGetRtns instead of the module's symbol table.
  static Expected<std::shared_ptr<const Module>> Load(const std::string& path, bool viaTable);

  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const EntryPoints& api() const { return api_; }
  const std::string& path() const { return path_; }
  bool viaTable() const { return viaTable_; }

  // The build date and time the module reports (info ids 8 and 9).
  ModuleStamp Stamp() const;

  // Compares the routine table of every version class (18, 19 to 21, 22 and
  // up) with the entry points found by name; one line per problem.
  std::vector<std::string> CheckRoutineTable() const;

  // Looks up an exported name; null if absent.
  void* Symbol(const char* name) const;

 private:
  Module(void* handle, std::string path, bool viaTable)
      : handle_(handle), path_(std::move(path)), viaTable_(viaTable) {}

  void* handle_;
  std::string path_;
  bool viaTable_;
  EntryPoints api_{};
};

// The module's file name as a host loads it: the versioned one, so that the
// unversioned link can belong to a development package.
const char* ModuleFileName();

// Where to load the module from: `option` if given, else $PICFILTER_MODULE,
// else beside the executable (../lib, or the installed library directory).
std::string LocateModule(const std::string& option);

}  // namespace picview
