#include "tests/support/pic_builder.h"

#include <cctype>
#include <stdexcept>

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  int nibbles = 0;
  uint8_t cur = 0;
  for (char ch : hex) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch))) throw std::invalid_argument("bad hex");
    const uint8_t v = std::isdigit(static_cast<unsigned char>(ch))
                          ? ch - '0'
                          : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
    cur = static_cast<uint8_t>(cur << 4 | v);
    if (++nibbles % 2 == 0) out.push_back(cur);
  }
  if (nibbles % 2) throw std::invalid_argument("odd hex");
  return out;
}

Pic::Pic(bool withHeader) {
  if (withHeader) bytes_ = kPicHeader;
}

Pic& Pic::Byte(uint8_t b) {
  bytes_.push_back(b);
  return *this;
}
Pic& Pic::Word(uint16_t w) {
  return Byte(w >> 8).Byte(w & 0xFF);
}
Pic& Pic::Move(uint16_t x, uint16_t y) {
  return Byte(0xA0).Word(x).Word(y);
}
Pic& Pic::Line(uint16_t x, uint16_t y) {
  return Byte(0xA2).Word(x).Word(y);
}
Pic& Pic::Skip(uint8_t b) {
  return Byte(0xA7).Byte(b);
}
Pic& Pic::TextSize(uint16_t w, uint16_t h) {
  return Byte(0xAC).Word(w).Word(h);
}
Pic& Pic::Color(uint8_t opcode) {
  return Byte(opcode);
}
Pic& Pic::PadTo(size_t offset) {
  if ((offset - bytes_.size()) % 2 != 0) Move(0, 0);
  while (bytes_.size() < offset) Skip(0);
  return *this;
}
Pic& Pic::End(uint8_t b) {
  return Byte(b);
}

Pic& Pic::Text(uint8_t descriptor, std::string_view s) {
  Byte(0xA8).Byte(descriptor);
  for (char c : s) Byte(static_cast<uint8_t>(c));
  return Byte(0);
}

Pic& Pic::Polygon(std::vector<std::pair<uint16_t, uint16_t>> points, bool blackEdge) {
  Byte(blackEdge ? 0xD0 : 0x30).Byte(static_cast<uint8_t>(points.size() - 1));
  for (auto [x, y] : points) Word(x).Word(y);
  return *this;
}

Pic& Pic::Hex(std::string_view hex) {
  for (uint8_t b : FromHex(hex)) Byte(b);
  return *this;
}

std::vector<std::pair<uint16_t, uint16_t>> ZigZag(int n) {
  std::vector<std::pair<uint16_t, uint16_t>> points;
  for (int i = 0; i < n; ++i)
    points.emplace_back(static_cast<uint16_t>(10 * i), static_cast<uint16_t>(i % 2 ? 50 : 0));
  return points;
}
