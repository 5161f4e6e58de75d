// How close a picture drawn by another program is to picview's own PNG of
// it, for the tests of the SVG and PDF writers.
//
// The measure, after a 5 x 5 box blur of both images (it forgives the
// sub-pixel differences of two rasterisers' antialiasing and glyph
// positions): the share of pixels whose colour differs by more than a quarter
// of the range in some channel. A string out of place leaves its old place
// blank and darkens a new one, some tens of pixels per character. A 3 x 3
// blur separated them three to one only (Inkscape's faithful demo chart
// 0.099 %, the weakest planted mistake 0.30 %); 5 x 5 separates them twelve
// to one.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/model/geometry.h"
#include "host/tests/helpers.h"

namespace picview::test {

// The most a faithful drawing may differ, and the least a planted mistake
// must. Measured: a faithful SVG 0.011 % at the most (Chromium, the demo
// chart), a planted mistake 0.135 % at the least (left and right swapped on a
// chart whose strings are mostly centred, Inkscape).
inline constexpr double kMaxFarShare = 0.0004;
// A faithful SVG's mean difference per channel was 0.5 at the most.
inline constexpr double kMaxMeanChannel = 1.0;

struct Difference {
  double meanChannel = 0;  // mean absolute difference per channel, 0 to 255
  double farShare = 0;     // of pixels differing by more than a quarter of the range
};

Difference Compare(const Image& a, const Image& b);
std::string Show(const Difference& d);

// Mistakes a writer could make in its text, made in the picture it is given.
struct Plant {
  const char* what;
  std::function<void(TextOp&)> spoil;
};
extern const std::vector<Plant> kPlants;

struct Measured {
  Difference faithful;
  std::vector<Difference> planted;  // one per kPlants
};

// Draws a picture (named for its files) as the writer under test writes it
// and another program draws that.
using DrawElsewhere = std::function<Image(const Picture& picture, const std::string& name)>;

// The picture in `file` as picview's PNG shows it against `draw`'s
// drawing of it, faithful and with each planted mistake.
Measured Measure(const fs::path& file, const DrawElsewhere& draw);

// A PDF's page as poppler (pdftoppm) and MuPDF (mutool draw) draw it, at
// the page's size in pixels.
Image WithPoppler(const fs::path& pdf, const PageGeometry& page);
Image WithMupdf(const fs::path& pdf, const PageGeometry& page);

// A picture's test name: its file's stem, letters and digits only.
std::string PictureName(const fs::path& file);

// Checks a measure: the faithful drawing within the bounds, each mistake
// beyond them.
void ExpectFaithful(const Measured& m, const char* by, double maxMeanChannel = kMaxMeanChannel);

}  // namespace picview::test
