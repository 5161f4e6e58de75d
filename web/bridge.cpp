// The viewer's face to JavaScript: plain C functions over one input, each a
// few calls of libpicview (include/picview/picview.h), whose portable part
// this build links with the module's own code; nothing else of the host is
// reached. Each pass reads the input from its start, as a libpicview reading
// in steps, and hands every part on as it comes to what the pass was asked
// for: the counts, the strings, the objects off the page, the SVG. Nothing
// else of the picture is kept, so memory follows the output, not the input;
// the SVG waits, a slice at a time, for JavaScript to take it. A read stops
// every N objects so that the page gets back to its event loop.
//
// Memory is not expected to run short: JavaScript holds the input to a limit
// and the rest is small. An allocation that fails anyway cannot be caught
// here; it ends the instance, marked so that JavaScript can say why.
#include <emscripten/emscripten.h>
#include <emscripten/heap.h>
#include <picview/picview.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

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

// Recognising an input takes its header, which lies well inside its first
// block.
constexpr size_t kRecogniseBytes = 4096;

const picview_settings kDefaults = [] {
  picview_settings s;
  picview_settings_init(&s);
  return s;
}();

struct ContextFree {
  void operator()(picview_context* c) const { picview_context_free(c); }
};
struct ReadingFree {
  void operator()(picview_reading* r) const { picview_reading_free(r); }
};

// A string as picview_text gives it, kept.
struct Text {
  std::string text;
  double x, y, angle, size;
  uint32_t alignment;
  std::string horizontal, vertical;
  uint32_t color;  // 0xRRGGBB
};

struct Off {
  std::string kind, text, message;
  uint64_t object;
};

// A string JavaScript handed over with its length: a NUL is part of it.
std::string Given(const char* bytes, uint32_t size) {
  return std::string(bytes, size);
}

}  // namespace

// One input, and the pass being read over it.
struct WebPicture {
  std::vector<uint8_t> input;  // as JavaScript writes it
  std::unique_ptr<picview_context, ContextFree> context;
  int kind = 3;
  std::string refusal;
  std::string error;    // why the last call failed
  std::string warning;  // how the picture ended, when not at its end byte
  std::string output;   // the last string asked for

  // Asked for before a pass starts; each pass takes them.
  bool wantTexts = false;
  std::string watchEncoding;  // "": no watch for objects off the page
  struct Svg {
    int width, height;
    double dpi;
    std::string background, encoding, name;
  };
  std::optional<Svg> svgAsked;

  std::unique_ptr<picview_reading, ReadingFree> reading;
  picview_identity identity{};  // of a pass that identifies
  bool drawing = false;         // the pass writes the SVG
  bool keeping = false;         // the pass keeps the strings
  bool finished = false;        // the last pass read to its end
  picview_progress counts{};
  std::string svg;  // written and not taken yet

  // The input never changes, so what one pass found holds for the next.
  std::vector<Text> texts;   // the strings, decoded
  std::string textEncoding;  // what they were decoded from; "": not read yet
  size_t textCount = 0;      // how many the last pass that kept them read
  std::string passEncoding;  // the strings' of the pass being read

  std::string outsideEncoding;  // what the objects below were found with; "": none
  std::vector<Off> outside;
  uint64_t untold = 0;
  std::string untoldMessage;

  int Fail(std::string why, int result = kReadFailed) {
    error = std::move(why);
    reading.reset();
    return result;
  }
  int Failed(picview_status status) {
    return Fail(picview_error_message(context.get()),
                status == PICVIEW_ERROR_RENDER ? kReadRefused : kReadFailed);
  }

  // The settings every reading of this input takes: JavaScript has refused
  // what picview refuses, so the rest is read anyway.
  picview_settings Settings(const std::string& encoding) const {
    picview_settings s = kDefaults;
    s.encoding = encoding.c_str();
    s.force = 1;
    return s;
  }

  // The objects off the page and how the picture ended, from the context's
  // warnings, found with the strings decoded from `encoding`.
  void TakeWarnings(const std::string& encoding) {
    outside.clear();
    untold = 0;
    untoldMessage.clear();
    warning.clear();
    for (size_t i = 0; i < picview_warning_count(context.get()); ++i) {
      picview_warning w;
      if (picview_get_warning(context.get(), i, &w) != PICVIEW_OK) continue;
      if (w.kind == PICVIEW_WARNING_OFF_PAGE)
        outside.push_back({w.object_kind, w.text, w.message, w.object});
      else if (w.kind == PICVIEW_WARNING_MORE_OFF_PAGE)
        untold = w.count, untoldMessage = w.message;
      else
        warning = w.message;
    }
    outsideEncoding = encoding;
  }

