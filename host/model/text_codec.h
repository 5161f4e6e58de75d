// Decodes the 8-bit text of a picture into UTF-8 with iconv.
#pragma once

#include <iconv.h>

#include <memory>
#include <optional>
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

  // Well-formed UTF-8: bytes the encoding has no character for become U+FFFD.
  std::string Decode(const std::string& bytes);

 private:
  explicit TextCodec(iconv_t cd) : cd_(cd) {}
  iconv_t cd_;
};

// Decoded text made safe to print one string a line or to put in XML: control
// characters (C0, DEL, C1), the two non-characters U+FFFE and U+FFFF and bytes
// that are not UTF-8 each become U+FFFD.
std::string Printable(std::string_view utf8);

// Printable text for XML, element content and attribute values alike: & < >
// and " written as entities.
void AppendXmlEscaped(std::string& out, std::string_view utf8);
std::string XmlEscaped(std::string_view utf8);

// The title a decoded string gives: itself without the spaces at either
// end, or nothing when that leaves it empty.
std::optional<std::string> TitleFrom(std::string_view utf8);

}  // namespace picview
