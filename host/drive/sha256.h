// SHA-256 of bytes fed a piece at a time: the input's checksum that every
// output records. Written here rather than taken from a library because the
// browser build computes the same digest and has no such library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace picview {

class Sha256 {
 public:
  Sha256();
  void Add(const void* bytes, size_t count);
  void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
  // The digest of everything added; the object is spent after it.
  std::array<uint8_t, 32> Digest();
  // The same in lowercase hexadecimal, as sha256sum prints it.
  std::string Hex();

 private:
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t pending_[64];
  size_t pendingBytes_ = 0;
  uint64_t total_ = 0;
};

std::string HexDigits(const uint8_t* bytes, size_t count);

}  // namespace picview