  // Every string decoded from `encoding`, as picview text gives them.
  bool ReadTexts(const std::string& encoding) {
    texts.clear();
    textEncoding.clear();
    const picview_settings s = Settings(encoding);
    const picview_status status =
        picview_text(context.get(), input.data(), input.size(), &s, &WebPicture::KeepText, this);
    if (status != PICVIEW_OK) {
      error = picview_error_message(context.get());
      return false;
    }
    textEncoding = encoding;
    return true;
  }

  static int KeepText(void* self, const picview_text_item* t) {
    static_cast<WebPicture*>(self)->texts.push_back({std::string(t->text, t->text_size), t->x, t->y,
                                                     t->angle, t->size, t->alignment, t->horizontal,
                                                     t->vertical, t->color});
    return 0;
  }
  static int CountText(void*, const picview_text_item*) { return 0; }
  static int TakeSvg(void* self, const void* bytes, size_t size) {
    static_cast<WebPicture*>(self)->svg.append(static_cast<const char*>(bytes), size);
    return 0;
  }
};

namespace {

bool CheckEncoding(WebPicture* p, const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    p->error = "unknown encoding: " + name;
    return false;
  }
  const picview_settings s = p->Settings(name);
  int32_t width = 0, height = 0;
  if (picview_page_size(p->context.get(), &s, &width, &height) == PICVIEW_ERROR_ARGUMENT) {
    p->error = picview_error_message(p->context.get());
    return false;
  }
  return true;
}

// The end of a pass: its counts, how the picture ended, what lay off the page.
int EndPass(WebPicture* p) {
  picview_reading_progress(p->reading.get(), &p->counts);
  p->reading.reset();
  // A rendering keeps none itself: they are read when asked for.
  if (p->keeping) p->textCount = static_cast<size_t>(p->counts.texts);
  if (p->passEncoding.empty()) {
    // A walk of the strings tells only how the picture ended.
    for (size_t i = 0; i < picview_warning_count(p->context.get()); ++i) {
      picview_warning w;
      if (picview_get_warning(p->context.get(), i, &w) == PICVIEW_OK &&
          w.kind == PICVIEW_WARNING_END)
        p->warning = w.message;
    }
  } else {
    p->TakeWarnings(p->passEncoding);
  }
  p->finished = true;
  return kReadEnded;
}

}  // namespace

