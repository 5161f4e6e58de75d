// Writes a picture as SVG of picview's own, with no graphics library: one
// element per drawn object in drawing order, every string a <text> the reader
// can search, select and copy, in the face, size, turn and alignment the PNG
// and PDF use.
//
// The document: width and height are the page in pixels (host/geometry.h),
// the viewBox the same page in picture units, y growing downwards from the
// frame's top. The background is a <rect> under everything; lines and
// polygons are <path>s, never thinner than a pixel at the page's size. The
// <title> is the picture's first string that holds more than spaces, trimmed;
// it is the root's last child, since it is known only once that string is
// drawn (a title child names the document wherever it stands). The <desc>
// names the input and picview. Output is byte-for-byte the same for the same
// picture and options.
//
// The writer writes as it goes: Begin with the picture header, Draw one
// object at a time, Finish; it holds no more than a small buffer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/expected.h"
#include "host/geometry.h"
#include "host/picture.h"
#include "host/text_codec.h"

namespace picview {

struct SvgOptions {
  SizeRequest size;
  Background background;
  std::string encoding = kDefaultEncoding;
  std::string name;  // the input as the user named it, for the <desc>; "" for none
};

// Takes the document a piece at a time; a failure ends the writing with it.
using SvgSink = std::function<Expected<void>(std::string_view)>;

class SvgWriter {
 public:
  static Expected<std::unique_ptr<SvgWriter>> Begin(const PictureHeader& header,
                                                    const SvgOptions& options, SvgSink sink);
  Expected<void> Draw(const DrawOp& op);
  Expected<void> Finish();

  const PageGeometry& page() const { return page_; }

 private:
  SvgWriter(const PageGeometry& page, std::unique_ptr<TextCodec> codec, SvgSink sink)
      : page_(page), codec_(std::move(codec)), sink_(std::move(sink)) {}
  void Write(const LineOp& line);
  void Write(const PolygonOp& polygon);
  void Write(const TextOp& text);
  Expected<void> Flush();

  PageGeometry page_;
  std::unique_ptr<TextCodec> codec_;
  SvgSink sink_;
  std::string buffer_;
  std::optional<std::string> title_;  // found while drawing, for the end
  bool finished_ = false;
  std::string failure_;  // the sink's, once it failed
};

// The title a decoded string gives: itself without the spaces at either
// end, or nothing when that leaves it empty.
std::optional<std::string> TitleFrom(std::string_view utf8);

Expected<void> WriteSvg(const Picture& picture, const SvgOptions& options, const SvgSink& sink);
Expected<std::string> SvgDocument(const Picture& picture, const SvgOptions& options);

}  // namespace picview
