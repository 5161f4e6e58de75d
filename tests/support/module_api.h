// The module's entry points as a table of addresses, so one test body can run
// against the code linked into the test, the built shared library loaded at
// run time, or the routine table the module hands out.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "interface/entry_points.h"

using ModuleApi = VwEntryPoints;

// The entry points linked into this binary.
ModuleApi LinkedApi();

// Every entry point's exported name, in alphabetical order.
std::vector<std::string> EntryPointNames();

// Looks every entry point up by name through `lookup`; names not found stay null.
template <typename Lookup>
ModuleApi ApiByName(Lookup lookup) {
  ModuleApi api{};
#define PICFILTER_LOOK_UP(name, result, params, index) \
  api.name = reinterpret_cast<Vw##name##Fn>(lookup("Vw" #name));
  PICFILTER_ENTRY_POINTS(PICFILTER_LOOK_UP)
#undef PICFILTER_LOOK_UP
  return api;
}

// The routine table of the given version, with the entry points it does not
// carry taken from `byName`.
ModuleApi ApiFromTable(const ModuleApi& byName, uint32_t version);
