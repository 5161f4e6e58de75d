// A point of a picture or a page; on its own, for what needs no more of the
// picture.
#pragma once

namespace picview {

struct Point {
  double x;
  double y;
};

}  // namespace picview
