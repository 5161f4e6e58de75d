// Information queries: sizes, formats, build stamp and fixed values.
#include "interface/filter_info.h"

#include <cstring>

#include "interface/entry_points.h"

namespace {

// __DATE__ is "Mmm dd yyyy" and __TIME__ "hh:mm:ss": exactly the stamp forms.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof(kBuildDate) == kBuildDateSize && sizeof(kBuildTime) == kBuildTimeSize);

void Put16(void* out, uint16_t value) {
  std::memcpy(out, &value, sizeof value);
}
void Put32(void* out, uint32_t value) {
  std::memcpy(out, &value, sizeof value);
}

}  // namespace

int16_t PICFILTER_CALL VwGetInfo(void* out, uint32_t infoId) {
  switch (infoId & 0xFFFF) {
    case InfoSavedDataSize:
      Put16(out, sizeof(SavedData));
      return 1;
    case InfoRoutineTableOffset:
      Put16(out, offsetof(FilterProc, routines));
      return 1;
    case InfoValue3:
      Put16(out, kInfoValue3);
      return 1;
    case InfoValue4:
      Put16(out, kInfoValue4);
      return 1;
    case InfoValue5:
      Put16(out, kInfoValue5);
      return 1;
    case InfoFormatCount:
      Put16(out, sizeof FormatTable / sizeof FormatTable[0]);
      return 1;
    case InfoFormatIds: {
      auto* bytes = static_cast<uint8_t*>(out);
      for (const FormatEntry& entry : FormatTable) {
        Put16(bytes, entry.formatId);
        bytes += 2;
      }
      return 1;
    }
    case InfoBuildDate:
      std::memcpy(out, kBuildDate, sizeof kBuildDate);
      return 1;
    case InfoBuildTime:
      std::memcpy(out, kBuildTime, sizeof kBuildTime);
      return 1;
    case InfoValue10:
      Put16(out, kInfoValue10);
      return 1;
    case InfoValue11:
      Put16(out, kInfoValue11);
      return 1;
    case InfoValue12:
      Put32(out, kInfoValue12);
      return 1;
    case InfoValue13:
      Put32(out, kInfoValue13);
      return 1;
    default:
      return 0;
  }
}