extern "C" {

// An input of `size` bytes to be written at picview_buffer; null when there
// is no memory for it. The space is tried with malloc first, which fails
// cleanly where a vector's allocation would abort, and is then the vector's.
EMSCRIPTEN_KEEPALIVE WebPicture* picview_create(uint32_t size) {
  void* probe = std::malloc(size_t{size} + kPassRoom);
  if (probe == nullptr) return nullptr;
  std::free(probe);
  auto* p = new WebPicture;
  p->input.resize(size);
  p->context.reset(picview_context_new());
  // The module linked in, called through its routine table as a host that
  // loads it finds it.
  picview_set_module_via_table(p->context.get(), "libpicfilter (linked in)");
  return p;
}

EMSCRIPTEN_KEEPALIVE uint8_t* picview_buffer(WebPicture* p) {
  return p->input.data();
}

// The bytes are all written: what they are is known from their start.
EMSCRIPTEN_KEEPALIVE void picview_open(WebPicture* p) {
  picview_identity id;
  const size_t head = std::min(p->input.size(), kRecogniseBytes);
  if (picview_identify(p->context.get(), p->input.data(), head, &id) != PICVIEW_OK) {
    p->kind = 3;
    p->refusal = picview_error_message(p->context.get());
    return;
  }
  p->kind = id.is_chart ? (id.full_header ? 0 : 1) : p->input.empty() ? 2 : 3;
  p->refusal = id.reason;
}

EMSCRIPTEN_KEEPALIVE void picview_close(WebPicture* p) {
  delete p;
}

// 0 the whole header, 1 its first 12 bytes, 2 empty, 3 something else.
EMSCRIPTEN_KEEPALIVE int picview_kind(const WebPicture* p) {
  return p->kind;
}

EMSCRIPTEN_KEEPALIVE const char* picview_refusal(WebPicture* p) {
  return p->refusal.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* picview_error(const WebPicture* p) {
  return p->error.c_str();
}
EMSCRIPTEN_KEEPALIVE uint32_t picview_error_size(const WebPicture* p) {
  return static_cast<uint32_t>(p->error.size());
}

// How the picture ended, when not at its end byte ("" when it did).
EMSCRIPTEN_KEEPALIVE const char* picview_end_warning(const WebPicture* p) {
  return p->warning.c_str();
}

// 1 once an allocation failed: the instance can do no more.
EMSCRIPTEN_KEEPALIVE int picview_out_of_memory() {
  return outOfMemory ? 1 : 0;
}

// picview's defaults and bounds, so that JavaScript never restates them.
EMSCRIPTEN_KEEPALIVE double picview_default_dpi() {
  return kDefaults.dpi;
}
EMSCRIPTEN_KEEPALIVE const char* picview_default_encoding() {
  return kDefaults.encoding;
}
EMSCRIPTEN_KEEPALIVE int picview_max_pixels() {
  return PICVIEW_MAX_PIXELS;
}
EMSCRIPTEN_KEEPALIVE double picview_heap_most() {
  return static_cast<double>(emscripten_get_heap_max());
}
EMSCRIPTEN_KEEPALIVE double picview_default_input_limit() {
  return static_cast<double>(PICVIEW_DEFAULT_INPUT_LIMIT);
}

// The next pass keeps every string, for picview_text_*.
EMSCRIPTEN_KEEPALIVE void picview_keep_texts(WebPicture* p, int keep) {
  p->wantTexts = keep != 0;
}

// The next pass finds the objects that lie wholly outside the page, as
// picview finds them, with the strings decoded from `encoding`. 0, or -1
// with the reason.
EMSCRIPTEN_KEEPALIVE int picview_watch(WebPicture* p, const char* encoding, uint32_t size) {
  if (p->reading) {
    p->error = "the picture is not read to its end yet";
    return -1;
  }
  const std::string name = Given(encoding, size);
  if (!CheckEncoding(p, name)) return -1;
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
  if (p->reading) {
    p->error = "the picture is not read to its end yet";
    return -1;
  }
  WebPicture::Svg svg{width,
                      height,
                      dpi,
                      Given(background, backgroundSize),
                      Given(encoding, encodingSize),
                      Given(name, nameSize)};
  // A NUL cannot reach the settings' strings: it stands as DEL, which no
  // background holds, and is refused as picview refuses the name.
  for (char& c : svg.background)
    if (c == '\0') c = '\x7F';
  if (!CheckEncoding(p, svg.encoding)) return -1;
  if (!svg.background.empty()) {
    picview_settings s = p->Settings(svg.encoding);
    s.background = svg.background.c_str();
    int32_t w = 0, h = 0;
    if (picview_page_size(p->context.get(), &s, &w, &h) == PICVIEW_ERROR_ARGUMENT) {
      p->error = picview_error_message(p->context.get());
      return -1;
    }
  }
  p->watchEncoding = svg.encoding;
  p->svgAsked = std::move(svg);
  return 0;
}

// Starts a pass from the start of the input; each read stops after
// `stopEvery` objects (0: reads to the end). 0 on success.
EMSCRIPTEN_KEEPALIVE int picview_start(WebPicture* p, int stopEvery) {
  p->reading.reset();
  p->finished = false;
  p->warning.clear();
  p->counts = picview_progress{};
  p->svg.clear();
  const std::string watched = std::move(p->watchEncoding);
  p->watchEncoding.clear();
  const std::optional<WebPicture::Svg> svg = std::move(p->svgAsked);
  p->svgAsked.reset();
  p->drawing = svg.has_value();
  p->keeping = p->wantTexts;
  const int32_t step = stopEvery > 0 ? stopEvery : 0;
  picview_reading* reading = nullptr;
  picview_status status;
  // The strings are decoded as the document draws them, else as the watch
  // reads them; a pass with neither only counts them.
  if (svg) {
    p->passEncoding = svg->encoding;
    picview_settings s = p->Settings(svg->encoding);
    s.width = svg->width;
    s.height = svg->height;
    s.dpi = svg->dpi;
    s.background = svg->background.empty() ? nullptr : svg->background.c_str();
    s.name = svg->name.c_str();
    s.name_size = svg->name.size();
    status = picview_render_begin(p->context.get(), p->input.data(), p->input.size(), &s, step,
                                  &WebPicture::TakeSvg, p, &reading);
  } else {
    const std::string encoding = watched.empty() ? kDefaults.encoding : watched;
    const picview_settings s = p->Settings(encoding);
    if (p->wantTexts) {
      p->texts.clear();
      p->textEncoding = encoding;
    }
    picview_text_fn each = p->wantTexts ? &WebPicture::KeepText : &WebPicture::CountText;
    if (!watched.empty() && p->kind <= 1) {
      p->passEncoding = encoding;
      status = picview_identify_begin(p->context.get(), p->input.data(), p->input.size(), &s, step,
                                      &p->identity, each, p, &reading);
    } else {
      // What is no chart, read anyway, is walked: identify would not read it.
      p->passEncoding.clear();
      status = picview_text_begin(p->context.get(), p->input.data(), p->input.size(), &s, step,
                                  each, p, &reading);
    }
  }
  if (status != PICVIEW_OK) return p->Failed(status);
  p->reading.reset(reading);
  return 0;
}

// One read: 1 at the end of the picture, 0 after a stop, -1 on failure, -2
// when the SVG's options will not do for the picture.
EMSCRIPTEN_KEEPALIVE int picview_read(WebPicture* p) {
  if (!p->reading) {
    if (p->finished) return kReadEnded;
    p->error = "the picture is not open";
    return kReadFailed;
  }
  int done = 0;
  const picview_status status = picview_reading_step(p->reading.get(), &done);
  if (status != PICVIEW_OK) return p->Failed(status);
  if (!done) return kReadStopped;
  return EndPass(p);
}

// Objects read so far: 0 lines, 1 polygons, 2 strings.
EMSCRIPTEN_KEEPALIVE int picview_count(WebPicture* p, int which) {
  if (p->reading) picview_reading_progress(p->reading.get(), &p->counts);
  const picview_progress& c = p->counts;
  return static_cast<int>(which == 0 ? c.lines : which == 1 ? c.polygons : c.texts);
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
  return CheckEncoding(p, Given(encoding, size)) ? 0 : -1;
}

EMSCRIPTEN_KEEPALIVE int picview_text_count(WebPicture* p) {
  return static_cast<int>(p->textCount);
}

namespace {

// The i-th string kept, decoded from `encoding`: the strings are read again
// in it when they were kept in another.
const Text* TextAt(WebPicture* p, int i, const char* encoding, uint32_t size) {
  if (i < 0 || i >= picview_text_count(p)) return nullptr;
  const std::string name = Given(encoding, size);
  if (p->textEncoding != name) {
    if (!CheckEncoding(p, name) || !p->ReadTexts(name)) return nullptr;
  }
  if (static_cast<size_t>(i) >= p->texts.size()) return nullptr;
  return &p->texts[i];
}

// The one a value or name was last asked of.
const Text* Current(WebPicture* p, int i) {
  if (i < 0 || static_cast<size_t>(i) >= p->texts.size()) return nullptr;
  return &p->texts[i];
}

}  // namespace

// The i-th string decoded from `encoding`; null when the encoding is unknown.
EMSCRIPTEN_KEEPALIVE const char* picview_text_string(WebPicture* p, int i, const char* encoding,
                                                     uint32_t size) {
  const Text* t = TextAt(p, i, encoding, size);
  if (!t) return nullptr;
  p->output = t->text;
  return p->output.c_str();
}

// Of the i-th string, as picview text --json gives them: 0 x, 1 y (picture
// units), 2 angle (degrees), 3 size (the character cell's height in picture
// units), 4 the alignment value.
EMSCRIPTEN_KEEPALIVE double picview_text_value(WebPicture* p, int i, int which) {
  const Text* t = Current(p, i);
  if (!t) return 0;
  switch (which) {
    case 0:
      return t->x;
    case 1:
      return t->y;
    case 2:
      return t->angle;
    case 3:
      return t->size;
    default:
      return t->alignment;
  }
}

// Of the i-th string: 0 its horizontal alignment, 1 its vertical one, 2 its
// colour (#RRGGBB).
EMSCRIPTEN_KEEPALIVE const char* picview_text_name(WebPicture* p, int i, int which) {
  const Text* t = Current(p, i);
  if (!t) return "";
  if (which == 0) return t->horizontal.c_str();
  if (which == 1) return t->vertical.c_str();
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%06X", static_cast<unsigned>(t->color & 0xFFFFFF));
  p->output = hex;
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
  const std::string name = Given(encoding, size);
  if (p->outsideEncoding.empty() || p->outsideEncoding != name) {
    if (!CheckEncoding(p, name)) return -1;
    // A rendering finds them in anything read anyway; its SVG is let go.
    const picview_settings s = p->Settings(name);
    const picview_status status = picview_render(
        p->context.get(), p->input.data(), p->input.size(), &s,
        [](void*, const void*, size_t) { return 0; }, nullptr);
    if (status != PICVIEW_OK) {
      p->error = picview_error_message(p->context.get());
      return -1;
    }
    const std::string ended = p->warning;
    p->TakeWarnings(name);
    p->warning = ended;
  }
  return static_cast<int>(p->outside.size());
}

// How many more lie outside than picview tells one by one, and picview's
// warning for them ("" for none).
EMSCRIPTEN_KEEPALIVE int picview_outside_untold(const WebPicture* p) {
  return static_cast<int>(p->untold);
}

EMSCRIPTEN_KEEPALIVE const char* picview_outside_untold_message(WebPicture* p) {
  return p->untoldMessage.c_str();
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
  const Off& off = p->outside[i];
  return (which == 0 ? off.kind : which == 1 ? off.text : off.message).c_str();
}

EMSCRIPTEN_KEEPALIVE const char* picview_output(const WebPicture* p) {
  return p->output.c_str();
}

EMSCRIPTEN_KEEPALIVE uint32_t picview_output_size(const WebPicture* p) {
  return static_cast<uint32_t>(p->output.size());
}

}  // extern "C"
