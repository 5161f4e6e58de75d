// picview's own SVG looks like picview's PNG when other programs draw it:
// rsvg-convert, headless Chromium and Inkscape, for the real charts and the
// examples, with text as <text> and as glyph outlines. A few planted mistakes
// in the text must show.
//
// The measure, after a 5 x 5 box blur of both images (it forgives the
// sub-pixel differences of two rasterisers' antialiasing and glyph
// positions): the share of pixels whose colour differs by more than a quarter
// of the range in some channel. A string out of place leaves its old place
// blank and darkens a new one, some tens of pixels per character. A 3 x 3
// blur separated them three to one only (Inkscape's faithful demo chart
// 0.099 %, the weakest planted mistake 0.30 %); 5 x 5 separates them twelve
// to one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <tuple>

#include "host/svg_writer.h"
#include "host/tests/helpers.h"

namespace picview::test {
namespace {

constexpr int kFarChannel = 64;
constexpr int kBlurRadius = 2;
// The most a faithful SVG may differ, and the least a planted mistake must.
// Measured: a faithful SVG 0.011 % at the most (Chromium, the demo chart), a
// planted mistake 0.135 % at the least (left and right swapped on a chart
// whose strings are mostly centred, Inkscape).
constexpr double kMaxFarShare = 0.0004;
// A faithful SVG's mean difference per channel was 0.5 at the most.
constexpr double kMaxMeanChannel = 1.0;

struct Difference {
  double meanChannel = 0;  // mean absolute difference per channel, 0 to 255
  double farShare = 0;     // of pixels differing by more than kFarChannel
};

// Each channel of a premultiplied, opaque-or-not pixel laid on white.
std::vector<float> OnWhite(const Image& image, int shift) {
  std::vector<float> out(image.argb.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t p = image.argb[i];
    const float alpha = float(p >> 24);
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
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          sum += c[static_cast<size_t>(yy) * w + xx];
          ++n;
        }
      out[static_cast<size_t>(y) * w + x] = sum / n;
    }
  return out;
}

Difference Compare(const Image& a, const Image& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  if (a.width != b.width || a.height != b.height) return {255, 1};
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

using Rasterise = std::function<Image(const fs::path& svg, const PageGeometry& page)>;

Image WithRsvg(const fs::path& svg, const PageGeometry&) {
  const fs::path png = fs::path(svg).replace_extension(".rsvg.png");
  const RunResult r = Run("/usr/bin/rsvg-convert", {"-o", png.string(), svg.string()});
  EXPECT_EQ(r.status, 0) << "rsvg-convert: " << r.err;
  return DecodePng(ReadFile(png));
}

Image WithChromium(const fs::path& svg, const PageGeometry& page) {
  const fs::path png = fs::path(svg).replace_extension(".chromium.png");
  const fs::path profile = fs::path(svg).replace_extension(".profile");
  std::vector<std::string> args = {
      "--headless",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
      "--disable-sync",
      "--user-data-dir=" + profile.string(),
      "--hide-scrollbars",
      "--force-device-scale-factor=1",
      "--window-size=" + std::to_string(page.width) + "," + std::to_string(page.height),
      "--screenshot=" + png.string(),
      "file://" + fs::absolute(svg).string()};
  if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
  const RunResult r = Run("/usr/bin/chromium", args);
  EXPECT_EQ(r.status, 0) << "chromium: " << r.err;
  return DecodePng(ReadFile(png));
}

// Inkscape's importer, as a user opening the file there gets it. Its
// settings go to a directory of the run's own, so runs side by side do not
// share one.
Image WithInkscape(const fs::path& svg, const PageGeometry&) {
  const fs::path png = fs::path(svg).replace_extension(".inkscape.png");
  const fs::path home = fs::path(svg).replace_extension(".home");
  fs::create_directories(home);
  RunOptions options;
  options.env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                 "XDG_CACHE_HOME=" + (home / "cache").string()};
  const RunResult r =
      Run("/usr/bin/inkscape",
          {"--export-type=png", "--export-filename=" + png.string(), svg.string()}, options);
  EXPECT_EQ(r.status, 0) << "inkscape: " << r.err;
  return DecodePng(ReadFile(png));
}

// Mistakes a writer could make in its text, made in the picture it is given.
struct Plant {
  const char* what;
  std::function<void(TextOp&)> spoil;
};
const Plant kPlants[] = {
    {"top and bottom swapped", [](TextOp& t) { t.alignment ^= 8; }},
    {"turned 10 degrees more", [](TextOp& t) { t.escapement = (t.escapement + 100) % 3600; }},
    {"left and right swapped",
     [](TextOp& t) {
       if ((t.alignment & 6) == 0)
         t.alignment |= 2;
       else if ((t.alignment & 6) == 2)
         t.alignment &= ~6u;
     }},
};

struct Measured {
  Difference faithful;
  std::vector<Difference> planted;  // one per kPlants
};

Measured Measure(const fs::path& file, bool outlines, const Rasterise& rasterise,
                 const ScratchDir& dir) {
  const Picture picture = Describe(file);
  RenderOptions png;
  png.format = Format::Png;
  const Rendered reference = *Render(picture, png);
  const Image want = DecodePng(reference.bytes);
  auto drawn = [&](const Picture& p, const std::string& name) {
    const fs::path svg = dir / (file.stem().string() + "-" + name + ".svg");
    RenderOptions o;
    o.format = Format::Svg;
    o.textAsPaths = outlines;
    auto document = Render(p, o);
    EXPECT_TRUE(document);
    WriteFile(svg, document->bytes);
    return rasterise(svg, reference.page);
  };
  Measured m;
  m.faithful = Compare(drawn(picture, "faithful"), want);
  for (size_t k = 0; k < std::size(kPlants); ++k) {
    Picture spoilt = picture;
    for (DrawOp& op : spoilt.ops)
      if (auto* t = std::get_if<TextOp>(&op)) kPlants[k].spoil(*t);
    m.planted.push_back(Compare(drawn(spoilt, "planted" + std::to_string(k)), want));
  }
  return m;
}

// A picture, and whether its text is outlines.
class SvgVisualTest : public testing::TestWithParam<std::tuple<fs::path, bool>> {
 protected:
  void Check(const Rasterise& rasterise, const char* by) {
    ScratchDir dir;
    const auto& [file, outlines] = GetParam();
    const Measured m = Measure(file, outlines, rasterise, dir);
    EXPECT_LE(m.faithful.farShare, kMaxFarShare) << Show(m.faithful);
    EXPECT_LE(m.faithful.meanChannel, kMaxMeanChannel) << Show(m.faithful);
    RecordProperty("faithful", Show(m.faithful));
    for (size_t k = 0; k < m.planted.size(); ++k) {
      RecordProperty(kPlants[k].what, Show(m.planted[k]));
      EXPECT_GT(m.planted[k].farShare, kMaxFarShare)
          << by << ": " << kPlants[k].what << " does not show: " << Show(m.planted[k]);
    }
  }
};

TEST_P(SvgVisualTest, RsvgConvertDrawsItAsThePngShowsIt) {
  Check(&WithRsvg, "rsvg-convert");
}

TEST_P(SvgVisualTest, ChromiumDrawsItAsThePngShowsIt) {
  Check(&WithChromium, "chromium");
}

TEST_P(SvgVisualTest, InkscapeDrawsItAsThePngShowsIt) {
  Check(&WithInkscape, "inkscape");
}

INSTANTIATE_TEST_SUITE_P(Pictures, SvgVisualTest,
                         testing::Combine(testing::ValuesIn(AllPictures()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<fs::path, bool>>& info) {
                           std::string name = std::get<0>(info.param).stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name + (std::get<1>(info.param) ? "_outlines" : "_text");
                         });

}  // namespace
}  // namespace picview::test
