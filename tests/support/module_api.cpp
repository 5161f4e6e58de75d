#include "tests/support/module_api.h"

ModuleApi ApiFromTable(const ModuleApi& byName, uint32_t version) {
  FilterRtns table{};
  byName.GetRtns(&table, version);
  ModuleApi api = byName;
  auto take = [&](auto& field, int index) {
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(table.slot[index]);
  };
  take(api.StreamOpen, 0);
  take(api.StreamSection, 1);
  take(api.StreamRead, 2);
  take(api.StreamTell, 3);
  take(api.StreamSeek, 4);
  take(api.GetInfo, 5);
  take(api.GetData, 6);
  take(api.SetData, 7);
  take(api.LocalUp, 8);
  take(api.LocalDown, 9);
  take(api.AllocProc, 10);
  take(api.FreeProc, 11);
  take(api.SetUser, 12);
  take(api.SetSoRtn, 13);
  take(api.StreamClose, 14);
  take(api.StreamReadRecord, 17);
  return api;
}
