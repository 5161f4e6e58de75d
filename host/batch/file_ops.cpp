#include "host/batch/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace picview {

namespace {

FileOps*& InUse() {
  static FileOps* ops = nullptr;
  return ops;
}

int ErrnoOf(int result) {
  return result == 0 ? 0 : errno;
}

}  // namespace

int FileOps::Write(int fd, std::string_view bytes, size_t& written) {
  written = 0;
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n < 0) return errno;
  written = static_cast<size_t>(n);
  return 0;
}

int FileOps::Sync(int fd) {
  return ErrnoOf(::fsync(fd));
}

int FileOps::SyncFileSystem(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = ErrnoOf(::syncfs(fd));
  ::close(fd);
  return e;
}

int FileOps::Rename(const std::string& from, const std::string& to) {
  return ErrnoOf(::rename(from.c_str(), to.c_str()));
}

int FileOps::SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = ErrnoOf(::fsync(fd));
  ::close(fd);
  return e == EINVAL || e == ENOTSUP ? 0 : e;
}

int FileOps::Remove(const std::string& path) {
  return ErrnoOf(::unlink(path.c_str()));
}

int FileOps::Truncate(int fd, off_t size) {
  return ErrnoOf(::ftruncate(fd, size));
}

int FileOps::Close(int fd) {
  // After EINTR the descriptor is gone all the same.
  const int e = ErrnoOf(::close(fd));
  return e == EINTR ? 0 : e;
}

FileOps& Files() {
  static FileOps system;
  return InUse() != nullptr ? *InUse() : system;
}

UseFileOps::UseFileOps(FileOps& ops) : previous_(InUse()) {
  InUse() = &ops;
}

UseFileOps::~UseFileOps() {
  InUse() = previous_;
}

int WriteAll(int fd, std::string_view bytes, size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    size_t n = 0;
    const int e = Files().Write(fd, bytes.substr(written), n);
    if (e == EINTR) continue;
    if (e != 0) return e;
    if (n == 0) return EIO;  // a write that takes nothing would never end
    written += n;
  }
  return 0;
}

}  // namespace picview
