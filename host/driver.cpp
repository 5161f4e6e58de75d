/*
 * Runs one picture through the module's entry points and routes the module's output callbacks to
 * the caller's sink. Drive registers a Stream in a process-wide table and gives the module its id
 * and a check value; each callback looks the stream up by these, packs its arguments into an
 * OutputCall and delivers it. Break callbacks also set the flags that steer Drive's read loop.
 * StreamGuard undoes the set-up on each return path, however far it got.
 */
#include "host/driver.h"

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
  uint32_t check = 0;
};

class StreamTable {
 public:
  uint32_t Add(Stream* s) {
    std::lock_guard lock(mutex_);
    const uint32_t id = next_++;
    // Id 0 is skipped when the counter wraps, because StreamGuard takes 0 to mean not registered.
    if (next_ == 0) next_ = 1;
    streams_[id] = s;
    return id;
  }
  void Remove(uint32_t id) {
    std::lock_guard lock(mutex_);
    streams_.erase(id);
  }
  // Both values must match, so an id with the wrong check finds nothing. The lock covers the
  // lookup but not the use of the pointer: the stream must stay registered while callbacks for it
  // can run.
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
  // The low 16 bits decide the kind, and a break that is not an object break ends the picture.
  // With stopEvery at 3, objects 3, 6 and 9 are answered with 1; zero or a negative value never
  // stops.
  if ((kind & 0xFFFF) == BreakObject) {
    ++s->objects;
    const int every = s->options->stopEvery;
    if (every > 0 && s->objects % every == 0) {
      call.answer = 1;
      s->stopped = true;
    }
  } else {
    s->ended = true;
  }
  // The sink is called last so that the record it gets already holds the answer.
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

// The callback's arguments do not say which slot was called, so each slot gets its own instance. A
// size of 0x10005 stays whole in values[1], while call.size becomes 5.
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

// Ends the stream in the host's order whatever happened on the way.
class StreamGuard {
 public:
  explicit StreamGuard(const EntryPoints& api) : api_(api) {}
  ~StreamGuard() {
    // The calls run in the reverse of the set-up order, each one only if its step succeeded. The
    // table entry goes last, so a callback made while closing still finds its stream.
    if (open_) api_.streamClose(local_, proc_);
    if (local_ != nullptr) {
      HostIo* io = nullptr;
      api_.localDown(local_, &io);
    }
    if (proc_ != nullptr) api_.freeProc(proc_);
    if (id_ != 0) Streams().Remove(id_);
  }
  const EntryPoints& api_;
  FilterProc* proc_ = nullptr;
  FilterLocal* local_ = nullptr;
  bool open_ = false;
  uint32_t id_ = 0;
};

}  // namespace

Expected<DriveResult> Drive(const Module& module, Source& source, OutputSink& sink,
                            const DriveOptions& options) {
  const EntryPoints& api = module.api();
  Stream stream{&sink, &options};
  // Declared after `stream` so that it is destroyed first: the table must lose its pointer before
  // the stream goes out of scope.
  StreamGuard guard(api);

  guard.proc_ = api.allocProc();
  if (guard.proc_ == nullptr) return Failure{"the module has no memory for a stream"};
  api.localUp(source.io(), &guard.local_, guard.proc_);
  if (guard.local_ == nullptr) return Failure{"the module has no memory for a stream"};

  api.setSoRtn(SlotSoBreak, Routine(&OnBreak), guard.proc_);
  api.setSoRtn(SlotSoSectionKind, Routine(&OnSectionKind), guard.proc_);
  api.setSoRtn(SlotSoPictureHeader, Routine(&OnPictureHeader), guard.proc_);
  api.setSoRtn(SlotSoObject, Routine(&OnData<SlotSoObject>), guard.proc_);
  api.setSoRtn(SlotSoAttribute, Routine(&OnData<SlotSoAttribute>), guard.proc_);
  api.setSoRtn(SlotSoTextObject, Routine(&OnData<SlotSoTextObject>), guard.proc_);
  guard.id_ = Streams().Add(&stream);
  // The check follows from the id, so id 1 gives 0x9C5A0001. It has to be in place before setUser
  // passes both values to the module.
  stream.check = guard.id_ ^ kCheckBits;
  api.setUser(guard.id_, stream.check, guard.proc_);

  uint8_t fileInfo[64] = {};
  const int16_t opened = api.streamOpen(guard.local_, options.formatId, 0, fileInfo, guard.proc_);
  if (opened == -1) return Failure{"the module does not read this format"};
  if (opened != 0) return Failure{"the module has no memory for the input buffer"};
  // Set only after a successful open, so the guard does not close a stream that failed to open.
  guard.open_ = true;

  sink.OnEntry("VwStreamSection");
  api.streamSection(guard.local_, guard.proc_);

  DriveResult result;
  while (!stream.ended) {
    // Cleared before each read so that an earlier stop cannot pass for the reason this one
    // returned. If the module returns at each stop, 5 objects with stopEvery at 2 take 3 reads:
    // two stops and the end.
    stream.stopped = false;
    sink.OnEntry("VwStreamRead");
    api.streamRead(guard.local_, guard.proc_);
    ++result.reads;
    // A read ends at a stop we asked for or at the end; anything else would
    // have us call it forever.
    if (!stream.ended && !stream.stopped)
      return Failure{"the module returned from a read without an end or a stop"};
  }
  result.objects = stream.objects;

  api.streamTell(guard.local_, guard.proc_);
  SavedData saved{};
  api.getData(&saved, guard.proc_);
  result.endPosition = saved.position;
  // The position is one past the last byte taken. In a 100-byte file, 100 means the byte at offset
  // 99 ended the picture, while 101 means the data ran out, and endByte stays empty.
  if (saved.position > 0 && static_cast<uint64_t>(saved.position) <= source.size()) {
    uint8_t byte = 0;
    if (source.ReadAt(static_cast<uint64_t>(saved.position - 1), &byte, 1) == 1)
      result.endByte = byte;
  }
  // The read callback reports no errors to the module, so a picture cut short by a failed read is
  // caught here rather than returned as a result.
  if (!source.error().empty()) return Failure{source.error()};
  return result;
}

std::string EndWarning(const DriveResult& result) {
  char text[160];
  if (!result.endByte) {
    std::snprintf(text, sizeof text,
                  "picture runs to the end of the file (offset %d) without its end byte",
                  result.endPosition - 1);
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
