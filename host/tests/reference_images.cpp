/*
 * Pairs a picture with its reference PNG and the options both are rendered with.
 */
#include "host/tests/reference_images.h"

#include "host/tests/helpers.h"

namespace picview::test {

RenderOptions ReferenceOptions() {
  RenderOptions o;
  o.format = Format::Png;
  o.size.width = 400;
  return o;
}

fs::path ReferenceImage(const fs::path& picture) {
  // The directory is replaced too: x/bar-chart.pic gives bar-chart.png under kReferences.
  return kReferences / fs::path(picture.filename()).replace_extension(".png");
}

}  // namespace picview::test
