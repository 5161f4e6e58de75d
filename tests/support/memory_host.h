// A host I/O object over bytes in memory. It records every call the module
// makes on it and can be told to deliver less than the file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interface/filter_records.h"

struct IoEvent {
  enum Kind { Seek, Read } kind;
  int64_t offset;      // seek: the offset asked; read: where it started
  uint32_t asked;      // read only
  uint32_t delivered;  // read only: what was stored in the count variable
  uint32_t origin;     // seek only
  bool operator==(const IoEvent&) const = default;
};

std::string Describe(const IoEvent& e);

struct MemoryHost {
  HostIo io;  // first, so the module's HostIo address is this object's
  std::vector<uint8_t> file;
  int64_t position = 0;
  std::vector<IoEvent> events;
  int reads = 0;
  // Given the read's index (from 0), its offset and what the file would give,
  // returns the count to deliver and store. Unset: the file's bytes.
  std::function<uint32_t(int index, int64_t offset, uint32_t natural)> deliver;
  // When set, the read routine stores nothing in the count variable.
  bool storeNothing = false;
  // When set, seeks do nothing at all.
  bool ignoreSeeks = false;

  explicit MemoryHost(std::vector<uint8_t> bytes = {});
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  std::vector<IoEvent> TakeEvents();
  int ReadCount() const;
};
