#include "host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace picview {

namespace {

std::string Errno(int e) {
  return std::strerror(e);
}

bool WriteAll(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The process's umask, read once: mkstemp makes files 0600, outputs should be
// what any other new file would be.
mode_t Umask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

void ReadUmask() {
  Umask();
}

Expected<void> WriteWhole(const std::string& path, std::string_view bytes) {
  if (path == "-") {
    int err = 0;
    if (!WriteAll(STDOUT_FILENO, bytes, err)) return Failure{"cannot write output: " + Errno(err)};
    return {};
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return Failure{"cannot write " + path + ": no file name"};

  struct stat target {};
  const bool exists = ::stat(path.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode))
    return Failure{"cannot write " + path + ": is a directory"};
  const mode_t mode = exists ? (target.st_mode & 07777) : (0666 & ~Umask());

  std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Failure{"cannot write " + path + ": " + Errno(errno)};
  int err = 0;
  bool ok = WriteAll(fd, bytes, err);
  if (ok && ::fchmod(fd, mode) != 0) ok = (err = errno, false);
  if (ok && ::fsync(fd) != 0) ok = (err = errno, false);
  if (::close(fd) != 0 && ok) ok = (err = errno, false);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = (err = errno, false);
  if (!ok) {
    ::unlink(temp.c_str());
    return Failure{"cannot write " + path + ": " + Errno(err)};
  }
  return {};
}

}  // namespace picview
