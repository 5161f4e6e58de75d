// The module's read rate on each mix, in MiB per second: the same program
// built natively and to WebAssembly (run under Node), so the two builds of
// the module can be set side by side.
//   picfilter_read_rate [MIX...]      (all mixes when none is named)
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "bench/workload.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per picture: the fastest of ten rounds of at least 50 ms each.
double SecondsPerPicture(ModuleStream& stream) {
  stream.ReadPicture();  // warm
  double best = 1e30;
  for (int round = 0; round < 10; ++round) {
    const auto start = Clock::now();
    int pictures = 0;
    std::chrono::duration<double> spent{};
    do {
      stream.ReadPicture();
      ++pictures;
      spent = Clock::now() - start;
    } while (spent.count() < 0.05);
    best = std::min(best, spent.count() / pictures);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> mixes(argv + 1, argv + argc);
  if (mixes.empty())
    for (const Mix& mix : kMixes) mixes.emplace_back(mix.name);
  try {
    for (const std::string& mix : mixes) {
      const Picture picture = MakePicture(mix, size_t{4} << 20, PICFILTER_CORPUS_DIR);
      MemoryFile file(picture.bytes);
      ModuleStream stream(file);
      const double mib = static_cast<double>(picture.bytes.size()) / (1 << 20);
      std::printf("read %s %.1f MiB/s\n", mix.c_str(), mib / SecondsPerPicture(stream));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picfilter_read_rate: %s\n", e.what());
    return 1;
  }
  return 0;
}
