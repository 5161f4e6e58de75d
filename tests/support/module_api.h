// The module's entry points as a table of addresses, so one test body can run
// against the code linked into the test, the built shared library loaded at
// run time, or the routine table the module hands out.
#pragma once

#include <string>

#include "interface/entry_points.h"

struct ModuleApi {
  VwStreamOpenFn StreamOpen;
  VwStreamSectionFn StreamSection;
  VwStreamReadFn StreamRead;
  VwStreamTellFn StreamTell;
  VwStreamSeekFn StreamSeek;
  VwStreamCloseFn StreamClose;
  VwGetInfoFn GetInfo;
  VwGetDataFn GetData;
  VwSetDataFn SetData;
  VwLocalUpFn LocalUp;
  VwLocalDownFn LocalDown;
  VwAllocProcFn AllocProc;
  VwFreeProcFn FreeProc;
  VwSetUserFn SetUser;
  VwSetSoRtnFn SetSoRtn;
  VwGetRtnsFn GetRtns;
  VwNoOpFn StreamReadRecord;
  VwNoOpFn DoSpecial;
  VwNoOpFn GetSectionData;
  VwNoOpFn SetSectionData;
};

// The entry points linked into this binary.
ModuleApi LinkedApi();

// Looks every entry point up by name through `lookup`; names not found stay null.
template <typename Lookup>
ModuleApi ApiByName(Lookup lookup) {
  ModuleApi api{};
  auto get = [&](auto& field, const char* name) {
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(lookup(name));
  };
  get(api.StreamOpen, "VwStreamOpen");
  get(api.StreamSection, "VwStreamSection");
  get(api.StreamRead, "VwStreamRead");
  get(api.StreamTell, "VwStreamTell");
  get(api.StreamSeek, "VwStreamSeek");
  get(api.StreamClose, "VwStreamClose");
  get(api.GetInfo, "VwGetInfo");
  get(api.GetData, "VwGetData");
  get(api.SetData, "VwSetData");
  get(api.LocalUp, "VwLocalUp");
  get(api.LocalDown, "VwLocalDown");
  get(api.AllocProc, "VwAllocProc");
  get(api.FreeProc, "VwFreeProc");
  get(api.SetUser, "VwSetUser");
  get(api.SetSoRtn, "VwSetSoRtn");
  get(api.GetRtns, "VwGetRtns");
  get(api.StreamReadRecord, "VwStreamReadRecord");
  get(api.DoSpecial, "VwDoSpecial");
  get(api.GetSectionData, "VwGetSectionData");
  get(api.SetSectionData, "VwSetSectionData");
  return api;
}

// The routine table of the given version, with the entry points it does not
// carry (VwGetInfo aside, it carries all the stream needs) taken from `byName`.
ModuleApi ApiFromTable(const ModuleApi& byName, uint32_t version);
