// An input file as the module reads it: a HostIo whose read routine delivers
// the module's 4,096-byte blocks from a file descriptor (pread) or from memory
// (standard input, pipes and devices are read whole first, up to a limit).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/drive/expected.h"
#include "host/drive/sha256.h"
#include "interface/filter_records.h"

namespace picview {

class Source;

// What is read of an input that cannot be read by offset (standard input, a
// pipe, a device) before it is refused: far more than any real chart, which
// are under 64 KB.
inline constexpr uint64_t kDefaultStreamLimit = uint64_t{64} << 20;

// What the module holds: the HostIo first, so its address is this record's.
struct SourceIo {
  HostIo io;
  Source* source;
};

class Source {
 public:
  // "-" is standard input. Input that cannot be read by offset is read into
  // memory, up to `streamLimit` bytes.
  static Expected<std::unique_ptr<Source>> Open(const std::string& path,
                                                uint64_t streamLimit = kDefaultStreamLimit);
  static std::unique_ptr<Source> FromBytes(std::string name, std::vector<uint8_t> bytes);
  // The caller's bytes, read where they are: they must outlive the source.
  static std::unique_ptr<Source> Borrowing(std::string name, std::span<const uint8_t> bytes);

  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  const std::string& name() const { return name_; }
  uint64_t size() const { return size_; }
  // Device and inode of a file opened by path (0, 0 otherwise).
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // Reads up to `count` bytes at `offset`; fewer only at the end of the file
  // or on an error, which error() then names.
  size_t ReadAt(uint64_t offset, void* buffer, size_t count);
  const std::string& error() const { return error_; }

  // The SHA-256 of the whole input, in hexadecimal: taken from the bytes as
  // they are read, so only what was never read is read for it.
  Expected<std::string> Sha256Hex();
  // How far from its start the input has been read so far, for progress.
  uint64_t bytesRead() const { return hashed_; }

  // The I/O object to hand to VwLocalUp; its position starts at 0.
  HostIo* io() { return &bridge_.io; }

  // What the module asked for, for tests of the block protocol.
  struct Requests {
    int reads = 0;
    int seeks = 0;
    int oddReads = 0;  // reads of other than 4,096 bytes, or at an offset not on a block
  };
  const Requests& requests() const { return requests_; }

 private:
  Source();

  static uint32_t PICFILTER_CALL Read(HostIo* io, void* buffer, uint32_t count,
                                      uint32_t* delivered);
  // Adds what a read brought past what is hashed so far.
  void Hash(uint64_t offset, const uint8_t* bytes, size_t count);
  static uint32_t PICFILTER_CALL Seek(HostIo* io, uint32_t origin, int32_t offset);

  SourceIo bridge_;
  std::string name_;
  int fd_ = -1;
  std::vector<uint8_t> memory_;
  const uint8_t* borrowed_ = nullptr;  // read instead of memory_
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string error_;
  Requests requests_;
  Sha256 hash_;  // of the bytes before hashed_
  uint64_t hashed_ = 0;
  std::string digest_;  // once taken
};

// The header every Lotus PIC file begins with.
inline constexpr uint8_t kLotusPicHeader[kLotusPicHeaderSize] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                                                 0x08, 0x00, 0x44, 0x00, 0x00, 0x00,
                                                                 0x00, 0x0C, 0x7F, 0x09, 0x06};
// Files whose first 12 bytes match are taken too.
inline constexpr size_t kTolerantHeaderBytes = 12;

enum class Recognised {
  LotusPic,      // the whole header
  LotusPicLike,  // the first 12 bytes of it
  Empty,
  Other,
};

Recognised Recognise(Source& source);

// "not a Lotus PIC file", "empty file": the reason a file is refused.
std::string RefusalReason(Recognised r);

}  // namespace picview
