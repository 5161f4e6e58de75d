#include "tests/support/memory_host.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

uint32_t PICFILTER_CALL HostRead(HostIo* io, void* buffer, uint32_t count, uint32_t* delivered) {
  auto* host = reinterpret_cast<MemoryHost*>(io);
  const int64_t start = host->position;
  uint32_t natural = 0;
  if (start >= 0 && start < static_cast<int64_t>(host->file.size()))
    natural = static_cast<uint32_t>(
        std::min<int64_t>(count, static_cast<int64_t>(host->file.size()) - start));
  uint32_t give = host->deliver ? host->deliver(host->reads, start, natural) : natural;
  const uint32_t copy = std::min(give, natural);
  if (copy > 0) std::memcpy(buffer, host->file.data() + start, copy);
  ++host->reads;
  host->position += copy;
  if (!host->storeNothing) *delivered = give;
  host->events.push_back({IoEvent::Read, start, count, give, 0});
  return give;
}

uint32_t PICFILTER_CALL HostSeek(HostIo* io, uint32_t origin, int32_t offset) {
  auto* host = reinterpret_cast<MemoryHost*>(io);
  host->events.push_back({IoEvent::Seek, offset, 0, 0, origin});
  if (!host->ignoreSeeks) host->position = offset;
  return 0;
}

}  // namespace

std::string Describe(const IoEvent& e) {
  if (e.kind == IoEvent::Seek) return "seek " + std::to_string(e.offset);
  return "read " + std::to_string(e.offset) + " " + std::to_string(e.asked) + "->" +
         std::to_string(e.delivered);
}

MemoryHost::MemoryHost(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
  io = HostIo{nullptr, &HostRead, nullptr, &HostSeek};
}

std::vector<IoEvent> MemoryHost::TakeEvents() {
  return std::exchange(events, {});
}

int MemoryHost::ReadCount() const {
  return static_cast<int>(
      std::count_if(events.begin(), events.end(), [](auto& e) { return e.kind == IoEvent::Read; }));
}
