// Jobs run in worker processes: each exactly once, its report back whole,
// and a worker that dies on a job costs that job alone.
#include "host/batch/worker_pool.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace picview::test {
namespace {

struct Finished {
  std::map<size_t, int> times;  // index -> how often it was reported
  std::map<size_t, Expected<JobReport>> reports;
  size_t stopped = 0;  // workers that stopped under a job
};

Finished RunAll(size_t count, int workers, const JobFn& job, const PoolLimits& limits = {}) {
  Finished f;
  f.stopped = RunInWorkers(
      count, workers, job,
      [&](size_t i, Expected<JobReport> r) {
        ++f.times[i];
        f.reports.insert_or_assign(i, std::move(r));
      },
      limits);
  return f;
}

TEST(WorkerPoolTest, EveryJobRunsOnceInAWorkerAndItsReportComesBackWhole) {
  // Lines with newlines and zero bytes, and one far larger than a read.
  const std::string odd("two\nlines\0and a zero", 20);
  const std::string large(300000, 'x');
  const JobFn job = [&](size_t i, const JobTime&) {
    JobReport r;
    r.outcome = static_cast<int>(i % 3);
    r.lines = {std::to_string(i), std::to_string(getpid())};
    if (i == 5) r.lines.push_back(odd);
    if (i == 7) r.lines.push_back(large);
    if (i == 9) r.lines.clear();
    r.detail = i == 5 ? odd : "detail " + std::to_string(i);
    return r;
  };
  const Finished f = RunAll(40, 4, job);
  ASSERT_EQ(f.times.size(), 40u);
  std::set<std::string> pids;
  for (const auto& [i, times] : f.times) {
    EXPECT_EQ(times, 1) << i;
    const Expected<JobReport>& r = f.reports.at(i);
    ASSERT_TRUE(r) << i << ": " << r.error();
    EXPECT_EQ(r->outcome, static_cast<int>(i % 3));
    EXPECT_EQ(r->detail, i == 5 ? odd : "detail " + std::to_string(i));
    if (i == 9) {
      EXPECT_TRUE(r->lines.empty());
      continue;
    }
    ASSERT_GE(r->lines.size(), 2u);
    EXPECT_EQ(r->lines[0], std::to_string(i));
    pids.insert(r->lines[1]);
    if (i == 5 || i == 7) {
      ASSERT_EQ(r->lines.size(), 3u);
      EXPECT_TRUE(r->lines[2] == (i == 5 ? odd : large));
    }
  }
  // Each of the four starts on a job of its own.
  EXPECT_EQ(pids.size(), 4u);
  EXPECT_EQ(f.stopped, 0u);
  EXPECT_FALSE(pids.count(std::to_string(getpid())));
}

TEST(WorkerPoolTest, AWorkerThatStopsOnAJobLosesThatJobAlone) {
  struct Case {
    const char* what;
    std::function<void()> stop;
    std::string reason;
    size_t stopped;  // each dies twice: the job is tried once more
  };
  const std::vector<Case> cases = {
      {"killed", [] { std::raise(SIGKILL); }, "its worker was killed by signal 9 (Killed)", 4},
      {"exited", [] { ::_exit(3); }, "its worker exited with status 3", 4},
      {"threw", [] { throw std::runtime_error("out of luck"); }, "out of luck", 0},
  };
  for (const Case& c : cases) {
    // Two jobs stop their workers: replaced, the pool goes on.
    const Finished f = RunAll(20, 3, [&](size_t i, const JobTime&) {
      if (i == 3 || i == 11) c.stop();
      return JobReport{1, {std::to_string(i)}, {}};
    });
    ASSERT_EQ(f.times.size(), 20u) << c.what;
    EXPECT_EQ(f.stopped, c.stopped) << c.what;
    for (const auto& [i, times] : f.times) {
      EXPECT_EQ(times, 1) << c.what << " " << i;
      const Expected<JobReport>& r = f.reports.at(i);
      if (i == 3 || i == 11) {
        ASSERT_FALSE(r) << c.what << " " << i;
        EXPECT_EQ(r.error(), c.reason) << c.what;
      } else {
        ASSERT_TRUE(r) << c.what << " " << i << ": " << r.error();
        EXPECT_EQ(r->lines, std::vector<std::string>{std::to_string(i)});
      }
    }
  }
}

// A job past the time limit, working, hung or stopped by a signal, is
// reported failed once; its worker is ended and the others go on. With a
// limit even one job runs in a worker, to be ended.
TEST(WorkerPoolTest, AJobPastTheTimeLimitIsEndedAndReportedFailed) {
  struct Case {
    const char* what;
    std::function<void()> hang;
  };
  const std::vector<Case> cases = {
      {"busy",
       [] {
         volatile bool forever = true;
         while (forever) {
         }
       }},
      {"asleep", [] { ::pause(); }},
      {"stopped", [] { std::raise(SIGSTOP); }},
  };
  PoolLimits limits;
  limits.timeout = std::chrono::milliseconds(300);
  limits.timeoutName = "--timeout 0.3";
  for (const Case& c : cases) {
    for (const auto& [count, workers] : {std::pair<size_t, int>{6, 2}, {1, 1}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(count) + " jobs");
      const Finished f = RunAll(
          count, workers,
          [&](size_t i, const JobTime&) {
            if (i == 0) c.hang();
            return JobReport{0, {std::to_string(getpid())}, {}};
          },
          limits);
      ASSERT_EQ(f.times.size(), count);
      for (const auto& [i, times] : f.times) EXPECT_EQ(times, 1) << i;
      ASSERT_FALSE(f.reports.at(0));
      EXPECT_EQ(f.reports.at(0).error(),
                "took longer than 300 ms (--timeout 0.3); its worker was ended");
      for (size_t i = 1; i < count; ++i) EXPECT_TRUE(f.reports.at(i)) << i;
      EXPECT_EQ(f.stopped, 1u);
    }
  }
}

// A worker killed under a job, from outside or by a failed thread start, may
// have died for reasons of its own: the job runs once more in a fresh worker
// and only a second death is reported. Each start is counted: twice for a
// job whose worker dies every time, no more.
TEST(WorkerPoolTest, AJobWhoseWorkerDiedIsTriedOnceMore) {
  char dir[] = "/tmp/picview-pool-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const auto mark = [&](size_t i) { return std::string(dir) + "/" + std::to_string(i); };
  const auto tries = [&](size_t i) {  // how often a worker took job i
    struct stat st {};
    return ::stat(mark(i).c_str(), &st) == 0 ? static_cast<int>(st.st_size) : 0;
  };
  const Finished f = RunAll(12, 3, [&](size_t i, const JobTime&) {
    const bool again = tries(i) > 0;
    const int fd = ::open(mark(i).c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    (void)!::write(fd, "x", 1);
    ::close(fd);
    if (i == 2 && !again) std::raise(SIGKILL);  // the first time only
    if (i == 7) std::raise(SIGTRAP);            // every time
    return JobReport{0, {again ? "again" : "first"}, {}};
  });
  ASSERT_EQ(f.times.size(), 12u);
  for (const auto& [i, times] : f.times) EXPECT_EQ(times, 1) << i;
  ASSERT_TRUE(f.reports.at(2));
  EXPECT_EQ(f.reports.at(2)->lines, std::vector<std::string>{"again"});
  ASSERT_FALSE(f.reports.at(7));
  EXPECT_EQ(f.reports.at(7).error(), "its worker was killed by signal 5 (Trace/breakpoint trap)");
  EXPECT_EQ(f.reports.at(5)->lines, std::vector<std::string>{"first"});
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(tries(i), i == 2 || i == 7 ? 2 : 1) << i;
  EXPECT_EQ(f.stopped, 3u);
  std::filesystem::remove_all(dir);
}

TEST(WorkerPoolTest, OneWorkerOrOneJobRunsHere) {
  for (const auto& [count, workers] : {std::pair<size_t, int>{5, 1}, {1, 8}}) {
    const Finished f = RunAll(count, workers, [](size_t, const JobTime& time) {
      return JobReport{0, {std::to_string(getpid()), time.deadline ? "deadline" : "none"}, {}};
    });
    ASSERT_EQ(f.reports.size(), count);
    for (const auto& [i, r] : f.reports) {
      EXPECT_EQ(r->lines.at(0), std::to_string(getpid()));
      EXPECT_EQ(r->lines.at(1), "none");  // no limit, none to keep
    }
    EXPECT_EQ(f.stopped, 0u);
  }
}

enum class Exhausted { Files, Processes };

// Runs three jobs in two workers where none can be started, with a time
// limit: true when they ran as they should (run in a child process).
bool RunWhereNoWorkerStarts(Exhausted what) {
  if (what == Exhausted::Files) {
    // Not one descriptor more: no socket pair for a worker, threads as ever.
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd)
      if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    const rlimit files{static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1)};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) return false;
    while (::dup(0) >= 0) {  // the free ones below it
    }
  } else {
    // No process or thread more; the limit binds every user but root.
    const passwd* nobody = getpwnam("nobody");
    if (getuid() == 0 && (nobody == nullptr || setgroups(0, nullptr) != 0 ||
                          setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
      return false;
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
  }
  PoolLimits limits;
  limits.timeout = std::chrono::milliseconds(5000);
  limits.timeoutName = "--timeout 5";
  bool toldTheTime = true;
  int ran = 0;
  const auto before = std::chrono::steady_clock::now();
  const Finished f = RunAll(
      3, 2,
      [&](size_t, const JobTime& time) {
        ++ran;
        toldTheTime = toldTheTime && time.deadline && *time.deadline >= before + limits.timeout &&
                      *time.deadline <= std::chrono::steady_clock::now() + limits.timeout &&
                      time.overdue == "took longer than 5 s (--timeout 5); it was stopped";
        return JobReport{0, {std::to_string(getpid())}, {}};
      },
      limits);
  if (f.reports.size() != 3) return false;
  for (const auto& [i, r] : f.reports) {
    if (what == Exhausted::Files && !(r && r->lines.at(0) == std::to_string(getpid())))
      return false;
    if (what == Exhausted::Processes &&
        (r || r.error() != "no worker could be started (fork: Resource temporarily "
                           "unavailable), nor a thread (Resource temporarily unavailable)"))
      return false;
  }
  return what == Exhausted::Files ? ran == 3 && toldTheTime : ran == 0;
}

// Where no worker can be started, the jobs run here, each told the time it
// has, to stop itself by then; where no thread can be started either (the
// graphics libraries would end this process for want of one), each is
// reported failed and the batch goes on.
TEST(WorkerPoolTest, JobsRunHereWhenNoWorkerStartsWithinTheirTime) {
  // A sanitizer's runtime opens descriptors of its own to check memory, and
  // reports good objects as bad when it cannot.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define PICVIEW_TEST_SANITIZED 1
#endif
#endif
#ifndef PICVIEW_TEST_SANITIZED
  EXPECT_EXIT(_exit(RunWhereNoWorkerStarts(Exhausted::Files) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
#endif
  EXPECT_EXIT(_exit(RunWhereNoWorkerStarts(Exhausted::Processes) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

// A machine short of processes: each job starts a thread, as the graphics
// libraries do, and its worker dies by SIGTRAP when it cannot, as GLib ends
// it. Under a user of its own (only these processes count) that may have
// three processes: this one and two workers, of which only one can start a
// thread. True when every job was done all the same (run in a child).
bool EveryJobIsDoneShortOfProcesses() {
  const auto uid = static_cast<uid_t>(2000000000 + getpid() % 1000000);
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return false;
  const rlimit three{3, 3};
  if (setrlimit(RLIMIT_NPROC, &three) != 0) return false;
  const Finished f = RunAll(20, 8, [](size_t i, const JobTime&) {
    try {
      std::thread([] {}).join();
    } catch (const std::system_error&) {
      std::raise(SIGTRAP);
    }
    return JobReport{0, {std::to_string(i)}, {}};
  });
  if (f.reports.size() != 20) return false;
  for (const auto& [i, r] : f.reports)
    if (!r || r->lines != std::vector<std::string>{std::to_string(i)}) return false;
  return true;
}

TEST(WorkerPoolTest, WorkersThatDieOfWhatTheMachineLacksAreNotAllReplaced) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as a user no other process has";
  EXPECT_EXIT(_exit(EveryJobIsDoneShortOfProcesses() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace picview::test
