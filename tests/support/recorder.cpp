#include "tests/support/recorder.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<uint32_t, Recorder*> byId;
  uint32_t next = 1;
};

Registry& R() {
  static Registry registry;
  return registry;
}

uint32_t U32(const std::vector<uint8_t>& data, size_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= data.size()) std::memcpy(&v, data.data() + offset, 4);
  return v;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06X", v);
  return buf;
}

std::atomic<int> strayCalls{0};

void Record(uint16_t slot, std::vector<uint32_t> args, uint32_t u1, uint32_t u2, const void* data,
            uint32_t size) {
  Recorder* r = Recorder::Find(u1);
  if (r == nullptr) {
    ++strayCalls;
    return;
  }
  Call call{slot, std::move(args), u1, u2, {}, data == nullptr};
  if (data != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    call.data.assign(bytes, bytes + size);
  }
  r->calls.push_back(std::move(call));
}

uint32_t PICFILTER_CALL SoBreak(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
  Record(SlotSoBreak, {kind, zero}, u1, u2, nullptr, 0);
  Recorder* r = Recorder::Find(u1);
  if (r == nullptr) return 0;
  if ((kind & 0xFFFF) != BreakObject) return r->endBreakAnswer;
  const int n = r->objectBreaks++;
  return r->breakAnswer ? r->breakAnswer(n) : 0;
}

uint32_t PICFILTER_CALL SoSectionKind(uint32_t kind, uint32_t z1, uint32_t z2, uint32_t u1,
                                      uint32_t u2) {
  Record(SlotSoSectionKind, {kind, z1, z2}, u1, u2, nullptr, 0);
  return 0;
}

uint32_t PICFILTER_CALL SoPictureHeader(const void* header, uint32_t u1, uint32_t u2) {
  Record(SlotSoPictureHeader, {}, u1, u2, header, sizeof(PictureHeader));
  return 0;
}

template <uint16_t kSlot>
uint32_t PICFILTER_CALL SoData(uint32_t id, uint32_t size, const void* data, uint32_t u1,
                               uint32_t u2) {
  Record(kSlot, {id, size}, u1, u2, data, size & 0xFFFF);
  return 0;
}

std::string Points(const Call& c, size_t first, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (!out.empty()) out += ' ';
    out += std::to_string(U32(c.data, (first + i) * 8)) + "," +
           std::to_string(U32(c.data, (first + i) * 8 + 4));
  }
  return out;
}

std::string Fields(const Call& c, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += std::to_string(U32(c.data, i * 4));
  }
  return out;
}

std::string DescribeData(const Call& c) {
  const uint16_t id = c.args[0] & 0xFFFF;
  const uint16_t size = c.args[1] & 0xFFFF;
  auto sized = [&](const char* name, uint16_t want, std::string body) {
    std::string s = name;
    if (size != want) s += "[size " + std::to_string(size) + "]";
    return body.empty() ? s : s + " " + body;
  };
  switch (id) {
    case AttrReadStart:
    case AttrPolygonKind: {
      uint16_t v = 0;
      if (c.data.size() >= 2) std::memcpy(&v, c.data.data(), 2);
      return sized(id == AttrReadStart ? "AttrReadStart" : "AttrPolygonKind", 2, std::to_string(v));
    }
    case AttrPen:
      return sized("AttrPen", 16, Fields(c, 3) + " " + Hex(U32(c.data, 12)));
    case AttrBrush:
      return sized("AttrBrush", 12,
                   std::to_string(U32(c.data, 0)) + " " + Hex(U32(c.data, 4)) + " " +
                       std::to_string(U32(c.data, 8)));
    case AttrFont: {
      std::string s = sized("AttrFont", 84, Fields(c, 13));
      bool faceEmpty = true;
      for (size_t i = 52; i < c.data.size(); ++i) faceEmpty &= c.data[i] == 0;
      if (!faceEmpty) s += " face=" + Quote(c.data.data() + 52, c.data.size() - 52);
      return s;
    }
    case ObjLine:
      return sized("ObjLine", 16, Points(c, 0, 2));
    case ObjPolygonBegin:
      return sized("ObjPolygonBegin", 8, Fields(c, 2));
    case ObjPoints:
      return "ObjPoints[" + std::to_string(size / 8) + "] " + Points(c, 0, size / 8) +
             (size % 8 ? " [size " + std::to_string(size) + "]" : "");
    case ObjPolygonEnd:
      return sized("ObjPolygonEnd", 0, c.nullData ? "" : "[data not null]");
    case ObjText: {
      const uint32_t length = U32(c.data, 12);
      std::string s = "ObjText " + Points(c, 0, 1) + " a=" + std::to_string(U32(c.data, 8)) + " " +
                      Quote(c.data.data() + 16, c.data.size() > 16 ? c.data.size() - 16 : 0);
      if (size != 16 + length)
        s += " [size " + std::to_string(size) + " length " + std::to_string(length) + "]";
      return s;
    }
    default:
      return "id " + Hex(id) + " size " + std::to_string(size);
  }
}

}  // namespace

