// Builds Lotus PIC byte streams for tests, so a fixture reads like the picture
// it draws:
//   Pic().Move(100, 200).Line(300, 200).Color(0xB4).Text(0x35, "TOTAL").End()
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The header every real file starts with.
inline const std::vector<uint8_t> kPicHeader = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                                0x08, 0x00, 0x44, 0x00, 0x00, 0x00,
                                                0x00, 0x0C, 0x7F, 0x09, 0x06};

// Bytes from hex text such as "A2 00 10 00 20"; blanks are ignored.
std::vector<uint8_t> FromHex(std::string_view hex);

class Pic {
 public:
  explicit Pic(bool withHeader = true);

  Pic& Move(uint16_t x, uint16_t y);
  Pic& Line(uint16_t x, uint16_t y);
  Pic& Skip(uint8_t b);
  Pic& TextSize(uint16_t w, uint16_t h);
  Pic& Color(uint8_t opcode);
  Pic& Text(uint8_t descriptor, std::string_view s);
  Pic& Polygon(std::vector<std::pair<uint16_t, uint16_t>> points, bool blackEdge = false);
  Pic& Byte(uint8_t b);
  Pic& Word(uint16_t w);
  Pic& Hex(std::string_view hex);
  Pic& End(uint8_t b = 0x60);
  // Records that draw nothing (skips, and a move to 0,0 where the parity asks
  // for it) up to file offset `offset`, so the next record starts there.
  Pic& PadTo(size_t offset);

  std::vector<uint8_t> Bytes() const { return bytes_; }
  operator std::vector<uint8_t>() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// n points along a small zig-zag, for polygons of a given size.
std::vector<std::pair<uint16_t, uint16_t>> ZigZag(int n);
