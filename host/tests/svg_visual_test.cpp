// picview's own SVG looks like picview's PNG when other programs draw it:
// rsvg-convert, headless Chromium and Inkscape, for the real charts and the
// examples, with text as <text> and as glyph outlines. A few planted mistakes
// in the text must show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <tuple>

#include "host/render/renderer.h"
#include "host/render/svg_writer.h"
#include "host/tests/helpers.h"
#include "host/tests/visual_compare.h"

namespace picview::test {
namespace {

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

// A picture, and whether its text is outlines.
class SvgVisualTest : public testing::TestWithParam<std::tuple<fs::path, bool>> {
 protected:
  void Check(const Rasterise& rasterise, const char* by) {
    ScratchDir dir;
    const fs::path file = std::get<0>(GetParam());
    const bool outlines = std::get<1>(GetParam());
    const PageGeometry page = *Geometry(Describe(file).header, {});
    ExpectFaithful(Measure(file,
                           [&](const Picture& p, const std::string& name) {
                             const fs::path svg = dir / (name + ".svg");
                             RenderOptions o;
                             o.format = Format::Svg;
                             o.textAsPaths = outlines;
                             auto document = Render(p, o);
                             EXPECT_TRUE(document);
                             WriteFile(svg, document->bytes);
                             return rasterise(svg, page);
                           }),
                   by);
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
                           return PictureName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_outlines" : "_text");
                         });

}  // namespace
}  // namespace picview::test
