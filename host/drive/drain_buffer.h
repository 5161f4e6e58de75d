#pragma once

#include <array>
#include <cstddef>
#include <streambuf>

namespace picview {

// A stream buffer of N bytes handed on whole to Drain each time it fills or
// is flushed; once Drain says stop, writes fail.
template <size_t N>
class DrainBuffer : public std::streambuf {
 public:
  DrainBuffer() { setp(buffer_.data(), buffer_.data() + N); }

 protected:
  // False to stop: the write fails and the stream goes bad.
  virtual bool Drain(const char* data, size_t size) = 0;

  int_type overflow(int_type c) override {
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Flush() ? 0 : -1; }

 private:
  bool Flush() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    const bool go = Drain(pbase(), n);
    setp(buffer_.data(), buffer_.data() + N);
    return go;
  }

  std::array<char, N> buffer_;
};

}  // namespace picview
