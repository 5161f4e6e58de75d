// The archive kit's signatures name the bytes picview takes a chart by: the
// tolerant part of the header, at the start of the file.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/drive/source.h"
#include "host/tests/helpers.h"

namespace picview::test {
namespace {

const fs::path kSource = PICVIEW_SOURCE_DIR;

std::vector<uint8_t> TolerantHeader() {
  return {kLotusPicHeader, kLotusPicHeader + kTolerantHeaderBytes};
}

// "0100" as DROID writes a sequence, or "\x01\x00" as a MIME magic value.
std::vector<uint8_t> Bytes(const std::string& text, bool escaped) {
  std::vector<uint8_t> bytes;
  const std::regex byte(escaped ? "\\\\x([0-9A-Fa-f]{2})|(.)" : "([0-9A-Fa-f]{2})|(.)");
  for (std::sregex_iterator it(text.begin(), text.end(), byte), end; it != end; ++it) {
    if ((*it)[1].matched)
      bytes.push_back(static_cast<uint8_t>(std::stoi((*it)[1].str(), nullptr, 16)));
    else
      bytes.push_back(static_cast<uint8_t>((*it)[2].str()[0]));
  }
  return bytes;
}

struct Signature {
  const char* file;
  const char* pattern;  // its first group: the bytes
  bool escaped;
};

TEST(ArchiveKitTest, SignaturesAreTheTolerantHeaderAtTheStart) {
  for (const Signature& s : {
           Signature{"share/picfilter/archives/DROID_SignatureFile_picfilter.xml",
                     R"(<ByteSequence Reference="BOFoffset">\s*<SubSequence [^>]*)"
                     R"(SubSeqMinOffset="0" SubSeqMaxOffset="0">\s*<Sequence>([^<]*)</Sequence>)",
                     false},
           Signature{"share/picfilter/archives/custom-mimetypes.xml",
                     R"(<match type="string" offset="0" value="([^"]*)\"/>)", true},
           Signature{"host/desktop/picfilter.xml",
                     R"(<match type="string" offset="0" value="([^"]*)\"/>)", true},
       }) {
    const std::string xml = ReadFile(kSource / s.file);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(xml, found, std::regex(s.pattern))) << s.file;
    EXPECT_EQ(Bytes(found[1].str(), s.escaped), TolerantHeader()) << s.file;
    // One signature a file: a second would say something else.
    const std::string rest = found.suffix();
    EXPECT_FALSE(std::regex_search(rest, std::regex(s.pattern))) << s.file;
  }
}

}  // namespace
}  // namespace picview::test
