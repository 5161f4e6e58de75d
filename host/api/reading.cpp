// libpicview's readings: a chart read in steps, for a rendering, a walk of
// its strings or an identify. The whole calls are one of these read to its end.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/api/context.h"
#include "host/drive/driver.h"
#include "host/drive/source.h"
#include "host/model/extent.h"
#include "host/model/format.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"
#include "host/model/provenance.h"
#include "host/model/text_codec.h"
#include "host/model/text_style.h"
#include "host/render/pdf_writer.h"
#include "host/render/svg_writer.h"
#include "picview/picview.h"

namespace picview {
namespace {

// Where a reading given a time limit stops past it.
DriveOptions Limited(double seconds) {
  DriveOptions drive;
  // Zero, a negative number and NaN all fail this test and leave the reading without a deadline.
  if (seconds > 0) {
    // The cap keeps the conversion in range: 1e9 seconds are 1e18 nanoseconds, which fit in 64
    // signed bits (about 9.2e18), where a much larger limit would overflow a clock counting in
    // nanoseconds.
    drive.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::min(seconds, 1e9)));
    // Kept beside the deadline because Step tells a timeout from other failures by comparing the
    // error with this very text.
    drive.overdue =
        "the reading took longer than its time limit of " + std::to_string(seconds) + " seconds";
  }
  return drive;
}

using Warnings = std::vector<picview_context::Warning>;

// For warnings about the chart as a whole: no object kind or text, and 0 for object and count.
void Warn(Warnings& warnings, picview_warning_kind kind, std::string message) {
  warnings.push_back({kind, std::move(message), "", "", 0, 0});
}

// What lies wholly off the page, told into `warnings`.
std::function<void(const OffPage&)> OffPageTo(Warnings& warnings) {
  // Holds a reference to the vector, which must outlive the watch. In picview_reading it does:
  // `warnings` is declared before `watch`, so it is destroyed after it.
  return [&warnings](const OffPage& off) {
    warnings.push_back({PICVIEW_WARNING_OFF_PAGE, OffPageMessage(off), KindName(off.kind), off.text,
                        off.object, 0});
  };
}

void TellUntold(Warnings& warnings, size_t untold) {
  // The objects off the page that got no warning of their own are summed up in one, with their
  // number in `count`; with none left over, nothing is added.
  if (untold == 0) return;
  Warn(warnings, PICVIEW_WARNING_MORE_OFF_PAGE, UntoldMessage(untold));
  warnings.back().count = untold;
}

// Each string of a chart to a picview_text_fn, decoded, until it says stop.
struct StringsTo final : DrawingSink {
  StringsTo(picview_text_fn each, void* closure) : each(each), closure(closure) {}
  void Header(const PictureHeader&) override {}
  void Draw(const DrawOp& op, std::string_view decoded) override {
    const auto* text = std::get_if<TextOp>(&op);
    // With no callback, as in a plain identify, this does nothing at all. After a stop the reading
    // goes on without calling back, and Complete turns the flag into PICVIEW_ERROR_WRITE.
    if (!text || !each || stopped) return;
    const std::string utf8(decoded);  // NUL-terminated, as the item promises
    const TextAlignment align = DecodeAlignment(text->alignment);
    picview_text_item item{};
    // Counts the strings handed on, from 0, and not the chart's objects: a line between two
    // strings leaves no gap.
    item.index = index++;
    // Points into the local copy, so the callback must copy the text if it wants it after
    // returning.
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

// The SVG in either text form, its outlines from the build's fonts.
Expected<std::unique_ptr<PageWriter>> BeginSvg(PageStart start, PageSink sink,
                                               std::unique_ptr<GlyphOutlines>& outlines) {
  // OutlinesFor is each build's own, so the choice between fonts and a refusal is made outside
  // this file.
  return BeginSvgPage(std::move(start), std::move(sink), outlines, OutlinesFor);
}

// Read where the caller holds them: a large chart is never in memory twice.
std::unique_ptr<Source> FromMemory(const void* data, size_t size) {
  // The bytes are not copied, so the caller must keep them unchanged until the reading is freed,
  // across all its steps.
  return Source::Borrowing("", {static_cast<const uint8_t*>(data), size});
}

}  // namespace
}  // namespace picview

// One chart being read in steps: a rendering, a walk of its strings or an
// identify. The whole calls are one of these read to its end.
struct picview_reading {
  // The kind picks the branch in Complete, and only Render takes the time limit of the settings.
  enum class Kind { Render, Text, Identify };

