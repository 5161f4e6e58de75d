// libpicview: the C API of include/picview/picview.h over the host's layers.
// A context owns everything a call needs (the loaded module, the last error
// and page); nothing is global, so contexts on different threads never meet.
#include "picview/picview.h"

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "host/drive/drain_buffer.h"
#include "host/drive/driver.h"
#include "host/drive/module.h"
#include "host/drive/source.h"
#include "host/model/extent.h"
#include "host/model/format.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/text_codec.h"
#include "host/model/text_style.h"
#include "host/render/pdf_writer.h"
#include "host/render/renderer.h"
#include "host/render/trace.h"

// The first header's initialiser, which this header's macro of the same name
// stands in for; programs built against that header call it.
extern "C" PICVIEW_EXPORT void(picview_settings_init)(picview_settings* settings);

struct picview_context {
  struct Warning {
    picview_warning_kind kind;
    std::string message, objectKind, text;
    uint64_t object = 0, count = 0;
  };
  std::shared_ptr<const picview::Module> module;
  std::string error;
  int32_t width = 0, height = 0;               // of the last page drawn
  int64_t lines = 0, polygons = 0, texts = 0;  // of the last chart read
  std::vector<Warning> warnings;               // of the last rendering
  std::string warning, reason;                 // the strings of the last identity
};

namespace picview {
namespace {

picview_status Fail(picview_context* context, picview_status status, std::string why) {
  if (context) context->error = std::move(why);
  return status;
}

// The folder libpicview was loaded from: an installed library finds the module
// beside it, and so does the build tree's.
std::string ModuleBesideLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&picview_context_new), &info) == 0 || !info.dli_fname)
    return "libpicfilter.so";
  return (std::filesystem::path(info.dli_fname).parent_path() / "libpicfilter.so").string();
}

// The bytes of picview_settings that `version` has.
constexpr size_t SettingsSize(uint32_t version) {
  return version == 1 ? offsetof(picview_settings, source_name) : sizeof(picview_settings);
}

picview_status LoadModule(picview_context* context, const char* path, bool viaTable) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!path) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no module path");
  context->error.clear();
  auto loaded = Module::Load(path, viaTable);
  if (!loaded) return Fail(context, PICVIEW_ERROR_MODULE, loaded.error());
  context->module = std::move(*loaded);
  return PICVIEW_OK;
}

picview_status EnsureModule(picview_context* context) {
  if (context->module) return PICVIEW_OK;
  const char* env = std::getenv("PICFILTER_MODULE");
  const std::string path = env && *env ? std::string(env) : ModuleBesideLibrary();
  auto loaded = Module::Load(path, false);
  if (!loaded) return Fail(context, PICVIEW_ERROR_MODULE, loaded.error());
  context->module = std::move(*loaded);
  return PICVIEW_OK;
}

// The settings as picview's own options, or why they cannot be.
struct Settings {
  RenderOptions render;
  std::string sourceName;  // what the output's record of its source names
  double timeLimit = 0;    // seconds; 0: none
  bool rgba = false;
  bool force = false;
  std::unique_ptr<TextCodec> codec;  // the encoding's, for the strings
};

