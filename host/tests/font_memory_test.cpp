// What the font libraries keep between pictures: a process that renders many
// pictures (a batch worker, the render fuzzer) must not grow with the number
// of distinct text sizes, page scales and angles it has drawn.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>

#include "host/render/renderer.h"
#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICVIEW_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PICVIEW_ASAN 1
#endif
#ifdef PICVIEW_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace picview::test {
namespace {

// Bytes handed out by malloc and not yet freed.
size_t LiveHeapBytes() {
#ifdef PICVIEW_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST(FontMemoryTest, DoesNotGrowWithTheNumberOfDistinctTextSizesAndAngles) {
  // One text of ten to eighteen pixels to the em, so that the glyphs cairo
  // caches are alike in size whichever of the sizes it holds.
  Picture picture = Describe(Pic().Move(1600, 1150).Text(0x05, "Sales 1987").End());
  ASSERT_EQ(picture.ops.size(), 1u);
  auto& text = std::get<TextOp>(picture.ops[0]);
  RenderOptions png;
  png.size.width = 32;  // 0.01 pixels per unit
  auto draw = [&](uint32_t height, uint32_t tenths) {
    text.height = height;
    text.escapement = tenths;
    ASSERT_TRUE(Render(picture, png));
  };
  // Every size and angle drawn once: the first third fills whatever caches
  // are bounded (cairo's fonts and glyphs), the rest would only add to what
  // is kept for each.
  constexpr uint32_t kFirst = 1150, kSizes = 900;
  for (uint32_t i = 0; i < kSizes; i += 3) draw(kFirst + i, i * 7 % 3600);
  const size_t before = LiveHeapBytes();
  for (uint32_t i = 0; i < kSizes; ++i)
    if (i % 3 != 0) draw(kFirst + i, i * 7 % 3600);
  const size_t after = LiveHeapBytes();
  // Laid out at its size on the page, each text had pango keep some 13 KB.
  const size_t drawn = kSizes - kSizes / 3;
  EXPECT_LT(after, before + drawn * 1024)
      << (after - before) / drawn << " bytes kept for each distinct size and angle";
}

// Large text on a PNG (here 70 to 200 pixels to the em) is filled from its
// outlines: cairo keeps no mask of its glyphs, which would cost their area
// for each size, in the fonts it holds on to between pictures.
TEST(FontMemoryTest, LargeTextLeavesNoGlyphMasksBehind) {
  Picture picture = Describe(Pic()
                                 .Move(100, 2000)
                                 .Text(0x05, "ABCDEFGHIJ")
                                 .Move(100, 1000)
                                 .Text(0x05, "KLMNOPQRST")
                                 .End());
  ASSERT_EQ(picture.ops.size(), 2u);
  RenderOptions png;
  png.size.width = 1000;  // 0.3125 pixels per unit
  auto draw = [&](uint32_t height) {
    for (DrawOp& op : picture.ops) std::get<TextOp>(op).height = height;
    ASSERT_TRUE(Render(picture, png));
  };
  draw(100);  // fonts found and set up
  const size_t before = LiveHeapBytes();
  for (uint32_t height = 260; height < 740; height += 12) draw(height);
  const size_t after = LiveHeapBytes();
  // Drawn through glyph masks, the 40 sizes kept some 15 MB.
  EXPECT_LT(after, before + (2u << 20)) << (after - before) / 1024 << " KB kept";
}

}  // namespace
}  // namespace picview::test
