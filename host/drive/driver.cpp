#include "host/drive/driver.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace picview {

namespace {

// The output routines get the two user values back, 32 bits each, so the
// stream is found through a table rather than a pointer.
struct Stream {
  OutputSink* sink;
  const DriveOptions* options;
  int objects = 0;
  bool ended = false;
  bool stopped = false;
  bool overdue = false;
  uint32_t check = 0;
};

class StreamTable {
 public:
  uint32_t Add(Stream* s) {
    std::lock_guard lock(mutex_);
    const uint32_t id = next_++;
    if (next_ == 0) next_ = 1;
    streams_[id] = s;
    return id;
  }
  void Remove(uint32_t id) {
    std::lock_guard lock(mutex_);
    streams_.erase(id);
  }
  Stream* Find(uint32_t id, uint32_t check) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second->check != check) return nullptr;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uint32_t, Stream*> streams_;
  uint32_t next_ = 1;
};

StreamTable& Streams() {
  static StreamTable table;
  return table;
}

constexpr uint32_t kCheckBits = 0x9C5A0000u;

void Deliver(uint32_t user1, uint32_t user2, OutputCall& call) {
  Stream* s = Streams().Find(user1, user2);
  if (s != nullptr) s->sink->OnCall(call);
}

uint32_t PICFILTER_CALL OnBreak(uint32_t kind, uint32_t zero, uint32_t user1, uint32_t user2) {
  Stream* s = Streams().Find(user1, user2);
  if (s == nullptr) return 0;
  OutputCall call;
  call.slot = SlotSoBreak;
  call.values[0] = kind;
  call.values[1] = zero;
  if ((kind & 0xFFFF) == BreakObject) {
    ++s->objects;
    const int every = s->options->stopEvery;
    if (every > 0 && s->objects % every == 0) {
      call.answer = 1;
      s->stopped = true;
    }
    const auto& deadline = s->options->deadline;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      call.answer = 1;
      s->stopped = s->overdue = true;
    }
  } else {
    s->ended = true;
  }
  s->sink->OnCall(call);
  return call.answer;
}

uint32_t PICFILTER_CALL OnSectionKind(uint32_t kind, uint32_t zero1, uint32_t zero2, uint32_t user1,
                                      uint32_t user2) {
  OutputCall call;
  call.slot = SlotSoSectionKind;
  call.values[0] = kind;
  call.values[1] = zero1;
  call.values[2] = zero2;
  Deliver(user1, user2, call);
  return 0;
}

uint32_t PICFILTER_CALL OnPictureHeader(const void* header, uint32_t user1, uint32_t user2) {
  OutputCall call;
  call.slot = SlotSoPictureHeader;
  call.data = static_cast<const uint8_t*>(header);
  call.size = header != nullptr ? sizeof(PictureHeader) : 0;
  Deliver(user1, user2, call);
  return 0;
}

template <uint16_t kSlot>
uint32_t PICFILTER_CALL OnData(uint32_t id, uint32_t size, const void* data, uint32_t user1,
                               uint32_t user2) {
  OutputCall call;
  call.slot = kSlot;
  call.values[0] = id;
  call.values[1] = size;
  call.data = static_cast<const uint8_t*>(data);
  call.size = data != nullptr ? (size & 0xFFFF) : 0;
  Deliver(user1, user2, call);
  return 0;
}