Expected<Settings> ReadSettings(const picview_settings* given) {
  picview_settings s;
  picview_settings_init_version(&s, PICVIEW_SETTINGS_VERSION);
  if (given) {
    if (given->version == 0 || given->version > PICVIEW_SETTINGS_VERSION)
      return Failure{"settings of version " + std::to_string(given->version) +
                     "; this libpicview takes up to " + std::to_string(PICVIEW_SETTINGS_VERSION)};
    std::memcpy(&s, given, SettingsSize(given->version));
  }
  Settings out;
  switch (s.format) {
    case PICVIEW_FORMAT_SVG:
      out.render.format = Format::Svg;
      break;
    case PICVIEW_FORMAT_PNG:
      out.render.format = Format::Png;
      break;
    case PICVIEW_FORMAT_PDF:
      out.render.format = Format::Pdf;
      break;
    case PICVIEW_FORMAT_RGBA:
      out.render.format = Format::Png;
      out.rgba = true;
      break;
    default:
      return Failure{"no format " + std::to_string(static_cast<int>(s.format))};
  }
  if (s.width < 0 || s.width > kMaxPixels || s.height < 0 || s.height > kMaxPixels)
    return Failure{"a size of 0 to " + std::to_string(kMaxPixels) + " pixels a side, not " +
                   std::to_string(s.width) + "x" + std::to_string(s.height)};
  out.render.size.width = s.width;
  out.render.size.height = s.height;
  if (!std::isfinite(s.dpi) || s.dpi <= 0) return Failure{kDpiRefusal};
  if (s.dpi > 1e6) return Failure{"a DPI of " + std::to_string(s.dpi)};
  out.render.size.dpi = s.dpi;
  if (s.background) {
    auto background = ParseBackground(s.background);
    if (!background) return Failure{background.error()};
    out.render.background = *background;
  }
  if (s.encoding) out.render.encoding = s.encoding;
  // Refused here, as an argument, rather than by the writer as it begins.
  auto codec = TextCodec::Open(out.render.encoding);
  if (!codec) return Failure{codec.error()};
  out.codec = std::move(*codec);
  if (s.text_as != PICVIEW_TEXT_AS_TEXT && s.text_as != PICVIEW_TEXT_AS_PATHS)
    return Failure{"no text form " + std::to_string(static_cast<int>(s.text_as))};
  out.render.textAsPaths = s.text_as == PICVIEW_TEXT_AS_PATHS;
  if (s.name) out.render.name = s.name;
  out.force = s.force != 0;
  if (s.pdfa != PICVIEW_PDFA_1B && s.pdfa != PICVIEW_PDFA_NONE)
    return Failure{"no PDF/A level " + std::to_string(static_cast<int>(s.pdfa))};
  out.render.pdfa = s.pdfa == PICVIEW_PDFA_NONE ? PdfA::None : kDefaultPdfA;
  // PDF/A-1 has no transparency, so such a page is a plain PDF, as picview's.
  if (out.render.background.kind == Background::Transparent) out.render.pdfa = PdfA::None;
  out.sourceName = s.source_name ? s.source_name : out.render.name;
  if (s.created != PICVIEW_NO_DATE) {
    if (s.created < 0 || s.created > kLastPdfDate)
      return Failure{"a date of " + std::to_string(s.created) + ": seconds since 1970 up to " +
                     std::to_string(kLastPdfDate) + ", or PICVIEW_NO_DATE"};
    out.render.creationTime = s.created;
  }
  if (!(s.time_limit >= 0) || !std::isfinite(s.time_limit))
    return Failure{"a time limit of " + std::to_string(s.time_limit) + " seconds"};
  out.timeLimit = s.time_limit;
  return out;
}

// The input opened and recognised, refused as picview render refuses it.
picview_status Open(picview_context* context, std::unique_ptr<Source>& source, bool force) {
  const Recognised kind = Recognise(*source);
  if (!source->error().empty()) return Fail(context, PICVIEW_ERROR_INPUT, source->error());
  if ((kind == Recognised::Empty || kind == Recognised::Other) && !force)
    return Fail(context, PICVIEW_ERROR_NOT_A_CHART, RefusalReason(kind));
  return PICVIEW_OK;
}

// Where a reading given a time limit stops past it.
DriveOptions Limited(double seconds) {
  DriveOptions drive;
  if (seconds > 0) {
    drive.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::min(seconds, 1e9)));
    drive.overdue =
        "the reading took longer than its time limit of " + std::to_string(seconds) + " seconds";
  }
  return drive;
}

void Warn(picview_context* context, picview_warning_kind kind, std::string message) {
  context->warnings.push_back({kind, std::move(message), "", "", 0, 0});
}

// What lies wholly off the page, told into the context's warnings.
std::function<void(const OffPage&)> OffPageTo(picview_context* context) {
  return [context](const OffPage& off) {
    context->warnings.push_back({PICVIEW_WARNING_OFF_PAGE, OffPageMessage(off), KindName(off.kind),
                                 off.text, off.object, 0});
  };
}

void TellUntold(picview_context* context, size_t untold) {
  if (untold == 0) return;
  Warn(context, PICVIEW_WARNING_MORE_OFF_PAGE, UntoldMessage(untold));
  context->warnings.back().count = untold;
}

