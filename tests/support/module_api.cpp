#include "tests/support/module_api.h"

#include <algorithm>

std::vector<std::string> EntryPointNames() {
  std::vector<std::string> names = {
#define PICFILTER_NAME(name, result, params, index) "Vw" #name,
      PICFILTER_ENTRY_POINTS(PICFILTER_NAME)
#undef PICFILTER_NAME
  };
  std::sort(names.begin(), names.end());
  return names;
}

ModuleApi ApiFromTable(const ModuleApi& byName, uint32_t version) {
  FilterRtns table{};
  byName.GetRtns(&table, version);
  ModuleApi api = byName;
  const int written = RoutineSlotsWritten(version);
#define PICFILTER_FROM_TABLE(name, result, params, index) \
  if (index >= 0 && index < written) api.name = reinterpret_cast<Vw##name##Fn>(table.slot[index]);
  PICFILTER_ENTRY_POINTS(PICFILTER_FROM_TABLE)
#undef PICFILTER_FROM_TABLE
  return api;
}
