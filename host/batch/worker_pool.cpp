#include "host/batch/worker_pool.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace picview {

namespace {

// This process's end of a socket pair with one worker. Job indices go to the
// worker, 8 bytes each; reports come back as frames: a 32-bit payload size,
// then the payload (a kind byte, the outcome or a reason, the lines).
struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::string received;
  std::optional<size_t> job;
  std::chrono::steady_clock::time_point started{};  // of the job
  bool ended = false;                               // killed here for taking too long
};

// A job whose worker dies under it runs at most this often.
constexpr int kTries = 2;

enum FrameKind : uint8_t { kReport = 0, kThrew = 1 };

void PutU32(std::string& s, uint32_t v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void PutText(std::string& s, std::string_view text) {
  PutU32(s, static_cast<uint32_t>(text.size()));
  s.append(text);
}

bool TakeU32(std::string_view& s, uint32_t& v) {
  if (s.size() < sizeof v) return false;
  std::memcpy(&v, s.data(), sizeof v);
  s.remove_prefix(sizeof v);
  return true;
}

bool TakeText(std::string_view& s, std::string& text) {
  uint32_t size = 0;
  if (!TakeU32(s, size) || s.size() < size) return false;
  text.assign(s.substr(0, size));
  s.remove_prefix(size);
  return true;
}

std::string Frame(FrameKind kind, const JobReport& report, std::string_view reason) {
  std::string payload(1, static_cast<char>(kind));
  if (kind == kThrew) {
    PutText(payload, reason);
  } else {
    PutU32(payload, static_cast<uint32_t>(report.outcome));
    PutU32(payload, static_cast<uint32_t>(report.lines.size()));
    for (const std::string& line : report.lines) PutText(payload, line);
    PutText(payload, report.detail);
  }
  std::string frame;
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  return frame + payload;
}

Expected<JobReport> Unframe(std::string_view payload) {
  if (payload.empty()) return Failure{"its worker sent an empty report"};
  const auto kind = static_cast<FrameKind>(payload[0]);
  payload.remove_prefix(1);
  if (kind == kThrew) {
    std::string reason;
    if (TakeText(payload, reason)) return Failure{reason};
  } else {
    JobReport report;
    uint32_t outcome = 0, lines = 0;
    bool ok = TakeU32(payload, outcome) && TakeU32(payload, lines);
    report.outcome = static_cast<int>(outcome);
    for (uint32_t i = 0; ok && i < lines; ++i) ok = TakeText(payload, report.lines.emplace_back());
    ok = ok && TakeText(payload, report.detail);
    if (ok && payload.empty()) return report;
  }
  return Failure{"its worker sent a report that does not read"};
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// False at the end of the stream (this process is done with the worker).
bool ReceiveExactly(int fd, void* buffer, size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The worker's whole life. It leaves by _exit: the exit handlers and static
// destructors belong to the process it was forked from.
[[noreturn]] void Serve(int fd, const JobFn& job) {
  uint64_t index = 0;
  while (ReceiveExactly(fd, &index, sizeof index)) {
    std::string frame;
    try {
      frame = Frame(kReport, job(static_cast<size_t>(index), JobTime{}), {});
    } catch (const std::exception& e) {
      frame = Frame(kThrew, {}, e.what());
    }
    if (!SendAll(fd, frame)) break;
  }
  ::_exit(0);
}

std::string StopReason(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return "its worker was killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  if (WIFEXITED(status))
    return "its worker exited with status " + std::to_string(WEXITSTATUS(status));
  return "its worker stopped";
}

// Why this process cannot start a thread now, or "" when it can.
std::string CannotStartThread() {
  try {
    std::thread([] {}).join();
  } catch (const std::system_error& e) {
    return e.code().message();
  }
  return "";
}

class Pool {
 public:
  Pool(size_t count, const JobFn& job, const JobDoneFn& done, const PoolLimits& limits)
      : count_(count), job_(job), done_(done), limits_(limits), tries_(count, 0) {}

  void Run(size_t wanted) {
    while (workers_.size() < wanted && Spawn()) {
    }
    for (size_t w = 0; w < workers_.size(); ++w) Give(w);
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    for (;;) {
      fds.clear();
      owners.clear();
      for (size_t w = 0; w < workers_.size(); ++w) {
        if (workers_[w].fd < 0) continue;
        fds.push_back({workers_[w].fd, POLLIN, 0});
        owners.push_back(w);
      }
      if (fds.empty()) break;
      const int ready = ::poll(fds.data(), fds.size(), PollTimeout());
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0)
        for (size_t k = 0; k < fds.size(); ++k)
          if (fds[k].revents != 0) Receive(owners[k]);
      EndOverdue();
    }
    // Whatever no worker could take runs here, within its time all the same;
    // unless no thread can be started either: GLib ends a process that
    // cannot start the threads it wants, and with it the whole batch.
    for (auto i = Take(); i; i = Take()) {
      if (!spawnError_.empty())
        if (const std::string why = CannotStartThread(); !why.empty()) {
          done_(*i, Failure{"no worker could be started (" + spawnError_ + "), nor a thread (" +
                            why + ")"});
          continue;
        }
      JobTime time;
      if (limits_.timeout.count() > 0) {
        time.deadline = Clock::now() + limits_.timeout;
        time.overdue = Overdue() + "; it was stopped";
      }
      done_(*i, job_(*i, time));
    }
  }

  // Workers that stopped (died, or were ended) with a job in hand.
  size_t stoppedUnderAJob() const { return stoppedUnderAJob_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Why a job that ran out of time failed.
  std::string Overdue() const {
    const auto ms = limits_.timeout.count();
    const std::string limit =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "took longer than " + limit + " (" + limits_.timeoutName + ")";
  }

  // Until the next job runs out of time, in milliseconds; -1: no limit.
  int PollTimeout() const {
    if (limits_.timeout.count() <= 0) return -1;
    auto next = Clock::time_point::max();
    for (const Worker& w : workers_)
      if (w.job && !w.ended) next = std::min(next, w.started + limits_.timeout);
    if (next == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
  }

  // Kills the workers whose jobs ran out of time; their end of stream follows.
  void EndOverdue() {
    if (limits_.timeout.count() <= 0) return;
    const auto now = Clock::now();
    for (Worker& w : workers_)
      if (w.job && !w.ended && now - w.started >= limits_.timeout) {
        ::kill(w.pid, SIGKILL);
        w.ended = true;
      }
  }

  std::optional<size_t> Take() {
    if (!returned_.empty()) {
      const size_t i = returned_.back();
      returned_.pop_back();
      return i;
    }
    if (next_ < count_) return next_++;
    return std::nullopt;
  }
  bool HaveWork() const { return !returned_.empty() || next_ < count_; }

  bool Spawn() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      spawnError_ = std::string("socketpair: ") + std::strerror(errno);
      return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      spawnError_ = std::string("fork: ") + std::strerror(errno);
      ::close(pair[0]);
      ::close(pair[1]);
      return false;
    }
    if (pid == 0) {
      // A worker does not outlive its batch: killed with it, it writes no
      // more files for a run that is gone.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      // Only this process may hold the other workers' ends, or they would
      // never see the end of their job stream.
      ::close(pair[0]);
      for (const Worker& w : workers_)
        if (w.fd >= 0) ::close(w.fd);
      Serve(pair[1], job_);
    }
    ::close(pair[1]);
    workers_.push_back({pid, pair[0], {}, std::nullopt, {}, false});
    return true;
  }

  // The next job for worker `w`, or the end of its stream when there is none.
  void Give(size_t w) {
    Worker& worker = workers_[w];
    const std::optional<size_t> i = Take();
    if (!i) {
      ::shutdown(worker.fd, SHUT_WR);
      return;
    }
    const uint64_t index = *i;
    if (SendAll(worker.fd, {reinterpret_cast<const char*>(&index), sizeof index})) {
      worker.job = *i;
      worker.started = Clock::now();
      ++tries_[*i];
    } else {
      returned_.push_back(*i);  // the worker is gone; its end of stream follows
      ::shutdown(worker.fd, SHUT_WR);
    }
  }

  void Receive(size_t w) {
    char buffer[65536];
    const ssize_t n = ::read(workers_[w].fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) return Stopped(w);
    workers_[w].received.append(buffer, static_cast<size_t>(n));
    for (;;) {
      Worker& worker = workers_[w];
      std::string_view pending = worker.received;
      uint32_t size = 0;
      if (!TakeU32(pending, size) || pending.size() < size) return;
      Expected<JobReport> report = Unframe(pending.substr(0, size));
      worker.received.erase(0, sizeof size + size);
      if (!worker.job) continue;  // nothing was asked of it
      const size_t i = *worker.job;
      worker.job.reset();
      done_(i, std::move(report));
      Give(w);
    }
  }

  void Stopped(size_t w) {
    ::close(workers_[w].fd);
    workers_[w].fd = -1;
    int status = 0;
    while (::waitpid(workers_[w].pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::optional<size_t> lost = workers_[w].job;
    const bool ended = workers_[w].ended;
    workers_[w].job.reset();
    if (lost) ++stoppedUnderAJob_;
    if (lost) {
      if (ended) {
        done_(*lost, Failure{Overdue() + "; its worker was ended"});
      } else if (tries_[*lost] < kTries) {
        returned_.push_back(*lost);  // the worker's death may not be the input's doing
      } else {
        done_(*lost, Failure{StopReason(status)});
      }
    }
    // A worker that died may have died of what the machine is short of
    // (processes, threads, memory), as every worker would: the pool goes on
    // with those it has and starts one only when none is left. One ended here
    // for its time is replaced.
    const bool alone = std::none_of(workers_.begin(), workers_.end(),
                                    [](const Worker& other) { return other.fd >= 0; });
    if (HaveWork() && (ended || alone) && Spawn()) Give(workers_.size() - 1);
  }

  size_t count_;
  const JobFn& job_;
  const JobDoneFn& done_;
  const PoolLimits& limits_;
  std::vector<uint8_t> tries_;  // per job, the workers it was given to
  size_t next_ = 0;
  std::vector<size_t> returned_;
  std::vector<Worker> workers_;
  std::string spawnError_;  // why the last worker could not be started
  size_t stoppedUnderAJob_ = 0;
};

}  // namespace

size_t RunInWorkers(size_t count, int workers, const JobFn& job, const JobDoneFn& done,
                    const PoolLimits& limits) {
  Pool pool(count, job, done, limits);
  // A time limit needs a worker to end.
  const bool limited = limits.timeout.count() > 0;
  const bool here = (workers <= 1 || count <= 1) && !limited;
  pool.Run(here ? 0 : std::min(count, static_cast<size_t>(std::max(workers, 1))));
  return pool.stoppedUnderAJob();
}

}  // namespace picview