picview_status RenderSource(picview_context* context, std::unique_ptr<Source> source,
                            const picview_settings* given, picview_write_fn write, void* closure) {
  context->error.clear();
  context->warnings.clear();
  context->lines = context->polygons = context->texts = 0;
  auto settings = ReadSettings(given);
  if (!settings) return Fail(context, PICVIEW_ERROR_ARGUMENT, settings.error());
  if (!write) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no write callback");
  if (picview_status loaded = EnsureModule(context); loaded != PICVIEW_OK) return loaded;
  if (picview_status opened = Open(context, source, settings->force); opened != PICVIEW_OK)
    return opened;
  bool stopped = false;
  auto take = [&](std::string_view bytes) {
    if (stopped || write(closure, bytes.data(), bytes.size()) != 0) stopped = true;
    return !stopped;
  };
  // RGBA is the PNG's pixels, unencoded.
  PageRenderer renderer(settings->render, take, false, settings->rgba);
  // What no writer draws for lying wholly off the page is told as it comes.
  OffPageWatch watch(OffPageTo(context), &renderer);
  PictureBuilder builder(watch, *settings->codec);
  const DriveOptions drive = Limited(settings->timeLimit);
  auto driven = Drive(*context->module, *source, builder, drive);
  if (!driven)
    return Fail(context,
                drive.deadline && driven.error() == drive.overdue ? PICVIEW_ERROR_TIME
                                                                  : PICVIEW_ERROR_INPUT,
                driven.error());
  const ObjectCounts& counts = builder.picture().counts;
  context->lines = counts.lines;
  context->polygons = counts.polygons;
  context->texts = counts.texts;
  TellUntold(context, watch.untold());
  if (std::string end = EndWarning(*driven); !end.empty())
    Warn(context, PICVIEW_WARNING_END, std::move(end));
  auto digest = source->Sha256Hex();
  if (!digest) return Fail(context, PICVIEW_ERROR_INPUT, digest.error());
  const auto done = renderer.Finish({settings->sourceName, source->size(), *digest});
  if (stopped) return Fail(context, PICVIEW_ERROR_WRITE, "the write callback stopped the output");
  if (!done) return Fail(context, PICVIEW_ERROR_RENDER, done.error());
  context->width = renderer.page().width;
  context->height = renderer.page().height;
  return PICVIEW_OK;
}

// Each string of a chart to a picview_text_fn, decoded, until it says stop.
struct StringsTo final : DrawingSink {
  StringsTo(picview_text_fn each, void* closure) : each(each), closure(closure) {}
  void Header(const PictureHeader&) override {}
  void Draw(const DrawOp& op, std::string_view decoded) override {
    const auto* text = std::get_if<TextOp>(&op);
    if (!text || !each || stopped) return;
    const std::string utf8(decoded);  // NUL-terminated, as the item promises
    const TextAlignment align = DecodeAlignment(text->alignment);
    picview_text_item item{};
    item.index = index++;
    item.text = utf8.c_str();
    item.text_size = utf8.size();
    item.x = text->anchor.x;
    item.y = text->anchor.y;
    item.angle = TextRotationDegrees(text->escapement);
    item.size = TextCellUnits(*text);
    item.alignment = text->alignment;
    item.horizontal = AnchorName(align.anchor);
    item.vertical = BaselineName(align.baseline);
    // 0x00BBGGRR as the file holds it, 0xRRGGBB as people write it.
    item.color =
        ((text->color & 0xFF) << 16) | (text->color & 0xFF00) | ((text->color >> 16) & 0xFF);
    if (each(closure, &item) != 0) stopped = true;
  }

  picview_text_fn each;
  void* closure;
  uint32_t index = 0;
  bool stopped = false;
};

// A stream whose bytes go to a picview_write_fn, a buffer at a time, until
// it says stop.
class WriteBuffer final : public DrainBuffer<16384> {
 public:
  WriteBuffer(picview_write_fn write, void* closure) : write_(write), closure_(closure) {}
  bool stopped() const { return stopped_; }

 private:
  bool Drain(const char* data, size_t size) override {
    if (!stopped_ && size > 0 && write_(closure_, data, size) != 0) stopped_ = true;
    return !stopped_;
  }

  picview_write_fn write_;
  void* closure_;
  bool stopped_ = false;
};