  // Stays null until the begin has succeeded. A reading dropped by a failed begin therefore leaves
  // the context alone when destroyed.
  picview_context* context = nullptr;
  Kind kind = Kind::Render;
  picview::Settings settings;
  // Read by the driver during the steps, and by a rendering once more at its end for the digest.
  std::unique_ptr<picview::Source> source;
  picview::Recognised recognised = picview::Recognised::Other;
  picview_write_fn write = nullptr;
  void* closure = nullptr;
  // The caller's struct, written again when an identify completes, so it must live until then.
  picview_identity* identity = nullptr;
  // Set by the output function in RenderBegin and never reset: after one refusal no more bytes are
  // offered.
  bool writeStopped = false;
  picview::Warnings warnings;  // the context's once the reading ends

  // From here the order of the members matters. The driver feeds the builder, the builder the
  // watch, and the watch the page or the strings. Members are destroyed in reverse, so each goes
  // before the one it feeds.
  std::unique_ptr<picview::PageOutput> page;
  std::unique_ptr<picview::StringsTo> strings;
  std::unique_ptr<picview::OffPageWatch> watch;
  std::unique_ptr<picview::PictureBuilder> builder;
  picview::DriveOptions drive;
  std::unique_ptr<picview::StreamDriver> driver;
  // Once set, the driver is gone and a further step only repeats `status`.
  bool ended = false;
  picview_status status = PICVIEW_OK;  // once ended

  // A reading that ended has already handed its warnings over in End. Clearing `reading` is what
  // lets the context take its next call.
  ~picview_reading() {
    // Freed before its end: the context is left as by a call that failed.
    if (!ended && context) context->warnings = std::move(warnings);
    if (context) context->reading = false;
  }
};

