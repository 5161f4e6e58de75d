/*
 * Serves input bytes by offset from a file descriptor, an owned buffer or borrowed memory, and
 * hashes them on the way. The module's read and seek callbacks move a position of their own and
 * fetch through ReadAt, which the host's own lookups also use without disturbing that position.
 * ReadAt passes what it got to Hash, so the digest grows with ordinary reading and Sha256Hex has
 * just the rest to fetch. Read failures are kept in error_ and not reported to the module.
 */
#include "host/drive/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace picview {

namespace {

std::string Errno(int e) {
  return std::strerror(e);
}

// Reads a whole descriptor that cannot be read by offset, up to `limit`
// bytes; `over` says there was more.
bool Slurp(int fd, uint64_t limit, std::vector<uint8_t>& out, bool& over, int& err) {
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    // The buffer starts empty and never grows past the limit, so the subtraction cannot wrap. With
    // a limit of 100,000 and 65,536 bytes held, a read of 34,464 still fits and one more byte sets
    // `over`. That counts as a successful read; the caller turns it into a refusal.
    if (static_cast<uint64_t>(n) > limit - out.size()) {
      over = true;
      return true;
    }
    out.insert(out.end(), chunk, chunk + n);
  }
}

}  // namespace

Source::Source() {
  bridge_.io = HostIo{nullptr, &Source::Read, nullptr, &Source::Seek};
  // The callbacks come back through this pointer, so a Source has to stay at its address; the
  // factories therefore hand it out by unique_ptr.
  bridge_.source = this;
}

Source::~Source() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<std::unique_ptr<Source>> Source::Open(const std::string& path, uint64_t streamLimit) {
  std::unique_ptr<Source> s(new Source());
  s->name_ = path;
  int fd = 0;
  if (path != "-") {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failure{"cannot open: " + Errno(errno)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the reason is saved first.
    const int e = errno;
    if (fd != 0) ::close(fd);
    return Failure{"cannot open: " + Errno(e)};
  }
  if (S_ISDIR(st.st_mode)) {
    if (fd != 0) ::close(fd);
    return Failure{"is a directory"};
  }
  // Descriptor 0 is read into memory even when it is redirected from a regular file, because
  // reading by offset would ignore where the descriptor already stands.
  if (S_ISREG(st.st_mode) && fd != 0) {
    s->fd_ = fd;
    s->size_ = static_cast<uint64_t>(st.st_size);
    s->device_ = st.st_dev;
    s->inode_ = st.st_ino;
    return s;
  }
  int err = 0;
  bool over = false;
  const bool ok = Slurp(fd, streamLimit, s->memory_, over, err);
  if (fd != 0) ::close(fd);
  if (!ok) return Failure{"cannot read: " + Errno(err)};
  if (over)
    return Failure{"more than " + std::to_string(streamLimit) +
                   " bytes, the most read from a pipe or device (--input-limit raises it)"};
  s->size_ = s->memory_.size();
  return s;
}

std::unique_ptr<Source> Source::FromBytes(std::string name, std::vector<uint8_t> bytes) {
  std::unique_ptr<Source> s(new Source());
  s->name_ = std::move(name);
  s->memory_ = std::move(bytes);
  s->size_ = s->memory_.size();
  return s;
}

std::unique_ptr<Source> Source::Borrowing(std::string name, std::span<const uint8_t> bytes) {
  std::unique_ptr<Source> s(new Source());
  s->name_ = std::move(name);
  s->borrowed_ = bytes.data();
  s->size_ = bytes.size();
  return s;
}

size_t Source::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (offset >= size_) return 0;
  // Comparing with what is left, rather than adding offset and count, avoids overflow.
  if (count > size_ - offset) count = static_cast<size_t>(size_ - offset);
  auto* out = static_cast<uint8_t*>(buffer);
  if (fd_ < 0) {
    std::memcpy(buffer, (borrowed_ ? borrowed_ : memory_.data()) + offset, count);
    Hash(offset, out, count);
    return count;
  }
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n == 0) break;  // the file shrank under us
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error_.empty()) error_ = "read error: " + Errno(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  Hash(offset, out, done);
  return done;
}

void Source::Hash(uint64_t offset, const uint8_t* bytes, size_t count) {
  // The digest needs the bytes in order and once each. With 4,096 hashed, a read of 8,192 bytes at
  // 0 adds its second half, while a read at 8,192 would leave a gap and is passed over.
  if (offset > hashed_ || offset + count <= hashed_) return;
  const size_t skip = static_cast<size_t>(hashed_ - offset);
  hash_.Add(bytes + skip, count - skip);
  hashed_ = offset + count;
}

Expected<std::string> Source::Sha256Hex() {
  // Taking the digest spends the hash object, so later calls must get the stored text.
  if (!digest_.empty()) return digest_;
  uint8_t chunk[65536];
  while (hashed_ < size_) {
    // ReadAt moves hashed_ forward through Hash; a read of nothing would leave it in place and
    // loop forever.
    if (ReadAt(hashed_, chunk, sizeof chunk) == 0)
      return Failure{error_.empty() ? "the file shrank while it was read" : error_};
  }
  digest_ = hash_.Hex();
  return digest_;
}

uint32_t PICFILTER_CALL Source::Read(HostIo* io, void* buffer, uint32_t count,
                                     uint32_t* delivered) {
  Source* s = reinterpret_cast<SourceIo*>(io)->source;
  ++s->requests_.reads;
  if (count != static_cast<uint32_t>(kBlockSize) || s->position_ % kBlockSize != 0)
    ++s->requests_.oddReads;
  const size_t n = s->ReadAt(s->position_, buffer, count);
  s->position_ += n;
  *delivered = static_cast<uint32_t>(n);
  // The module is told of success even after a failed read and sees just a short count; Drive
  // looks at error() afterwards.
  return 0;
}

uint32_t PICFILTER_CALL Source::Seek(HostIo* io, uint32_t origin, int32_t offset) {
  Source* s = reinterpret_cast<SourceIo*>(io)->source;
  ++s->requests_.seeks;
  // The module only ever counts from the start of the file.
  if (origin != 0 || offset < 0) return 1;
  // A position past the end is accepted; the next read then delivers 0 bytes.
  s->position_ = static_cast<uint64_t>(offset);
  return 0;
}

Recognised Recognise(Source& source) {
  if (source.size() == 0) return Recognised::Empty;
  uint8_t head[sizeof kLotusPicHeader] = {};
  const size_t n = source.ReadAt(0, head, sizeof head);
  if (n >= sizeof head && std::memcmp(head, kLotusPicHeader, sizeof head) == 0)
    return Recognised::LotusPic;
  // A file of 12 to 16 bytes can still pass here, as can one that differs from the header after
  // byte 12.
  if (n >= kTolerantHeaderBytes && std::memcmp(head, kLotusPicHeader, kTolerantHeaderBytes) == 0)
    return Recognised::LotusPicLike;
  return Recognised::Other;
}

std::string RefusalReason(Recognised r) {
  switch (r) {
    case Recognised::Empty:
      return "empty file";
    case Recognised::Other:
      return "not a Lotus PIC file";
    default:
      return "";
  }
}

}  // namespace picview
