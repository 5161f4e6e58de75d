// Runs the jobs of a batch in worker processes forked from this one. Each
// worker starts with a copy of what this process has set up (the loaded
// module; pango is not touched before the fork) and sets up cairo, pango and
// fontconfig for itself: no worker waits on a lock another one holds, as
// threads of one process do on cairo's shared font caches.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/drive/expected.h"

namespace picview {

// What a job hands back: an outcome the caller gives meaning to, and the
// lines it has to report, in order.
struct JobReport {
  int outcome = 0;
  std::vector<std::string> lines;
  std::string detail;  // anything else the caller passes back, as it likes
};

// What a job is told of its time. A job run in this process, where no worker
// can be ended for it, has to stop itself once `deadline` has passed and fail
// with `overdue`; one in a worker is ended from outside.
struct JobTime {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::string overdue;
};

using JobFn = std::function<JobReport(size_t index, const JobTime& time)>;
// Called in this process once for every job, as each finishes. A failure
// says why the job has no report: its worker stopped on it (a signal, an
// exit) or it threw.
using JobDoneFn = std::function<void(size_t index, Expected<JobReport> report)>;

struct PoolLimits {
  // A job that takes longer (its worker busy, stopped or hung) is ended with
  // its worker and reported failed; zero: no limit.
  std::chrono::milliseconds timeout{0};
  // What the failure calls the limit, such as "--timeout 60".
  std::string timeoutName = "the time limit";
};

// Runs `job` for every index below `count` in up to `workers` processes, one
// job at a time each, and hands each report to `done`. With one worker or one
// job and no time limit, or when no worker process can be started, the jobs
// run here (and what they throw goes to the caller), told their deadline. A
// job whose worker died under it (a signal, an exit: a failed thread start, a
// kill from outside) is tried once more before it is reported failed; the
// pool goes on with the workers it has left, as a machine short of processes
// or threads would have them all die, and starts a new one when none is left
// or when it ended one for its time. Fork copies only the calling thread:
// call this while the process has no other. Answers how many workers
// stopped under a job (died or were ended): each may have left that job's
// files half-made, which only then need looking for.
size_t RunInWorkers(size_t count, int workers, const JobFn& job, const JobDoneFn& done,
                    const PoolLimits& limits = {});

}  // namespace picview
