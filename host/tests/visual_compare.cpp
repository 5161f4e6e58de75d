/*
 * Measures how far another program's drawing of a picture lies from picview's own PNG, and whether
 * that measure would notice a mistake. Measure renders the reference once, then has the callback
 * draw the picture as it is and once for each entry of kPlants, each drawing going through
 * Compare. ExpectFaithful holds the results against one bound from both sides. The two PDF helpers
 * draw at the page's pixel size, because Compare only measures images of equal size.
 */
#include "host/tests/visual_compare.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "host/render/renderer.h"

namespace picview::test {

namespace {

constexpr int kFarChannel = 64;
// Reaches two pixels each way: 2 * 2 + 1 = 5 on a side.
constexpr int kBlurRadius = 2;
// Each channel of a premultiplied, opaque-or-not pixel laid on white.
std::vector<float> OnWhite(const Image& image, int shift) {
  std::vector<float> out(image.argb.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t p = image.argb[i];
    const float alpha = float(p >> 24);
    // The colour is already multiplied by alpha, so only white's share is added: 64 at alpha 128
    // gives 64 + 127 = 191, and a fully transparent pixel gives 255.
    out[i] = float((p >> shift) & 0xFF) + (255.0f - alpha);
  }
  return out;
}

std::vector<float> Blur(const std::vector<float>& c, int w, int h) {
  std::vector<float> out(c.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      int n = 0;
      for (int dy = -kBlurRadius; dy <= kBlurRadius; ++dy)
        for (int dx = -kBlurRadius; dx <= kBlurRadius; ++dx) {
          const int xx = x + dx, yy = y + dy;
          // At the border the mean is taken over the pixels that exist, 9 of 25 in a corner, so
          // edges don't darken.
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          sum += c[static_cast<size_t>(yy) * w + xx];
          ++n;
        }
      out[static_cast<size_t>(y) * w + x] = sum / n;
    }
  return out;
}

}  // namespace

Difference Compare(const Image& a, const Image& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // EXPECT_EQ doesn't stop the test, and the loops below index both images alike; the largest
  // difference is returned instead.
  if (a.width != b.width || a.height != b.height) return {255, 1};
  // Holds each pixel's largest difference over the three channels, so a pixel counts as far once
  // at most.
  std::vector<float> worst(a.argb.size(), 0);
  double total = 0;
  for (int shift : {0, 8, 16}) {
    const auto ca = Blur(OnWhite(a, shift), a.width, a.height);
    const auto cb = Blur(OnWhite(b, shift), b.width, b.height);
    for (size_t i = 0; i < ca.size(); ++i) {
      const float d = std::abs(ca[i] - cb[i]);
      total += d;
      worst[i] = std::max(worst[i], d);
    }
  }
  Difference d;
  d.meanChannel = total / (3.0 * a.argb.size());
  size_t far = 0;
  for (float v : worst) far += v > kFarChannel;
  d.farShare = double(far) / double(worst.size());
  return d;
}

std::string Show(const Difference& d) {
  return "mean " + std::to_string(d.meanChannel) + ", far " + std::to_string(d.farShare * 100) +
         " %";
}

const std::vector<Plant> kPlants = {
    {"top and bottom swapped", [](TextOp& t) { t.alignment ^= 8; }},
    {"turned 10 degrees more", [](TextOp& t) { t.escapement = (t.escapement + 100) % 3600; }},
    {"left and right swapped",
     [](TextOp& t) {
       // Only the values 0 and 2 under the mask 6 change places. Any other, such as 6, stays, so
       // strings aligned that way don't show this mistake.
       if ((t.alignment & 6) == 0)
         t.alignment |= 2;
       else if ((t.alignment & 6) == 2)
         t.alignment &= ~6u;
     }},
};

Measured Measure(const fs::path& file, const DrawElsewhere& draw) {
  const Picture picture = Describe(file);
  RenderOptions png;
  png.format = Format::Png;
  const Image want = DecodePng(Render(picture, png)->bytes);
  Measured m;
  m.faithful = Compare(draw(picture, file.stem().string() + "-faithful"), want);
  for (size_t k = 0; k < kPlants.size(); ++k) {
    // A fresh copy each time, so the mistakes don't add up.
    Picture spoilt = picture;
    for (DrawOp& op : spoilt.ops)
      if (auto* t = std::get_if<TextOp>(&op)) kPlants[k].spoil(*t);
    m.planted.push_back(
        Compare(draw(spoilt, file.stem().string() + "-planted" + std::to_string(k)), want));
  }
  return m;
}

Image WithPoppler(const fs::path& pdf, const PageGeometry& page) {
  // pdftoppm adds ".png" to the base name itself, and -singlefile keeps it from adding a page
  // number.
  const fs::path base = fs::path(pdf).replace_extension("");
  const RunResult r =
      Run("/usr/bin/pdftoppm",
          {"-png", "-singlefile", "-scale-to-x", std::to_string(page.width), "-scale-to-y",
           std::to_string(page.height), pdf.string(), base.string()});
  EXPECT_EQ(r.status, 0) << "pdftoppm: " << r.err;
  return DecodePng(ReadFile(base.string() + ".png"));
}

std::string PictureName(const fs::path& file) {
  std::string name = file.stem().string();
  // The cast matters: isalnum is undefined for negative char values. Different stems can end up
  // alike, as "a-b" and "a b" both give "a_b".
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

Image WithMupdf(const fs::path& pdf, const PageGeometry& page) {
  // A suffix of its own keeps this from overwriting WithPoppler's image of the same PDF.
  const fs::path png = fs::path(pdf).replace_extension(".mupdf.png");
  const RunResult r =
      Run("/usr/bin/mutool", {"draw", "-q", "-c", "rgb", "-w", std::to_string(page.width), "-h",
                              std::to_string(page.height), "-o", png.string(), pdf.string()});
  EXPECT_EQ(r.status, 0) << "mutool: " << r.err;
  return DecodePng(ReadFile(png));
}

void ExpectFaithful(const Measured& m, const char* by, double maxMeanChannel) {
  EXPECT_LE(m.faithful.farShare, kMaxFarShare) << by << ": " << Show(m.faithful);
  EXPECT_LE(m.faithful.meanChannel, maxMeanChannel) << by << ": " << Show(m.faithful);
  testing::Test::RecordProperty("faithful", Show(m.faithful));
  for (size_t k = 0; k < m.planted.size(); ++k) {
    testing::Test::RecordProperty(kPlants[k].what, Show(m.planted[k]));
    // A mistake that stays within the bound fails the test, since the faithful result would then
    // prove little.
    EXPECT_GT(m.planted[k].farShare, kMaxFarShare)
        << by << ": " << kPlants[k].what << " does not show: " << Show(m.planted[k]);
  }
}

}  // namespace picview::test