template <typename Fn>
void* Routine(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

// The records of one stream, ended in the host's order whatever happened on
// the way.
struct StreamDriver::State {
  explicit State(const EntryPoints& entry) : api(entry) {}
  ~State() {
    if (open) api.StreamClose(local, proc);
    if (local != nullptr) {
      HostIo* io = nullptr;
      api.LocalDown(local, &io);
    }
    if (proc != nullptr) api.FreeProc(proc);
    if (id != 0) Streams().Remove(id);
  }
  const EntryPoints& api;
  Stream stream{};
  FilterProc* proc = nullptr;
  FilterLocal* local = nullptr;
  bool open = false;
  uint32_t id = 0;
  int reads = 0;
};

StreamDriver::StreamDriver(const EntryPoints& api, Source& source, const DriveOptions& options)
    : state_(std::make_unique<State>(api)), source_(source), options_(options) {}

StreamDriver::~StreamDriver() = default;

Expected<std::unique_ptr<StreamDriver>> StreamDriver::Open(const EntryPoints& api, Source& source,
                                                           OutputSink& sink,
                                                           const DriveOptions& options) {
  std::unique_ptr<StreamDriver> driver(new StreamDriver(api, source, options));
  State& s = *driver->state_;
  s.stream.sink = &sink;
  s.stream.options = &driver->options_;

  s.proc = api.AllocProc();
  if (s.proc == nullptr) return Failure{"the module has no memory for a stream"};
  api.LocalUp(source.io(), &s.local, s.proc);
  if (s.local == nullptr) return Failure{"the module has no memory for a stream"};

  api.SetSoRtn(SlotSoBreak, Routine(&OnBreak), s.proc);
  api.SetSoRtn(SlotSoSectionKind, Routine(&OnSectionKind), s.proc);
  api.SetSoRtn(SlotSoPictureHeader, Routine(&OnPictureHeader), s.proc);
  api.SetSoRtn(SlotSoObject, Routine(&OnData<SlotSoObject>), s.proc);
  api.SetSoRtn(SlotSoAttribute, Routine(&OnData<SlotSoAttribute>), s.proc);
  api.SetSoRtn(SlotSoTextObject, Routine(&OnData<SlotSoTextObject>), s.proc);
  s.id = Streams().Add(&s.stream);
  s.stream.check = s.id ^ kCheckBits;
  api.SetUser(s.id, s.stream.check, s.proc);

  uint8_t fileInfo[64] = {};
  const int16_t opened = api.StreamOpen(s.local, options.formatId, 0, fileInfo, s.proc);
  if (opened == kStreamNotThisFormat) return Failure{"the module does not read this format"};
  if (opened != kStreamOk) return Failure{"the module has no memory for the input buffer"};
  s.open = true;

  sink.OnEntry("VwStreamSection");
  api.StreamSection(s.local, s.proc);
  return driver;
}

bool StreamDriver::ended() const {
  return state_->stream.ended;
}

Expected<bool> StreamDriver::ReadOnce() {
  State& s = *state_;
  if (s.stream.ended) return true;
  s.stream.stopped = false;
  s.stream.sink->OnEntry("VwStreamRead");
  s.api.StreamRead(s.local, s.proc);
  ++s.reads;
  if (s.stream.overdue) return Failure{options_.overdue};
  // A read ends at a stop we asked for or at the end; anything else would
  // have us call it forever.
  if (!s.stream.ended && !s.stream.stopped)
    return Failure{"the module returned from a read without an end or a stop"};
  return s.stream.ended;
}

Expected<DriveResult> StreamDriver::Finish() {
  State& s = *state_;
  DriveResult result;
  result.reads = s.reads;
  result.objects = s.stream.objects;
  s.api.StreamTell(s.local, s.proc);
  SavedData saved{};
  s.api.GetData(&saved, s.proc);
  result.endPosition = saved.position;
  result.size = source_.size();
  if (saved.position > 0 && static_cast<uint64_t>(saved.position) <= source_.size()) {
    uint8_t byte = 0;
    if (source_.ReadAt(static_cast<uint64_t>(saved.position - 1), &byte, 1) == 1)
      result.endByte = byte;
  }
  if (!source_.error().empty()) return Failure{source_.error()};
  return result;
}

Expected<DriveResult> Drive(const EntryPoints& api, Source& source, OutputSink& sink,
                            const DriveOptions& options) {
  auto driver = StreamDriver::Open(api, source, sink, options);
  if (!driver) return Failure{driver.error()};
  for (;;) {
    auto ended = (*driver)->ReadOnce();
    if (!ended) return Failure{ended.error()};
    if (*ended) break;
  }
  return (*driver)->Finish();
}

Expected<DriveResult> Drive(const Module& module, Source& source, OutputSink& sink,
                            const DriveOptions& options) {
  return Drive(module.api(), source, sink, options);
}

std::string EndWarning(const DriveResult& result) {
  char text[160];
  if (!result.endByte) {
    // The module's position may lie past the data when a record was cut off.
    std::snprintf(text, sizeof text,
                  "picture runs to the end of the file (offset %llu) without its end byte",
                  static_cast<unsigned long long>(result.size));
    return text;
  }
  const uint8_t b = *result.endByte;
  if (b >= 0x60 && b <= 0x6F) return "";
  std::snprintf(text, sizeof text,
                "picture stops early at byte 0x%02X at offset %d, which is not an opcode", b,
                result.endPosition - 1);
  return text;
}

}  // namespace picview
