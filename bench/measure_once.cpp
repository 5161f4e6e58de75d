// Runs one mix once through the module or once through the limit loop, for
// counting instructions under callgrind: collection is toggled on entry to
// picfilter_bench_measured, so building the picture and counting its calls
// are left out.
//   picfilter_bench_once MIX module|limit [BYTES]
//   picfilter_bench_once --list     (the mixes, one a line)
//   picfilter_bench_once --write NAME BYTES [SEED] > FILE
//                                   (a mix or a hostile picture, as a file)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/pictures.h"
#include "bench/workload.h"

extern "C" [[gnu::noinline]] uint32_t picfilter_bench_measured(ModuleStream* stream,
                                                               LimitLoop* limit) {
  if (limit != nullptr) return limit->Run();
  stream->ReadPicture();
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const Mix& mix : kMixes)
      std::printf("%.*s\n", static_cast<int>(mix.name.size()), mix.name.data());
    return 0;
  }
  if (argc >= 4 && argc <= 5 && std::string(argv[1]) == "--write") {
    try {
      const std::string name = argv[2];
      const size_t bytes = std::strtoull(argv[3], nullptr, 10);
      const auto seed = static_cast<uint32_t>(argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1);
      bool hostile = false;
      for (const Mix& h : kHostile) hostile |= h.name == name;
      const Picture picture =
          hostile ? MakeHostile(name, bytes, seed) : MakePicture(name, bytes, PICFILTER_CORPUS_DIR);
      return std::fwrite(picture.bytes.data(), 1, picture.bytes.size(), stdout) ==
                     picture.bytes.size()
                 ? 0
                 : 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "picfilter_bench_once: %s\n", e.what());
      return 1;
    }
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: picfilter_bench_once MIX module|limit [BYTES] | --list\n");
    return 2;
  }
  const std::string mix = argv[1], side = argv[2];
  if (side != "module" && side != "limit") {
    std::fprintf(stderr, "picfilter_bench_once: %s: neither module nor limit\n", argv[2]);
    return 2;
  }
  try {
    const size_t bytes = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1u << 20;
    const Picture picture = MakePicture(mix, bytes, PICFILTER_CORPUS_DIR);
    MemoryFile file(picture.bytes);
    ModuleStream stream(file);
    const CallCounts calls = stream.CountCalls();
    LimitLoop limit(file, stream.Proc(), calls);
    const uint32_t seen = picfilter_bench_measured(&stream, side == "limit" ? &limit : nullptr);
    // What callgrind's count is divided by.
    std::printf("bytes %zu calls %llu seen %u\n", picture.bytes.size(),
                static_cast<unsigned long long>(calls.Total()), seen);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picfilter_bench_once: %s\n", e.what());
    return 1;
  }
  return 0;
}