std::string Quote(const uint8_t* bytes, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out + "\"";
}

std::string Describe(const Call& c) {
  std::string what;
  switch (c.slot) {
    case SlotSoBreak:
      what = "SoBreak " + std::to_string(c.args[0] & 0xFFFF);
      if (c.args[1] != 0) what += " [second " + std::to_string(c.args[1]) + "]";
      break;
    case SlotSoSectionKind:
      what = "SoSectionKind " + std::to_string(c.args[0]) + " " + std::to_string(c.args[1]) + " " +
             std::to_string(c.args[2]);
      break;
    case SlotSoPictureHeader:
      what = "SoPictureHeader " + Fields(c, 8) + " " + Hex(U32(c.data, 32)) + " " +
             std::to_string(U32(c.data, 36)) + " " + std::to_string(U32(c.data, 40)) + " " +
             std::to_string(U32(c.data, 44));
      break;
    case SlotSoObject:
    case SlotSoAttribute:
    case SlotSoTextObject: {
      what = DescribeData(c);
      const uint16_t id = c.args[0] & 0xFFFF;
      const uint16_t expected = (id >> 8) == 1  ? SlotSoAttribute
                                : id == ObjText ? SlotSoTextObject
                                                : SlotSoObject;
      if (expected != c.slot) what += " [slot " + std::to_string(c.slot) + "]";
      break;
    }
    default:
      what = "slot " + std::to_string(c.slot);
  }
  return what;
}

Recorder::Recorder() {
  std::lock_guard lock(R().mutex);
  id_ = R().next++;
  R().byId[id_] = this;
}

Recorder::~Recorder() {
  std::lock_guard lock(R().mutex);
  R().byId.erase(id_);
}

int Recorder::StrayCalls() {
  return strayCalls;
}

Recorder* Recorder::Find(uint32_t user1) {
  std::lock_guard lock(R().mutex);
  auto it = R().byId.find(user1);
  return it == R().byId.end() ? nullptr : it->second;
}

void Recorder::Wire(const ModuleApi& api, FilterProc* proc) const {
  api.SetSoRtn(SlotSoBreak, reinterpret_cast<void*>(&SoBreak), proc);
  api.SetSoRtn(SlotSoSectionKind, reinterpret_cast<void*>(&SoSectionKind), proc);
  api.SetSoRtn(SlotSoPictureHeader, reinterpret_cast<void*>(&SoPictureHeader), proc);
  api.SetSoRtn(SlotSoObject, reinterpret_cast<void*>(&SoData<SlotSoObject>), proc);
  api.SetSoRtn(SlotSoAttribute, reinterpret_cast<void*>(&SoData<SlotSoAttribute>), proc);
  api.SetSoRtn(SlotSoTextObject, reinterpret_cast<void*>(&SoData<SlotSoTextObject>), proc);
  api.SetUser(User1(), User2(), proc);
}

std::vector<std::string> Recorder::Lines() const {
  std::vector<std::string> out;
  for (const Call& c : calls) {
    std::string line = Describe(c);
    if (c.user1 != User1() || c.user2 != User2())
      line += " [user " + std::to_string(c.user1) + "," + std::to_string(c.user2) + "]";
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> Recorder::TakeLines() {
  auto out = Lines();
  calls.clear();
  return out;
}
