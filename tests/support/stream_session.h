// Drives one stream through the entry points in the host's order: allocate,
// wire, open, section; then reads, saves and returns as a test asks; closes and
// frees on destruction.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/memory_host.h"
#include "tests/support/module_api.h"
#include "tests/support/recorder.h"

using Saved = std::array<uint8_t, 12>;
using Lines = std::vector<std::string>;

inline constexpr int kStartAttributes = 4;

class StreamSession {
 public:
  // Opens the stream and runs the section start unless told otherwise.
  StreamSession(const ModuleApi& api, std::vector<uint8_t> file, bool openAndSection = true);
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  int16_t Open(uint32_t formatId = kLotusPicFormatId);
  void Section();
  // One VwStreamRead; the calls it made.
  Lines Read();
  // Reads until the end break; every read's start attributes but the first
  // are left out, so the result compares with a single straight read.
  Lines ReadToEnd(int maxReads = 100000);
  Saved Save();
  void Restore(const Saved& saved);
  int32_t Tell();
  void Close();

  const ModuleApi api;
  MemoryHost host;
  Recorder rec;
  FilterProc* proc = nullptr;
  FilterLocal* local = nullptr;
  FileInfo info{};
  bool open = false;
};

bool EndsPicture(const Lines& lines);
// The calls of a read with its four start attributes left out.
Lines WithoutStart(Lines lines);
