#include "tests/support/module_api.h"

ModuleApi LinkedApi() {
  return ModuleApi{
      &VwStreamOpen,  &VwStreamSection,    &VwStreamRead, &VwStreamTell,     &VwStreamSeek,
      &VwStreamClose, &VwGetInfo,          &VwGetData,    &VwSetData,        &VwLocalUp,
      &VwLocalDown,   &VwAllocProc,        &VwFreeProc,   &VwSetUser,        &VwSetSoRtn,
      &VwGetRtns,     &VwStreamReadRecord, &VwDoSpecial,  &VwGetSectionData, &VwSetSectionData,
  };
}
