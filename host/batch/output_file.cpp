#include "host/batch/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "host/batch/file_ops.h"

namespace picview {

namespace {

std::string Errno(int e) {
  return std::strerror(e);
}

struct Process {
  mode_t umask;
  pid_t pid;  // of the run: workers name their temporary files for it
};

// Read once, before any worker is forked: mkstemp makes files 0600, outputs
// should be what any other new file would be.
const Process& ThisProcess() {
  static const Process process = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return Process{m, ::getpid()};
  }();
  return process;
}

const std::string& HostName() {
  static const std::string name = [] {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::string("-");
    std::string s = buffer;
    for (char& c : s)
      if (c == '/') c = '_';
    return s;
  }();
  return name;
}

constexpr std::string_view kTag = ".picview-";
constexpr size_t kRandom = 6;  // mkstemp's XXXXXX

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hex(uint64_t v) {
  char buffer[17];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, 16);
  return std::string(buffer, end);
}

// ".NAME.picview-HOST-PID-XXXXXX", NAME cut short where the whole, with the
// "-INODE" that marks it as ours, would not fit in a file name.
std::string TemporaryTemplate(const std::string& target) {
  const std::string dir = DirOf(target);
  const std::string owner =
      HostName() + "-" + std::to_string(ThisProcess().pid) + "-" + std::string(kRandom, 'X');
  std::string base = BaseOf(target);
  const size_t inode = 1 + 2 * sizeof(ino_t);
  const size_t room = NAME_MAX - 1 - kTag.size() - owner.size() - inode;
  if (base.size() > room) base.resize(room);
  return (target.find('/') == std::string::npos ? std::string() : dir + "/") + "." + base +
         std::string(kTag) + owner;
}

// A temporary file is ours only when its name ends in the inode it is on:
// picview gives it that name once it holds its lock, and no other program or
// person names a file after its own inode by chance. The marker lives in
// the name because anything kept on the file itself (an extended attribute,
// a mode bit) would go with it to the output at the rename, and extended
// attributes are missing on many file systems (tmpfs before Linux 6.6).
struct TemporaryName {
  std::string host;
  uint64_t inode = 0;
};

