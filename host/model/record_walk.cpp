#include "host/model/record_walk.h"

#include <algorithm>
#include <cstdio>

#include "host/drive/source.h"

namespace picview {

namespace {

// The string area a text record holds, less its zero byte.
constexpr size_t kMaxString = 495;

std::string Hex(unsigned v, int digits = 2) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, v);
  return text;
}

class Walker {
 public:
  Walker(std::span<const uint8_t> file, const Frame& frame) : file_(file), frame_(frame) {}

  RecordWalk Run() {
    if (!Header()) return std::move(out_);
    at_ = kLotusPicHeaderSize;
    while (Record()) {
    }
    return std::move(out_);
  }

 private:
  void Say(uint64_t offset, Severity severity, const char* code, std::string message) {
    out_.findings.push_back({offset, severity, code, std::move(message)});
    if (severity == Severity::Error) out_.wellFormed = false;
    if (severity <= Severity::Invalid) out_.valid = false;
  }

  bool Header() {
    if (file_.empty()) {
      Say(0, Severity::Error, "EMPTY", "the file is empty");
      return false;
    }
    const size_t n = std::min<size_t>(file_.size(), kLotusPicHeaderSize);
    // The bytes that differ, those of the signature and those after it.
    size_t first[2] = {kLotusPicHeaderSize, kLotusPicHeaderSize};
    std::string differing[2];
    for (size_t i = 0; i < n; ++i)
      if (file_[i] != kLotusPicHeader[i]) {
        const int part = i < kTolerantHeaderBytes ? 0 : 1;
        first[part] = std::min(first[part], i);
        differing[part] += (differing[part].empty() ? "" : ", ") + std::to_string(i) + " (" +
                           Hex(file_[i]) + ", not " + Hex(kLotusPicHeader[i]) + ")";
      }
    if (!differing[0].empty()) {
      Say(first[0], Severity::Error, "SIGNATURE",
          "the header's signature differs in byte " + differing[0] + ": not a Lotus PIC file");
      return false;
    }
    if (file_.size() < kLotusPicHeaderSize) {
      Say(file_.size(), Severity::Error, "HEADER_CUT",
          "the file ends inside the " + std::to_string(kLotusPicHeaderSize) + "-byte header");
      return false;
    }
    if (!differing[1].empty())
      Say(first[1], Severity::Invalid, "HEADER",
          "the header differs from the known writers' in byte " + differing[1]);
    return true;
  }

  bool Have(size_t count) const { return file_.size() - at_ >= count; }
  unsigned Word(size_t at) const { return file_[at] << 8 | file_[at + 1]; }

  void Cut(uint64_t start, const std::string& what) {
    Say(start, Severity::Error, "RECORD_CUT",
        what + " record is cut off by the end of the file (" +
            std::to_string(file_.size() - start) + " of its bytes there)");
  }

  void Point(uint64_t record, const char* what, uint32_t x, uint32_t y, bool& outside) {
    auto& e = out_.extent;
    if (!e) e = RecordWalk::Extent{x, y, x, y};
    e->minX = std::min(e->minX, x), e->minY = std::min(e->minY, y);
    e->maxX = std::max(e->maxX, x), e->maxY = std::max(e->maxY, y);
    const uint32_t top = std::min(frame_.top, frame_.bottom),
                   bottom = std::max(frame_.top, frame_.bottom);
    if ((x < frame_.left || x > frame_.right || y < top || y > bottom) && !outside) {
      outside = true;
      Say(record, Severity::Warning, "OUTSIDE_FRAME",
          std::string(what) + " reaches (" + std::to_string(x) + ", " + std::to_string(y) +
              "), outside the frame");
    }
  }

