// Output routines that record every call the module makes: the slot, the
// call's own arguments, the two user values and a copy of the record's bytes
// taken during the call. Describe() renders a call as one readable line, such
// as "ObjLine 0,0 16,32" or "SoBreak 10", so tests compare call lists as text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interface/filter_records.h"
#include "tests/support/module_api.h"

struct Call {
  uint16_t slot;
  std::vector<uint32_t> args;  // the call's own arguments, as 32-bit positions
  uint32_t user1;
  uint32_t user2;
  std::vector<uint8_t> data;  // the record's bytes, as many as the size says
  bool nullData = false;
};

std::string Describe(const Call& call);

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The user values that lead the recorder back to itself; pass them to VwSetUser.
  uint32_t User1() const { return id_; }
  uint32_t User2() const { return id_ ^ 0x5A5A0000u; }

  // Puts all six routines the module calls into the record's slots.
  void Wire(const ModuleApi& api, FilterProc* proc) const;

  std::vector<Call> calls;
  // Answer to the n-th object break (from 0); unset: 0, go on.
  std::function<uint32_t(int n)> breakAnswer;
  int objectBreaks = 0;
  // Answer to the end break, which the module must not heed.
  uint32_t endBreakAnswer = 0;

  // Descriptions of the calls so far; calls made with other user values than
  // this recorder's are marked.
  std::vector<std::string> Lines() const;
  std::vector<std::string> TakeLines();

  static Recorder* Find(uint32_t user1);
  // Calls whose user values led to no recorder: dropped, and counted here.
  static int StrayCalls();

 private:
  uint32_t id_;
};

// Renders a byte string as a C-like quoted text, escaping what is not printable.
std::string Quote(const uint8_t* bytes, size_t n);
