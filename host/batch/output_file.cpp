#include "host/batch/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <map>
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

// ".NAME.picview-HOST-PID-XXXXXX", NAME cut short where the whole would not
// fit in a file name.
std::string TemporaryTemplate(const std::string& target) {
  const std::string dir = DirOf(target);
  const std::string owner =
      HostName() + "-" + std::to_string(ThisProcess().pid) + "-" + std::string(kRandom, 'X');
  std::string base = BaseOf(target);
  const size_t room = NAME_MAX - 1 - kTag.size() - owner.size();
  if (base.size() > room) base.resize(room);
  return (target.find('/') == std::string::npos ? std::string() : dir + "/") + "." + base +
         std::string(kTag) + owner;
}

struct TemporaryName {
  std::string host;
  pid_t pid = 0;
};

std::optional<TemporaryName> ParseTemporary(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const size_t tag = name.rfind(kTag);
  if (tag == std::string_view::npos || tag == 0) return std::nullopt;
  std::string_view rest = name.substr(tag + kTag.size());  // HOST-PID-XXXXXX
  if (rest.size() < kRandom + 1 || rest[rest.size() - kRandom - 1] != '-') return std::nullopt;
  rest.remove_suffix(kRandom + 1);
  const size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  TemporaryName t;
  const std::string_view digits = rest.substr(dash + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t.pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || t.pid <= 0) return std::nullopt;
  t.host = std::string(rest.substr(0, dash));
  return t;
}

// Where a rename puts an output named `path`: past every symbolic link, also
// one that points at nothing yet.
Expected<std::string> FinalTarget(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return Failure{Errno(errno)};
    }
    if (!S_ISLNK(st.st_mode)) {
      char real[PATH_MAX];
      if (::realpath(at.c_str(), real) == nullptr) return at;
      return std::string(real);
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), link, sizeof link - 1);
    if (n < 0) return Failure{Errno(errno)};
    const std::string to(link, static_cast<size_t>(n));
    at = to[0] == '/' ? to : DirOf(at) + "/" + to;
  }
  return Failure{Errno(ELOOP)};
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
      target_(std::move(other.target_)) {
  other.temp_.clear();
}

OutputFile::~OutputFile() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Expected<OutputFile> OutputFile::Create(const std::string& path) {
  if (path == "-") return OutputFile(path, STDOUT_FILENO, false, "", path);
  const std::string base = BaseOf(path);
  if (base.empty()) return Failure{"cannot write " + path + ": no file name"};
  const auto fail = [&](const std::string& why) {
    return Failure{"cannot write " + path + ": " + why};
  };

  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return fail(Errno(errno));
      return OutputFile(path, fd, true, "", path);
    }
    if (S_ISSOCK(st.st_mode)) {
      const int fd = ConnectSocket(path);
      if (fd < 0) return fail(Errno(errno));
      return OutputFile(path, fd, true, "", path);
    }
    if (!S_ISREG(st.st_mode)) return fail(Kind(st.st_mode));
  } else if (errno != ENOENT) {
    return fail(Errno(errno));
  }
  const bool exists = S_ISREG(st.st_mode);
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~ThisProcess().umask);
  auto target = FinalTarget(path);
  if (!target) return fail(target.error());

  std::string temp = TemporaryTemplate(*target);
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(Errno(errno));
  OutputFile out(path, fd, true, temp, *target);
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
    temp_.clear();  // the caller's now
    return pending;
  }
  if (const int e = files.Rename(temp_, target_); e != 0) return Failure{Fail(e).error()};
  temp_.clear();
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
  std::map<dev_t, int> synced;  // file system -> 0 or why its sync failed
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].temp.empty()) continue;
    const std::string dir = DirOf(outputs[i].temp);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      fail(i, errno);
      continue;
    }
    const auto [it, fresh] = synced.try_emplace(st.st_dev, 0);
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

std::vector<std::pair<std::string, std::string>> RemoveStaleTemporaries(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> problems;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return problems;  // reading or writing there reports it
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const auto t = ParseTemporary(e->d_name);
    if (!t || t->host != HostName()) continue;  // another machine's runs are its own
    // Our own id is an earlier run's that the system gave us again: this run
    // has made none yet.
    if (t->pid != ThisProcess().pid && (::kill(t->pid, 0) == 0 || errno != ESRCH)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) != 0 && errno != ENOENT)
      problems.push_back({(dir == "." ? std::string() : dir + "/") + e->d_name,
                          "cannot remove this stale temporary file: " + Errno(errno)});
  }
  ::closedir(d);
  return problems;
}

}  // namespace picview
