#include "host/model/utf8.h"

namespace picview {

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const size_t n = DecodeUtf8(s).length;
    if (n == 0) {
      out += kReplacementUtf8;
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace picview
