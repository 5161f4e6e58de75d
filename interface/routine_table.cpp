// VwGetRtns: the entry points by address, as many slots as the table's
// version has room for.
#include "interface/entry_points.h"

namespace {

template <typename Fn>
EntryPoint Entry(Fn fn) {
  return reinterpret_cast<EntryPoint>(fn);
}

}  // namespace

void PICFILTER_CALL VwGetRtns(void* table, uint32_t version) {
  EntryPoint* slot = static_cast<FilterRtns*>(table)->slot;
  slot[0] = Entry(&VwStreamOpen);
  slot[1] = Entry(&VwStreamSection);
  slot[2] = Entry(&VwStreamRead);
  slot[3] = Entry(&VwStreamTell);
  slot[4] = Entry(&VwStreamSeek);
  slot[5] = Entry(&VwGetInfo);
  slot[6] = Entry(&VwGetData);
  slot[7] = Entry(&VwSetData);
  slot[8] = Entry(&VwLocalUp);
  slot[9] = Entry(&VwLocalDown);
  slot[10] = Entry(&VwAllocProc);
  slot[11] = Entry(&VwFreeProc);
  slot[12] = Entry(&VwSetUser);
  slot[13] = Entry(&VwSetSoRtn);
  slot[14] = Entry(&VwStreamClose);
  slot[15] = nullptr;
  slot[16] = nullptr;
  slot[17] = Entry(&VwStreamReadRecord);
  const uint16_t v = version & 0xFFFF;
  if (v >= 19) slot[18] = Entry(&VwDoSpecial);
  if (v >= 22) slot[19] = slot[20] = slot[21] = nullptr;
}
