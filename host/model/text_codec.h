// Decodes the 8-bit text of a picture into UTF-8 with iconv.
#pragma once

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/drive/expected.h"

namespace picview {

inline constexpr const char* kDefaultEncoding = "CP437";  // what DOS wrote

class TextCodec {
 public:
  static Expected<std::unique_ptr<TextCodec>> Open(const std::string& encoding);
  ~TextCodec();
  TextCodec(const TextCodec&) = delete;
  TextCodec& operator=(const TextCodec&) = delete;

  // Bytes the encoding has no character for become U+FFFD.
  std::string Decode(const std::string& bytes);

 private:
  explicit TextCodec(iconv_t cd) : cd_(cd) {}
  iconv_t cd_;
};

// The length of the well-formed UTF-8 sequence at the start of `s` (not
// empty) and its code point, or 0 when it is not one.
size_t Utf8Sequence(std::string_view s, char32_t& cp);

// Decoded text made safe to print one string a line or to put in XML: control
// characters (C0, DEL, C1), the two non-characters U+FFFE and U+FFFF and bytes
// that are not UTF-8 each become U+FFFD.
std::string Printable(std::string_view utf8);

}  // namespace picview
