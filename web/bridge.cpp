// The viewer's face to JavaScript: plain C functions over one picture being
// read. The module is linked in and called through its own entry points in
// the host's order, as picview calls the loaded library; a read can stop
// every N objects so that the page gets back to its event loop in between.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/drive/driver.h"
#include "host/drive/source.h"
#include "host/model/extent.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/text_codec.h"
#include "host/model/text_style.h"
#include "host/render/svg_writer.h"
#include "interface/entry_points.h"

namespace picview {
namespace {

EntryPoints LinkedEntryPoints() {
  EntryPoints api{};
#define PICVIEW_LINKED(name, result, params, index) api.name = &Vw##name;
  PICFILTER_ENTRY_POINTS(PICVIEW_LINKED)
#undef PICVIEW_LINKED
  return api;
}

const EntryPoints kApi = LinkedEntryPoints();

}  // namespace

// One input and what has been read of it so far.
struct WebPicture {
  std::unique_ptr<Source> source;
  Recognised kind = Recognised::Other;
  PictureBuilder builder;
  std::unique_ptr<StreamDriver> driver;
  DriveResult result;
  bool finished = false;
  std::string error;                   // why the last call failed
  std::string warning;                 // how the picture ended, when not at its end byte
  std::string output;                  // the last document or string asked for
  std::unique_ptr<SvgWriter> writer;   // while a document is being written
  std::unique_ptr<TextCodec> codec;    // for that document's strings
  Provenance provenance;               // what it records, as picview render does
  std::string svg;                     // what it has written so far
  size_t drawn = 0;                    // objects it has drawn
  std::vector<const TextOp*> textOps;  // into the picture, once it is read to its end
  std::vector<OffPage> outside;        // as picview_outside_count last found them
  size_t untold = 0;                   // and how many more it only counted

  const std::vector<const TextOp*>& texts() const { return textOps; }
};

}  // namespace picview

using picview::WebPicture;

