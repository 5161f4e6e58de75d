// The module's read rate on each mix, in MiB per second, and the limit loop's
// on the same picture: the same program built natively and to WebAssembly
// (run under Node and in a page in Chromium), so the builds can be set side
// by side. The limit loop makes the module's output calls without reading any
// opcode, so its rate sets what the platform's calls and block reads cost
// apart from what the interpreter's own code does.
//   picfilter_read_rate [MIX...]      (all mixes when none is named)
// prints "read MIX R MiB/s" and "limit MIX R MiB/s" for each;
//   picfilter_read_rate --list
// prints the mixes' names, one a line.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "bench/workload.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Runs `once` for at least `least` seconds; returns how many times it ran.
template <typename Once>
int RunFor(Once&& once, double least, Seconds& spent) {
  const auto start = Clock::now();
  int runs = 0;
  do {
    once();
    ++runs;
    spent = Clock::now() - start;
  } while (spent.count() < least);
  return runs;
}

// Seconds per run: the fastest of ten rounds of at least 50 ms each, after
// 200 ms unmeasured. WebAssembly engines start a function in a quick first
// tier and swap in optimised code only for later calls; the warm-up lets
// that happen before any round is timed, and costs native the same.
template <typename Once>
double SecondsPerRun(Once&& once) {
  Seconds spent{};
  RunFor(once, 0.2, spent);
  double best = 1e30;
  for (int round = 0; round < 10; ++round) {
    const int runs = RunFor(once, 0.05, spent);
    best = std::min(best, spent.count() / runs);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> mixes(argv + 1, argv + argc);
  if (mixes.size() == 1 && mixes[0] == "--list") {
    for (const Mix& mix : kMixes)
      std::printf("%.*s\n", static_cast<int>(mix.name.size()), mix.name.data());
    return 0;
  }
  if (mixes.empty())
    for (const Mix& mix : kMixes) mixes.emplace_back(mix.name);
  try {
    std::vector<Picture> pictures;
    for (const std::string& mix : mixes)
      pictures.push_back(MakePicture(mix, size_t{4} << 20, PICFILTER_CORPUS_DIR));
    const auto mib = [](const Picture& p) {
      return static_cast<double>(p.bytes.size()) / (1 << 20);
    };
    // Every module rate before any call is counted: an engine that inlines
    // the routines a call site has called would, after the counting run,
    // compile the module's call sites for two routines each, where a host's
    // only ever see its own.
    for (size_t i = 0; i < mixes.size(); ++i) {
      MemoryFile file(pictures[i].bytes);
      ModuleStream stream(file);
      std::printf("read %s %.1f MiB/s\n", mixes[i].c_str(),
                  mib(pictures[i]) / SecondsPerRun([&] { stream.ReadPicture(); }));
      std::fflush(stdout);
    }
    uint32_t seen = 0;
    for (size_t i = 0; i < mixes.size(); ++i) {
      MemoryFile file(pictures[i].bytes);
      ModuleStream stream(file);
      LimitLoop limit(file, stream.Proc(), stream.CountCalls());
      std::printf("limit %s %.1f MiB/s\n", mixes[i].c_str(),
                  mib(pictures[i]) / SecondsPerRun([&] { seen += limit.Run(); }));
      std::fflush(stdout);
    }
    // What the limit loop saw, so that no part of it can be left out.
    std::printf("seen %u\n", seen);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picfilter_read_rate: %s\n", e.what());
    return 1;
  }
  return 0;
}