std::optional<TemporaryName> ParseTemporary(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const size_t tag = name.rfind(kTag);
  if (tag == std::string_view::npos || tag == 0) return std::nullopt;
  std::string_view rest = name.substr(tag + kTag.size());  // HOST-PID-XXXXXX-INODE
  TemporaryName t;
  const size_t last = rest.rfind('-');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view hex = rest.substr(last + 1);
  const auto [at, bad] = std::from_chars(hex.data(), hex.data() + hex.size(), t.inode, 16);
  if (bad != std::errc() || at != hex.data() + hex.size() || hex.empty() || hex[0] == '0' ||
      !std::all_of(hex.begin(), hex.end(), [](char c) { return c < 'A' || c > 'F'; }))
    return std::nullopt;
  rest = rest.substr(0, last);  // HOST-PID-XXXXXX
  if (rest.size() < kRandom + 1 || rest[rest.size() - kRandom - 1] != '-') return std::nullopt;
  rest.remove_suffix(kRandom + 1);
  const size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  pid_t pid = 0;
  const std::string_view digits = rest.substr(dash + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  t.host = std::string(rest.substr(0, dash));
  return t;
}

// A shared lock on the whole file, held through an open file description:
// the kernel drops it when the last process holding that description ends,
// however it ends, and every process on the machine sees it, whatever its
// process id namespace.
bool LockShared(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool AnyoneHolds(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

// Locks of temporary files this process has handed on, each a descriptor.
// A worker holds its last one until it is given its next job, by which time
// the parent holds its own; the parent holds its own until the file is gone
// from under its name.
class HeldLocks {
 public:
  void Add(int fd, std::string temp) {
    std::lock_guard guard(mutex_);
    held_.push_back({fd, std::move(temp)});
    if (held_.size() < sweepAt_) return;
    // Those put in place or removed since; amortised over the additions.
    std::erase_if(held_, [](const Held& h) {
      struct stat named {};
      struct stat open {};
      if (::stat(h.temp.c_str(), &named) == 0 && ::fstat(h.fd, &open) == 0 &&
          named.st_dev == open.st_dev && named.st_ino == open.st_ino)
        return false;
      ::close(h.fd);
      return true;
    });
    sweepAt_ = std::max<size_t>(kFirstSweep, 2 * held_.size());
  }
  void Release(const std::string& temp) {
    std::lock_guard guard(mutex_);
    const auto it =
        std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.temp == temp; });
    if (it == held_.end()) return;
    ::close(it->fd);
    held_.erase(it);
  }
  void ReleaseAll() {
    std::lock_guard guard(mutex_);
    for (const Held& h : held_) ::close(h.fd);
    held_.clear();
  }

 private:
  static constexpr size_t kFirstSweep = 16;
  struct Held {
    int fd;
    std::string temp;
  };
  std::mutex mutex_;
  std::vector<Held> held_;
  size_t sweepAt_ = kFirstSweep;
};

HeldLocks& HandedOn() {  // by this process's writer, to whoever commits
  static HeldLocks locks;
  return locks;
}

HeldLocks& TakenOver() {  // by this process, from a writer
  static HeldLocks locks;
  return locks;
}

struct Temporary {
  int fd = -1;
  int lock = -1;  // -1 when not marked as ours
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// A new temporary file for `target`, locked and named after its inode before
// any other process can see it: made unnamed, locked, then linked into the
// folder. Where the file system cannot make unnamed files or no link can be
// made, an ordinary temporary file, which no run removes.
Expected<Temporary> MakeTemporary(const std::string& target) {
  std::string temp = TemporaryTemplate(target);
  const size_t random = temp.size() - kRandom;
  struct stat made {};
  const int unnamed = ::open(DirOf(temp).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0 && LockShared(unnamed) && ::fstat(unnamed, &made) == 0) {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Linking by descriptor needs a capability before Linux 6.10; /proc's
    // link to it does not.
    const std::string proc = "/proc/self/fd/" + std::to_string(unnamed);
    for (int tries = 0; tries < 100; ++tries) {
      unsigned char bytes[kRandom];
      if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) break;
      for (size_t i = 0; i < kRandom; ++i) temp[random + i] = kLetters[bytes[i] % kLetters.size()];
      const std::string name = temp + "-" + Hex(made.st_ino);
      int linked = ::linkat(unnamed, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
      if (linked != 0 && errno != EEXIST)
        linked = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
      if (linked == 0) {
        const int lock = ::fcntl(unnamed, F_DUPFD_CLOEXEC, 0);
        if (lock >= 0) return Temporary{unnamed, lock, name, made.st_uid, made.st_gid};
        const int e = errno;
        ::unlink(name.c_str());
        ::close(unnamed);
        return Failure{Errno(e)};
      }
      if (errno != EEXIST) break;
    }
  }
  if (unnamed >= 0) ::close(unnamed);
  std::fill(temp.begin() + static_cast<std::ptrdiff_t>(random), temp.end(), 'X');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Failure{Errno(errno)};
  if (::fstat(fd, &made) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    return Failure{Errno(e)};
  }
  return Temporary{fd, -1, temp, made.st_uid, made.st_gid};
}

// What the link rule needs of a folder, from its own entry.
bool OthersMayWrite(const struct stat& dir) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool OnProc(const std::string& dir) {
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

struct Resolved {
  std::string path;       // where the output goes
  bool physical = false;  // no link left in it
};

// Where a rename puts an output named `path`: past every symbolic link, also
// one that points at nothing yet. A link in a folder that others can write
// to is followed only when the user or the folder's owner made it, as the
// kernel's protected-symlinks rule has it, whatever the machine's setting.
Expected<Resolved> FinalTarget(const std::string& path) {
  std::string at;
  if (path[0] == '/') {
    at = "/";
  } else {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Failure{Errno(errno)};
    at = cwd;
  }
  std::deque<std::string> rest;
  const auto push = [&](const std::string& text, bool front) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= text.size();) {
      const size_t slash = std::min(text.find('/', i), text.size());
      if (slash > i) parts.push_back(text.substr(i, slash - i));
      i = slash + 1;
    }
    rest.insert(front ? rest.begin() : rest.end(), parts.begin(), parts.end());
  };
  push(path, false);
  bool followed = false;
  for (int links = 0; !rest.empty();) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      at = DirOf(at);
      continue;
    }
    const std::string next = Join(at, name);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT || !rest.empty()) return Failure{Errno(errno)};
      return Resolved{followed ? next : path, true};
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!rest.empty() && !S_ISDIR(st.st_mode)) return Failure{Errno(ENOTDIR)};
      at = next;
      continue;
    }
    if (++links > 40) return Failure{Errno(ELOOP)};
    struct stat dir {};
    if (::stat(at.c_str(), &dir) != 0) return Failure{Errno(errno)};
    if (OthersMayWrite(dir) && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid)
      return Failure{(rest.empty() && !followed ? std::string("it") : next) +
                     " is a link another user made in a folder others can write to"};
    char link[PATH_MAX];
    const ssize_t n = ::readlink(next.c_str(), link, sizeof link - 1);
    if (n < 0) return Failure{Errno(errno)};
    const std::string to(link, static_cast<size_t>(n));
    // What /proc's links to pipes and sockets name is no path: the kernel
    // follows them.
    struct stat there {};
    if (to[0] != '/' && OnProc(at) && ::lstat(Join(at, to).c_str(), &there) != 0) {
      std::string whole = next;
      for (const std::string& r : rest) whole = Join(whole, r);
      return Resolved{whole, false};
    }
    followed = true;
    if (to[0] == '/') at = "/";
    push(to, true);
  }
  return Resolved{at, true};
}

int ConnectSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

const char* Kind(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISBLK(mode)) return "is a block device";
  return "is not a file picview can write";
}

}  // namespace

void EndByClosedPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);
}

void ReadUmask() {
  ThisProcess();
  HostName();
}

OutputFile::OutputFile(std::string path, int fd, bool owned, std::string temp, std::string target)
    : path_(std::move(path)),
      fd_(fd),
      owned_(owned),
      temp_(std::move(temp)),
      target_(std::move(target)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      lock_(std::exchange(other.lock_, -1)) {
  other.temp_.clear();
}

OutputFile::~OutputFile() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (lock_ >= 0) ::close(lock_);
}

Expected<OutputFile> OutputFile::Create(const std::string& path) {
  if (path == "-") return OutputFile(path, STDOUT_FILENO, false, "", path);
  const std::string base = BaseOf(path);
  if (base.empty()) return Failure{"cannot write " + path + ": no file name"};
  const auto fail = [&](const std::string& why) {
    return Failure{"cannot write " + path + ": " + why};
  };
  // The last one this process wrote has been taken over by now.
  HandedOn().ReleaseAll();

  auto resolved = FinalTarget(path);
  if (!resolved) return Failure{"will not write " + path + ": " + resolved.error()};
  const std::string& target = resolved->path;
  const int noFollow = resolved->physical ? O_NOFOLLOW : 0;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | noFollow);
      if (fd < 0) return fail(Errno(errno));
      return OutputFile(path, fd, true, "", path);
    }
    if (S_ISSOCK(st.st_mode)) {
      const int fd = ConnectSocket(target);
      if (fd < 0) return fail(Errno(errno));
      return OutputFile(path, fd, true, "", path);
    }
    if (!S_ISREG(st.st_mode)) return fail(Kind(st.st_mode));
    // What may be replaced is what the user could open for writing; the
    // kernel's own test, ACLs and read-only mounts included.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      if (errno == EACCES) return Failure{"will not replace " + path + ": you may not write to it"};
      return fail(Errno(errno));
    }
  } else if (errno != ENOENT) {
    return fail(Errno(errno));
  }
  const bool exists = S_ISREG(st.st_mode);
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~ThisProcess().umask);

  auto made = MakeTemporary(target);
  if (!made) return fail(made.error());
  const int fd = made->fd;
  OutputFile out(path, fd, true, made->name, target);
  out.lock_ = made->lock;
  // Root replacing another's file keeps it theirs: the owner first, since
  // chown drops the set-id bits that the mode then restores.
  if (exists && ::geteuid() == 0 && (st.st_uid != made->uid || st.st_gid != made->gid) &&
      ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    const std::string why = Errno(errno);
    (void)out.Fail(errno);
    return Failure{"will not replace " + path + ": cannot keep its owner: " + why};
  }
  if (::fchmod(fd, mode) != 0) return Failure{out.Fail(errno).error()};
  return out;
}

Expected<void> OutputFile::Fail(int err) {
  if (!owned_ && err == EPIPE) EndByClosedPipe();
  std::string why = "cannot write " + (owned_ ? path_ : std::string("output")) + ": " + Errno(err);
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty() && ::unlink(temp_.c_str()) != 0 && errno != ENOENT)
    why += "; cannot remove " + temp_ + ": " + Errno(errno);
  temp_.clear();
  if (lock_ >= 0) ::close(std::exchange(lock_, -1));
  return Failure{why};
}

Expected<void> OutputFile::Write(std::string_view bytes) {
  size_t written = 0;
  if (const int e = WriteAll(fd_, bytes, written); e != 0) return Fail(e);
  return {};
}

Expected<PendingOutput> OutputFile::Finish(bool sync) {
  FileOps& files = Files();
  if (temp_.empty()) {
    // In place: standard output or a device; what it does with the bytes is its own.
    if (owned_)
      if (const int e = files.Close(std::exchange(fd_, -1)); e != 0)
        return Failure{Fail(e).error()};
    return PendingOutput{"", target_};
  }
  if (sync)
    if (const int e = files.Sync(fd_); e != 0) return Failure{Fail(e).error()};
  // The group's sync comes later; start writing the data out now, without
  // waiting for it, so that sync finds less to do.
  if (!sync) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (const int e = files.Close(std::exchange(fd_, -1)); e != 0) return Failure{Fail(e).error()};
  PendingOutput pending{temp_, target_};
  if (!sync) {
    // The caller's now; its lock stays held until the caller holds its own.
    if (lock_ >= 0) HandedOn().Add(std::exchange(lock_, -1), temp_);
    temp_.clear();
    return pending;
  }
  if (const int e = files.Rename(temp_, target_); e != 0) return Failure{Fail(e).error()};
  temp_.clear();
  if (lock_ >= 0) ::close(std::exchange(lock_, -1));
  pending.temp.clear();  // in place: nothing left to do
  if (const int e = files.SyncDirectory(DirOf(target_)); e != 0)
    return Failure{"cannot write " + path_ + ": " + Errno(e)};
  return pending;
}