extern "C" {

// Takes a copy of the file's bytes.
EMSCRIPTEN_KEEPALIVE WebPicture* picview_open(const uint8_t* bytes, uint32_t size) {
  auto* p = new WebPicture;
  p->source = picview::Source::FromBytes("", std::vector<uint8_t>(bytes, bytes + size));
  p->kind = picview::Recognise(*p->source);
  return p;
}

EMSCRIPTEN_KEEPALIVE void picview_close(WebPicture* p) {
  delete p;
}

// 0 the whole header, 1 its first 12 bytes, 2 empty, 3 something else.
EMSCRIPTEN_KEEPALIVE int picview_kind(const WebPicture* p) {
  return static_cast<int>(p->kind);
}

EMSCRIPTEN_KEEPALIVE const char* picview_refusal(WebPicture* p) {
  p->output = picview::RefusalReason(p->kind);
  return p->output.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* picview_error(const WebPicture* p) {
  return p->error.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* picview_warning(const WebPicture* p) {
  return p->warning.c_str();
}

// Opens the stream and sends the section; each later read stops after
// `stopEvery` objects (0: reads to the end). 0 on success.
EMSCRIPTEN_KEEPALIVE int picview_start(WebPicture* p, int stopEvery) {
  picview::DriveOptions options;
  options.stopEvery = stopEvery > 0 ? stopEvery : 0;
  auto driver = picview::StreamDriver::Open(picview::kApi, *p->source, p->builder, options);
  if (!driver) {
    p->error = driver.error();
    return -1;
  }
  p->driver = std::move(*driver);
  return 0;
}

// One read: 1 at the end of the picture, 0 after a stop, -1 on failure.
EMSCRIPTEN_KEEPALIVE int picview_read(WebPicture* p) {
  if (p->finished) return 1;
  if (!p->driver) {
    p->error = "the picture is not open";
    return -1;
  }
  auto ended = p->driver->ReadOnce();
  if (!ended) {
    p->error = ended.error();
    return -1;
  }
  if (!*ended) return 0;
  auto result = p->driver->Finish();
  if (!result) {
    p->error = result.error();
    return -1;
  }
  p->result = *result;
  p->warning = picview::EndWarning(p->result);
  p->finished = true;
  for (const picview::DrawOp& op : p->builder.picture().ops)
    if (const auto* t = std::get_if<picview::TextOp>(&op)) p->textOps.push_back(t);
  p->driver.reset();
  return 1;
}

// Objects read so far: 0 lines, 1 polygons, 2 strings.
EMSCRIPTEN_KEEPALIVE int picview_count(WebPicture* p, int which) {
  const picview::ObjectCounts& c = p->builder.picture().counts;
  return which == 0 ? c.lines : which == 1 ? c.polygons : c.texts;
}

// picview render's defaults, so that JavaScript never restates them.
EMSCRIPTEN_KEEPALIVE double picview_default_dpi() {
  return picview::SizeRequest{}.dpi;
}
EMSCRIPTEN_KEEPALIVE const char* picview_default_encoding() {
  return picview::kDefaultEncoding;
}

// Starts the picture as picview renders it with -f svg and the same options
// ("" for the background: the picture's own, as picview has it unless told);
// picview_svg_draw writes it. 0 on success.
EMSCRIPTEN_KEEPALIVE int picview_svg_begin(WebPicture* p, int width, int height, double dpi,
                                           const char* background, const char* encoding,
                                           const char* name) {
  picview::RenderOptions options;
  options.format = picview::Format::Svg;
  options.size = picview::SizeRequest{width, height, dpi};
  if (*background != '\0') {
    auto bg = picview::ParseBackground(background);
    if (!bg) {
      p->error = bg.error();
      return -1;
    }
    options.background = *bg;
  }
  options.encoding = encoding;
  options.name = name;
  if (!p->finished) {
    p->error = "the picture is not read to its end yet";
    return -1;
  }
  const picview::Picture& picture = p->builder.picture();
  if (!picture.haveHeader) {
    p->error = "the module sent no picture header";
    return -1;
  }
  p->svg.clear();
  p->drawn = 0;
  auto digest = p->source->Sha256Hex();
  if (!digest) {
    p->error = digest.error();
    return -1;
  }
  p->provenance = {{name, p->source->size(), *digest}, picview::RenderingOptions(options)};
  // No title given: the writer takes the first string's, as picview's
  // renderer does, which draws the parts as the module sends them.
  auto start = picview::StartPage(picture.header, options);
  if (!start) {
    p->error = start.error();
    return -1;
  }
  auto codec = picview::TextCodec::Open(options.encoding);
  if (!codec) {
    p->error = codec.error();
    return -1;
  }
  p->codec = std::move(*codec);
  auto writer = picview::SvgWriter::Begin(std::move(*start), nullptr,
                                          [p](std::string_view piece) -> picview::Expected<void> {
                                            p->svg.append(piece);
                                            return {};
                                          });
  if (!writer) {
    p->error = writer.error();
    return -1;
  }
  p->writer = std::move(*writer);
  return 0;
}

// Draws up to `count` more objects: 1 once the document is whole (then
// picview_output and picview_output_size give it), 0 while objects are left,
// -1 on failure.
EMSCRIPTEN_KEEPALIVE int picview_svg_draw(WebPicture* p, uint32_t count) {
  if (!p->writer) {
    p->error = "no document is being written";
    return -1;
  }
  const std::vector<picview::DrawOp>& ops = p->builder.picture().ops;
  const size_t end = p->drawn + std::min<size_t>(count, ops.size() - p->drawn);
  for (; p->drawn < end; ++p->drawn) {
    const picview::DrawOp& op = ops[p->drawn];
    if (auto drawn = p->writer->Draw(op, picview::TextOf(op, *p->codec)); !drawn) {
      p->error = drawn.error();
      p->writer.reset();
      return -1;
    }
  }
  if (p->drawn < ops.size()) return 0;
  auto finished = p->writer->Finish(p->provenance);
  p->writer.reset();
  if (!finished) {
    p->error = finished.error();
    return -1;
  }
  p->output = std::move(p->svg);
  p->svg.clear();
  return 1;
}

// 0 when `encoding` is one iconv knows; else -1, with the reason.
EMSCRIPTEN_KEEPALIVE int picview_check_encoding(WebPicture* p, const char* encoding) {
  auto codec = picview::TextCodec::Open(encoding);
  if (codec) return 0;
  p->error = codec.error();
  return -1;
}

EMSCRIPTEN_KEEPALIVE int picview_text_count(WebPicture* p) {
  return static_cast<int>(p->texts().size());
}

// The i-th string decoded from `encoding`; null when the encoding is unknown.
EMSCRIPTEN_KEEPALIVE const char* picview_text_string(WebPicture* p, int i, const char* encoding) {
  if (i < 0 || i >= picview_text_count(p)) return nullptr;
  auto codec = picview::TextCodec::Open(encoding);
  if (!codec) {
    p->error = codec.error();
    return nullptr;
  }
  p->output = (*codec)->Decode(p->texts()[i]->bytes);
  return p->output.c_str();
}

// Of the i-th string, as picview text --json gives them: 0 x, 1 y (picture
// units), 2 angle (degrees), 3 size (the character cell's height in picture
// units), 4 the alignment value.
EMSCRIPTEN_KEEPALIVE double picview_text_value(WebPicture* p, int i, int which) {
  if (i < 0 || i >= picview_text_count(p)) return 0;
  const picview::TextOp& t = *p->texts()[i];
  switch (which) {
    case 0:
      return t.anchor.x;
    case 1:
      return t.anchor.y;
    case 2:
      return picview::TextRotationDegrees(t.escapement);
    case 3:
      return picview::TextCellUnits(t);
    default:
      return t.alignment;
  }
}

// Of the i-th string: 0 its horizontal alignment, 1 its vertical one, 2 its
// colour (#RRGGBB).
EMSCRIPTEN_KEEPALIVE const char* picview_text_name(WebPicture* p, int i, int which) {
  if (i < 0 || i >= picview_text_count(p)) return "";
  const picview::TextOp& t = *p->texts()[i];
  const picview::TextAlignment a = picview::DecodeAlignment(t.alignment);
  if (which == 0) return picview::AnchorName(a.anchor);
  if (which == 1) return picview::BaselineName(a.baseline);
  p->output = picview::ColorHex(t.color);
  return p->output.c_str();
}

// The objects of the picture, read to its end, that lie wholly outside the
// page, found as picview finds them with the strings decoded from `encoding`:
// how many, or -1 with the reason.
EMSCRIPTEN_KEEPALIVE int picview_outside_count(WebPicture* p, const char* encoding) {
  if (!p->finished) {
    p->error = "the picture is not read to its end yet";
    return -1;
  }
  auto codec = picview::TextCodec::Open(encoding);
  if (!codec) {
    p->error = codec.error();
    return -1;
  }
  p->outside.clear();
  picview::OffPageWatch watch([p](const picview::OffPage& off) { p->outside.push_back(off); });
  picview::DrawPicture(p->builder.picture(), **codec, watch);
  p->untold = watch.untold();
  return static_cast<int>(p->outside.size());
}

// How many more lie outside than picview tells one by one, and picview's
// warning for them ("" for none).
EMSCRIPTEN_KEEPALIVE int picview_outside_untold(const WebPicture* p) {
  return static_cast<int>(p->untold);
}

EMSCRIPTEN_KEEPALIVE const char* picview_outside_untold_message(WebPicture* p) {
  p->output = p->untold > 0 ? picview::UntoldMessage(p->untold) : "";
  return p->output.c_str();
}

// Of the i-th of them: its place in drawing order.
EMSCRIPTEN_KEEPALIVE int picview_outside_object(WebPicture* p, int i) {
  if (i < 0 || i >= static_cast<int>(p->outside.size())) return -1;
  return static_cast<int>(p->outside[i].object);
}

// Of the i-th of them: 0 its kind ("line", "polygon", "string"), 1 the
// string ("" for the others), 2 picview's warning for it.
EMSCRIPTEN_KEEPALIVE const char* picview_outside_name(WebPicture* p, int i, int which) {
  if (i < 0 || i >= static_cast<int>(p->outside.size())) return "";
  const picview::OffPage& off = p->outside[i];
  if (which == 0) return picview::KindName(off.kind);
  p->output = which == 1 ? off.text : picview::OffPageMessage(off);
  return p->output.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* picview_output(const WebPicture* p) {
  return p->output.c_str();
}

EMSCRIPTEN_KEEPALIVE uint32_t picview_output_size(const WebPicture* p) {
  return static_cast<uint32_t>(p->output.size());
}

}  // extern "C"
