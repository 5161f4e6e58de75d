#include "bench/pictures.h"

#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace {

constexpr std::array<uint8_t, 17> kHeader = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x44,
                                             0x00, 0x00, 0x00, 0x00, 0x0C, 0x7F, 0x09, 0x06};
constexpr uint8_t kEndOfPicture = 0x60;

const char* const kCharts[] = {
    "pcsig0571-payroll.pic",
    "pcsig0588-demo.pic",
    "pcsig1875-rfp_aset.pic",
};

// Deterministic coordinates, so every run reads the same bytes; the charts'
// own coordinates stay below 4096.
struct Coordinates {
  uint32_t state = 12345;
  uint16_t Next() {
    state = state * 1103515245u + 12345u;
    return static_cast<uint16_t>((state >> 16) & 0x0FFF);
  }
};

struct Writer {
  std::vector<uint8_t> out;
  size_t records = 0;

  void Byte(uint8_t b) { out.push_back(b); }
  void Word(uint16_t w) {
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w & 0xFF));
  }
  void Point(Coordinates& c) {
    Word(c.Next());
    Word(c.Next());
  }
};

void Polygon(Writer& w, Coordinates& c, int points) {
  w.Byte(0x30);
  w.Byte(static_cast<uint8_t>(points - 1));
  for (int i = 0; i < points; ++i) w.Point(c);
  ++w.records;
}

// The opcode records of a real chart: what follows the header, up to the
// closing byte. The charts hold only records this reader knows, so the
// closing byte is the first one that is not an opcode.
std::vector<uint8_t> ChartRecords(const std::string& path, size_t& records) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  size_t i = kHeader.size();
  const auto word = [&] { i += 2; };
  while (i < file.size()) {
    const uint8_t op = file[i];
    const size_t start = i++;
    if (op == 0xA0 || op == 0xA2 || op == 0xAC) {
      word(), word();
    } else if (op == 0xA7) {
      ++i;
    } else if (op >= 0xB0 && op <= 0xBF) {
    } else if (op == 0x30 || op == 0xD0) {
      const size_t points = i < file.size() ? file[i] + 1u : 0;
      i += 1 + 4 * points;
    } else if (op == 0xA8) {
      ++i;
      while (i < file.size() && file[i] != 0) ++i;
      ++i;
    } else {
      return {file.begin() + kHeader.size(), file.begin() + static_cast<ptrdiff_t>(start)};
    }
    ++records;
  }
  throw std::runtime_error(path + ": no closing byte");
}

}  // namespace

Picture MakePicture(std::string_view mix, size_t minBytes, const std::string& corpusDir) {
  Writer w;
  w.out.assign(kHeader.begin(), kHeader.end());
  w.out.reserve(minBytes + 1024);
  Coordinates c;
  const auto more = [&] { return w.out.size() < minBytes; };

  if (mix == "lines") {
    while (more()) {
      w.Byte(0xA2);
      w.Point(c);
      ++w.records;
    }
  } else if (mix == "poly4") {
    while (more()) Polygon(w, c, 4);
  } else if (mix == "poly128") {
    while (more()) Polygon(w, c, 128);
  } else if (mix == "text") {
    // The descriptors the charts use (centre top, left bottom, turned titles)
    // and the others that lower the anchor or keep the alignment.
    constexpr uint8_t kDescriptors[] = {0x02, 0x01, 0x12, 0x05, 0x00, 0x35, 0x03, 0x09};
    for (unsigned n = 0; more(); ++n) {
      w.Byte(0xA8);
      w.Byte(kDescriptors[n % std::size(kDescriptors)]);
      const unsigned length = (n * 7) % 16;
      for (unsigned k = 0; k < length; ++k) w.Byte(static_cast<uint8_t>('A' + (n + k) % 26));
      w.Byte(0);
      ++w.records;
    }
  } else if (mix == "colors") {
    for (unsigned n = 0; more(); ++n) {
      w.Byte(static_cast<uint8_t>(0xB0 + n % 16));
      w.Byte(0xA0);
      w.Point(c);
      w.records += 2;
    }
  } else if (mix == "chart") {
    std::vector<uint8_t> records;
    size_t perRound = 0;
    for (const char* chart : kCharts) {
      const auto one = ChartRecords(corpusDir + "/" + chart, perRound);
      records.insert(records.end(), one.begin(), one.end());
    }
    while (more()) {
      w.out.insert(w.out.end(), records.begin(), records.end());
      w.records += perRound;
    }
  } else {
    throw std::invalid_argument("unknown mix " + std::string(mix));
  }
  w.Byte(kEndOfPicture);
  return {std::move(w.out), w.records};
}

Picture MakeHostile(std::string_view name, size_t minBytes, uint32_t seed) {
  Writer w;
  w.out.assign(kHeader.begin(), kHeader.end());
  w.out.reserve(minBytes + 2048);
  std::mt19937 random(seed);
  const auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  const auto word = [&] { w.Word(static_cast<uint16_t>(below(0x10000))); };
  const auto more = [&] { return w.out.size() < minBytes; };
  if (name == "random") {
    while (more()) {
      switch (below(8)) {
        case 0:
        case 1:
          w.Byte(below(2) ? 0xA0 : 0xA2), word(), word();
          break;
        case 2:
          w.Byte(0xA7), w.Byte(static_cast<uint8_t>(below(256)));
          break;
        case 3: {
          w.Byte(0xA8), w.Byte(static_cast<uint8_t>(below(256)));
          for (uint32_t k = below(40); k > 0; --k) w.Byte(static_cast<uint8_t>(1 + below(255)));
          w.Byte(0);
          break;
        }
        case 4:
          w.Byte(0xAC), word(), word();
          break;
        case 5:
          w.Byte(static_cast<uint8_t>(0xB0 + below(16)));
          break;
        default: {
          const uint32_t points = 1 + below(256);
          w.Byte(below(2) ? 0x30 : 0xD0), w.Byte(static_cast<uint8_t>(points - 1));
          for (uint32_t k = 0; k < points; ++k) word(), word();
        }
      }
      ++w.records;
    }
  } else if (name == "polygons") {
    while (more()) {
      w.Byte(0x30), w.Byte(255);
      for (int k = 0; k < 256; ++k)
        w.Word(static_cast<uint16_t>(below(3200))), w.Word(static_cast<uint16_t>(below(2311)));
      ++w.records;
    }
  } else {
    throw std::invalid_argument("unknown picture " + std::string(name));
  }
  w.Byte(kEndOfPicture);
  return {std::move(w.out), w.records};
}
