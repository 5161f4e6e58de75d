// Writes an output whole or not at all. A regular file (or one still to be
// made) is written into a temporary file beside it and renamed over it only
// once everything is on disk; standard output, a character device, a FIFO or
// a socket is written in place, as any tool would; a symbolic link is
// followed, and stays a link, unless another user made it in a folder others
// can write to. Anything else at the path is refused, as is a file the user
// may not write to.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/drive/expected.h"

namespace picview {

// A temporary file written and closed, waiting for its rename. `temp` is ""
// when the output was written in place and needs nothing more.
struct PendingOutput {
  std::string temp;
  std::string target;  // where it goes: a symbolic link's final target
};

class OutputFile {
 public:
  // "-" writes to standard output.
  static Expected<OutputFile> Create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();  // removes a temporary file not handed on

  Expected<void> Write(std::string_view bytes);

  // Flushes and closes. With `sync`, the data is on disk and the rename done
  // (what a single output wants); without, the caller takes the temporary
  // file and puts a group of them in place with CommitOutputs.
  Expected<PendingOutput> Finish(bool sync);

 private:
  OutputFile(std::string path, int fd, bool owned, std::string temp, std::string target);
  Expected<void> Fail(int err);

  std::string path_;  // as given, for messages
  int fd_ = -1;
  bool owned_ = false;  // false for standard output
  std::string temp_;    // "" when written in place
  std::string target_;
  int lock_ = -1;  // holds the temporary file's lock past the close
};

// Writes `bytes` as the whole of `path`.
Expected<void> WriteWhole(const std::string& path, std::string_view bytes);

// Puts written outputs in place, each on its own: the data of all of them
// first (one sync per file system), then the renames, then their
// directories. One result per output, in order: each good one is complete on
// disk; one that failed says why, and its temporary file is left for
// DiscardOutput.
std::vector<Expected<void>> CommitOutputs(std::span<const PendingOutput> outputs);

// Removes what CommitOutputs did not put in place; "" or why one was left.
std::string DiscardOutput(const PendingOutput& output);

// Holds `output`'s temporary file as live in this process, as its writer
// did, until it is put in place or removed: call it on taking an output from
// the worker that wrote it, before that worker is given its next job.
void KeepLive(const PendingOutput& output);

// Lets go of what KeepLive holds for `output`, once it is in place or removed.
void LetGo(const PendingOutput& output);

// Removes the temporary files in `dir` that a picview run on this machine
// left when it was killed: only this user's, only those picview marked as
// its own, and only those whose writer is gone (no process holds their
// lock); what could not be removed, as (file, reason).
std::vector<std::pair<std::string, std::string>> RemoveStaleTemporaries(const std::string& dir);

// Whether `name` (a file name, no directory) is one of our temporary files.
bool IsTemporaryName(std::string_view name);

// Ends picview as a closed pipe ends other tools: quietly, by SIGPIPE.
[[noreturn]] void EndByClosedPipe();

// Reads the process's umask for the files made here; call it once before
// other threads start, since reading it briefly changes it.
void ReadUmask();

}  // namespace picview
