// VwGetRtns: the entry points by address, as many slots as the table's
// version has room for.
#include <algorithm>

#include "interface/entry_points.h"

void PICFILTER_CALL VwGetRtns(void* table, uint32_t version) {
  // Every slot the list names no entry point for is null.
  EntryPoint byIndex[kRoutineTableSlots] = {};
  auto place = [&byIndex](int index, auto entry) {
    if (index >= 0) byIndex[index] = reinterpret_cast<EntryPoint>(entry);
  };
#define PICFILTER_PLACE(name, result, params, index) place(index, &Vw##name);
  PICFILTER_ENTRY_POINTS(PICFILTER_PLACE)
#undef PICFILTER_PLACE
  std::copy_n(byIndex, RoutineSlotsWritten(version), static_cast<FilterRtns*>(table)->slot);
}