std::unique_ptr<Source> FromMemory(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return Source::FromBytes("", std::vector<uint8_t>(bytes, bytes + size));
}

}  // namespace
}  // namespace picview

using namespace picview;

extern "C" {

void picview_settings_init_version(picview_settings* settings, uint32_t version) {
  if (!settings || version == 0 || version > PICVIEW_SETTINGS_VERSION) return;
  const RenderOptions defaults;
  picview_settings all{};
  all.version = version;
  all.format = PICVIEW_FORMAT_SVG;
  all.dpi = defaults.size.dpi;
  all.encoding = kDefaultEncoding;
  all.text_as = PICVIEW_TEXT_AS_TEXT;
  all.pdfa = defaults.pdfa == PdfA::None ? PICVIEW_PDFA_NONE : PICVIEW_PDFA_1B;
  all.created = PICVIEW_NO_DATE;
  std::memcpy(settings, &all, SettingsSize(version));
}

void(picview_settings_init)(picview_settings* settings) {
  picview_settings_init_version(settings, 1);
}

picview_context* picview_context_new(void) {
  return new (std::nothrow) picview_context;
}

void picview_context_free(picview_context* context) {
  delete context;
}

picview_status picview_set_module(picview_context* context, const char* path) {
  return LoadModule(context, path, false);
}

picview_status picview_set_module_via_table(picview_context* context, const char* path) {
  return LoadModule(context, path, true);
}

const char* picview_error_message(const picview_context* context) {
  return context ? context->error.c_str() : "no context";
}

const char* picview_status_name(picview_status status) {
  switch (status) {
    case PICVIEW_OK:
      return "ok";
    case PICVIEW_ERROR_ARGUMENT:
      return "argument";
    case PICVIEW_ERROR_MODULE:
      return "module";
    case PICVIEW_ERROR_NOT_A_CHART:
      return "not a chart";
    case PICVIEW_ERROR_INPUT:
      return "input";
    case PICVIEW_ERROR_RENDER:
      return "render";
    case PICVIEW_ERROR_WRITE:
      return "write";
    case PICVIEW_ERROR_MEMORY:
      return "memory";
    case PICVIEW_ERROR_TIME:
      return "time";
  }
  return "unknown";
}

const char* picview_version(void) {
  return PICVIEW_VERSION;
}

picview_status picview_render(picview_context* context, const void* data, size_t size,
                              const picview_settings* settings, picview_write_fn write,
                              void* closure) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!data && size) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no data");
  try {
    return RenderSource(context, FromMemory(data, size), settings, write, closure);
  } catch (const std::bad_alloc&) {
    return Fail(context, PICVIEW_ERROR_MEMORY, "out of memory");
  }
}

picview_status picview_render_file(picview_context* context, const char* path,
                                   const picview_settings* settings, picview_write_fn write,
                                   void* closure) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!path) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no path");
  try {
    auto source = Source::Open(path);
    if (!source)
      return Fail(context, PICVIEW_ERROR_INPUT, std::string(path) + ": " + source.error());
    return RenderSource(context, std::move(*source), settings, write, closure);
  } catch (const std::bad_alloc&) {
    return Fail(context, PICVIEW_ERROR_MEMORY, "out of memory");
  }
}

picview_status picview_render_to_memory(picview_context* context, const void* data, size_t size,
                                        const picview_settings* settings, void** output,
                                        size_t* output_size) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!output || !output_size) return Fail(context, PICVIEW_ERROR_ARGUMENT, "nowhere to put it");
  *output = nullptr;
  *output_size = 0;
  std::string bytes;
  const picview_status status = picview_render(
      context, data, size, settings,
      [](void* c, const void* b, size_t n) {
        try {
          static_cast<std::string*>(c)->append(static_cast<const char*>(b), n);
          return 0;
        } catch (const std::bad_alloc&) {
          return 1;
        }
      },
      &bytes);
  if (status != PICVIEW_OK) return status;
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!copy) return Fail(context, PICVIEW_ERROR_MEMORY, "out of memory");
  std::memcpy(copy, bytes.data(), bytes.size());
  *output = copy;
  *output_size = bytes.size();
  return PICVIEW_OK;
}

void picview_free(void* memory) {
  std::free(memory);
}