namespace picview {
namespace {

// The reading's end, told to its context: its status from now on.
picview_status End(picview_reading& r, picview_status status, std::string why = "") {
  r.ended = true;
  r.status = status;
  // The driver goes at once, but the builder stays: picview_reading_progress still takes its
  // counts from it.
  r.driver.reset();
  r.context->warnings = std::move(r.warnings);
  // A moved-from vector may hold anything; this makes it surely empty.
  r.warnings.clear();
  if (status != PICVIEW_OK) r.context->error = std::move(why);
  return status;
}

// Copied only after the whole chart is read, so the context never shows the counts of a half-read
// one.
void KeepCounts(picview_reading& r) {
  const ObjectCounts& counts = r.builder->picture().counts;
  r.context->lines = counts.lines;
  r.context->polygons = counts.polygons;
  r.context->texts = counts.texts;
}

// What is left once the module has read the whole chart, as each whole call
// had it.
picview_status Complete(picview_reading& r, const DriveResult& driven) {
  // Called once, after the driver has finished. A stop by the caller's callback ends a walk or an
  // identify before any counts or end warnings are told.
  picview_context* context = r.context;
  if (r.kind == picview_reading::Kind::Text) {
    if (r.strings->stopped) return End(r, PICVIEW_ERROR_WRITE, "the callback stopped the walk");
    if (std::string end = EndWarning(driven); !end.empty())
      Warn(r.warnings, PICVIEW_WARNING_END, std::move(end));
    return End(r, PICVIEW_OK);
  }
  if (r.kind == picview_reading::Kind::Identify) {
    if (r.strings->stopped) return End(r, PICVIEW_ERROR_WRITE, "the callback stopped the walk");
    TellUntold(r.warnings, r.watch->untold());
    KeepCounts(r);
    // The fields set at the begin, such as the size, are kept; these can be known only now.
    picview_identity* identity = r.identity;
    identity->is_chart = 1;
    identity->format = kInputFormatName;
    identity->puid = kInputFormatPuid;
    // 1 for LotusPic and 0 for LotusPicLike; an identify of anything else ended at its begin.
    identity->full_header = r.recognised == Recognised::LotusPic;
    identity->lines = context->lines;
    identity->polygons = context->polygons;
    identity->texts = context->texts;
    // Stored in the context first, because the identity gets a pointer to this string and must not
    // outlive it.
    context->warning = EndWarning(driven);
    if (!context->warning.empty()) Warn(r.warnings, PICVIEW_WARNING_END, context->warning);
    // 0 or 1, for the end warning alone. Objects off the page are told through picview_get_warning
    // and not counted here.
    identity->warnings = context->warning.empty() ? 0 : 1;
    identity->warning = context->warning.c_str();
    return End(r, PICVIEW_OK);
  }
  // Kept before the output is finished, so the counts stand even if the digest or the writer then
  // fails.
  KeepCounts(r);
  TellUntold(r.warnings, r.watch->untold());
  if (std::string end = EndWarning(driven); !end.empty())
    Warn(r.warnings, PICVIEW_WARNING_END, std::move(end));
  // Needed before Finish, which records it in the output with the name and size of the source.
  auto digest = r.source->Sha256Hex();
  if (!digest) return End(r, PICVIEW_ERROR_INPUT, digest.error());
  const auto done = r.page->Finish({r.settings.sourceName, r.source->size(), *digest});
  // Finish may still send bytes, so the flag is asked after it, and before `done`: an output that
  // failed because the caller stopped it is a write error, not a render error.
  if (r.writeStopped) return End(r, PICVIEW_ERROR_WRITE, "the write callback stopped the output");
  if (!done) return End(r, PICVIEW_ERROR_RENDER, done.error());
  // Asked last, when the whole page has been drawn and the list is complete. The characters are a
  // warning, and the rendering still succeeds.
  if (std::string lacks = r.page->FaceLacks(); !lacks.empty())
    Warn(r.warnings, PICVIEW_WARNING_FACE_LACKS,
         "the text face has no " + lacks +
             ", and this build no other fonts: drawn as the face's missing glyph, kept as text");
  // Set on success alone, which is why picview_last_page keeps the earlier size after a failure.
  context->width = r.page->page().width;
  context->height = r.page->page().height;
  return End(r, PICVIEW_OK);
}

// One step: up to the reading's stop, or on to its end.
picview_status Step(picview_reading& r) {
  // Stepping on after the end is allowed and gives the same status again; the driver, freed by
  // then, is not touched.
  if (r.ended) return r.status;
  // Three outcomes: an error ends the reading, false means it paused at its stop with more to
  // read, and true means the whole chart has been read.
  auto stopped = r.driver->ReadOnce();
  if (!stopped)
    return End(r,
               r.drive.deadline && stopped.error() == r.drive.overdue ? PICVIEW_ERROR_TIME
                                                                      : PICVIEW_ERROR_INPUT,
               stopped.error());
  if (!*stopped) return PICVIEW_OK;
  auto driven = r.driver->Finish();
  if (!driven) return End(r, PICVIEW_ERROR_INPUT, driven.error());
  return Complete(r, *driven);
}

using ReadingPtr = std::unique_ptr<picview_reading>;

// The reading of `kind` with what every kind shares checked and set; a
// failure is the context's, as a whole call's.
picview_status Begin(picview_context* context, picview_reading::Kind kind,
                     std::unique_ptr<Source> source, const picview_settings* given,
                     int32_t step_objects, ReadingPtr& r) {
  // A reading's errors and warnings are its own.
  context->error.clear();
  context->warnings.clear();
  // 0 is a valid step and what the whole calls pass; only negative numbers are refused.
  if (step_objects < 0)
    return Fail(context, PICVIEW_ERROR_ARGUMENT,
                "a step of " + std::to_string(step_objects) + " objects");
  auto settings = ReadSettings(given);
  if (!settings) return Fail(context, PICVIEW_ERROR_ARGUMENT, settings.error());
  // Made only once the settings are good, so on the failures above the caller's pointer stays
  // empty.
  r = std::make_unique<picview_reading>();
  r->kind = kind;
  r->settings = std::move(*settings);
  r->drive =
      kind == picview_reading::Kind::Render ? Limited(r->settings.timeLimit) : DriveOptions{};
  // Must follow the assignment above, which replaces the whole of `drive`.
  r->drive.stopEvery = step_objects;
  r->source = std::move(source);
  // Only noted here. A rendering or a walk refuses by it in Open, while an identify reports it as
  // its result.
  r->recognised = Recognise(*r->source);
  return PICVIEW_OK;
}

// The module begun over the input: `sink` takes every part.
picview_status Open(picview_context* context, ReadingPtr& r, DrawingSink& sink, bool refuse) {
  // The last stage of a begin. `sink` has to exist already and to belong to the reading, because
  // the builder goes on using it through every later step.
  if (picview_status loaded = EnsureModule(context); loaded != PICVIEW_OK) return loaded;
  if (refuse) {
    // As picview render refuses it.
    if (!r->source->error().empty()) return Fail(context, PICVIEW_ERROR_INPUT, r->source->error());
    // LotusPicLike passes without `force`; with it, Empty and Other go to the module as well.
    if ((r->recognised == Recognised::Empty || r->recognised == Recognised::Other) &&
        !r->settings.force)
      return Fail(context, PICVIEW_ERROR_NOT_A_CHART, RefusalReason(r->recognised));
  }
  // The builder decodes the strings with the codec of the settings and passes each part on to
  // `sink`, counting as it goes.
  r->builder = std::make_unique<PictureBuilder>(sink, *r->settings.codec);
  auto driver = StreamDriver::Open(context->api, *r->source, *r->builder, r->drive);
  if (!driver) return Fail(context, PICVIEW_ERROR_INPUT, driver.error());
  r->driver = std::move(*driver);
  // Set last, when nothing can fail any more. A begin that fails before this leaves the context
  // free for other calls.
  r->context = context;
  context->reading = true;
  return PICVIEW_OK;
}

}  // namespace

// A whole call: its reading, begun with `begun`, read to its end.
picview_status ReadWhole(picview_status begun, picview_reading* reading) {
  // After a failed begin there is no reading to step or free.
  if (begun != PICVIEW_OK) return begun;
  int done = 0;
  picview_status status = PICVIEW_OK;
  while (status == PICVIEW_OK && !done) status = picview_reading_step(reading, &done);
  // A step that fails has gone through End, so the reading has ended and freeing it does not
  // replace the error message.
  picview_reading_free(reading);
  return status;
}

picview_status RenderBegin(picview_context* context, std::unique_ptr<Source> source,
                           const picview_settings* given, int32_t step_objects,
                           picview_write_fn write, void* closure, picview_reading** reading) {
  // Zeroed before the first check, so a rendering that fails to begin does not show the counts of
  // an earlier chart.
  context->lines = context->polygons = context->texts = 0;
  ReadingPtr r;
  if (auto begun =
          Begin(context, picview_reading::Kind::Render, std::move(source), given, step_objects, r);
      begun != PICVIEW_OK)
    return begun;
  // Checked after Begin, so bad settings are reported ahead of a missing callback.
  if (!write) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no write callback");
  r->write = write;
  r->closure = closure;
  // A plain pointer will do: the reading stays at the same address when `r` is released to the
  // caller, and it owns the page that holds this function.
  picview_reading* self = r.get();
  auto take = [self](std::string_view bytes) {
    // The flag is tested first, so after one nonzero return the callback is not called again, and
    // each later write fails at once.
    if (self->writeStopped || self->write(self->closure, bytes.data(), bytes.size()) != 0)
      self->writeStopped = true;
    return !self->writeStopped;
  };
  const RenderOptions& options = r->settings.render;
  // SVG is drawn here in every build; the other formats are left to the build's own part.
  if (options.format == Format::Svg)
    r->page = std::make_unique<WriterOutput>(options, take, BeginSvg);
  else
    r->page = GraphicsOutput(options, take, r->settings.rgba);
  // What no writer draws for lying wholly off the page is told as it comes.
  r->watch = std::make_unique<OffPageWatch>(OffPageTo(r->warnings), r->page.get());
  // Comes after the page and the watch are made, since the watch is the sink. Should it fail, `r`
  // frees everything and the caller's pointer stays null.
  if (auto opened = Open(context, r, *r->watch, true); opened != PICVIEW_OK) return opened;
  *reading = r.release();
  return PICVIEW_OK;
}

}  // namespace picview

