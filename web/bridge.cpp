// The viewer's face to JavaScript: plain C functions over one input. The
// module is linked in and called through its own entry points in the host's
// order, as picview calls the loaded library. Each pass reads the input from
// its start and hands every part on as it comes, to what the pass was asked
// for: the counts, the strings, the objects off the page, the SVG writer.
// Nothing else of the picture is kept, so memory follows the output, not the
// input; the SVG waits, a slice at a time, for JavaScript to take it. A read
// can stop every N objects so that the page gets back to its event loop.
//
// Memory is not expected to run short: JavaScript holds the input to a limit
// and the rest is small. An allocation that fails anyway cannot be caught
// here; it ends the instance, marked so that JavaScript can say why.
#include <emscripten/emscripten.h>
#include <emscripten/heap.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive/driver.h"
#include "host/drive/source.h"
#include "host/model/extent.h"
#include "host/model/geometry.h"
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

// What picview_read answers.
constexpr int kReadEnded = 1;
constexpr int kReadStopped = 0;
constexpr int kReadFailed = -1;
constexpr int kReadRefused = -2;  // the SVG's options will not do for this picture

// An allocation that fails cannot be caught here: it is marked, so that
// JavaScript tells it from other failures, and ends the instance.
bool outOfMemory = false;
[[noreturn]] void OutOfMemory() {
  outOfMemory = true;
  std::abort();
}
const std::new_handler kFormerNewHandler = std::set_new_handler(OutOfMemory);

// Room left beside an input for reading it: the module's buffers, a slice of
// SVG, the strings of a real chart.
constexpr size_t kPassRoom = size_t{1} << 20;

}  // namespace

// One input, and the pass being read over it.
struct WebPicture final : DrawingSink {
  std::vector<uint8_t> staged;  // the bytes as JavaScript writes them, before open
  std::unique_ptr<Source> source;
  Recognised kind = Recognised::Other;
  std::string error;    // why the last call failed
  std::string warning;  // how the picture ended, when not at its end byte
  std::string output;   // the last string asked for

  // Asked for before a pass starts; each pass takes them.
  bool wantTexts = false;
  std::string watchEncoding;  // "": no watch for objects off the page
  std::optional<RenderOptions> svgOptions;

  std::unique_ptr<PictureBuilder> builder;  // the pass's header and counts
  std::unique_ptr<TextCodec> passCodec;     // the pass's strings, decoded once
  bool watchApart = false;                  // the watch decodes with a codec of its own
  std::unique_ptr<StreamDriver> driver;
  bool finished = false;  // the last pass read to its end

  std::vector<TextOp> texts;             // of the last pass that kept them
  std::unique_ptr<TextCodec> textCodec;  // what they were last decoded with
  std::string textEncoding;

  std::unique_ptr<TextCodec> watchCodec;
  std::unique_ptr<OffPageWatch> watch;
  std::string watched;  // the encoding of this pass's watch, and of the objects below
  bool outsideFound = false;
  std::vector<OffPage> outside;
  size_t untold = 0;

  std::optional<RenderOptions> drawing;  // the SVG of this pass
  std::unique_ptr<SvgWriter> writer;
  std::string svg;          // written and not taken yet
  std::string drawFailure;  // the first thing that went wrong in writing
  bool refused = false;     // and it was the options

  void Header(const PictureHeader& header) override {
    if (watch) watch->Header(header);
    if (!drawing || writer || !drawFailure.empty()) return;
    auto start = StartPage(header, *drawing);
    if (!start) {
      drawFailure = start.error();
      refused = true;
      return;
    }
    // No title given: the writer takes the first string's, as picview's
    // renderer does, which draws the parts as the module sends them.
    auto begun = SvgWriter::Begin(std::move(*start), nullptr,
                                  [this](std::string_view piece) -> Expected<void> {
                                    svg.append(piece);
                                    return {};
                                  });
    if (!begun) {
      drawFailure = begun.error();
      return;
    }
    writer = std::move(*begun);
  }

