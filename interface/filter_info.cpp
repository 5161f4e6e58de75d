// Information queries: sizes, formats, build stamp and fixed values.
#include "interface/filter_info.h"

#include <cstring>

#include "interface/entry_points.h"

namespace {

// __DATE__ is "Mmm dd yyyy" and __TIME__ "hh:mm:ss": exactly the stamp forms.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof(kBuildDate) == 12 && sizeof(kBuildTime) == 9);

void Put16(void* out, uint16_t value) {
  std::memcpy(out, &value, sizeof value);
}
void Put32(void* out, uint32_t value) {
  std::memcpy(out, &value, sizeof value);
}

}  // namespace

int16_t PICFILTER_CALL VwGetInfo(void* out, uint32_t infoId) {
  switch (infoId & 0xFFFF) {
    case 1:
      Put16(out, sizeof(SavedData));
      return 1;
    case 2:
      Put16(out, offsetof(FilterProc, routines));
      return 1;
    case 3:
    case 10:
    case 11:
      Put16(out, 0);
      return 1;
    case 4:
      Put16(out, 400);
      return 1;
    case 5:
      Put16(out, 440);
      return 1;
    case 6:
      Put16(out, sizeof FormatTable / sizeof FormatTable[0]);
      return 1;
    case 7: {
      auto* bytes = static_cast<uint8_t*>(out);
      for (const FormatEntry& entry : FormatTable) {
        Put16(bytes, entry.formatId);
        bytes += 2;
      }
      return 1;
    }
    case 8:
      std::memcpy(out, kBuildDate, sizeof kBuildDate);
      return 1;
    case 9:
      std::memcpy(out, kBuildTime, sizeof kBuildTime);
      return 1;
    case 12:
      Put32(out, 0x12345678);
      return 1;
    case 13:
      Put32(out, 0);
      return 1;
    default:
      return 0;
  }
}
