// picasm: assembles a Lotus PIC file from a readable source, one opcode per
// line:
//
//   # a comment             (to the end of the line)
//   move 100 200            A0: the current point
//   line 300 200            A2: a line from the current point
//   color B4 | color red    B0-BF: pen and brush from the 16-colour palette
//   textsize 70 60          AC: width and height of the following text
//   text 0x35 "TOTAL"       A8: descriptor (angle code << 4 | alignment), string
//   polygon 1,2 3,4 5,6     30: a filled polygon of 1 to 256 points
//   edgepolygon 1,2 3,4     D0: the same, edged in black
//   skip 1                  A7: one byte the reader skips
//   end                     60: the end of the picture
//   bytes 0x1A 0 0          raw bytes, for padding or damaged files
//   noheader                (first line only) leave out the 17-byte header
//
// Points of a polygon may continue on following indented lines. Numbers are
// decimal or 0x hex. Strings take \" \\ and \xNN.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Start copies these bytes unchanged ahead of the first opcode. Its sizeof counts elements only
// because each one is a single byte.
constexpr unsigned char kHeader[17] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x44,
                                       0x00, 0x00, 0x00, 0x00, 0x0C, 0x7F, 0x09, 0x06};

// The position of a name is its colour number, which Colour returns and Line adds to 0xB0: "red"
// is entry 4, so it assembles to B4. The order therefore must not change.
constexpr const char* kColours[16] = {"black",    "blue",         "green",      "cyan",
                                      "red",      "magenta",      "brown",      "lightgrey",
                                      "darkgrey", "lightblue",    "lightgreen", "lightcyan",
                                      "lightred", "lightmagenta", "yellow",     "white"};

// Thrown by Fail and caught in main, which prints it as source:line: message. The first error ends
// the assembly.
struct SourceError {
  int line;
  std::string message;
};

// Reads a whole token as a non-negative number. Trailing characters as in "12a" give nullopt, and
// so does a minus sign; the upper bound is left to Word and ByteValue.
std::optional<long> Number(const std::string& t) {
  // strtol would stop at once on an empty token with end at the terminator, which the check below
  // would take for a valid 0. This catches a point such as "5,".
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 0);
  if (*end != '\0' || v < 0) return std::nullopt;
  return v;
}

// Turns source lines into bytes in `out`. Call Line for each line in order, then Finish once,
// since a polygon stays pending until something after it closes it.
class Assembler {
 public:
  std::vector<unsigned char> out;

  void Line(int number, const std::string& raw) {
    line_ = number;
    std::vector<std::string> tokens = Tokens(raw);
    // A blank or comment-only line returns before FinishPolygon, so it may stand between the point
    // lines of a polygon.
    if (tokens.empty()) return;
    const bool indented = std::isspace(static_cast<unsigned char>(raw[0])) != 0;
    // Indentation alone does not continue a polygon: the first token must also hold a comma. An
    // indented "move 1 2" is still an opcode.
    if (indented && tokens[0].find(',') != std::string::npos) {
      if (!polygon_) Fail("points outside a polygon");
      for (const std::string& t : tokens) AddPoint(t);
      return;
    }
    // Any other line closes the pending polygon, and its bytes must go out before those of this
    // line's opcode.
    FinishPolygon();
    const std::string& op = tokens[0];
    if (op == "noheader") {
      if (started_) Fail("noheader must come first");
      header_ = false;
      return;
    }
    // Reached by every opcode except noheader, even one that fails below, so the header precedes
    // the first byte and a later noheader is refused.
    Start();
    if (op == "move" || op == "line" || op == "textsize") {
      Expect(tokens, 3);
      Byte(op == "move" ? 0xA0 : op == "line" ? 0xA2 : 0xAC);
      Word(tokens[1]);
      Word(tokens[2]);
    } else if (op == "color" || op == "colour") {
      Expect(tokens, 2);
      Byte(0xB0 + Colour(tokens[1]));
    } else if (op == "text") {
      Expect(tokens, 3);
      Byte(0xA8);
      Byte(ByteValue(tokens[1]));
      if (tokens[2].empty() || tokens[2][0] != '"') Fail("text needs a quoted string");
      // substr(1) drops the opening quote that Tokens keeps as the mark of a string. The zero
      // written after the loop ends the text in the file.
      for (unsigned char c : tokens[2].substr(1)) Byte(c);
      Byte(0);
    } else if (op == "polygon" || op == "edgepolygon") {
      // Nothing is written yet: the point count precedes the points in the file, and following
      // lines may still add some.
      polygon_ = true;
      edged_ = op == "edgepolygon";
      points_.clear();
      polygonLine_ = line_;
      for (size_t i = 1; i < tokens.size(); ++i) AddPoint(tokens[i]);
    } else if (op == "skip") {
      Expect(tokens, 2);
      Byte(0xA7);
      Byte(ByteValue(tokens[1]));
    } else if (op == "end") {
      // Writes its byte and no more; lines after it are still assembled, so padding can follow the
      // end of the picture.
      Expect(tokens, 1);
      Byte(0x60);
    } else if (op == "bytes" || op == "byte") {
      if (tokens.size() < 2) Fail("bytes needs at least one value");
      for (size_t i = 1; i < tokens.size(); ++i) Byte(ByteValue(tokens[i]));
    } else {
      Fail("unknown opcode '" + op + "'");
    }
  }