  void Draw(const DrawOp& op, std::string_view text) override {
    if (wantTexts)
      if (const auto* t = std::get_if<TextOp>(&op)) texts.push_back(*t);
    if (watch) watch->Draw(op, watchApart ? TextOf(op, *watchCodec) : std::string(text));
    if (!writer || !drawFailure.empty()) return;
    if (auto drawn = writer->Draw(op, text); !drawn) drawFailure = drawn.error();
  }

  const ObjectCounts& counts() const {
    static const ObjectCounts none;
    return builder ? builder->picture().counts : none;
  }
};

namespace {

int Fail(WebPicture& p, std::string why, int result = kReadFailed) {
  p.error = std::move(why);
  p.driver.reset();
  p.writer.reset();
  p.watch.reset();
  p.drawing.reset();
  return result;
}

// The end of a pass: how the picture ended, the SVG's last part.
int EndPass(WebPicture& p) {
  auto result = p.driver->Finish();
  p.driver.reset();
  if (!result) return Fail(p, result.error());
  p.warning = EndWarning(*result);
  if (p.watch) {
    p.untold = p.watch->untold();
    p.outsideFound = true;
    p.watch.reset();
  }
  if (p.drawing) {
    if (!p.writer) return Fail(p, "the module sent no picture header");
    auto digest = p.source->Sha256Hex();
    if (!digest) return Fail(p, digest.error());
    const Provenance provenance{{p.drawing->name, p.source->size(), *digest},
                                RenderingOptions(*p.drawing)};
    auto finished = p.writer->Finish(provenance);
    p.writer.reset();
    p.drawing.reset();
    if (!finished) return Fail(p, finished.error());
  }
  p.finished = true;
  return kReadEnded;
}

// A string JavaScript handed over with its length: a NUL is part of it.
std::string Given(const char* bytes, uint32_t size) {
  return std::string(bytes, size);
}

}  // namespace

}  // namespace picview

using picview::WebPicture;