  // One record; false once the picture has ended.
  bool Record() {
    const uint64_t start = at_;
    if (at_ >= file_.size()) {
      Say(start, Severity::Error, "END_MISSING", "the file ends with no end byte (0x60 to 0x6F)");
      return false;
    }
    const uint8_t op = file_[at_++];
    bool outside = false;
    switch (op) {
      case 0xA0:  // move
      case 0xA2:  // line
      case 0xAC:  // text size
        if (!Have(4)) return Cut(start, "a " + Name(op)), false;
        if (op != 0xAC) {
          if (op == 0xA2) Point(start, "a line", x_, y_, outside);
          x_ = Word(at_), y_ = Word(at_ + 2);
          if (op == 0xA2) Point(start, "a line", x_, y_, outside);
        }
        at_ += 4;
        break;
      case 0xA7:  // skip
        if (!Have(1)) return Cut(start, "a skip"), false;
        at_ += 1;
        break;
      case 0x30:
      case 0xD0: {
        if (!Have(1)) return Cut(start, "a polygon"), false;
        const size_t points = file_[at_] + 1u;
        if (!Have(1 + 4 * points)) return Cut(start, "a polygon"), false;
        for (size_t i = 0; i < points; ++i)
          Point(start, "a polygon", Word(at_ + 1 + 4 * i), Word(at_ + 3 + 4 * i), outside);
        if (points < 3)
          Say(start, Severity::Invalid, "POLYGON_POINTS",
              "a polygon of " + std::to_string(points) + " point" + (points == 1 ? "" : "s"));
        at_ += 1 + 4 * points;
        break;
      }
      case 0xA8: {
        if (!Have(1)) return Cut(start, "a text"), false;
        const auto* from = file_.data() + at_ + 1;
        const auto* zero = std::find(from, file_.data() + file_.size(), 0);
        if (zero == file_.data() + file_.size()) return Cut(start, "a text"), false;
        const size_t length = zero - from;
        Point(start, "a string", x_, y_, outside);
        if (length == 0) Say(start, Severity::Info, "EMPTY_STRING", "an empty string");
        if (length > kMaxString)
          Say(start, Severity::Invalid, "STRING_CUT",
              "a string of " + std::to_string(length) + " bytes, more than the " +
                  std::to_string(kMaxString) + " a record holds: cut");
        at_ += 1 + length + 1;
        break;
      }
      default:
        if (op >= 0xB0 && op <= 0xBF) break;  // a colour
        return End(start, op), false;
    }
    ++out_.opcodes[op];
    return true;
  }

  void End(uint64_t start, uint8_t op) {
    const size_t left = file_.size() - at_;
    if (op < 0x60 || op > 0x6F) {
      Say(start, Severity::Error, "NOT_AN_OPCODE",
          "byte " + Hex(op) + " is no opcode and ends the picture; " + std::to_string(left) +
              " byte" + (left == 1 ? "" : "s") + " after it unread");
      return;
    }
    ++out_.opcodes[op];
    // DOS wrote files out in whole records, padded with an end-of-file
    // byte and zeros.
    const auto rest = file_.subspan(at_);
    const bool padding =
        rest.empty() ||
        (rest[0] == 0x1A &&
         std::all_of(rest.begin() + 1, rest.end(), [](uint8_t b) { return b == 0 || b == 0x1A; }));
    if (!padding)
      Say(at_, Severity::Invalid, "TRAILING_BYTES",
          std::to_string(left) + " byte" + (left == 1 ? "" : "s") +
              " after the end byte, not the end-of-file padding (0x1A, then zeros)");
  }

  static std::string Name(uint8_t op) {
    return op == 0xA0 ? "move" : op == 0xA2 ? "line" : "text size";
  }

  std::span<const uint8_t> file_;
  Frame frame_;
  size_t at_ = 0;
  uint32_t x_ = 0, y_ = 0;  // the current point
  RecordWalk out_;
};

}  // namespace

const char* SeverityName(Severity s) {
  switch (s) {
    case Severity::Error:
      return "error";
    case Severity::Invalid:
      return "invalid";
    case Severity::Warning:
      return "warning";
    case Severity::Info:
    default:
      return "info";
  }
}

RecordWalk WalkRecords(std::span<const uint8_t> file, const Frame& frame) {
  return Walker(file, frame).Run();
}

}  // namespace picview
