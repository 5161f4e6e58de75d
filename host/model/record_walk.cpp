/*
 * Checks a PIC file's bytes record by record without drawing them, and gathers findings, opcode
 * counts and the extent of the coordinates. Walker tests the header, then calls Record until the
 * picture ends, each call leaving at_ at the next opcode. OutsideGatherer works on the drawing
 * side: it numbers the objects as they are drawn and keeps those that reach outside the frame.
 * WalkRecords takes that list, and Walker ties each entry to a byte offset by counting drawing
 * records, so both sides must number objects alike.
 */
#include "host/model/record_walk.h"

#include <algorithm>
#include <cmath>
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

// Good for one walk: at_ only goes forward and Run moves the result out. It holds spans, so the
// file's bytes and the list must outlive it.
class Walker {
 public:
  Walker(std::span<const uint8_t> file, std::span<const OutsideObject> outside)
      : file_(file), outside_(outside) {}

  RecordWalk Run() {
    if (!Header()) return std::move(out_);
    at_ = kLotusPicHeaderSize;
    while (Record()) {
    }
    return std::move(out_);
  }

 private:
  // Findings also settle the verdict: an Error clears both flags, an Invalid only `valid`. The <=
  // needs Severity to be ordered from the gravest down.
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
    // A short file is compared as far as it goes, so one with a wrong signature is reported as no
    // PIC file rather than as a cut header.
    const size_t n = std::min<size_t>(file_.size(), kLotusPicHeaderSize);
    // The bytes that differ, those of the signature and those after it.
    size_t first[2] = {kLotusPicHeaderSize, kLotusPicHeaderSize};
    std::string differing[2];
    for (size_t i = 0; i < n; ++i)
      if (file_[i] != kLotusPicHeader[i]) {
        // Part 0 ends the walk; a difference in part 1 is only Invalid, and the records are still
        // read.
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

  // Cannot wrap, as at_ never passes the end: every step forward is checked first.
  bool Have(size_t count) const { return file_.size() - at_ >= count; }
  // High byte first: 0x0C 0x80 is 3200. The caller must have checked with Have that both bytes are
  // there.
  unsigned Word(size_t at) const { return file_[at] << 8 | file_[at + 1]; }

  // `start` is the opcode's offset, so the opcode counts among the bytes there: a line at 100 in a
  // file of 103 bytes has 3.
  void Cut(uint64_t start, const std::string& what) {
    Say(start, Severity::Error, "RECORD_CUT",
        what + " record is cut off by the end of the file (" +
            std::to_string(file_.size() - start) + " of its bytes there)");
  }

  void Point(uint32_t x, uint32_t y) {
    auto& e = out_.extent;
    // Starts at the first point rather than at 0,0, so that the origin is not counted in and a
    // picture with no points has no extent.
    if (!e) e = RecordWalk::Extent{x, y, x, y};
    e->minX = std::min(e->minX, x), e->minY = std::min(e->minY, y);
    e->maxX = std::max(e->maxX, x), e->maxY = std::max(e->maxY, y);
  }

  // The next object the module drew, which the record at `record` holds:
  // told if it reaches outside the frame.
  void Object(uint64_t record) {
    // Must be called once for each drawing record, in order, since only the front of the list is
    // compared. With objects 2 and 5 listed, calls 0 and 1 return, call 2 tells of the first and
    // drops it, and 5 is then awaited; a number passed over would hold up the rest.
    const size_t index = object_++;
    if (outside_.empty() || outside_.front().object != index) return;
    const OutsideObject& o = outside_.front();
    std::string what = std::string("a ") + KindName(o.kind);
    if (o.kind == OffPage::Kind::String) what += " \"" + Printable(o.text) + "\"";
    const Box& b = o.extent;
    Say(record, Severity::Warning, "OUTSIDE_FRAME",
        what + " (object " + std::to_string(index) + ") " +
            (o.reach == Reach::WhollyOutside ? "lies wholly" : "reaches") +
            " outside the frame: x " + Units(b.left) + " to " + Units(b.right) + ", y " +
            Units(b.bottom) + " to " + Units(b.top));
    outside_ = outside_.subspan(1);
  }

  // Picture units to a tenth, as a person writes them.
  static std::string Units(double v) {
    char text[32];
    // Rounded first and added to +0, so that a small negative is 0, not -0.
    std::snprintf(text, sizeof text, "%.1f", std::round(v * 10) / 10 + 0.0);
    std::string s = text;
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
  }

  // One record; false once the picture has ended.
  bool Record() {
    // Kept before at_ moves on, so that findings point at the opcode.
    const uint64_t start = at_;
    if (at_ >= file_.size()) {
      Say(start, Severity::Error, "END_MISSING", "the file ends with no end byte (0x60 to 0x6F)");
      return false;
    }
    const uint8_t op = file_[at_++];
    switch (op) {
      case 0xA0:  // move
      case 0xA2:  // line
      case 0xAC:  // text size
        if (!Have(4)) return Cut(start, "a " + Name(op)), false;
        if (op != 0xAC) {
          // A move alone draws nothing and leaves the extent as it is. A line adds both ends:
          // moves to 100,100 and 500,300, then a line to 700,300, give x 500 to 700.
          if (op == 0xA2) Point(x_, y_);
          x_ = Word(at_), y_ = Word(at_ + 2);
          if (op == 0xA2) Point(x_, y_), Object(start);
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
        // The count byte holds one less than the number of points: 3 means 4 points, so 17 bytes
        // follow the opcode. It is checked for by itself first, since the full length depends on
        // it.
        const size_t points = file_[at_] + 1u;
        if (!Have(1 + 4 * points)) return Cut(start, "a polygon"), false;
        for (size_t i = 0; i < points; ++i) Point(Word(at_ + 1 + 4 * i), Word(at_ + 3 + 4 * i));
        Object(start);
        if (points < 3)
          Say(start, Severity::Invalid, "POLYGON_POINTS",
              "a polygon of " + std::to_string(points) + " point" + (points == 1 ? "" : "s"));
        at_ += 1 + 4 * points;
        break;
      }
      case 0xA8: {
        if (!Have(1)) return Cut(start, "a text"), false;
        // One byte stands between the opcode and the string and is stepped over unread. When it is
        // the file's last, `from` is the end and the search below finds no zero.
        const auto* from = file_.data() + at_ + 1;
        const auto* zero = std::find(from, file_.data() + file_.size(), 0);
        if (zero == file_.data() + file_.size()) return Cut(start, "a text"), false;
        const size_t length = zero - from;
        // Only the string's anchor widens this extent; the box it is laid out in is measured in
        // OutsideGatherer.
        Point(x_, y_);
        Object(start);
        if (length == 0) Say(start, Severity::Info, "EMPTY_STRING", "an empty string");
        if (length > kMaxString)
          Say(start, Severity::Invalid, "STRING_CUT",
              "a string of " + std::to_string(length) + " bytes, more than the " +
                  std::to_string(kMaxString) + " a record holds: cut");
        // Steps over the whole string, even one past kMaxString, so that the next opcode is read
        // from the right place.
        at_ += 1 + length + 1;
        break;
      }
      default:
        // A colour is the opcode alone, so at_ already stands at the next record.
        if (op >= 0xB0 && op <= 0xBF) break;  // a colour
        return End(start, op), false;
    }
    // Counts whole records only, as a cut one has returned above; the end byte is counted in End.
    ++out_.opcodes[op];
    return true;
  }

  void End(uint64_t start, uint8_t op) {
    // at_ is already past the ending byte, so this counts only what follows it.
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
    // Nothing, 1A 00 00 and 1A 1A 00 all pass; 00 00 does not, as the first byte must be 0x1A.
    const bool padding =
        rest.empty() ||
        (rest[0] == 0x1A &&
         std::all_of(rest.begin() + 1, rest.end(), [](uint8_t b) { return b == 0 || b == 0x1A; }));
    if (!padding)
      Say(at_, Severity::Invalid, "TRAILING_BYTES",
          std::to_string(left) + " byte" + (left == 1 ? "" : "s") +
              " after the end byte, not the end-of-file padding (0x1A, then zeros)");
  }

  // Called for 0xA0, 0xA2 and 0xAC only, so the last case needs no test.
  static std::string Name(uint8_t op) {
    return op == 0xA0 ? "move" : op == 0xA2 ? "line" : "text size";
  }

  std::span<const uint8_t> file_;
  std::span<const OutsideObject> outside_;  // those not yet met
  size_t object_ = 0;                       // drawing records met so far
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

// Must come before the objects: until there is a frame, Draw passes them on but gathers none.
void OutsideGatherer::Header(const PictureHeader& header) {
  frame_ = FrameBox(header);
  if (next_) next_->Header(header);
}

void OutsideGatherer::Draw(const DrawOp& op, std::string_view text) {
  // Counts every object, measured or not, so that the number stays its place in drawing order.
  const size_t index = index_++;
  if (frame_) {
    const std::optional<Box> box = ObjectExtent(op, text);
    // An object that covers nothing has no box and counts as inside, so *box below is read only
    // when there is one.
    const Reach reach = box ? ReachOf(*box, *frame_) : Reach::Inside;
    if (reach != Reach::Inside)
      outside_.push_back({index, KindOf(op), reach, *box, std::string(text)});
  }
  if (next_) next_->Draw(op, text);
}

// `outside` must be in rising order of object number, as OutsideGatherer collects it.
RecordWalk WalkRecords(std::span<const uint8_t> file, std::span<const OutsideObject> outside) {
  return Walker(file, outside).Run();
}

}  // namespace picview
