// The host's one UTF-8 decoder: what counts as well-formed (no overlong
// forms, no surrogates, nothing past U+10FFFF) is decided here only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace picview {

inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Sequence {
  size_t length = 0;  // 0: the bytes at the start are not a well-formed sequence
  char32_t code = 0;
};

// The sequence at the start of `s`, which is not empty.
constexpr Utf8Sequence DecodeUtf8(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {1, lead};
  size_t n = 0;
  char32_t code = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return {};
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return {};
  for (size_t i = 1; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return {};
    code = (code << 6) | (b(i) & 0x3F);
  }
  return {n, code};
}

// `s` with every byte that is not part of a well-formed sequence replaced by
// U+FFFD.
std::string ValidUtf8(std::string_view s);

}  // namespace picview
