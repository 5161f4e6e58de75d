#include "tests/support/module_api.h"

ModuleApi LinkedApi() {
  ModuleApi api{};
#define PICFILTER_LINKED(name, result, params, index) api.name = &Vw##name;
  PICFILTER_ENTRY_POINTS(PICFILTER_LINKED)
#undef PICFILTER_LINKED
  return api;
}