  // Closes a polygon that the source ends with. Start matters only when no opcode came before: an
  // empty source still gives the 17-byte header, unless noheader was given.
  void Finish() {
    FinishPolygon();
    Start();
  }

 private:
  [[noreturn]] void Fail(const std::string& message) { throw SourceError{line_, message}; }

  void Start() {
    if (started_) return;
    started_ = true;
    if (header_) out.insert(out.end(), kHeader, kHeader + sizeof kHeader);
  }

  void Byte(int v) { out.push_back(static_cast<unsigned char>(v)); }

  // Writes 16 bits, high byte first: 300 is 0x012C and goes out as 01 2C.
  void Word(const std::string& t) {
    const auto v = Number(t);
    if (!v || *v > 0xFFFF) Fail("'" + t + "' is not a number from 0 to 65535");
    Byte(static_cast<int>(*v >> 8));
    Byte(static_cast<int>(*v & 0xFF));
  }

  int ByteValue(const std::string& t) {
    const auto v = Number(t);
    if (!v || *v > 0xFF) Fail("'" + t + "' is not a byte value from 0 to 255");
    return static_cast<int>(*v);
  }

  // Takes the token by value to lower its case, so "Red" and "b4" both give 4. No palette name has
  // two characters, so names and B0 to BF cannot clash.
  int Colour(std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 16; ++i)
      if (t == kColours[i]) return i;
    if (t.size() == 2 && t[0] == 'b' && std::isxdigit(static_cast<unsigned char>(t[1])))
      return static_cast<int>(std::strtol(t.c_str() + 1, nullptr, 16));
    Fail("unknown colour '" + t + "' (B0 to BF, or a palette name)");
  }

  // Splits at the first comma and keeps both halves as text; Word checks them when the polygon is
  // finished. In "1,2,3" the second half is "2,3", which fails there.
  void AddPoint(const std::string& t) {
    const size_t comma = t.find(',');
    if (comma == std::string::npos) Fail("a point is written x,y: '" + t + "'");
    points_.push_back({t.substr(0, comma), t.substr(comma + 1)});
  }

  void FinishPolygon() {
    if (!polygon_) return;
    // Cleared first, so that a second call writes nothing.
    polygon_ = false;
    const int here = line_;
    // Errors in the count or the coordinates are reported at the line that opened the polygon, not
    // at the one that closed it.
    line_ = polygonLine_;
    if (points_.empty() || points_.size() > 256) Fail("a polygon has 1 to 256 points");
    Byte(edged_ ? 0xD0 : 0x30);
    // The count is stored less one so that it fits a byte: 1 point gives 00, 256 give FF. An empty
    // polygon has no encoding and is refused above.
    Byte(static_cast<int>(points_.size() - 1));
    for (const auto& [x, y] : points_) {
      Word(x);
      Word(y);
    }
    line_ = here;
  }

  // `n` includes the opcode itself, so the message for "move" with n = 3 says 2 operands.
  void Expect(const std::vector<std::string>& tokens, size_t n) {
    if (tokens.size() != n)
      Fail("'" + tokens[0] + "' takes " + std::to_string(n - 1) + " operand" + (n == 2 ? "" : "s"));
  }

  // Words split at blanks; a quoted string is one token, kept with its
  // opening quote and with its escapes resolved.
  std::vector<std::string> Tokens(const std::string& raw) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < raw.size()) {
      const char c = raw[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '#') {
        // A # also ends an unquoted word, so "B4#pen" is the token B4. Inside quotes it is an
        // ordinary character.
        break;
      } else if (c == '"') {
        std::string s = "\"";
        for (++i;; ++i) {
          if (i >= raw.size()) Fail("string without its closing quote");
          if (raw[i] == '"') break;
          if (raw[i] != '\\') {
            s += raw[i];
            continue;
          }
          if (++i >= raw.size()) Fail("string without its closing quote");
          if (raw[i] == 'x') {
            const std::string hex = raw.substr(i + 1, 2);
            // At the end of a line substr returns fewer than two characters, so the size is tested
            // before the digits are looked at.
            if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[1])))
              Fail("\\x takes two hex digits");
            const int v = static_cast<int>(std::strtol(hex.c_str(), nullptr, 16));
            // Zero ends a string in the file, so one inside it would cut the text short and leave
            // the rest to be read as opcodes.
            if (v == 0) Fail("a string cannot hold a zero byte");
            s += static_cast<char>(v);
            // Leaves i on the second digit; the loop's own ++i then moves past it.
            i += 2;
          } else if (raw[i] == '"' || raw[i] == '\\') {
            s += raw[i];
          } else {
            Fail(std::string("unknown escape \\") + raw[i]);
          }
        }
        // The loop breaks with i on the closing quote, which has to be stepped over or it would
        // open another string.
        ++i;
        tokens.push_back(s);
      } else {
        const size_t start = i;
        while (i < raw.size() && !std::isspace(static_cast<unsigned char>(raw[i])) && raw[i] != '#')
          ++i;
        tokens.push_back(raw.substr(start, i - start));
      }
    }
    return tokens;
  }

  int line_ = 0;
  bool started_ = false;
  bool header_ = true;
  bool polygon_ = false;
  bool edged_ = false;
  int polygonLine_ = 0;
  // Coordinates as written, x then y, held until FinishPolygon converts them.
  std::vector<std::pair<std::string, std::string>> points_;
};

}  // namespace