using namespace picview;

extern "C" {

picview_status picview_render_begin(picview_context* context, const void* data, size_t size,
                                    const picview_settings* settings, int32_t step_objects,
                                    picview_write_fn write, void* closure,
                                    picview_reading** reading) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!reading) return Fail(context, PICVIEW_ERROR_ARGUMENT, "nowhere to put the reading");
  *reading = nullptr;
  // Null data of size 0 is let through as an empty chart, to be refused later unless the settings
  // force it.
  if (!data && size) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no data");
  return Guarded(context, [&] {
    return RenderBegin(context, FromMemory(data, size), settings, step_objects, write, closure,
                       reading);
  });
}

picview_status picview_text_begin(picview_context* context, const void* data, size_t size,
                                  const picview_settings* given, int32_t step_objects,
                                  picview_text_fn each, void* closure, picview_reading** reading) {
  // The checks before Guarded are made even while a reading is open, and replace the context's
  // error without ending that reading.
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!reading) return Fail(context, PICVIEW_ERROR_ARGUMENT, "nowhere to put the reading");
  *reading = nullptr;
  // A walk without a callback would do nothing, so it is refused here, where an identify allows
  // it.
  if ((!data && size) || !each) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no data or callback");
  return Guarded(context, [&] {
    ReadingPtr r;
    if (auto begun = Begin(context, picview_reading::Kind::Text, FromMemory(data, size), given,
                           step_objects, r);
        begun != PICVIEW_OK)
      return begun;
    r->strings = std::make_unique<StringsTo>(each, closure);
    // The strings are the sink themselves, with no watch between, so a walk gives no warnings
    // about objects off the page.
    if (auto opened = Open(context, r, *r->strings, true); opened != PICVIEW_OK) return opened;
    *reading = r.release();
    return PICVIEW_OK;
  });
}

