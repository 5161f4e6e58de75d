#include "host/render/pdf_writer.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>

#include "host/drive/sha256.h"
#include "host/model/text_codec.h"
#include "host/model/utf8.h"
#include "host/render/srgb_profile.h"
#include "host/render/text_layout.h"
#include "host/render/xmp.h"

namespace picview {

namespace {

// Handed on, and deflated, once this much is waiting.
constexpr size_t kFlushBytes = 64 * 1024;
// The least TJ adjustment written, in thousandths of an em: 1/100,000 em is
// a tenth of a pixel on text 10,000 pixels high.
constexpr double kLeastAdjustment = 0.01;
// Lines in one pen are stroked as one path of at most this many.
constexpr int kLinesPerStroke = 1024;
// The largest page side readers take, in units of the page's user space.
constexpr double kMaxPageUnits = 14400;

// The objects whose numbers are known from the start; the fonts follow.
enum : int {
  kCatalog = 1,
  kPages,
  kPage,
  kContent,
  kContentLength,
  kResources,
  kInfo,
  kMetadata,
  kOutputProfile,
  kFirstFontObject
};

// Fixed point with at most `digits` decimals: no exponent and no locale,
// so every machine writes the same.
std::string Num(double v, int digits = 3) {
  if (!std::isfinite(v)) v = 0;
  char text[400];
#if __cpp_lib_to_chars >= 201611L
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits);
  if (error != std::errc()) return "0";
  std::string s(text, end);
#else
  // A C++ library without it (the browser build's): printf, whose digits
  // to_chars gives, in the C locale that build never leaves.
  const int made = std::snprintf(text, sizeof text, "%.*f", digits, v);
  if (made < 0 || made >= static_cast<int>(sizeof text)) return "0";
  std::string s(text, made);
#endif
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string Ref(int object) {
  return std::to_string(object) + " 0 R";
}

std::string Rgb(uint32_t c) {
  return Num((c & 0xFF) / 255.0) + " " + Num(((c >> 8) & 0xFF) / 255.0) + " " +
         Num(((c >> 16) & 0xFF) / 255.0);
}

// The code points of valid UTF-8 (as Printable leaves it).
std::u32string CodePoints(std::string_view utf8) {
  std::u32string out;
  while (!utf8.empty()) {
    const Utf8Sequence seq = DecodeUtf8(utf8);
    out += seq.length == 0 ? U'\uFFFD' : seq.code;
    utf8.remove_prefix(seq.length == 0 ? 1 : seq.length);
  }
  return out;
}

// UTF-16BE in hex digits.
std::string Utf16Hex(std::string_view utf8) {
  std::string out;
  char unit[8];
  auto put = [&](unsigned u) {
    std::snprintf(unit, sizeof unit, "%04X", u);
    out += unit;
  };
  for (char32_t c : CodePoints(utf8)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// A text string of the document information: literal when it is plain
// ASCII, else UTF-16BE with its byte-order mark.
std::string TextString(std::string_view utf8) {
  const std::string printable = Printable(utf8);
  const bool plain = std::all_of(printable.begin(), printable.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (!plain) return "<FEFF" + Utf16Hex(printable) + ">";
  std::string out = "(";
  for (char c : printable) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// A name token of letters, digits and hyphens only.
std::string NameToken(std::string_view text) {
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') out += c;
  return out;
}

// A glyph's two-byte code in the content and the ToUnicode map: its id
// (Identity-H).
std::string GlyphCode(uint32_t glyph) {
  char code[8];
  std::snprintf(code, sizeof code, "<%04X>", glyph & 0xFFFF);
  return code;
}

uint64_t Fnv(uint64_t hash, std::string_view bytes) {
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return hash;
}

// One font the text was drawn with: the glyphs used, each with the text it stood for.
struct Font {
  Owned<hb_face_t> face;
  Owned<hb_font_t> metrics;  // at the font's own units per em
  unsigned unitsPerEm;
  hb_codepoint_t replacement = 0;  // U+FFFD's glyph, else .notdef
  std::map<uint32_t, std::string> glyphs;

  // In thousandths of an em, rounded as the /W array writes it: the pen
  // advances by what the reader reads there.
  double Width(uint32_t glyph) const {
    const double w = hb_font_get_glyph_h_advance(metrics.get(), glyph) * 1000.0 / unitsPerEm;
    return std::round(w * 1000) / 1000;
  }
};

bool HasTable(hb_face_t* face, hb_tag_t tag) {
  Owned<hb_blob_t> table(hb_face_reference_table(face, tag));
  return hb_blob_get_length(table.get()) > 0;
}

}  // namespace

// By the calendar, not gmtime: a 32-bit time_t ends in 2038.
std::string PdfDate(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{t - day};
  char text[32];
  std::snprintf(text, sizeof text, "D:%04d%02u%02u%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

struct PdfWriter::State {
  RenderOptions options;
  bool keepPlacements = false;
  PdfSink sink;
  PageGeometry page{};
  // Points in a unit of the page's user space: a page larger than readers
  // take is measured in larger units.
  double userUnit = 1;
  std::unique_ptr<TextLayout> text;

  std::string out;    // document bytes not yet handed on
  uint64_t sent = 0;  // handed on
  std::vector<uint64_t> offsets{0};
  std::string content;  // content not yet deflated
  z_stream zip{};
  bool zipOpen = false;
  uint64_t contentLength = 0;  // deflated

  std::vector<Font> fonts;
  std::optional<std::string> title;
  std::vector<TextPlacement> placements;
  std::string lacking;  // by the face, each once

  // The graphics state the content has set.
  std::optional<uint32_t> strokeColor, fillColor;
  std::string lineWidth;
  int renderMode = 0;  // of text
  int lines = 0;       // drawn and not yet stroked
  uint32_t linePenColor = 0, linePenWidth = 0;
  Point lineEnd{};

  bool finished = false;
  std::string failure;  // the sink's, once it failed

  ~State() {
    if (zipOpen) deflateEnd(&zip);
  }

  uint64_t Offset() const { return sent + out.size(); }

  void Put(std::string_view bytes) {
    out.append(bytes);
    if (out.size() >= kFlushBytes) Send();
  }

  void Send() {
    if (!failure.empty() || out.empty()) return;
    if (auto done = sink(out); !done) failure = done.error();
    sent += out.size();
    out.clear();
  }

  void BeginObject(int number) {
    if (offsets.size() <= static_cast<size_t>(number)) offsets.resize(number + 1, 0);
    offsets[number] = Offset();
    Put(std::to_string(number) + " 0 obj\n");
  }

  void Object(int number, std::string_view body) {
    BeginObject(number);
    Put(body);
    Put("\nendobj\n");
  }

  // A stream object whose bytes are known whole, deflated.
  void Stream(int number, std::string_view bytes, std::string_view dictionary = "") {
    uLongf size = compressBound(bytes.size());
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                  reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(),
                  Z_BEST_COMPRESSION) != Z_OK) {
      if (failure.empty()) failure = "cannot compress the PDF";
      return;
    }
    packed.resize(size);
    BeginObject(number);
    Put("<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode");
    if (!dictionary.empty()) Put(" " + std::string(dictionary));
    Put(" >>\nstream\n");
    Put(packed);
    Put("\nendstream\nendobj\n");
  }

  // Deflates the content written so far; Z_FINISH ends the stream.
  void Deflate(int flush) {
    zip.next_in = reinterpret_cast<Bytef*>(content.data());
    zip.avail_in = static_cast<uInt>(content.size());
    char chunk[16384];
    int status;
    do {
      zip.next_out = reinterpret_cast<Bytef*>(chunk);
      zip.avail_out = sizeof chunk;
      status = deflate(&zip, flush);
      if (status == Z_STREAM_ERROR) {
        if (failure.empty()) failure = "cannot compress the PDF";
        break;
      }
      const size_t made = sizeof chunk - zip.avail_out;
      contentLength += made;
      Put(std::string_view(chunk, made));
    } while (zip.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    content.clear();
  }

  void Content(std::string_view bytes) {
    content.append(bytes);
    if (content.size() >= kFlushBytes) Deflate(Z_NO_FLUSH);
  }

  void SetStroke(uint32_t color) {
    if (strokeColor == color) return;
    strokeColor = color;
    Content(Rgb(color) + " RG\n");
  }
  void SetFill(uint32_t color) {
    if (fillColor == color) return;
    fillColor = color;
    Content(Rgb(color) + " rg\n");
  }
  void SetWidth(uint32_t units) {
    const std::string w = Num(PenPixels(units, page));
    if (lineWidth == w) return;
    lineWidth = w;
    Content(w + " w\n");
  }

  std::string At(Point p) const {
    const Point d = PagePixels(page, p);
    return Num(d.x) + " " + Num(d.y);
  }

  // Lines in one pen go out as one path, stroked when the pen changes,
  // something else is drawn or the path is long. With round caps and
  // joins the path covers what its lines would one by one.
  void Write(const LineOp& line) {
    const Point a = PagePixels(page, line.from);
    const Point b = PagePixels(page, line.to);
    if (lines > 0 &&
        (line.color != linePenColor || line.width != linePenWidth || lines >= kLinesPerStroke))
      StrokeLines();
    if (lines == 0) {
      SetStroke(line.color);
      SetWidth(line.width);
    }
    std::string path;
    if (lines == 0 || a.x != lineEnd.x || a.y != lineEnd.y)
      path = Num(a.x) + " " + Num(a.y) + " m ";
    path += Num(b.x) + " " + Num(b.y) + " l\n";
    Content(path);
    linePenColor = line.color;
    linePenWidth = line.width;
    lineEnd = b;
    ++lines;
  }

  void StrokeLines() {
    if (lines == 0) return;
    Content("S\n");
    lines = 0;
  }

  void Write(const PolygonOp& polygon) {
    StrokeLines();
    if (polygon.points.empty()) return;
    SetFill(polygon.fill);
    if (polygon.edged) {
      SetStroke(polygon.edgeColor);
      SetWidth(polygon.edgeWidth);
    }
    std::string path;
    for (size_t i = 0; i < polygon.points.size(); ++i) {
      path += At(polygon.points[i]) + (i == 0 ? " m " : " l ");
      if (path.size() >= kFlushBytes) {
        Content(path);
        path.clear();
      }
    }
    path += polygon.edged ? "h B*\n" : "h f*\n";
    Content(path);
  }

  size_t FontFor(hb_face_t* face) {
    for (size_t i = 0; i < fonts.size(); ++i)
      if (fonts[i].face.get() == face) return i;
    Font font;
    font.face.reset(hb_face_reference(face));
    font.metrics.reset(hb_font_create(face));
    font.unitsPerEm = std::max(1u, hb_face_get_upem(face));
    hb_font_get_nominal_glyph(font.metrics.get(), 0xFFFD, &font.replacement);
    fonts.push_back(std::move(font));
    return fonts.size() - 1;
  }

  void Write(const TextOp& op, std::string_view utf8) {
    StrokeLines();
    if (!title) title = TitleFrom(utf8);
    // Laid out at a fixed size whatever the text's: the viewer scales it.
    const LaidText& laid = text->Lay(op, std::string(utf8));
    if (keepPlacements) placements.push_back(text->Placement(laid));
    for (size_t at = 0; at < laid.lacking.size();) {
      const size_t length =
          std::max<size_t>(1, DecodeUtf8(std::string_view(laid.lacking).substr(at)).length);
      const std::string_view one = std::string_view(laid.lacking).substr(at, length);
      if (lacking.find(one) == std::string::npos) lacking.append(one);
      at += length;
    }
    // Viewers draw glyphs through a font engine that refuses sizes far
    // beyond the page: large text is filled from its outlines, as the PNG
    // is, and the text itself, invisible, lies over it to be found, selected
    // and copied.
    if (laid.large) {
      SetFill(op.color);
      FillOutline(text->Outline(laid));
    }
    std::string body;
    for (GlyphRun& run : text->Runs(laid)) {
      if (run.glyphs.empty()) continue;
      const size_t index = FontFor(run.face.get());
      Font& font = fonts[index];
      body += "/F" + std::to_string(index + 1) + " 1 Tf\n";
      double startX = 0, startY = 0, pen = 0;  // pen: ems from the start
      bool open = false;
      auto close = [&] {
        if (body.back() == '[')
          body.pop_back();
        else
          body += "] TJ\n";
        open = false;
      };
      for (const PlacedGlyph& g : run.glyphs) {
        // A character no font has is shown as the font's replacement
        // character, .notdef being no glyph to a PDF/A reader: squeezed or
        // stretched to the box pango draws, so the text around it stays put.
        const uint32_t id = g.id == 0 ? font.replacement : g.id;
        const bool replaced = id != g.id;
        auto [known, added] = font.glyphs.emplace(id, g.text);
        if (!added && known->second.empty()) known->second = g.text;
        // A glyph the map gives another text (an accented letter drawn
        // from one glyph, composed here and decomposed there) says what it
        // stands for here; one that adds nothing to its cluster's text,
        // that it stands for nothing.
        const bool other = known->second != g.text;
        if (open && (g.y != startY || replaced)) close();
        if (!open) {
          const double width = font.Width(id) / 1000 * laid.em;
          const double stretch = replaced && width > 0 && g.advance > 0 ? g.advance / width : 1;
          // Text space: an em to the unit, y upwards, from the glyph's origin.
          const Matrix glyph{laid.em * stretch, 0, 0, -laid.em, g.x, g.y};
          const Matrix m = glyph.Then(laid.toPixels);
          body += Num(m.xx, 6) + " " + Num(m.yx, 6) + " " + Num(m.xy, 6) + " " + Num(m.yy, 6) +
                  " " + Num(m.x0) + " " + Num(m.y0) + " Tm\n[";
          startX = g.x, startY = g.y, pen = 0;
          open = true;
        } else {
          // Thousandths of an em back from where the pen stands; what is
          // too small to see waits until it adds up.
          const double adjust = std::round(-((g.x - startX) / laid.em - pen) * 1e6) / 1000;
          if (std::abs(adjust) >= kLeastAdjustment) {
            body += Num(adjust);
            pen -= adjust / 1000;
          }
        }
        const std::string code = GlyphCode(id);
        if (other)
          body += "] TJ\n/Span << /ActualText " + TextString(g.text) + " >> BDC\n[" + code +
                  "] TJ\nEMC\n[";
        else
          body += code;
        pen += font.Width(id) / 1000;
        if (replaced) close();
      }
      if (open) close();
    }
    if (body.empty()) return;
    SetFill(op.color);
    const int mode = laid.large ? 3 : 0;  // invisible, or filled
    if (renderMode != mode) body = std::to_string(mode) + " Tr\n" + body;
    renderMode = mode;
    Content("BT\n" + body + "ET\n");
  }

  // A path in pixels, filled winding as glyphs are.
  void FillOutline(const OutlinePath& outline) {
    if (outline.data.empty()) return;
    std::string path;
    const auto& data = outline.data;
    for (size_t i = 0; i < data.size(); i += data[i].header.length) {
      for (int k = 1; k < data[i].header.length; ++k)
        path += Num(data[i + k].point.x) + " " + Num(data[i + k].point.y) + " ";
      switch (data[i].header.type) {
        case PathOp::MoveTo:
          path += "m\n";
          break;
        case PathOp::LineTo:
          path += "l\n";
          break;
        case PathOp::CurveTo:
          path += "c\n";
          break;
        case PathOp::ClosePath:
          path += "h\n";
          break;
      }
      if (path.size() >= kFlushBytes) {
        Content(path);
        path.clear();
      }
    }
    Content(path + "f\n");
  }

  void WriteFont(int index, Font& font, int& next, std::string& resources) {
    const int type0 = next++, cid = next++, descriptor = next++, file = next++, map = next++;
    const int cidSet = options.pdfa != PdfA::None ? next++ : 0;
    resources += " /F" + std::to_string(index + 1) + " " + Ref(type0);
    hb_face_t* face = font.face.get();

    // A subset of the glyphs used, at their own ids: the content written
    // before the end names them.
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    hb_set_t* keep = hb_subset_input_glyph_set(input);
    std::string key;
    for (const auto& [glyph, text] : font.glyphs) {
      hb_set_add(keep, glyph);
      key += std::to_string(glyph) + ",";
    }
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    Owned<hb_face_t> subset(hb_subset_or_fail(face, input));
    hb_subset_input_destroy(input);
    Owned<hb_blob_t> bytes(hb_face_reference_blob(subset ? subset.get() : face));
    unsigned length = 0;
    const char* data = hb_blob_get_data(bytes.get(), &length);

    char name[128];
    unsigned nameLength = sizeof name;
    if (hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &nameLength,
                            name) == 0)
      nameLength = 0;
    std::string baseName = NameToken(std::string_view(name, nameLength));
    if (baseName.empty()) baseName = "Font" + std::to_string(index + 1);
    // The subset's tag: six capitals from what it holds.
    uint64_t hash = Fnv(Fnv(14695981039346656037u, baseName), key);
    std::string tag;
    for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
    baseName = tag + "+" + baseName;

    const bool cff =
        HasTable(face, HB_TAG('C', 'F', 'F', ' ')) || HasTable(face, HB_TAG('C', 'F', 'F', '2'));
    Object(type0, "<< /Type /Font /Subtype /Type0 /BaseFont /" + baseName +
                      " /Encoding /Identity-H /DescendantFonts [ " + Ref(cid) + " ] /ToUnicode " +
                      Ref(map) + " >>");

    std::string widths = "[";
    for (auto it = font.glyphs.begin(); it != font.glyphs.end();) {
      widths += " " + std::to_string(it->first) + " [";
      uint32_t expect = it->first;
      for (; it != font.glyphs.end() && it->first == expect; ++it, ++expect)
        widths += " " + Num(font.Width(it->first));
      widths += " ]";
    }
    widths += " ]";
    Object(cid, std::string("<< /Type /Font /Subtype /") + (cff ? "CIDFontType0" : "CIDFontType2") +
                    " /BaseFont /" + baseName +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                    " /FontDescriptor " +
                    Ref(descriptor) + " /DW 0 /W " + widths +
                    (cff ? "" : " /CIDToGIDMap /Identity") + " >>");

    const double em = 1000.0 / font.unitsPerEm;
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font.metrics.get(), &extents);
    hb_position_t capHeight = extents.ascender;
    hb_ot_metrics_get_position(font.metrics.get(), HB_OT_METRICS_TAG_CAP_HEIGHT, &capHeight);
    // The head table's box: xMin, yMin, xMax, yMax from byte 36.
    double box[4] = {0, 0, 0, 0};
    Owned<hb_blob_t> head(hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd')));
    unsigned headLength = 0;
    const char* h = hb_blob_get_data(head.get(), &headLength);
    if (headLength >= 44)
      for (int i = 0; i < 4; ++i)
        box[i] = static_cast<int16_t>((static_cast<unsigned char>(h[36 + 2 * i]) << 8) |
                                      static_cast<unsigned char>(h[37 + 2 * i])) *
                 em;
    Object(descriptor, "<< /Type /FontDescriptor /FontName /" + baseName +
                           " /Flags 4 /FontBBox [ " + Num(box[0]) + " " + Num(box[1]) + " " +
                           Num(box[2]) + " " + Num(box[3]) + " ] /ItalicAngle 0 /Ascent " +
                           Num(extents.ascender * em) + " /Descent " + Num(extents.descender * em) +
                           " /CapHeight " + Num(capHeight * em) + " /StemV 80 " +
                           (cff ? "/FontFile3 " : "/FontFile2 ") + Ref(file) +
                           (cidSet ? " /CIDSet " + Ref(cidSet) : "") + " >>");
    const std::string_view fontBytes(data, length);
    if (cff)
      Stream(file, fontBytes, "/Subtype /OpenType");
    else
      Stream(file, fontBytes, "/Length1 " + std::to_string(length));

    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<uint32_t, std::string>> mapped;
    for (const auto& [glyph, text] : font.glyphs)
      if (!text.empty()) mapped.emplace_back(glyph, Utf16Hex(Printable(text)));
    for (size_t i = 0; i < mapped.size(); i += 100) {
      const size_t n = std::min<size_t>(100, mapped.size() - i);
      cmap += std::to_string(n) + " beginbfchar\n";
      for (size_t k = i; k < i + n; ++k)
        cmap += GlyphCode(mapped[k].first) + " <" + mapped[k].second + ">\n";
      cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    Stream(map, cmap);
    if (cidSet) Stream(cidSet, CidSet(font));
  }

  // A bit for each glyph the subset holds, .notdef's first, the highest bit
  // of each byte the lowest CID: the glyphs' ids are their CIDs (Identity).
  static std::string CidSet(const Font& font) {
    const uint32_t last = font.glyphs.empty() ? 0 : font.glyphs.rbegin()->first;
    std::string bits(last / 8 + 1, '\0');
    bits[0] = static_cast<char>(0x80);
    for (const auto& [glyph, text] : font.glyphs)
      bits[glyph / 8] = static_cast<char>(bits[glyph / 8] | (0x80 >> (glyph % 8)));
    return bits;
  }
};

PdfWriter::PdfWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfWriter::~PdfWriter() = default;

const PageGeometry& PdfWriter::page() const {
  return state_->page;
}

std::string PdfWriter::FaceLacks() const {
  return state_->lacking;
}

std::vector<TextPlacement> PdfWriter::TakePlacements() {
  return std::move(state_->placements);
}

Expected<std::unique_ptr<PdfWriter>> PdfWriter::Begin(PageStart start, bool keepPlacements,
                                                      PdfSink sink) {
  const PictureHeader& header = start.header;
  const RenderOptions& options = start.options;
  const PageGeometry* page = &start.page;
  const double points = 72.0 / options.size.dpi;  // per pixel
  auto text = TextLayout::Create(*page, points);
  if (!text) return Failure{text.error()};
  auto st = std::make_unique<State>();
  st->options = options;
  st->keepPlacements = keepPlacements;
  st->sink = std::move(sink);
  st->page = *page;
  st->text = std::move(*text);
  if (deflateInit(&st->zip, Z_DEFAULT_COMPRESSION) != Z_OK)
    return Failure{"cannot start compressing the PDF"};
  st->zipOpen = true;

  st->userUnit =
      std::max(1.0, std::ceil(std::max(page->width, page->height) * points / kMaxPageUnits));
  st->Put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  st->BeginObject(kContent);
  st->Put("<< /Length " + Ref(kContentLength) + " /Filter /FlateDecode >>\nstream\n");
  // Drawn in pixels, y downwards, as the PNG is.
  const double units = points / st->userUnit;  // per pixel
  st->Content(Num(units, 9) + " 0 0 " + Num(-units, 9) + " 0 " + Num(page->height * units, 9) +
              " cm\n1 J 1 j\n");
  if (const auto bg = BackgroundColor(options.background, header)) {
    st->SetFill(*bg);
    st->Content("0 0 " + std::to_string(page->width) + " " + std::to_string(page->height) +
                " re f\n");
  }
  std::unique_ptr<PdfWriter> writer(new PdfWriter(std::move(st)));
  return writer;
}

Expected<void> PdfWriter::Draw(const DrawOp& op, std::string_view text) {
  State& st = *state_;
  if (st.finished) return Failure{"the PDF document is finished"};
  if (!st.failure.empty()) return Failure{st.failure};
  if (const auto* line = std::get_if<LineOp>(&op))
    st.Write(*line);
  else if (const auto* polygon = std::get_if<PolygonOp>(&op))
    st.Write(*polygon);
  else
    st.Write(std::get<TextOp>(op), text);
  if (st.failure.empty()) st.failure = st.text->Problem();
  if (!st.failure.empty()) return Failure{st.failure};
  return {};
}

Expected<void> PdfWriter::Finish(const Provenance& provenance) {
  State& st = *state_;
  if (st.finished) return Failure{"the PDF document is finished"};
  st.finished = true;
  st.StrokeLines();
  st.Deflate(Z_FINISH);
  deflateEnd(&st.zip);
  st.zipOpen = false;
  st.Put("\nendstream\nendobj\n");
  st.Object(kContentLength, std::to_string(st.contentLength));

  // A plain PDF has no output intent: its fonts take that object's number.
  int next = st.options.pdfa != PdfA::None ? kFirstFontObject : kOutputProfile;
  std::string fonts;
  for (size_t i = 0; i < st.fonts.size(); ++i)
    st.WriteFont(static_cast<int>(i), st.fonts[i], next, fonts);
  st.Object(kResources, fonts.empty() ? "<< >>" : "<< /Font <<" + fonts + " >> >>");

  const double units = 72.0 / st.options.size.dpi / st.userUnit;  // per pixel
  const std::string userUnit = st.userUnit > 1 ? " /UserUnit " + Num(st.userUnit) : "";
  st.Object(kPage, "<< /Type /Page /Parent " + Ref(kPages) + " /MediaBox [ 0 0 " +
                       Num(st.page.width * units) + " " + Num(st.page.height * units) + " ]" +
                       userUnit + " /Resources " + Ref(kResources) + " /Contents " + Ref(kContent) +
                       " >>");
  st.Object(kPages, "<< /Type /Pages /Kids [ " + Ref(kPage) + " ] /Count 1 >>");
  // Unfiltered, as PDF/A has it, for tools that read metadata from the bytes.
  const std::string xmp = XmpPacket(
      {provenance, "application/pdf", st.title, st.options.creationTime, st.options.pdfa});
  st.BeginObject(kMetadata);
  st.Put("<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xmp.size()) +
         " >>\nstream\n" + xmp + "\nendstream\nendobj\n");
  std::string catalog = "<< /Type /Catalog /Pages " + Ref(kPages) + " /Metadata " + Ref(kMetadata);
  if (st.options.pdfa != PdfA::None) {
    st.Stream(kOutputProfile,
              std::string_view(reinterpret_cast<const char*>(kSrgbProfile), sizeof kSrgbProfile),
              "/N 3");
    catalog +=
        " /OutputIntents [ << /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier "
        "(sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1) /DestOutputProfile " +
        Ref(kOutputProfile) + " >> ]";
  }
  st.Object(kCatalog, catalog + " >>");
  std::string info = "<< /Creator (" + std::string(kConverterName) + " " + kConverterVersion + ")";
  if (st.options.creationTime) {
    const std::string date = "(" + PdfDate(*st.options.creationTime) + ")";
    info += " /CreationDate " + date + " /ModDate " + date;
  }
  if (st.title) info += " /Title " + TextString(*st.title);
  st.Object(kInfo, info + " >>");

  const uint64_t xref = st.Offset();
  std::string table = "xref\n0 " + std::to_string(st.offsets.size()) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t i = 1; i < st.offsets.size(); ++i) {
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(st.offsets[i]));
    table += entry;
  }
  st.Put(table);
  // The same source and options, the same identifier; another, another.
  Sha256 id;
  id.Add(provenance.source.sha256 + "\n" + provenance.options + "\n" + kConverterVersion);
  const auto digest = id.Digest();
  const std::string hex = "<" + HexDigits(digest.data(), 16) + ">";
  st.Put("trailer\n<< /Size " + std::to_string(st.offsets.size()) + " /Root " + Ref(kCatalog) +
         " /Info " + Ref(kInfo) + " /ID [ " + hex + " " + hex + " ] >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n");
  st.Send();
  if (!st.failure.empty()) return Failure{st.failure};
  return {};
}

}  // namespace picview
