// Leaves an output half written, as a batch's worker does between writing it
// and its parent putting it in place: `temp_writer OUTPUT hold` prints the
// temporary file's name and waits to be killed; without `hold` it exits
// there, as a run that was killed would have.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/batch/output_file.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  picview::ReadUmask();
  auto out = picview::OutputFile::Create(argv[1]);
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  if (!out->Write("part of a PNG")) return 1;
  auto pending = out->Finish(false);
  if (!pending) return 1;
  std::printf("%s\n", pending->temp.c_str());
  std::fflush(stdout);
  if (argc > 2 && std::strcmp(argv[2], "hold") == 0)
    for (;;) ::pause();
  ::_exit(0);
}
