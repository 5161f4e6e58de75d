#include "host/model/text_codec.h"

#include <cerrno>

#include "host/model/utf8.h"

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
      out += kReplacementUtf8;  // for a byte with no character
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* o = buffer;
  size_t oLeft = sizeof buffer;
  iconv(cd_, nullptr, nullptr, &o, &oLeft);
  out.append(buffer, static_cast<size_t>(o - buffer));
  // iconv passes from UTF-8 to UTF-8 bytes no UTF-8 allows: every writer
  // gets the same well-formed text.
  return ValidUtf8(out);
}

std::string Printable(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const auto [n, cp] = DecodeUtf8(utf8);
    if (n == 0) {
      out += kReplacementUtf8;
      utf8.remove_prefix(1);
      continue;
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (control || cp == 0xFFFE || cp == 0xFFFF)
      out += kReplacementUtf8;
    else
      out.append(utf8.substr(0, n));
    utf8.remove_prefix(n);
  }
  return out;
}

void AppendXmlEscaped(std::string& out, std::string_view utf8) {
  for (char c : Printable(utf8)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

std::string XmlEscaped(std::string_view utf8) {
  std::string out;
  AppendXmlEscaped(out, utf8);
  return out;
}

std::optional<std::string> TitleFrom(std::string_view utf8) {
  const size_t first = utf8.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t last = utf8.find_last_not_of(' ');
  return std::string(utf8.substr(first, last - first + 1));
}

}  // namespace picview