picview_status picview_page_size(picview_context* context, const picview_settings* given,
                                 int32_t* width, int32_t* height) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!width || !height) return Fail(context, PICVIEW_ERROR_ARGUMENT, "nowhere to put the size");
  context->error.clear();
  try {
    auto settings = ReadSettings(given);
    if (!settings) return Fail(context, PICVIEW_ERROR_ARGUMENT, settings.error());
    if (picview_status loaded = EnsureModule(context); loaded != PICVIEW_OK) return loaded;
    auto header = Source::FromBytes("", {std::begin(kLotusPicHeader), std::end(kLotusPicHeader)});
    PictureBuilder builder;
    auto driven = Drive(*context->module, *header, builder);
    if (!driven) return Fail(context, PICVIEW_ERROR_INPUT, driven.error());
    const auto page =
        PageFor(builder.picture().header, settings->render.size, settings->render.format);
    if (!page) return Fail(context, PICVIEW_ERROR_RENDER, page.error());
    *width = page->width;
    *height = page->height;
    return PICVIEW_OK;
  } catch (const std::bad_alloc&) {
    return Fail(context, PICVIEW_ERROR_MEMORY, "out of memory");
  }
}

picview_status picview_last_page(const picview_context* context, int32_t* width, int32_t* height) {
  if (!context || !width || !height) return PICVIEW_ERROR_ARGUMENT;
  *width = context->width;
  *height = context->height;
  return PICVIEW_OK;
}

picview_status picview_last_counts(const picview_context* context, int64_t* lines,
                                   int64_t* polygons, int64_t* texts) {
  if (!context || !lines || !polygons || !texts) return PICVIEW_ERROR_ARGUMENT;
  *lines = context->lines;
  *polygons = context->polygons;
  *texts = context->texts;
  return PICVIEW_OK;
}

size_t picview_warning_count(const picview_context* context) {
  return context ? context->warnings.size() : 0;
}

picview_status picview_get_warning(const picview_context* context, size_t index,
                                   picview_warning* warning) {
  if (!context || !warning || index >= context->warnings.size()) return PICVIEW_ERROR_ARGUMENT;
  const picview_context::Warning& w = context->warnings[index];
  *warning = picview_warning{};
  warning->kind = w.kind;
  warning->message = w.message.c_str();
  warning->object_kind = w.objectKind.c_str();
  warning->object = w.object;
  warning->text = w.text.c_str();
  warning->count = w.count;
  return PICVIEW_OK;
}

picview_status picview_text(picview_context* context, const void* data, size_t size,
                            const picview_settings* given, picview_text_fn each, void* closure) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if ((!data && size) || !each) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no data or callback");
  context->error.clear();
  context->warnings.clear();
  try {
    auto settings = ReadSettings(given);
    if (!settings) return Fail(context, PICVIEW_ERROR_ARGUMENT, settings.error());
    TextCodec& codec = *settings->codec;
    if (picview_status loaded = EnsureModule(context); loaded != PICVIEW_OK) return loaded;
    auto source = FromMemory(data, size);
    if (picview_status opened = Open(context, source, settings->force); opened != PICVIEW_OK)
      return opened;
    StringsTo take(each, closure);
    PictureBuilder builder(take, codec);
    auto driven = Drive(*context->module, *source, builder);
    if (!driven) return Fail(context, PICVIEW_ERROR_INPUT, driven.error());
    if (take.stopped) return Fail(context, PICVIEW_ERROR_WRITE, "the callback stopped the walk");
    if (std::string end = EndWarning(*driven); !end.empty())
      Warn(context, PICVIEW_WARNING_END, std::move(end));
    return PICVIEW_OK;
  } catch (const std::bad_alloc&) {
    return Fail(context, PICVIEW_ERROR_MEMORY, "out of memory");
  }
}

