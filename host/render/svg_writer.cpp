/*
 * Builds the SVG text in one buffer and passes it to the sink in pieces. Begin puts the root
 * element, background and shared group into the buffer, Draw appends one object and flushes when
 * the buffer is large, and Finish closes the group, adds metadata and title, and flushes the rest.
 * A sink failure is remembered and returned by later Draw calls until Finish. Text goes out as
 * text elements or, when outlines were given, as references to glyph paths defined once. WriteSvg
 * and SvgDocument run this sequence over a picture in memory, while BeginSvgPage starts it for a
 * streamed page.
 */
#include "host/render/svg_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "host/model/text_style.h"
#include "host/render/xmp.h"

#ifndef PICVIEW_VERSION
// Must be a string literal, since Begin joins it to the literals around it.
#define PICVIEW_VERSION "0"
#endif

namespace picview {

namespace {

// Written out once the buffer holds this much.
constexpr size_t kFlushBytes = 64 * 1024;

std::string FontFamilyAttribute() {
  return std::string("'") + kTextFace + "', " + kTextGenericFamily;
}

}  // namespace

// Rounds to a whole count of the last decimal place, then prints the integer part and the
// remainder apart. With two places, -3.456 becomes -346, written as a minus sign, 3 and then .46;
// 12.5 becomes 1250 and loses its last zero to give 12.5.
void AppendSvgNumber(std::string& out, double v, int places) {
  long long unit = 1;
  for (int i = 0; i < places; ++i) unit *= 10;
  const long long scaled = std::llround(v * static_cast<double>(unit));
  const unsigned long long magnitude = std::llabs(scaled);
  // The sign is taken from the rounded value, so -0.001 at two places prints 0 and not -0.
  if (scaled < 0) out += '-';
  // Digits straight into the document: a picture's points are most of it.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, magnitude / unit).ptr);
  unsigned long long rest = magnitude % unit;
  if (rest == 0) return;
  int kept = places;
  // Filled from the right so that leading zeros stay: a remainder of 5 at two places gives 05. The
  // remainder is not zero here, so the trimming below stops at a digit.
  for (int i = places - 1; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
  while (digits[kept - 1] == '0') --kept;
  out += '.';
  out.append(digits, static_cast<size_t>(kept));
}

std::string SvgNumber(double v, int places) {
  std::string out;
  AppendSvgNumber(out, v, places);
  return out;
}

Expected<std::unique_ptr<SvgWriter>> SvgWriter::Begin(PageStart start, GlyphOutlines* outlines,
                                                      SvgSink sink) {
  const PictureHeader& header = start.header;
  const RenderOptions& options = start.options;
  const PageGeometry* page = &start.page;
  std::unique_ptr<SvgWriter> w(new SvgWriter(start.page, std::move(sink), outlines));

  // The whole page in picture units: the frame and the margins that centre it.
  const double s = page->scale;
  // The frame's corner is the origin, so the view starts at minus the margin: at scale 2 with an
  // offset of 10 pixels and a width of 200, left is -5 and width 100.
  const std::string left = SvgNumber(-page->offsetX / s), top = SvgNumber(-page->offsetY / s);
  const std::string width = SvgNumber(page->width / s), height = SvgNumber(page->height / s);
  std::string& b = w->buffer_;
  b += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  b += "<svg xmlns=\"http://www.w3.org/2000/svg\"";
  // Glyphs are used by xlink:href, which every renderer reads.
  if (outlines) b += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
  b += " width=\"" + std::to_string(page->width) + "\" height=\"" + std::to_string(page->height) +
       "\" viewBox=\"" + left + " " + top + " " + width + " " + height + "\">\n";
  b += "<desc>Lotus PIC chart";
  if (!options.name.empty()) {
    b += ' ';
    AppendXmlEscaped(b, options.name);
  }
  b += ", converted by picview " PICVIEW_VERSION "</desc>\n";
  if (const auto bg = BackgroundColor(options.background, header)) {
    b += "<rect x=\"" + left + "\" y=\"" + top + "\" width=\"" + width + "\" height=\"" + height +
         "\" fill=\"" + ColorHex(*bg) + "\"/>\n";
  }
  // What most objects share; an object says only where it differs.
  b += "<g fill=\"none\" stroke-width=\"" + SvgNumber(PenPixels(0, *page) / s) +
       "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" fill-rule=\"evenodd\" "
       "font-family=\"" +
       FontFamilyAttribute() + "\">\n";
  return w;
}

Expected<void> SvgWriter::Draw(const DrawOp& op, std::string_view text) {
  if (finished_) return Failure{"the SVG document is finished"};
  if (!failure_.empty()) return Failure{failure_};
  if (const auto* line = std::get_if<LineOp>(&op))
    Write(*line);
  else if (const auto* polygon = std::get_if<PolygonOp>(&op))
    Write(*polygon);
  else
    Write(std::get<TextOp>(op), text);
  if (buffer_.size() >= kFlushBytes) return Flush();
  return {};
}

Expected<void> SvgWriter::Finish(const Provenance& provenance) {
  if (finished_) return Failure{"the SVG document is finished"};
  // Set before the flush, so a second Finish is refused even when this one fails.
  finished_ = true;
  buffer_ += "</g>\n<metadata>\n" +
             XmpRdf({provenance, "image/svg+xml", std::nullopt, std::nullopt, PdfA::None}) +
             "</metadata>\n";
  if (title_) {
    buffer_ += "<title>";
    AppendXmlEscaped(buffer_, *title_);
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
  // Emptied whether or not the sink took it; a refused piece is not sent again.
  buffer_.clear();
  if (!written) failure_ = written.error();
  return written;
}

namespace {

// Where a picture point lies in the document: picture units from the
// frame's left and top edges, y downwards.
struct At {
  const PageGeometry& page;
  void AppendXY(std::string& out, Point p) const {
    AppendSvgNumber(out, p.x - page.frameLeft);
    out += ' ';
    // Picture y grows upwards, so it is subtracted: with the frame's top at 700, a point at 650
    // lands at 50.
    AppendSvgNumber(out, page.frameTop - p.y);
  }
};

// The stroke width of a pen, when it is wider than the group's pixel.
std::string StrokeWidth(uint32_t units, const PageGeometry& page) {
  // An empty string leaves the group's width in force. At scale 0.5, 2 units make one pixel and
  // inherit it, while 3 units make 1.5 and are written out.
  if (units * page.scale <= 1.0) return "";
  return " stroke-width=\"" + SvgNumber(units) + "\"";
}

}  // namespace

void SvgWriter::Write(const LineOp& line) {
  const At at{page_};
  buffer_ += "<path d=\"M";
  at.AppendXY(buffer_, line.from);
  buffer_ += 'L';
  at.AppendXY(buffer_, line.to);
  buffer_ += "\" stroke=\"" + ColorHex(line.color) + "\"" + StrokeWidth(line.width, page_) + "/>\n";
}

void SvgWriter::Write(const PolygonOp& polygon) {
  // A path with no points would be malformed data, so nothing is written.
  if (polygon.points.empty()) return;
  const At at{page_};
  buffer_ += "<path d=\"M";
  for (size_t i = 0; i < polygon.points.size(); ++i) {
    if (i > 0) buffer_ += 'L';
    at.AppendXY(buffer_, polygon.points[i]);
  }
  buffer_ += "Z\" fill=\"" + ColorHex(polygon.fill) + "\"";
  if (polygon.edged)
    buffer_ +=
        " stroke=\"" + ColorHex(polygon.edgeColor) + "\"" + StrokeWidth(polygon.edgeWidth, page_);
  buffer_ += "/>\n";
}

void SvgWriter::Write(const TextOp& text, std::string_view utf8) {
  // Done before the branch, so outlined text can name the document too.
  if (!title_) title_ = TitleFrom(utf8);
  if (outlines_) return WriteOutlined(text, utf8);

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

  // The baseline shift goes into y alone, while the rotation below turns about the unshifted
  // anchor, so the shift turns with the text.
  buffer_ += "<text x=\"" + SvgNumber(x) + "\" y=\"" + SvgNumber(y + down) + "\" font-size=\"" +
             SvgNumber(em) + "\"";
  if (align.anchor == TextAnchor::Middle) buffer_ += " text-anchor=\"middle\"";
  if (align.anchor == TextAnchor::End) buffer_ += " text-anchor=\"end\"";
  if (turn != 0)
    buffer_ +=
        " transform=\"rotate(" + SvgNumber(turn) + " " + SvgNumber(x) + " " + SvgNumber(y) + ")\"";
  // On the element itself: a browser does not take it from an ancestor.
  buffer_ += " fill=\"" + ColorHex(text.color) + "\" xml:space=\"preserve\">";
  AppendXmlEscaped(buffer_, utf8);
  buffer_ += "</text>\n";
}

void SvgWriter::WriteOutlined(const TextOp& text, std::string_view utf8) {
  const OutlinedText laid = outlines_->Lay(text, utf8, page_);
  std::string defs;
  for (const OutlinedText::Glyph& g : laid.glyphs) {
    // A new key gets an empty id first; a glyph without an outline keeps it, so it is asked for
    // once and skipped when the uses are written.
    auto [it, fresh] = glyphIds_.try_emplace(g.key);
    if (!fresh) continue;
    const std::string outline = outlines_->Outline(g.key);
    if (outline.empty()) continue;
    // The count includes glyphs without outlines, so ids are unique but may skip: a letter, a
    // space and another letter give g1 and g3.
    it->second = "g" + std::to_string(glyphIds_.size());
    defs += "<path id=\"" + it->second + "\" d=\"" + outline + "\"/>\n";
  }
  if (!defs.empty()) buffer_ += "<defs>\n" + defs + "</defs>\n";
  std::string uses;
  for (const OutlinedText::Glyph& g : laid.glyphs)
    if (const std::string& id = glyphIds_[g.key]; !id.empty())
      uses += "<use xlink:href=\"#" + id + "\" x=\"" + SvgNumber(g.x) + "\" y=\"" + SvgNumber(g.y) +
              "\"/>\n";
  if (uses.empty()) return;
  const double* m = laid.matrix;
  // Glyphs' contours wind: where they overlap they stay filled.
  buffer_ += "<g fill=\"" + ColorHex(text.color) +
             "\" stroke=\"none\" fill-rule=\"nonzero\" transform=\"matrix(";
  // The first four factors multiply coordinates and need six places; the last two are shifts in
  // picture units, for which two do.
  for (int i = 0; i < 6; ++i) buffer_ += (i > 0 ? " " : "") + SvgNumber(m[i], i < 4 ? 6 : 2);
  buffer_ += ")\">\n" + uses + "</g>\n";
}

Expected<void> WriteSvg(const Picture& picture, const RenderOptions& options, const SvgSink& sink,
                        GlyphOutlines* outlines) {
  if (!picture.haveHeader) return Failure{"the module sent no picture header"};
  // The page depends on the format, so the copy is forced to SVG whatever the caller's options
  // say.
  RenderOptions svg = options;
  svg.format = Format::Svg;
  auto start = StartPage(picture.header, svg);
  if (!start) return Failure{start.error()};
  auto codec = TextCodec::Open(options.encoding);
  if (!codec) return Failure{codec.error()};
  auto writer = SvgWriter::Begin(std::move(*start), outlines, sink);
  if (!writer) return Failure{writer.error()};
  for (const DrawOp& op : picture.ops)
    if (auto drawn = (*writer)->Draw(op, TextOf(op, **codec)); !drawn) return drawn;
  return (*writer)->Finish();
}

Expected<std::string> SvgDocument(const Picture& picture, const RenderOptions& options,
                                  GlyphOutlines* outlines) {
  std::string out;
  auto written = WriteSvg(
      picture, options,
      [&out](std::string_view piece) -> Expected<void> {
        out.append(piece);
        return {};
      },
      outlines);
  if (!written) return Failure{written.error()};
  return out;
}

Expected<std::unique_ptr<PageWriter>> BeginSvgPage(PageStart start, SvgSink sink,
                                                   std::unique_ptr<GlyphOutlines>& outlines,
                                                   const OutlinesFn& font) {
  if (start.options.textAsPaths) {
    // The page is read here before start is moved below. The writer keeps a bare pointer to the
    // outlines, so the caller's owner must outlive it.
    auto made = font(start.page);
    if (!made) return Failure{made.error()};
    outlines = std::move(*made);
  }
  auto writer = SvgWriter::Begin(std::move(start), outlines.get(), std::move(sink));
  if (!writer) return Failure{writer.error()};
  return std::unique_ptr<PageWriter>(std::move(*writer));
}

}  // namespace picview
