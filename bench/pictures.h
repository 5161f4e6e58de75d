// Generated pictures for the benchmarks: one opcode mix each, a few MiB long,
// with a real file's header and the closing byte the real charts end with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Mix {
  std::string_view name;
  std::string_view what;
};

// In the order the benchmarks run and report them.
inline constexpr Mix kMixes[] = {
    {"lines", "line records only"},
    {"poly4", "plain polygons of 4 points"},
    {"poly128", "plain polygons of 128 points"},
    {"text", "text strings of 0 to 15 characters, mixed descriptors"},
    {"colors", "colours and moves, alternating"},
    {"chart", "the three real charts' records, repeated"},
};

struct Picture {
  std::vector<uint8_t> bytes;
  size_t records = 0;  // opcode records, the closing byte not counted
};

// Builds the named mix to at least `minBytes` bytes. The chart mix reads the
// real charts from `corpusDir`. Throws std::invalid_argument for an unknown
// name and std::runtime_error for a chart that cannot be read.
Picture MakePicture(std::string_view mix, size_t minBytes, const std::string& corpusDir);

// Pictures no chart program wrote, for picview's bounds (bench/bounds):
inline constexpr Mix kHostile[] = {
    {"random", "random valid records: any coordinates, text sizes and strings"},
    {"polygons", "polygons of 256 random points inside the frame"},
};

// Builds the named hostile picture to at least `minBytes` bytes, the same
// for the same seed. Throws std::invalid_argument for an unknown name.
Picture MakeHostile(std::string_view name, size_t minBytes, uint32_t seed);
