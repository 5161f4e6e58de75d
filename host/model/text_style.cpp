#include "host/model/text_style.h"

#include <cmath>

namespace picview {

TextAlignment DecodeAlignment(uint32_t value) {
  TextAlignment a{TextAnchor::Start, TextBaseline::Top};
  if ((value & 6) == 6)
    a.anchor = TextAnchor::Middle;
  else if ((value & 6) == 2)
    a.anchor = TextAnchor::End;
  if ((value & 24) == 24)
    a.baseline = TextBaseline::Alphabetic;
  else if (value & 8)
    a.baseline = TextBaseline::Bottom;
  return a;
}

const char* AnchorName(TextAnchor anchor) {
  switch (anchor) {
    case TextAnchor::Middle:
      return "centre";
    case TextAnchor::End:
      return "right";
    case TextAnchor::Start:
    default:
      return "left";
  }
}

const char* BaselineName(TextBaseline baseline) {
  switch (baseline) {
    case TextBaseline::Bottom:
      return "bottom";
    case TextBaseline::Alphabetic:
      return "baseline";
    case TextBaseline::Top:
    default:
      return "top";
  }
}

double TextRotationDegrees(uint32_t escapement) {
  return escapement / 10.0;
}

double TextCellUnits(const TextOp& text) {
  return text.height != 0 ? text.height : kDefaultTextHeight;
}

}  // namespace picview
