// The real charts kept as test data.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

inline const char* const kCorpusFiles[] = {
    "pcsig0571-payroll.pic",
    "pcsig0588-demo.pic",
    "pcsig1875-rfp_aset.pic",
};

inline std::vector<uint8_t> ReadTestFile(const std::string& relative) {
  const std::string path = std::string(PICFILTER_TEST_DATA) + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> ReadCorpus(const std::string& name) {
  return ReadTestFile("corpus/" + name);
}