extern "C" {

// An input of `size` bytes to be written at picview_buffer; null when there
// is no memory for it. The space is tried with malloc first, which fails
// cleanly where a vector's allocation would abort, and is then the vector's.
EMSCRIPTEN_KEEPALIVE WebPicture* picview_create(uint32_t size) {
  void* probe = std::malloc(size_t{size} + picview::kPassRoom);
  if (probe == nullptr) return nullptr;
  std::free(probe);
  auto* p = new WebPicture;
  p->staged.resize(size);
  return p;
}

EMSCRIPTEN_KEEPALIVE uint8_t* picview_buffer(WebPicture* p) {
  return p->staged.data();
}

// The bytes are all written: the source takes them, no copy made.
EMSCRIPTEN_KEEPALIVE void picview_open(WebPicture* p) {
  p->source = picview::Source::FromBytes("", std::move(p->staged));
  p->kind = picview::Recognise(*p->source);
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
EMSCRIPTEN_KEEPALIVE uint32_t picview_error_size(const WebPicture* p) {
  return static_cast<uint32_t>(p->error.size());
}

EMSCRIPTEN_KEEPALIVE const char* picview_warning(const WebPicture* p) {
  return p->warning.c_str();
}

// 1 once an allocation failed: the instance can do no more.
EMSCRIPTEN_KEEPALIVE int picview_out_of_memory() {
  return picview::outOfMemory ? 1 : 0;
}

// picview's defaults and bounds, so that JavaScript never restates them.
EMSCRIPTEN_KEEPALIVE double picview_default_dpi() {
  return picview::SizeRequest{}.dpi;
}
EMSCRIPTEN_KEEPALIVE const char* picview_default_encoding() {
  return picview::kDefaultEncoding;
}
EMSCRIPTEN_KEEPALIVE int picview_max_pixels() {
  return picview::kMaxPixels;
}
EMSCRIPTEN_KEEPALIVE double picview_heap_most() {
  return static_cast<double>(emscripten_get_heap_max());
}
EMSCRIPTEN_KEEPALIVE double picview_default_input_limit() {
  return static_cast<double>(picview::kDefaultStreamLimit);
}

// The next pass keeps every string, for picview_text_*.
EMSCRIPTEN_KEEPALIVE void picview_keep_texts(WebPicture* p, int keep) {
  p->wantTexts = keep != 0;
}

// The next pass finds the objects that lie wholly outside the page, as
// picview finds them, with the strings decoded from `encoding`. 0, or -1
// with the reason.
EMSCRIPTEN_KEEPALIVE int picview_watch(WebPicture* p, const char* encoding, uint32_t size) {
  if (p->driver) {
    p->error = "the picture is not read to its end yet";
    return -1;
  }
  const std::string name = picview::Given(encoding, size);
  auto codec = picview::TextCodec::Open(name);
  if (!codec || name.find('\0') != std::string::npos) {
    p->error = "unknown encoding: " + name;
    return -1;
  }
  p->watchCodec = std::move(*codec);
  p->watchEncoding = name;
  return 0;
}

// The next pass writes the picture as picview renders it with -f svg and
// these options ("" for the background: the picture's own, as picview has
// it unless told); picview_svg_size and picview_svg_data give it as it is
// written. 0, or -1 with the reason.
EMSCRIPTEN_KEEPALIVE int picview_svg_begin(WebPicture* p, int width, int height, double dpi,
                                           const char* background, uint32_t backgroundSize,
                                           const char* encoding, uint32_t encodingSize,
                                           const char* name, uint32_t nameSize) {
  if (p->driver) {
    p->error = "the picture is not read to its end yet";
    return -1;
  }
  picview::RenderOptions options;
  options.format = picview::Format::Svg;
  options.size = picview::SizeRequest{width, height, dpi};
  const std::string bgName = picview::Given(background, backgroundSize);
  if (!bgName.empty()) {
    auto bg = picview::ParseBackground(bgName);
    if (!bg) {
      p->error = bg.error();
      return -1;
    }
    options.background = *bg;
  }
  options.encoding = picview::Given(encoding, encodingSize);
  if (picview_watch(p, encoding, encodingSize) != 0) return -1;
  options.name = picview::Given(name, nameSize);
  p->svgOptions = std::move(options);
  return 0;
}

// Starts a pass from the start of the input; each read stops after
// `stopEvery` objects (0: reads to the end). 0 on success.
EMSCRIPTEN_KEEPALIVE int picview_start(WebPicture* p, int stopEvery) {
  p->finished = false;
  p->warning.clear();
  if (p->wantTexts) p->texts.clear();
  p->outsideFound = false;
  p->outside.clear();
  p->untold = 0;
  p->watched = std::move(p->watchEncoding);
  p->watchEncoding.clear();
  if (!p->watched.empty()) {
    p->watch = std::make_unique<picview::OffPageWatch>(
        [p](const picview::OffPage& off) { p->outside.push_back(off); });
  }
  p->drawing = std::move(p->svgOptions);
  p->svgOptions.reset();
  // The strings are decoded as the document draws them, else as the watch
  // reads them; a pass with neither only counts them.
  const std::string passEncoding = p->drawing            ? p->drawing->encoding
                                   : !p->watched.empty() ? p->watched
                                                         : std::string(picview::kDefaultEncoding);
  auto passCodec = picview::TextCodec::Open(passEncoding);
  if (!passCodec) return picview::Fail(*p, passCodec.error());
  p->passCodec = std::move(*passCodec);
  p->watchApart = !p->watched.empty() && p->watched != passEncoding;
  p->builder = std::make_unique<picview::PictureBuilder>(*p, *p->passCodec);
  p->svg.clear();
  p->drawFailure.clear();
  p->refused = false;
  picview::DriveOptions options;
  options.stopEvery = stopEvery > 0 ? stopEvery : 0;
  auto driver = picview::StreamDriver::Open(picview::kApi, *p->source, *p->builder, options);
  if (!driver) return picview::Fail(*p, driver.error());
  p->driver = std::move(*driver);
  return 0;
}

// One read: 1 at the end of the picture, 0 after a stop, -1 on failure, -2
// when the SVG's options will not do for the picture.
EMSCRIPTEN_KEEPALIVE int picview_read(WebPicture* p) {
  if (!p->driver) {
    if (p->finished) return picview::kReadEnded;
    p->error = "the picture is not open";
    return picview::kReadFailed;
  }
  auto ended = p->driver->ReadOnce();
  if (!ended) return picview::Fail(*p, ended.error());
  if (!p->drawFailure.empty())
    return picview::Fail(*p, p->drawFailure,
                         p->refused ? picview::kReadRefused : picview::kReadFailed);
  if (!*ended) return picview::kReadStopped;
  return picview::EndPass(*p);
}

// Objects read so far: 0 lines, 1 polygons, 2 strings.
EMSCRIPTEN_KEEPALIVE int picview_count(WebPicture* p, int which) {
  const picview::ObjectCounts& c = p->counts();
  return which == 0 ? c.lines : which == 1 ? c.polygons : c.texts;
}

// The SVG written and not yet taken; picview_svg_taken lets it go.
EMSCRIPTEN_KEEPALIVE const char* picview_svg_data(const WebPicture* p) {
  return p->svg.data();
}
EMSCRIPTEN_KEEPALIVE uint32_t picview_svg_size(const WebPicture* p) {
  return static_cast<uint32_t>(p->svg.size());
}
EMSCRIPTEN_KEEPALIVE void picview_svg_taken(WebPicture* p) {
  p->svg.clear();
}

// 0 when `encoding` is one iconv knows; else -1, with the reason.
EMSCRIPTEN_KEEPALIVE int picview_check_encoding(WebPicture* p, const char* encoding,
                                                uint32_t size) {
  const std::string name = picview::Given(encoding, size);
  auto codec = picview::TextCodec::Open(name);
  if (codec && name.find('\0') == std::string::npos) return 0;
  p->error = "unknown encoding: " + name;
  return -1;
}

EMSCRIPTEN_KEEPALIVE int picview_text_count(WebPicture* p) {
  return static_cast<int>(p->texts.size());
}

// The i-th string decoded from `encoding`; null when the encoding is unknown.
// The codec is kept for the next string.
EMSCRIPTEN_KEEPALIVE const char* picview_text_string(WebPicture* p, int i, const char* encoding,
                                                     uint32_t size) {
  if (i < 0 || i >= picview_text_count(p)) return nullptr;
  const std::string name = picview::Given(encoding, size);
  if (!p->textCodec || p->textEncoding != name) {
    auto codec = picview::TextCodec::Open(name);
    if (!codec) {
      p->error = codec.error();
      return nullptr;
    }
    p->textCodec = std::move(*codec);
    p->textEncoding = name;
  }
  p->output = p->textCodec->Decode(p->texts[i].bytes);
  return p->output.c_str();
}

// Of the i-th string, as picview text --json gives them: 0 x, 1 y (picture
// units), 2 angle (degrees), 3 size (the character cell's height in picture
// units), 4 the alignment value.
EMSCRIPTEN_KEEPALIVE double picview_text_value(WebPicture* p, int i, int which) {
  if (i < 0 || i >= picview_text_count(p)) return 0;
  const picview::TextOp& t = p->texts[i];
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
  const picview::TextOp& t = p->texts[i];
  const picview::TextAlignment a = picview::DecodeAlignment(t.alignment);
  if (which == 0) return picview::AnchorName(a.anchor);
  if (which == 1) return picview::BaselineName(a.baseline);
  p->output = picview::ColorHex(t.color);
  return p->output.c_str();
}

// The objects that lie wholly outside the page as the last pass found them
// with the strings decoded from `encoding`, or as a pass of their own finds
// them: how many, or -1 with the reason.
EMSCRIPTEN_KEEPALIVE int picview_outside_count(WebPicture* p, const char* encoding, uint32_t size) {
  if (!p->finished) {
    p->error = "the picture is not read to its end yet";
    return -1;
  }
  const std::string name = picview::Given(encoding, size);
  if (!p->outsideFound || p->watched != name) {
    if (picview_watch(p, encoding, size) != 0) return -1;
    const bool keep = p->wantTexts;
    p->wantTexts = false;
    const int started = picview_start(p, 0);
    p->wantTexts = keep;
    if (started != 0) return -1;
    int r = picview::kReadStopped;
    while (r == picview::kReadStopped) r = picview_read(p);
    if (r != picview::kReadEnded) return -1;
  }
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