// Returns 2 for a wrong command line, and 1 when the source cannot be read or assembled or the
// output cannot be written.
int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::cout << "usage: picasm SOURCE [-o OUTPUT.pic]\n"
                   "Assembles a Lotus PIC file from a source of one opcode per line;\n"
                   "see the head of tools/picasm.cpp for the syntax.\n";
      return 0;
    } else if (input.empty()) {
      input = a;
    } else {
      std::cerr << "picasm: unexpected argument " << a << "\n";
      return 2;
    }
  }
  if (input.empty()) {
    std::cerr << "usage: picasm SOURCE [-o OUTPUT.pic]\n";
    return 2;
  }
  std::ifstream in(input);
  if (!in) {
    std::cerr << "picasm: " << input << ": cannot open: " << std::strerror(errno) << "\n";
    return 1;
  }
  Assembler as;
  try {
    std::string line;
    // Lines count from 1, as editors show them. A carriage return left by getline counts as a
    // blank in Tokens.
    for (int n = 1; std::getline(in, line); ++n) as.Line(n, line);
    as.Finish();
  } catch (const SourceError& e) {
    std::cerr << "picasm: " << input << ":" << e.line << ": " << e.message << "\n";
    return 1;
  }
  // Bytes are written only once the whole source has assembled, so a source error puts nothing on
  // standard output.
  if (output.empty()) {
    std::cout.write(reinterpret_cast<const char*>(as.out.data()),
                    static_cast<std::streamsize>(as.out.size()));
    return std::cout ? 0 : 1;
  }
  // Whole or not at all, so a failed build leaves no half picture behind.
  const std::string temp = output + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(as.out.data()),
              static_cast<std::streamsize>(as.out.size()));
    // Flushing brings out write errors while the old output is still untouched; a file that failed
    // to open fails here too. The enclosing block closes the stream before the rename.
    if (!out.flush()) {
      std::cerr << "picasm: " << output << ": cannot write\n";
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::cerr << "picasm: " << output << ": cannot write: " << std::strerror(errno) << "\n";
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