picview_status picview_identify_begin(picview_context* context, const void* data, size_t size,
                                      const picview_settings* given, int32_t step_objects,
                                      picview_identity* identity, picview_text_fn each,
                                      void* closure, picview_reading** reading) {
  if (!context) return PICVIEW_ERROR_ARGUMENT;
  if (!reading) return Fail(context, PICVIEW_ERROR_ARGUMENT, "nowhere to put the reading");
  *reading = nullptr;
  if ((!data && size) || !identity) return Fail(context, PICVIEW_ERROR_ARGUMENT, "no data");
  return Guarded(context, [&] {
    context->lines = context->polygons = context->texts = 0;
    ReadingPtr r;
    if (auto begun = Begin(context, picview_reading::Kind::Identify, FromMemory(data, size), given,
                           step_objects, r);
        begun != PICVIEW_OK)
      return begun;
    *identity = picview_identity{};
    // Emptied before the pointers below are taken, so both fields point to valid, empty strings
    // from the start.
    context->warning.clear();
    context->reason.clear();
    identity->warning = context->warning.c_str();
    identity->reason = context->reason.c_str();
    identity->format = "";
    identity->puid = "";
    identity->size = size;
    r->identity = identity;
    // Unlike a rendering, an identify pays no heed to `force`: an input of another kind is
    // reported and not read.
    if (r->recognised != Recognised::LotusPic && r->recognised != Recognised::LotusPicLike) {
      // Not a chart is no failure, and nothing is left to read.
      context->reason = RefusalReason(r->recognised);
      // Taken again, because assigning to the string may have moved its characters.
      identity->reason = context->reason.c_str();
      // Open, which normally sets these two, is skipped, yet End needs the context and the caller
      // still has a reading to free.
      r->context = context;
      context->reading = true;
      // Ended before the first step, which will then return PICVIEW_OK with `done` at 1. No driver
      // or builder exists for this reading.
      End(*r, PICVIEW_OK);
      *reading = r.release();
      return PICVIEW_OK;
    }
    // Counted as they pass; only a string being handed on is held.
    r->strings = std::make_unique<StringsTo>(each, closure);
    // Here the watch passes on to the strings and not to a page.
    r->watch = std::make_unique<OffPageWatch>(OffPageTo(r->warnings), r->strings.get());
    // No refusal is asked for, since the kind of input was settled above.
    if (auto opened = Open(context, r, *r->watch, false); opened != PICVIEW_OK) return opened;
    *reading = r.release();
    return PICVIEW_OK;
  });
}

picview_status picview_reading_step(picview_reading* reading, int* done) {
  // With a reading but no `done`, the message can still be left in its context, and the reading
  // itself does not move on.
  if (!reading || !done) {
    if (reading) reading->context->error = "nowhere to tell the end";
    return PICVIEW_ERROR_ARGUMENT;
  }
  *done = 0;
  picview_context* context = reading->context;
  // After the end the message is kept, so repeated steps do not wipe out the reason for a failure.
  if (!reading->ended) context->error.clear();
  picview_status status;
  try {
    status = Step(*reading);
  } catch (const std::bad_alloc&) {
    // Running out of memory ends the reading for good; its state midway could not be read on from.
    status = End(*reading, PICVIEW_ERROR_MEMORY, "out of memory");
  }
  *done = reading->ended ? 1 : 0;
  return status;
}

picview_status picview_reading_progress(const picview_reading* reading,
                                        picview_progress* progress) {
  if (!reading || !progress) return PICVIEW_ERROR_ARGUMENT;
  *progress = picview_progress{};
  progress->size = reading->source->size();
  // An ended reading counts as read in full, even one that failed, so a progress display does not
  // stay short of its end.
  progress->bytes_read = reading->ended ? progress->size : reading->source->bytesRead();
  // There is no builder when an identify found no chart; the counts then stay 0.
  if (reading->builder) {
    const ObjectCounts& counts = reading->builder->picture().counts;
    progress->lines = counts.lines;
    progress->polygons = counts.polygons;
    progress->texts = counts.texts;
  }
  return PICVIEW_OK;
}

void picview_reading_free(picview_reading* reading) {
  // Null is accepted. After a proper end the message is left alone, so the reason of a failed
  // reading can still be asked for once it is freed.
  if (reading && !reading->ended) reading->context->error = "the reading was freed before its end";
  delete reading;
}

}  // extern "C"