Expected<void> WriteWhole(const std::string& path, std::string_view bytes) {
  auto out = OutputFile::Create(path);
  if (!out) return Failure{out.error()};
  if (auto written = out->Write(bytes); !written) return written;
  if (auto finished = out->Finish(true); !finished) return Failure{finished.error()};
  return {};
}

std::vector<Expected<void>> CommitOutputs(std::span<const PendingOutput> outputs) {
  FileOps& files = Files();
  std::vector<Expected<void>> results(outputs.size());
  const auto fail = [&](size_t i, int e) {
    results[i] = Failure{"cannot write " + outputs[i].target + ": " + Errno(e)};
  };
  // One sync per file system carries every temporary file's data there.
  std::map<dev_t, int> synced;                           // file system -> 0 or why its sync failed
  std::map<std::string, std::pair<dev_t, int>> folders;  // a group's few: each looked up once
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].temp.empty()) continue;
    const std::string dir = DirOf(outputs[i].temp);
    auto [folder, unseen] = folders.try_emplace(dir);
    if (unseen) {
      struct stat st {};
      folder->second =
          ::stat(dir.c_str(), &st) == 0 ? std::pair{st.st_dev, 0} : std::pair{dev_t{}, errno};
    }
    if (folder->second.second != 0) {
      fail(i, folder->second.second);
      continue;
    }
    const auto [it, fresh] = synced.try_emplace(folder->second.first, 0);
    if (fresh) it->second = files.SyncFileSystem(dir);
    if (it->second != 0) fail(i, it->second);
  }
  // Each output on its own: one that cannot be renamed keeps no other out.
  std::map<std::string, std::vector<size_t>> dirs;  // folder -> outputs renamed into it
  for (size_t i = 0; i < outputs.size(); ++i) {
    const PendingOutput& o = outputs[i];
    if (o.temp.empty() || !results[i]) continue;
    if (const int e = files.Rename(o.temp, o.target); e != 0) {
      fail(i, e);
      continue;
    }
    dirs[DirOf(o.target)].push_back(i);
  }
  // In place but not yet for certain: a crash could still take the name away.
  for (const auto& [dir, placed] : dirs)
    if (const int e = files.SyncDirectory(dir); e != 0)
      for (size_t i : placed) results[i] = Failure{"cannot write in " + dir + ": " + Errno(e)};
  return results;
}

std::string DiscardOutput(const PendingOutput& output) {
  if (output.temp.empty()) return "";
  const int e = Files().Remove(output.temp);
  if (e == 0 || e == ENOENT) return "";
  return "cannot remove " + output.temp + ": " + Errno(e);
}

bool IsTemporaryName(std::string_view name) {
  return ParseTemporary(name).has_value();
}

void KeepLive(const PendingOutput& output) {
  if (output.temp.empty()) return;
  const int fd = ::open(output.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // gone already: putting it in place says so
  if (!LockShared(fd)) {
    ::close(fd);
    return;
  }
  TakenOver().Add(fd, output.temp);
}

void LetGo(const PendingOutput& output) {
  if (!output.temp.empty()) TakenOver().Release(output.temp);
}

std::vector<std::pair<std::string, std::string>> RemoveStaleTemporaries(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> problems;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return problems;  // reading or writing there reports it
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const auto t = ParseTemporary(e->d_name);
    if (!t || t->host != HostName()) continue;  // another machine's runs are its own
    // Only what is provably ours and provably abandoned: named after its own
    // inode, this user's, and locked by no process on the machine.
    const int fd =
        ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat open {
    }, named{};
    const bool stale = ::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) &&
                       open.st_ino == t->inode && open.st_uid == ::geteuid() && !AnyoneHolds(fd);
    ::close(fd);
    if (!stale || ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != open.st_dev || named.st_ino != open.st_ino)
      continue;
    if (::unlinkat(dfd, e->d_name, 0) != 0 && errno != ENOENT)
      problems.push_back({(dir == "." ? std::string() : dir + "/") + e->d_name,
                          "cannot remove this stale temporary file: " + Errno(errno)});
  }
  ::closedir(d);
  return problems;
}

}  // namespace picview
