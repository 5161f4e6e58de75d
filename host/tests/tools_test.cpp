// picasm, the assembler the examples are built with.
#include <gtest/gtest.h>

#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

// Both file names are fixed, so a second call in the same directory overwrites the source, and an
// out.pic left by an earlier call stays there unless the run replaces it or the caller removes it.
RunResult Assemble(const fs::path& dir, const std::string& source) {
  WriteFile(dir / "in.pic.txt", source);
  return Run(PICASM_BIN, {(dir / "in.pic.txt").string(), "-o", (dir / "out.pic").string()});
}

TEST(PicasmTest, EveryOpcodeAssemblesToItsBytes) {
  ScratchDir dir;
  // The literals join into one source. C++ takes one layer of escapes, so picasm itself reads \"
  // and \x82 inside the string and has to decode them. The indented "5,6" continues the polygon of
  // the line before.
  const RunResult r = Assemble(dir.path(),
                               "# all of them\n"
                               "move 100 0x200\n"
                               "line 300 200   # a comment\n"
                               "color B4\n"
                               "color lightgreen\n"
                               "textsize 70 60\n"
                               "text 0x35 \"TO\\\"T\\x82L\"\n"
                               "polygon 1,2 3,4\n"
                               "   5,6\n"
                               "edgepolygon 7,8\n"
                               "skip 1\n"
                               "bytes 0x31 0\n"
                               "end\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> want = Pic()
                                        .Move(100, 0x200)
                                        .Line(300, 200)
                                        .Color(0xB4)
                                        .Color(0xBA)
                                        .TextSize(70, 60)
                                        .Text(0x35, "TO\"T\x82L")
                                        .Polygon({{1, 2}, {3, 4}, {5, 6}})
                                        .Polygon({{7, 8}}, true)
                                        .Skip(1)
                                        .Hex("31 00")
                                        .End();
  // Compared as unsigned bytes, since char may be signed and the output holds values above 0x7F.
  const std::string got = ReadFile(dir / "out.pic");
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), want);
  // With noheader the file is just the two bytes given: no header before them and no end byte
  // added. This run replaces the out.pic checked above.
  ASSERT_EQ(Assemble(dir.path(), "noheader\nbytes 1 2\n").status, 0);
  EXPECT_EQ(ReadFile(dir / "out.pic"), std::string("\x01\x02"));
}

TEST(PicasmTest, MistakesNameTheLineAndWriteNothing) {
  ScratchDir dir;
  // Each message starts at the colon before its line number; the loop puts the source's path in
  // front. The first case has a valid line before its mistake, so output already assembled must
  // not reach the file either.
  const std::pair<const char*, const char*> cases[] = {
      {"move 1 2\nmvoe 1 2\n", ":2: unknown opcode 'mvoe'"},
      {"line 70000 1\n", ":1: '70000' is not a number from 0 to 65535"},
      {"color purple\n", ":1: unknown colour 'purple' (B0 to BF, or a palette name)"},
      {"text 0x35 \"open\n", ":1: string without its closing quote"},
      {"text 0x35 \"a\\x00b\"\n", ":1: a string cannot hold a zero byte"},
      {"move 1\n", ":1: 'move' takes 2 operands"},
      {"end\n  1,2\n", ":2: points outside a polygon"},
  };
  for (const auto& [source, message] : cases) {
    // The cases share one directory; an output left by one would otherwise fail the existence
    // check of the next.
    fs::remove(dir / "out.pic");
    const RunResult r = Assemble(dir.path(), source);
    EXPECT_EQ(r.status, 1) << source;
    // The whole of stderr is compared, so a second message would fail too.
    EXPECT_EQ(r.err, "picasm: " + (dir / "in.pic.txt").string() + message + "\n") << source;
    EXPECT_FALSE(fs::exists(dir / "out.pic"));
  }
}

}  // namespace
}  // namespace picview::test
