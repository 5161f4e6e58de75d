// The steps by which an output reaches the disk, each one call: write, sync,
// sync a file system, rename, sync a folder, remove, cut back, close. The
// write path takes them from here so that a test can watch their order and
// make any one of them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace picview {

// The system's own steps; a test derives from it to record or fail them and
// calls these for the real thing. Each returns 0 or the errno value it failed
// with.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // One write(2); `written` says how much of `bytes` went.
  virtual int Write(int fd, std::string_view bytes, size_t& written);
  virtual int Sync(int fd);
  // Every file's data on the file system that holds `dir`.
  virtual int SyncFileSystem(const std::string& dir);
  virtual int Rename(const std::string& from, const std::string& to);
  // A folder's entries; a file system that cannot sync one is as safe as it gets.
  virtual int SyncDirectory(const std::string& dir);
  virtual int Remove(const std::string& path);
  virtual int Truncate(int fd, off_t size);
  virtual int Close(int fd);
};

// The steps in use: the system's, unless a test put others in their place.
FileOps& Files();

// Puts `ops` in use while it lives.
class UseFileOps {
 public:
  explicit UseFileOps(FileOps& ops);
  ~UseFileOps();
  UseFileOps(const UseFileOps&) = delete;
  UseFileOps& operator=(const UseFileOps&) = delete;

 private:
  FileOps* previous_;
};

// Writes all of `bytes`, past interruptions; 0 or why it stopped, with
// `written` saying how much went first.
int WriteAll(int fd, std::string_view bytes, size_t& written);

}  // namespace picview
