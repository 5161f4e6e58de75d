#include "host/svg_writer.h"

#include <cmath>
#include <cstdlib>

#ifndef PICVIEW_VERSION
#define PICVIEW_VERSION "0"
#endif

namespace picview {

namespace {

// Written out once the buffer holds this much.
constexpr size_t kFlushBytes = 64 * 1024;

// Hundredths of a picture unit, a 60,000th of an inch, are finer than any
// page shows; no exponents and no locale, so every machine writes the same.
std::string Num(double v) {
  const long long hundredths = std::llround(v * 100);
  const unsigned long long magnitude = std::llabs(hundredths);
  std::string out = hundredths < 0 ? "-" : "";
  out += std::to_string(magnitude / 100);
  const unsigned long long rest = magnitude % 100;
  if (rest != 0) {
    out += '.';
    out += static_cast<char>('0' + rest / 10);
    if (rest % 10 != 0) out += static_cast<char>('0' + rest % 10);
  }
  return out;
}

// For element content and attribute values alike.
void AppendEscaped(std::string& out, std::string_view utf8) {
  for (char c : Printable(utf8)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

std::string FontFamilyAttribute() {
  return std::string("'") + kTextFace + "', " + kTextGenericFamily;
}

}  // namespace

std::optional<std::string> TitleFrom(std::string_view utf8) {
  const size_t first = utf8.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t last = utf8.find_last_not_of(' ');
  return std::string(utf8.substr(first, last - first + 1));
}

Expected<std::unique_ptr<SvgWriter>> SvgWriter::Begin(const PictureHeader& header,
                                                      const SvgOptions& options, SvgSink sink) {
  auto page = Geometry(header, options.size);
  if (!page) return Failure{page.error()};
  auto codec = TextCodec::Open(options.encoding);
  if (!codec) return Failure{codec.error()};
  std::unique_ptr<SvgWriter> w(new SvgWriter(*page, std::move(*codec), std::move(sink)));

  // The whole page in picture units: the frame and the margins that centre it.
  const double s = page->scale;
  const std::string left = Num(-page->offsetX / s), top = Num(-page->offsetY / s);
  const std::string width = Num(page->width / s), height = Num(page->height / s);
  std::string& b = w->buffer_;
  b += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  b += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(page->width) +
       "\" height=\"" + std::to_string(page->height) + "\" viewBox=\"" + left + " " + top + " " +
       width + " " + height + "\">\n";
  b += "<desc>Lotus PIC chart";
  if (!options.name.empty()) {
    b += ' ';
    AppendEscaped(b, options.name);
  }
  b += ", converted by picview " PICVIEW_VERSION "</desc>\n";
  if (const auto bg = BackgroundColor(options.background, header)) {
    b += "<rect x=\"" + left + "\" y=\"" + top + "\" width=\"" + width + "\" height=\"" + height +
         "\" fill=\"" + ColorHex(*bg) + "\"/>\n";
  }
  // What most objects share; an object says only where it differs.
  b += "<g fill=\"none\" stroke-width=\"" + Num(PenPixels(0, *page) / s) +
       "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" fill-rule=\"evenodd\" "
       "font-family=\"" +
       FontFamilyAttribute() + "\">\n";
  return w;
}

Expected<void> SvgWriter::Draw(const DrawOp& op) {
  if (finished_) return Failure{"the SVG document is finished"};
  if (!failure_.empty()) return Failure{failure_};
  std::visit([&](const auto& o) { Write(o); }, op);
  if (buffer_.size() >= kFlushBytes) return Flush();
  return {};
}

Expected<void> SvgWriter::Finish() {
  if (finished_) return Failure{"the SVG document is finished"};
  finished_ = true;
  buffer_ += "</g>\n";
  if (title_) {
    buffer_ += "<title>";
    AppendEscaped(buffer_, *title_);
    buffer_ += "</title>\n";
  }
  buffer_ += "</svg>\n";
  return Flush();
}

Expected<void> SvgWriter::Flush() {
  // After a failure the sink hears no more; every later call repeats it.
  if (!failure_.empty()) return Failure{failure_};
  if (buffer_.empty()) return {};
  auto written = sink_(buffer_);
  buffer_.clear();
  if (!written) failure_ = written.error();
  return written;
}

namespace {

// Where a picture point lies in the document: picture units from the
// frame's left and top edges, y downwards.
struct At {
  const PageGeometry& page;
  std::string X(double x) const { return Num(x - page.frameLeft); }
  std::string Y(double y) const { return Num(page.frameTop - y); }
  std::string XY(Point p) const { return X(p.x) + " " + Y(p.y); }
};

// The stroke width of a pen, when it is wider than the group's pixel.
std::string StrokeWidth(uint32_t units, const PageGeometry& page) {
  if (units * page.scale <= 1.0) return "";
  return " stroke-width=\"" + Num(units) + "\"";
}

}  // namespace

void SvgWriter::Write(const LineOp& line) {
  const At at{page_};
  buffer_ += "<path d=\"M" + at.XY(line.from) + "L" + at.XY(line.to) + "\" stroke=\"" +
             ColorHex(line.color) + "\"" + StrokeWidth(line.width, page_) + "/>\n";
}

void SvgWriter::Write(const PolygonOp& polygon) {
  if (polygon.points.empty()) return;
  const At at{page_};
  buffer_ += "<path d=\"M";
  for (size_t i = 0; i < polygon.points.size(); ++i) {
    if (i > 0) buffer_ += 'L';
    buffer_ += at.XY(polygon.points[i]);
  }
  buffer_ += "Z\" fill=\"" + ColorHex(polygon.fill) + "\"";
  if (polygon.edged)
    buffer_ +=
        " stroke=\"" + ColorHex(polygon.edgeColor) + "\"" + StrokeWidth(polygon.edgeWidth, page_);
  buffer_ += "/>\n";
}

void SvgWriter::Write(const TextOp& text) {
  const std::string utf8 = codec_->Decode(text.bytes);
  if (!title_) title_ = TitleFrom(utf8);

  // The character cell is ascent and descent together; the em is smaller.
  const double cell = TextCellUnits(text);
  const double em = cell / (kTextAscent + kTextDescent);
  const TextAlignment align = DecodeAlignment(text.alignment);
  // From the anchor to the baseline, down the text's own frame.
  double down = 0;
  if (align.baseline == TextBaseline::Top)
    down = em * kTextAscent;
  else if (align.baseline == TextBaseline::Bottom)
    down = -em * kTextDescent;
  const double x = text.anchor.x - page_.frameLeft;
  const double y = page_.frameTop - text.anchor.y;
  const double turn = std::fmod(TextRotationDegrees(text.escapement), 360.0);

  buffer_ += "<text x=\"" + Num(x) + "\" y=\"" + Num(y + down) + "\" font-size=\"" + Num(em) + "\"";
  if (align.anchor == TextAnchor::Middle) buffer_ += " text-anchor=\"middle\"";
  if (align.anchor == TextAnchor::End) buffer_ += " text-anchor=\"end\"";
  if (turn != 0)
    buffer_ += " transform=\"rotate(" + Num(turn) + " " + Num(x) + " " + Num(y) + ")\"";
  // On the element itself: a browser does not take it from an ancestor.
  buffer_ += " fill=\"" + ColorHex(text.color) + "\" xml:space=\"preserve\">";
  AppendEscaped(buffer_, utf8);
  buffer_ += "</text>\n";
}

Expected<void> WriteSvg(const Picture& picture, const SvgOptions& options, const SvgSink& sink) {
  if (!picture.haveHeader) return Failure{"the module sent no picture header"};
  auto writer = SvgWriter::Begin(picture.header, options, sink);
  if (!writer) return Failure{writer.error()};
  for (const DrawOp& op : picture.ops)
    if (auto drawn = (*writer)->Draw(op); !drawn) return drawn;
  return (*writer)->Finish();
}

Expected<std::string> SvgDocument(const Picture& picture, const SvgOptions& options) {
  std::string out;
  auto written = WriteSvg(picture, options, [&out](std::string_view piece) -> Expected<void> {
    out.append(piece);
    return {};
  });
  if (!written) return Failure{written.error()};
  return out;
}

}  // namespace picview
