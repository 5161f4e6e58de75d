// A stand-in test program for scripts/wine-run's check: it prints what a
// GoogleTest program prints and then ends as asked, crashing in Wine's own
// msvcrt or in itself, before or after its summary.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void CrashInWine() {
  using Strlen = size_t(__cdecl*)(const char*);
  const auto strlen = reinterpret_cast<Strlen>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("msvcrt.dll"), "strlen")));
  const char* volatile nothing = nullptr;
  std::printf("%u\n", static_cast<unsigned>(strlen(nothing)));
}

void CrashHere() {
  volatile int* volatile nothing = nullptr;
  *nothing = 1;
}

void Summary(bool passed) {
  std::printf("[==========] 1 test from 1 test suite ran. (0 ms total)\n");
  std::printf(passed ? "[  PASSED  ] 1 test.\n" : "[  FAILED  ] 1 test, listed below:\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* how = argc > 1 ? argv[1] : "";
  if (std::strcmp(how, "pass") == 0) {
    Summary(true);
    return 0;
  }
  if (std::strcmp(how, "fail") == 0) {
    Summary(false);
    return 1;
  }
  if (std::strcmp(how, "pass-then-wine-crash") == 0) {
    Summary(true);
    std::atexit(CrashInWine);
    return 0;
  }
  if (std::strcmp(how, "pass-then-own-crash") == 0) {
    Summary(true);
    std::atexit(CrashHere);
    return 0;
  }
  if (std::strcmp(how, "fail-then-wine-crash") == 0) {
    Summary(false);
    std::atexit(CrashInWine);
    return 1;
  }
  if (std::strcmp(how, "wine-crash-before-summary") == 0) {
    CrashInWine();
    Summary(true);
    return 0;
  }
  std::fprintf(stderr, "usage: wine_exit_check pass|fail|pass-then-wine-crash|...\n");
  return 2;
}
