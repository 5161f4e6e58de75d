#include "tests/support/stream_session.h"

#include <cstring>
#include <stdexcept>

StreamSession::StreamSession(const ModuleApi& a, std::vector<uint8_t> file, bool openAndSection)
    : api(a), host(std::move(file)) {
  proc = api.AllocProc();
  if (proc == nullptr) throw std::runtime_error("no FilterProc");
  api.LocalUp(&host.io, &local, proc);
  if (local == nullptr) throw std::runtime_error("no FilterLocal");
  rec.Wire(api, proc);
  if (openAndSection) {
    if (Open() != 0) throw std::runtime_error("open failed");
    Section();
  }
}

StreamSession::~StreamSession() {
  if (open) Close();
  if (local != nullptr) {
    HostIo* io = nullptr;
    api.LocalDown(local, &io);
  }
  if (proc != nullptr) api.FreeProc(proc);
}

int16_t StreamSession::Open(uint32_t formatId) {
  const int16_t result = api.StreamOpen(local, formatId, 0, &info, proc);
  open = result == 0;
  return result;
}

void StreamSession::Section() {
  api.StreamSection(local, proc);
}

Lines StreamSession::Read() {
  rec.calls.clear();
  api.StreamRead(local, proc);
  return rec.TakeLines();
}

Lines StreamSession::ReadToEnd(int maxReads) {
  Lines all;
  for (int i = 0; i < maxReads; ++i) {
    Lines part = Read();
    if (i > 0) part = WithoutStart(std::move(part));
    all.insert(all.end(), part.begin(), part.end());
    if (EndsPicture(all)) return all;
  }
  throw std::runtime_error("picture did not end");
}

Saved StreamSession::Save() {
  api.StreamTell(local, proc);
  Saved saved{};
  api.GetData(saved.data(), proc);
  return saved;
}

void StreamSession::Restore(const Saved& saved) {
  api.SetData(saved.data(), proc);
  api.StreamSeek(local, proc);
}

int32_t StreamSession::Tell() {
  Saved saved = Save();
  int32_t position;
  std::memcpy(&position, saved.data(), 4);
  return position;
}

void StreamSession::Close() {
  api.StreamClose(local, proc);
  open = false;
}

bool EndsPicture(const Lines& lines) {
  return !lines.empty() && lines.back() == "SoBreak 2";
}

Lines WithoutStart(Lines lines) {
  if (lines.size() < kStartAttributes) return lines;
  lines.erase(lines.begin(), lines.begin() + kStartAttributes);
  return lines;
}
