#include "host/text_codec.h"

#include <cerrno>

namespace picview {

Expected<std::unique_ptr<TextCodec>> TextCodec::Open(const std::string& encoding) {
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return Failure{"unknown encoding: " + encoding};
  return std::unique_ptr<TextCodec>(new TextCodec(cd));
}

TextCodec::~TextCodec() {
  iconv_close(cd_);
}

std::string TextCodec::Decode(const std::string& bytes) {
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte with no character
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* o = buffer;
  size_t oLeft = sizeof buffer;
  iconv(cd_, nullptr, nullptr, &o, &oLeft);
  out.append(buffer, static_cast<size_t>(o - buffer));
  return out;
}

}  // namespace picview