picview_status picview_trace(picview_context* context, const void* data, size_t size,
                             const picview_settings* given, picview_trace_form form,
                             int32_t stop_every, picview_write_fn write, void* closure) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if ((!data && size) || !write)
    return Fail(context, PICVIEW_ERROR_ARGUMENT, "no data or callback");
  context->error.clear();
  context->warnings.clear();
  try {
    auto settings = ReadSettings(given);
    if (!settings) return Fail(context, PICVIEW_ERROR_ARGUMENT, settings.error());
    if (form != PICVIEW_TRACE_TEXT && form != PICVIEW_TRACE_JSON)
      return Fail(context, PICVIEW_ERROR_ARGUMENT,
                  "no trace form " + std::to_string(static_cast<int>(form)));
    if (stop_every < 0)
      return Fail(context, PICVIEW_ERROR_ARGUMENT,
                  "a stop every " + std::to_string(stop_every) + " objects");
    if (picview_status loaded = EnsureModule(context); loaded != PICVIEW_OK) return loaded;
    auto source = FromMemory(data, size);
    if (picview_status opened = Open(context, source, settings->force); opened != PICVIEW_OK)
      return opened;
    WriteBuffer buffer(write, closure);
    std::ostream out(&buffer);
    TraceSink sink(out, form == PICVIEW_TRACE_JSON, *settings->codec);
    DriveOptions drive;
    drive.stopEvery = stop_every;
    auto driven = Drive(*context->module, *source, sink, drive);
    out.flush();
    if (buffer.stopped())
      return Fail(context, PICVIEW_ERROR_WRITE, "the write callback stopped the output");
    if (!driven) return Fail(context, PICVIEW_ERROR_INPUT, driven.error());
    if (std::string end = EndWarning(*driven); !end.empty())
      Warn(context, PICVIEW_WARNING_END, std::move(end));
    return PICVIEW_OK;
  } catch (const std::bad_alloc&) {
    return Fail(context, PICVIEW_ERROR_MEMORY, "out of memory");
  }
}

picview_status picview_identify(picview_context* context, const void* data, size_t size,
                                picview_identity* identity) {
  return picview_identify_with(context, data, size, nullptr, identity, nullptr, nullptr);
}

picview_status picview_identify_with(picview_context* context, const void* data, size_t size,
                                     const picview_settings* given, picview_identity* identity,
                                     picview_text_fn each, void* closure) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if ((!data && size) || !identity) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no data");
  context->error.clear();
  context->warnings.clear();
  context->lines = context->polygons = context->texts = 0;
  try {
    auto settings = ReadSettings(given);
    if (!settings) return Fail(context, PICVIEW_ERROR_ARGUMENT, settings.error());
    *identity = picview_identity{};
    context->warning.clear();
    context->reason.clear();
    identity->warning = context->warning.c_str();
    identity->reason = context->reason.c_str();
    identity->format = "";
    identity->puid = "";
    identity->size = size;
    auto source = FromMemory(data, size);
    const Recognised kind = Recognise(*source);
    if (kind != Recognised::LotusPic && kind != Recognised::LotusPicLike) {
      context->reason = RefusalReason(kind);
      identity->reason = context->reason.c_str();
      return PICVIEW_OK;
    }
    if (picview_status loaded = EnsureModule(context); loaded != PICVIEW_OK) return loaded;
    // Counted as they pass; only a string being handed on is held.
    StringsTo strings(each, closure);
    OffPageWatch watch(OffPageTo(context), &strings);
    PictureBuilder counting(watch, *settings->codec);
    auto driven = Drive(*context->module, *source, counting);
    if (!driven) return Fail(context, PICVIEW_ERROR_INPUT, driven.error());
    if (strings.stopped) return Fail(context, PICVIEW_ERROR_WRITE, "the callback stopped the walk");
    TellUntold(context, watch.untold());
    const ObjectCounts& counts = counting.picture().counts;
    context->lines = counts.lines;
    context->polygons = counts.polygons;
    context->texts = counts.texts;
    identity->is_chart = 1;
    identity->format = kInputFormatName;
    identity->puid = kInputFormatPuid;
    identity->full_header = kind == Recognised::LotusPic;
    identity->lines = counts.lines;
    identity->polygons = counts.polygons;
    identity->texts = counts.texts;
    context->warning = EndWarning(*driven);
    if (!context->warning.empty()) Warn(context, PICVIEW_WARNING_END, context->warning);
    identity->warnings = context->warning.empty() ? 0 : 1;
    identity->warning = context->warning.c_str();
    return PICVIEW_OK;
  } catch (const std::bad_alloc&) {
    return Fail(context, PICVIEW_ERROR_MEMORY, "out of memory");
  }
}

}  // extern "C"
