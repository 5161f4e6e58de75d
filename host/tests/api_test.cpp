// libpicview through its C API, as a program that links it would call it:
// the same bytes as picview render, errors with picview's words, and the
// strings and counts picview text and identify give.
#include <gtest/gtest.h>
#include <picview/picview.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/drive/driver.h"
#include "host/drive/source.h"
#include "host/model/text_codec.h"
#include "host/render/trace.h"
#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

// What a program built against the first header calls; the header's macro of
// that name stands in for it now.
extern "C" void(picview_settings_init)(picview_settings* settings);

namespace picview::test {
namespace {

// Owns one library context for as long as a test runs, so an ASSERT that returns early still frees
// it. Pass the inner pointer to the helpers and never copy this holder, since two copies would
// free the same context twice.
struct Context {
  Context() : c(picview_context_new()) {}
  ~Context() { picview_context_free(c); }
  picview_context* c;
};

// The record starts uninitialised, so the init call must come before any field is set. Tests then
// change only the fields they are about, and the rest keep the library's defaults.
picview_settings Settings(picview_format format) {
  picview_settings s;
  picview_settings_init(&s);
  s.format = format;
  return s;
}

// Renders through the C API and hands the bytes back as a string. It checks the status against
// `want`, so failing calls go through here too, and the caller then reads the message from the
// same context. It uses EXPECT because gtest's ASSERT can only return from a void function.
std::string Rendered(picview_context* c, const std::string& chart, const picview_settings& s,
                     picview_status want = PICVIEW_OK) {
  // Null and 0 to start with, so a refused call that writes neither gives an empty string.
  void* out = nullptr;
  size_t size = 0;
  const picview_status got =
      picview_render_to_memory(c, chart.data(), chart.size(), &s, &out, &size);
  EXPECT_EQ(got, want) << picview_error_message(c);
  // The bytes are copied before the library's buffer goes back through picview_free, the library's
  // own counterpart to its allocation.
  std::string bytes(static_cast<const char*>(out), size);
  picview_free(out);
  return bytes;
}

// Pairs settings for the C API with the command line flags that must give the same bytes. A case
// that changes one side has to change the other as well.
struct FormatCase {
  picview_format format;
  std::vector<std::string> args;  // what picview render takes for the same
  picview_text_as textAs = PICVIEW_TEXT_AS_TEXT;
};

// Renders each sample picture once through the library and once through the command line, in each
// format, and compares the bytes whole. One context serves all the renderings, so anything left
// over from one chart or format would show in the next.
TEST(ApiTest, RendersTheBytesPicviewRenders) {
  const FormatCase cases[] = {
      {PICVIEW_FORMAT_SVG, {"-f", "svg"}},
      {PICVIEW_FORMAT_SVG, {"-f", "svg", "--text-as", "paths"}, PICVIEW_TEXT_AS_PATHS},
      {PICVIEW_FORMAT_PNG, {"-f", "png"}},
      {PICVIEW_FORMAT_PDF, {"-f", "pdf"}},
  };
  Context context;
  for (const fs::path& chart : AllPictures()) {
    const std::string bytes = ReadFile(chart);
    for (const FormatCase& c : cases) {
      picview_settings s = Settings(c.format);
      s.text_as = c.textAs;
      // The settings hold only a pointer to this string, so it has to live until Rendered returns.
      // The library is given bytes without a path, so the file name must be handed over for the
      // outputs to agree.
      const std::string name = chart.filename().string();
      s.name = name.c_str();
      std::vector<std::string> args = {"render", chart.string(), "-o", "-"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult cli = Picview(args);
      ASSERT_EQ(cli.status, 0) << cli.err;
      // The second argument is the format, such as svg, which tells the cases apart in a failure.
      EXPECT_EQ(Rendered(context.c, bytes, s), cli.out) << chart << ' ' << c.args[1];
    }
  }
}

// Sets several options at once and expects the PNG the command line makes from the matching flags.
// Only the width is given, so the height is the library's to work out, and it is checked against
// the decoded image.
TEST(ApiTest, SettingsReachTheWriters) {
  Context context;
  const std::string chart = ReadFile(kDemo);
  picview_settings s = Settings(PICVIEW_FORMAT_PNG);
  s.width = 300;
  s.background = "#ff0000";
  s.encoding = "CP850";
  s.name = "pcsig0588-demo.pic";
  const RunResult cli = Picview(
      {"render", kDemo, "-o", "-", "-f", "png", "-w", "300", "-b", "#ff0000", "-e", "CP850"});
  ASSERT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(Rendered(context.c, chart, s), cli.out);
  int32_t width = 0, height = 0;
  ASSERT_EQ(picview_last_page(context.c, &width, &height), PICVIEW_OK);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, DecodePng(cli.out).height);
}

// The page every chart gets is known before any is read, and refused there
// when it cannot be drawn.
TEST(ApiTest, ThePageOfEveryChartIsKnownBeforehand) {
  Context context;
  int32_t width = 0, height = 0;
  // Null settings are accepted and stand for the defaults, which give a page of 512 by 370.
  ASSERT_EQ(picview_page_size(context.c, nullptr, &width, &height), PICVIEW_OK);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 370);
  picview_settings png = Settings(PICVIEW_FORMAT_PNG);
  png.width = 300;
  ASSERT_EQ(picview_page_size(context.c, &png, &width, &height), PICVIEW_OK);
  // Drawn only so that the context records its page; the bytes are dropped. The size foretold
  // above must equal the size recorded here.
  Rendered(context.c, ReadFile(kDemo), png);
  int32_t drawnWidth = 0, drawnHeight = 0;
  ASSERT_EQ(picview_last_page(context.c, &drawnWidth, &drawnHeight), PICVIEW_OK);
  EXPECT_EQ(width, drawnWidth);
  EXPECT_EQ(height, drawnHeight);
  // Each side is accepted as a number, but together they make 32767 * 32767 = 1,073,676,289
  // pixels, which PNG refuses. The same page passes as SVG below, so the limit hangs on the format
  // and not on the width or height alone.
  png.width = png.height = 32767;
  EXPECT_EQ(picview_page_size(context.c, &png, &width, &height), PICVIEW_ERROR_RENDER);
  EXPECT_TRUE(Contains(picview_error_message(context.c), "too large"));
  png.format = PICVIEW_FORMAT_SVG;
  EXPECT_EQ(picview_page_size(context.c, &png, &width, &height), PICVIEW_OK);
}

// Draws the same chart as PNG and as raw RGBA and compares them pixel by pixel. The PNG decoder
// gives premultiplied colour and the raw format straight colour, so one side has to be converted
// first.
TEST(ApiTest, PixelsAreThePngsUnpremultiplied) {
  Context context;
  const std::string chart = ReadFile(kDemo);
  for (const char* background : {"white", "transparent"}) {
    picview_settings s = Settings(PICVIEW_FORMAT_PNG);
    s.width = 200;
    s.background = background;
    const Image png = DecodePng(Rendered(context.c, chart, s));
    s.format = PICVIEW_FORMAT_RGBA;
    const std::string rgba = Rendered(context.c, chart, s);
    // Four bytes a pixel with no padding between rows. This must hold before the loop, which
    // indexes the buffer by the PNG's width and height.
    ASSERT_EQ(rgba.size(), static_cast<size_t>(png.width) * png.height * 4) << background;
    int partly = 0;
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x) {
        // The word holds alpha in its top byte, then red, green and blue. The raw bytes run red,
        // green, blue, alpha, so q[3] is compared with the top byte.
        const uint32_t p = png.At(x, y);
        const uint32_t a = p >> 24;
        const auto* q = reinterpret_cast<const uint8_t*>(rgba.data()) + 4 * (y * png.width + x);
        ASSERT_EQ(q[3], a) << x << ',' << y;
        // With alpha 0 the premultiplied colour is 0 whatever the straight colour was, so there is
        // nothing to compare.
        if (a == 0) continue;
        if (a != 255) ++partly;
        // Premultiplied back from straight: within rounding of the PNG's.
        for (int i = 0; i < 3; ++i) {
          // The shifts are 16, 8 and 0 for red, green and blue. For example, a premultiplied 64 at
          // alpha 128 is 127.5 straight, stored as 128; going back gives 128 * 128 / 255 = 64.25,
          // inside the tolerance of 1.
          const int premultiplied = (p >> (16 - 8 * i)) & 0xFF;
          EXPECT_NEAR(q[i] * a / 255.0, premultiplied, 1.0) << x << ',' << y << ' ' << background;
        }
      }
    // Without a partly covered pixel the colour check would only have seen opaque ones, where
    // straight and premultiplied are equal. The transparent background has to supply some.
    if (std::string(background) == "transparent") {
      EXPECT_GT(partly, 0);
    }
  }
}

// Goes through the ways a rendering can fail on one shared context, checking the status and often
// the message. The successful rendering near the end shows that none of the failures leaves the
// context unusable.
TEST(ApiTest, FailuresSayWhyAndStopCleanly) {
  Context context;
  const std::string chart = ReadFile(kDemo);
  picview_settings svg = Settings(PICVIEW_FORMAT_SVG);

  // Each case starts again from a copy of the good settings, so exactly one thing is wrong at a
  // time and the status can have only that cause.
  picview_settings bad = svg;
  bad.width = -1;
  Rendered(context.c, chart, bad, PICVIEW_ERROR_ARGUMENT);
  EXPECT_TRUE(Contains(picview_error_message(context.c), "-1")) << picview_error_message(context.c);
  bad = svg;
  bad.background = "puce";
  Rendered(context.c, chart, bad, PICVIEW_ERROR_ARGUMENT);
  bad = svg;
  bad.encoding = "NO-SUCH-CHARSET";
  Rendered(context.c, chart, bad, PICVIEW_ERROR_ARGUMENT);
  EXPECT_TRUE(Contains(picview_error_message(context.c), "NO-SUCH-CHARSET"));
  bad = svg;
  // A version newer than the library knows is refused rather than read as the newest known layout.
  bad.version = PICVIEW_SETTINGS_VERSION + 1;
  Rendered(context.c, chart, bad, PICVIEW_ERROR_ARGUMENT);
  bad = svg;
  bad.width = 32767;
  bad.height = 32767;
  // PNG is needed here, since the same page is allowed as SVG.
  bad.format = PICVIEW_FORMAT_PNG;
  Rendered(context.c, chart, bad, PICVIEW_ERROR_RENDER);
  EXPECT_TRUE(Contains(picview_error_message(context.c), "too large"));

  const std::string text = "just some text\n";
  Rendered(context.c, text, svg, PICVIEW_ERROR_NOT_A_CHART);
  EXPECT_STREQ(picview_error_message(context.c), "not a Lotus PIC file");
  // With force set, the check for a chart no longer ends the call. Text is still no picture, so
  // the test leaves open what comes instead and only rules out the not-a-chart status.
  picview_settings forced = svg;
  forced.force = 1;
  void* out = nullptr;
  size_t size = 0;
  EXPECT_NE(picview_render_to_memory(context.c, text.data(), text.size(), &forced, &out, &size),
            PICVIEW_ERROR_NOT_A_CHART);
  // The forced call may or may not have given a buffer, so it is freed either way; `out` is still
  // null if nothing was written.
  picview_free(out);

  // A callback that says stop ends the rendering at once, with nothing after.
  int calls = 0;
  // The callback adds one to the counter and then returns 1, the value after the comma. Any
  // further call would raise the count above 1.
  EXPECT_EQ(picview_render(
                context.c, chart.data(), chart.size(), &svg,
                [](void* n, const void*, size_t) { return ++*static_cast<int*>(n), 1; }, &calls),
            PICVIEW_ERROR_WRITE);
  EXPECT_EQ(calls, 1);

  // A success clears the message.
  EXPECT_EQ(Rendered(context.c, chart, svg).substr(0, 5), "<?xml");
  EXPECT_STREQ(picview_error_message(context.c), "");

  picview_context* missing = picview_context_new();
  EXPECT_EQ(picview_set_module(missing, "/nonexistent/libpicfilter.so"), PICVIEW_ERROR_MODULE);
  EXPECT_TRUE(Contains(picview_error_message(missing), "/nonexistent/libpicfilter.so"));
  picview_context_free(missing);
}

// Gives the library a path instead of bytes and collects the output through a callback. The
// callback's value after the comma is 0, which lets the rendering go on.
TEST(ApiTest, RendersAFileByPath) {
  Context context;
  std::string got;
  picview_settings s = Settings(PICVIEW_FORMAT_SVG);
  s.name = "pcsig0588-demo.pic";
  ASSERT_EQ(picview_render_file(
                context.c, kDemo.c_str(), &s,
                [](void* g, const void* b, size_t n) {
                  return static_cast<std::string*>(g)->append(static_cast<const char*>(b), n), 0;
                },
                &got),
            PICVIEW_OK);
  EXPECT_EQ(got, Picview({"render", kDemo, "-o", "-", "-f", "svg"}).out);
  // The file cannot be opened, so the status is the input error and the message names the path.
  // The null user pointer does no harm, because this callback ignores it.
  EXPECT_EQ(
      picview_render_file(
          context.c, "/nonexistent.pic", &s, [](void*, const void*, size_t) { return 0; }, nullptr),
      PICVIEW_ERROR_INPUT);
  EXPECT_TRUE(Contains(picview_error_message(context.c), "/nonexistent.pic"));
}

// Turns the strings the library reports into JSON objects and compares them one by one with the
// lines of the command line's JSON output, then does the same for the identification. Numbers are
// compared as doubles, so their spelling in the JSON does not matter.
TEST(ApiTest, TextAndIdentifyAgreeWithTheCommandLine) {
  Context context;
  for (const fs::path& chart : AllPictures()) {
    const std::string bytes = ReadFile(chart);
    std::vector<nlohmann::json> items;
    ASSERT_EQ(picview_text(
                  context.c, bytes.data(), bytes.size(), nullptr,
                  [](void* v, const picview_text_item* t) {
                    // Exactly enough for the hash sign, six hex digits and the closing NUL:
                    // 0xFF0000 becomes #FF0000. A wider value would be cut off by snprintf and
                    // fail the comparison.
                    char color[8];
                    std::snprintf(color, sizeof color, "#%06X", t->color);
                    // The values are copied during the callback, so the test needs nothing from
                    // the item after it returns. The three alignment values lie flat here, while
                    // the command line nests them under an alignment object, as the lookups below
                    // show.
                    static_cast<std::vector<nlohmann::json>*>(v)->push_back(
                        {{"index", t->index},
                         {"text", std::string(t->text, t->text_size)},
                         {"x", t->x},
                         {"y", t->y},
                         {"angle", t->angle},
                         {"horizontal", t->horizontal},
                         {"vertical", t->vertical},
                         {"value", t->alignment},
                         {"size", t->size},
                         {"color", color}});
                    return 0;
                  },
                  &items),
              PICVIEW_OK)
        << picview_error_message(context.c);
    const RunResult cli = Picview({"text", "--json", chart.string()});
    const std::vector<std::string> lines = Lines(cli.out);
    // Has to be an ASSERT, because the loop indexes both lists by the same number.
    ASSERT_EQ(items.size(), lines.size()) << chart;
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto want = nlohmann::json::parse(lines[i]);
      const nlohmann::json& got = items[i];
      EXPECT_EQ(got["index"], want["index"]);
      EXPECT_EQ(got["text"], want["text"]);
      EXPECT_DOUBLE_EQ(got["x"].get<double>(), want["x"].get<double>());
      EXPECT_DOUBLE_EQ(got["y"].get<double>(), want["y"].get<double>());
      EXPECT_DOUBLE_EQ(got["angle"].get<double>(), want["angle"].get<double>());
      EXPECT_DOUBLE_EQ(got["size"].get<double>(), want["size"].get<double>());
      EXPECT_EQ(got["horizontal"], want["alignment"]["horizontal"]);
      EXPECT_EQ(got["vertical"], want["alignment"]["vertical"]);
      EXPECT_EQ(got["value"], want["alignment"]["value"]);
      EXPECT_EQ(got["color"], want["color"]);
    }

    picview_identity id;
    ASSERT_EQ(picview_identify(context.c, bytes.data(), bytes.size(), &id), PICVIEW_OK);
    const auto want = nlohmann::json::parse(Picview({"identify", "--json", chart.string()}).out);
    EXPECT_TRUE(id.is_chart);
    EXPECT_EQ(std::string(id.format), want["format"]);
    EXPECT_EQ(std::string(id.puid), want["puid"]);
    EXPECT_EQ(id.full_header, want["header"] == "full");
    EXPECT_EQ(id.size, want["size"].get<uint64_t>());
    EXPECT_EQ(id.lines, want["objects"]["lines"].get<int64_t>());
    EXPECT_EQ(id.polygons, want["objects"]["polygons"].get<int64_t>());
    EXPECT_EQ(id.texts, want["objects"]["texts"].get<int64_t>());
    // The command line may leave the warning key out, where the library gives an empty string; the
    // default makes the two comparable.
    EXPECT_EQ(std::string(id.warning), want.value("warning", ""));
  }
  // Identifying something that is no chart is a success with an answer of no: the reason is filled
  // in, the format id is empty, and the size is still the 15 bytes given.
  picview_identity id;
  const std::string text = "just some text\n";
  ASSERT_EQ(picview_identify(context.c, text.data(), text.size(), &id), PICVIEW_OK);
  EXPECT_FALSE(id.is_chart);
  EXPECT_STREQ(id.reason, "not a Lotus PIC file");
  EXPECT_STREQ(id.puid, "");
  EXPECT_EQ(id.size, text.size());
}

// A caller built against the first layout passes a shorter record: its
// version says so, and nothing after that layout is read or written.
TEST(ApiTest, SettingsOfTheFirstLayoutAreStillTaken) {
  // The first field past the first layout. Bytes from this offset on do not belong to a caller of
  // that age.
  constexpr size_t kFirst = offsetof(picview_settings, source_name);
  alignas(picview_settings) unsigned char record[sizeof(picview_settings)];
  // A fill pattern that makes a write past the old layout visible, since any changed byte would
  // differ from 0xAB.
  std::memset(record, 0xAB, sizeof record);
  // The parentheses around the name in the call keep a function-like macro from expanding, so the
  // exported function is called, as an old program would. Without them the macro would set up the
  // current layout instead.
  auto* old = reinterpret_cast<picview_settings*>(record);
  (picview_settings_init)(old);
  EXPECT_EQ(old->version, 1u);
  for (size_t i = kFirst; i < sizeof record; ++i) ASSERT_EQ(record[i], 0xAB) << i;

  Context context;
  const std::string chart = ReadFile(kDemo);
  old->format = PICVIEW_FORMAT_PDF;
  picview_settings now = Settings(PICVIEW_FORMAT_PDF);
  EXPECT_EQ(now.version, static_cast<uint32_t>(PICVIEW_SETTINGS_VERSION));
  EXPECT_EQ(now.created, PICVIEW_NO_DATE);
  // Rendered takes the settings by reference, so the library sees this very record with 0xAB still
  // in its tail. Reading source_name there would give a pointer to nowhere; equal output shows
  // that defaults are used for the later fields.
  EXPECT_EQ(Rendered(context.c, chart, *old), Rendered(context.c, chart, now));

  // A layout this library does not have is left as it was.
  picview_settings untouched;
  std::memset(&untouched, 0, sizeof untouched);
  // Since the record was zeroed beforehand, a version of 0 afterwards shows that the call did not
  // fill it in.
  picview_settings_init_version(&untouched, PICVIEW_SETTINGS_VERSION + 1);
  EXPECT_EQ(untouched.version, 0u);
}

// A name may hold a NUL when its size is given; the second layout, which
// has no size, reads it to its NUL whatever lies past its end.
TEST(ApiTest, ANameHoldsANulWhenItsSizeIsGiven) {
  Context context;
  const std::string chart = ReadFile(kDemo);
  // The length must be given, since a string built from the literal alone would stop at the NUL:
  // q3 is 2 characters, the NUL 1 and draft.pic 9, which makes 12.
  const std::string name("q3\0draft.pic", 12);
  picview_settings whole = Settings(PICVIEW_FORMAT_SVG);
  whole.name = name.c_str();
  // Without this line the name would be read only to its NUL, as it is for the tests that set a
  // name alone.
  whole.name_size = name.size();
  const std::string svg = Rendered(context.c, chart, whole);
  EXPECT_NE(svg.find("draft.pic"), std::string::npos);

  alignas(picview_settings) unsigned char record[sizeof(picview_settings)];
  std::memset(record, 0xAB, sizeof record);
  auto* second = reinterpret_cast<picview_settings*>(record);
  // Sets up the second layout, which ends just before name_size. The loop below checks that the
  // tail keeps its pattern.
  picview_settings_init_version(second, 2);
  for (size_t i = offsetof(picview_settings, name_size); i < sizeof record; ++i)
    ASSERT_EQ(record[i], 0xAB) << i;
  // The pointer leads to all 12 bytes, but this layout cannot say so. A name_size read from the
  // 0xAB tail would be a huge number, so equal output with the plain name q3 shows that the field
  // is left alone.
  second->name = name.c_str();
  picview_settings cut = Settings(PICVIEW_FORMAT_SVG);
  cut.name = "q3";
  const std::string read = Rendered(context.c, chart, *second);
  EXPECT_EQ(read, Rendered(context.c, chart, cut));
  EXPECT_EQ(read.find("draft.pic"), std::string::npos);
}

// Follows three settings into the output: the source name into the PNG's metadata, the date into
// the PDF, and the time limit into the status. Each has a case where it is left at its default and
// one where it is set.
TEST(ApiTest, SourceNameDateAndTimeLimitReachTheRendering) {
  Context context;
  const std::string chart = ReadFile(kDemo);
  picview_settings png = Settings(PICVIEW_FORMAT_PNG);
  png.name = "shown.pic";
  EXPECT_TRUE(Contains(Rendered(context.c, chart, png), "<dc:source>shown.pic<"));
  // The source name wins over the shown name in the metadata; the name is used there only while no
  // source name is set.
  png.source_name = "recorded.pic";
  const std::string recorded = Rendered(context.c, chart, png);
  EXPECT_TRUE(Contains(recorded, "<dc:source>recorded.pic<"));
  EXPECT_FALSE(Contains(recorded, "shown.pic"));

  picview_settings pdf = Settings(PICVIEW_FORMAT_PDF);
  pdf.name = "pcsig0588-demo.pic";
  EXPECT_FALSE(Contains(Rendered(context.c, chart, pdf), "/CreationDate"));
  // Seconds since the start of 1970, here exactly one day. The command line takes the same number
  // from its environment, so the two PDFs must match byte for byte.
  pdf.created = 86400;
  RunOptions epoch;
  epoch.env = {"SOURCE_DATE_EPOCH=86400"};
  const RunResult cli = Picview({"render", kDemo, "-o", "-", "-f", "pdf"}, epoch);
  ASSERT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(Rendered(context.c, chart, pdf), cli.out);
  // One value on each side of the accepted range. The second is the first second of the year
  // 10000, too late for a four-digit year.
  for (const int64_t created : {int64_t{-2}, int64_t{253402300800}}) {
    pdf.created = created;
    Rendered(context.c, chart, pdf, PICVIEW_ERROR_ARGUMENT);
    EXPECT_TRUE(Contains(picview_error_message(context.c), std::to_string(created)));
  }

  picview_settings svg = Settings(PICVIEW_FORMAT_SVG);
  // Negative, not a number and infinite are refused as arguments before the limit is ever used.
  for (const double bad : {-1.0, std::nan(""), HUGE_VAL}) {
    svg.time_limit = bad;
    Rendered(context.c, chart, svg, PICVIEW_ERROR_ARGUMENT);
  }
  // A billionth of a second is positive and so accepted, but it has run out by the time the
  // library checks it. That gives the time status instead of the argument one.
  svg.time_limit = 1e-9;
  Rendered(context.c, chart, svg, PICVIEW_ERROR_TIME);
  EXPECT_STREQ(picview_status_name(PICVIEW_ERROR_TIME), "time");
  EXPECT_TRUE(Contains(picview_error_message(context.c), "time limit"));
  // A limit that is never reached leaves no trace in the output.
  svg.time_limit = 3600;
  EXPECT_EQ(Rendered(context.c, chart, svg),
            Rendered(context.c, chart, Settings(PICVIEW_FORMAT_SVG)));
}

// A warning with its strings copied into owned ones, so a list can be kept and compared after
// later calls on the context have replaced the warnings. The comparison covers all fields, and the
// stream operator lets gtest print a readable difference.
struct Told {
  picview_warning_kind kind;
  std::string message, objectKind, text;
  uint64_t object, count;
  bool operator==(const Told&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Told& t) {
    return out << t.kind << " '" << t.message << "' " << t.objectKind << " '" << t.text << "' "
               << t.object << ' ' << t.count;
  }
};

// Copies out the warnings of the context's last call, in order. Each use also checks that the
// index just past the end is refused, so the count and the getter cannot drift apart.
std::vector<Told> Warnings(picview_context* c) {
  std::vector<Told> out;
  for (size_t i = 0; i < picview_warning_count(c); ++i) {
    picview_warning w;
    EXPECT_EQ(picview_get_warning(c, i, &w), PICVIEW_OK);
    out.push_back({w.kind, w.message, w.object_kind, w.text, w.object, w.count});
  }
  picview_warning past;
  EXPECT_EQ(picview_get_warning(c, out.size(), &past), PICVIEW_ERROR_ARGUMENT);
  return out;
}

// A rendering tells what the chart holds and, in order, what no writer draws
// and where the picture stopped early; the next call starts afresh.
TEST(ApiTest, ARenderingTellsItsCountsAndWarnings) {
  Context context;
  // Holds a string and a line off the page, a line on it, and then a byte that is no opcode. The
  // offset in the warning follows from the sizes: 17 header bytes, six commands of 5 bytes, and 8
  // for the string with its opcode, direction and NUL, which makes 55. The line after the bad byte
  // is never reached.
  std::vector<uint8_t> warned = Pic()
                                    .TextSize(60, 60)
                                    .Move(1, 1075)
                                    .Text(0x17, "YAXIS")
                                    .Move(3300, 300)
                                    .Line(3400, 400)
                                    .Move(100, 100)
                                    .Line(200, 200)
                                    .Byte(0x31)
                                    .Line(300, 300)
                                    .End()
                                    .Bytes();
  const std::string chart(warned.begin(), warned.end());
  const picview_settings svg = Settings(PICVIEW_FORMAT_SVG);
  Rendered(context.c, chart, svg);
  EXPECT_EQ(
      Warnings(context.c),
      (std::vector<Told>{
          {PICVIEW_WARNING_OFF_PAGE, "string \"YAXIS\" (object 0) lies wholly outside the page",
           "string", "YAXIS", 0, 0},
          {PICVIEW_WARNING_OFF_PAGE, "line (object 1) lies wholly outside the page", "line", "", 1,
           0},
          {PICVIEW_WARNING_END,
           "picture stops early at byte 0x31 at offset 55, which is not an opcode", "", "", 0, 0},
      }));
  // The counts start at -1, which no count can be, so a value the call failed to write would show.
  // Two lines are counted, the one off the page included, and the one after the stop is not.
  int64_t lines = -1, polygons = -1, texts = -1;
  ASSERT_EQ(picview_last_counts(context.c, &lines, &polygons, &texts), PICVIEW_OK);
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(polygons, 0);
  EXPECT_EQ(texts, 1);

  // identify finds the same, and hands on the strings it measured.
  const std::vector<Told> rendered = Warnings(context.c);
  picview_identity id;
  std::vector<std::string> strings;
  ASSERT_EQ(picview_identify_with(
                context.c, chart.data(), chart.size(), &svg, &id,
                [](void* kept, const picview_text_item* item) {
                  static_cast<std::vector<std::string>*>(kept)->emplace_back(item->text);
                  return 0;
                },
                &strings),
            PICVIEW_OK);
  EXPECT_EQ(Warnings(context.c), rendered);
  EXPECT_EQ(strings, std::vector<std::string>{"YAXIS"});
  EXPECT_EQ(id.lines + id.texts, 3);
  // Neither settings nor a callback is needed; leaving both out changes nothing in the warnings.
  ASSERT_EQ(
      picview_identify_with(context.c, chart.data(), chart.size(), nullptr, &id, nullptr, nullptr),
      PICVIEW_OK);
  EXPECT_EQ(Warnings(context.c), rendered);

  // A walk of the strings tells only where the picture stopped.
  ASSERT_EQ(picview_text(
                context.c, chart.data(), chart.size(), nullptr,
                [](void*, const picview_text_item*) { return 0; }, nullptr),
            PICVIEW_OK);
  // The string off the page is not reported here, although the rendering of the same bytes did
  // report it.
  const std::vector<Told> walked = Warnings(context.c);
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_EQ(walked[0].kind, PICVIEW_WARNING_END);

  // Past a hundred, the rest are counted.
  Pic many;
  // Makes 103 lines off the page, objects 0 to 102. The first hundred are told one by one, so
  // entry 99 is object 99, and entry 100 stands for the remaining 3: 101 entries in all.
  for (int i = 0; i < 103; ++i) many.Move(3300, 300).Line(3400, 400);
  warned = many.End().Bytes();
  Rendered(context.c, std::string(warned.begin(), warned.end()), svg);
  const std::vector<Told> told = Warnings(context.c);
  ASSERT_EQ(told.size(), 101u);
  EXPECT_EQ(told[99].object, 99u);
  EXPECT_EQ(told[100], (Told{PICVIEW_WARNING_MORE_OFF_PAGE,
                             "3 more objects lie wholly outside the page", "", "", 0, 3}));

  Rendered(context.c, ReadFile(kDemo), svg);
  EXPECT_TRUE(Warnings(context.c).empty());
  // A refused input sets the counts back to 0 instead of leaving those of the chart before. Asking
  // for them still succeeds.
  Rendered(context.c, "not a chart", svg, PICVIEW_ERROR_NOT_A_CHART);
  ASSERT_EQ(picview_last_counts(context.c, &lines, &polygons, &texts), PICVIEW_OK);
  EXPECT_EQ(lines + polygons + texts, 0);
}

// One context is left with its default way of reaching the module, the other is told to go through
// the routine table. Equal bytes show that the way in makes no difference to the picture.
TEST(ApiTest, TheModuleCanBeCalledThroughItsRoutineTable) {
  const std::string chart = ReadFile(kDemo);
  const picview_settings svg = Settings(PICVIEW_FORMAT_SVG);
  Context direct, table;
  ASSERT_EQ(picview_set_module_via_table(table.c, TestModule()->path().c_str()), PICVIEW_OK)
      << picview_error_message(table.c);
  EXPECT_EQ(Rendered(table.c, chart, svg), Rendered(direct.c, chart, svg));
  EXPECT_EQ(picview_set_module_via_table(table.c, "/nonexistent/libpicfilter.so"),
            PICVIEW_ERROR_MODULE);
  EXPECT_TRUE(Contains(picview_error_message(table.c), "/nonexistent/libpicfilter.so"));
}

// Collects a trace through the C API with default settings. It returns what arrived even when a
// failure is expected, and checks the status against `want` as Rendered does.
std::string Traced(picview_context* c, const std::string& chart, picview_trace_form form,
                   int32_t stopEvery, picview_status want = PICVIEW_OK) {
  std::string got;
  EXPECT_EQ(picview_trace(
                c, chart.data(), chart.size(), nullptr, form, stopEvery,
                [](void* g, const void* b, size_t n) {
                  return static_cast<std::string*>(g)->append(static_cast<const char*>(b), n), 0;
                },
                &got),
            want)
      << picview_error_message(c);
  return got;
}

// The trace is every call the module makes, as the host's own trace writes
// it when it drives the module itself.
TEST(ApiTest, TracesTheCallsTheModuleMakes) {
  Context context;
  // The test drives the module itself through the host's own classes and compares that trace with
  // the library's. Each picture is traced six times: as text and as JSON, with a stop interval of
  // 0, 1 and 7.
  const std::shared_ptr<const Module> module = TestModule();
  for (const fs::path& chart : AllPictures())
    for (const bool json : {false, true})
      for (const int32_t stopEvery : {0, 1, 7}) {
        const std::string bytes = ReadFile(chart);
        std::ostringstream want;
        // Has to be the encoding the library falls back on, since Traced passes null settings.
        // With another one, strings beyond plain ASCII could be written differently.
        auto codec = TextCodec::Open(kDefaultEncoding);
        TraceSink sink(want, json, **codec);
        DriveOptions drive;
        drive.stopEvery = stopEvery;
        auto source = Source::FromBytes("", std::vector<uint8_t>(bytes.begin(), bytes.end()));
        ASSERT_TRUE(Drive(*module, *source, sink, drive));
        EXPECT_EQ(
            Traced(context.c, bytes, json ? PICVIEW_TRACE_JSON : PICVIEW_TRACE_TEXT, stopEvery),
            want.str())
            << chart << (json ? " json" : "") << " stop every " << stopEvery;
      }

  // The line before the bad byte is still traced, and the early stop counts as a warning and not
  // as a failure.
  const std::vector<uint8_t> early = Pic().Line(100, 100).Byte(0x31).End().Bytes();
  EXPECT_FALSE(
      Traced(context.c, std::string(early.begin(), early.end()), PICVIEW_TRACE_TEXT, 0).empty());
  const std::vector<Told> told = Warnings(context.c);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kind, PICVIEW_WARNING_END);

  const std::string demo = ReadFile(kDemo);
  // An unknown form is refused: held by the C99 program, since only C may
  // pass an enum a value it does not name.
  Traced(context.c, demo, PICVIEW_TRACE_TEXT, -1, PICVIEW_ERROR_ARGUMENT);
  Traced(context.c, "not a chart", PICVIEW_TRACE_TEXT, 0, PICVIEW_ERROR_NOT_A_CHART);
  int calls = 0;
  EXPECT_EQ(picview_trace(
                context.c, demo.data(), demo.size(), nullptr, PICVIEW_TRACE_JSON, 0,
                [](void* n, const void*, size_t) { return ++*static_cast<int*>(n), 1; }, &calls),
            PICVIEW_ERROR_WRITE);
  EXPECT_EQ(calls, 1);
}

// Contexts share nothing: one a thread, each gets the bytes one alone gets.
TEST(ApiTest, ContextsOnThreadsDoNotMeet) {
  const std::string chart = ReadFile(kDemo);
  Context one;
  const picview_settings s = Settings(PICVIEW_FORMAT_PDF);
  const std::string want = Rendered(one.c, chart, s);
  // Sized before the threads start and never resized, so each thread's reference to its own string
  // stays valid. No two threads write to the same element.
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::string& g : got)
    threads.emplace_back([&] {
      Context own;
      for (int i = 0; i < 5; ++i) g = Rendered(own.c, chart, s);
    });
  // All threads must be joined before the results are read, and before the strings they refer to
  // go out of scope.
  for (std::thread& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

// What one reading gave: its output, strings, counts and warnings.
struct Read {
  picview_status status;
  std::string output;
  std::vector<std::string> strings;
  int64_t lines = 0, polygons = 0, texts = 0;
  std::vector<Told> warnings;
  int steps = 0;
  int64_t objects = 0;  // as the reading's progress counted them
  // Leaves out steps and objects. The number of steps depends on the step size, so including it
  // would make a stepped reading differ from a whole one even when their results agree.
  bool operator==(const Read& r) const {
    return status == r.status && output == r.output && strings == r.strings && lines == r.lines &&
           polygons == r.polygons && texts == r.texts && warnings == r.warnings;
  }
};

enum class Call { Svg, Pdf, Text, Identify };

// Write callback for the readings: the user pointer is the Read being filled, and 0 tells the
// library to go on.
int Append(void* to, const void* bytes, size_t size) {
  static_cast<Read*>(to)->output.append(static_cast<const char*>(bytes), size);
  return 0;
}
// Takes the length from the item and not from a NUL, so a string that contains one is kept whole.
int Keep(void* to, const picview_text_item* item) {
  static_cast<Read*>(to)->strings.emplace_back(item->text, item->text_size);
  return 0;
}

// `chart` read by `call` in steps of `step` objects, told after each step
// how far it has got.
Read Stepped(picview_context* c, const std::string& chart, Call call, int32_t step) {
  // Both this and the identity below are handed to the library by address when the reading begins
  // and are written to by later steps, so they have to outlive it. Here they last until the
  // function returns, after the reading is freed.
  Read read;
  picview_settings s = Settings(call == Call::Pdf ? PICVIEW_FORMAT_PDF : PICVIEW_FORMAT_SVG);
  s.created = 0;
  picview_identity id;
  picview_reading* r = nullptr;
  picview_status begun = PICVIEW_OK;
  switch (call) {
    case Call::Svg:
    case Call::Pdf:
      begun = picview_render_begin(c, chart.data(), chart.size(), &s, step, Append, &read, &r);
      break;
    case Call::Text:
      begun = picview_text_begin(c, chart.data(), chart.size(), &s, step, Keep, &read, &r);
      break;
    case Call::Identify:
      begun = picview_identify_begin(c, chart.data(), chart.size(), &s, step, &id, Keep, &read, &r);
      break;
  }
  EXPECT_EQ(begun, PICVIEW_OK) << picview_error_message(c);
  // Without a reading there is nothing to step, so the loop below must not be entered.
  if (begun != PICVIEW_OK) return read;
  picview_progress before{}, now{};
  // Progress can be asked for before the first step, and the full size is already known then.
  EXPECT_EQ(picview_reading_progress(r, &before), PICVIEW_OK);
  EXPECT_EQ(before.size, chart.size());
  // Runs until the library sets done. The counter goes up after the body, so inside the loop it
  // holds the steps finished before this one.
  for (int done = 0; !done; ++read.steps) {
    read.status = picview_reading_step(r, &done);
    EXPECT_EQ(picview_reading_progress(r, &now), PICVIEW_OK);
    // Progress may stand still but never goes back, and never passes the size.
    EXPECT_GE(now.bytes_read, before.bytes_read);
    EXPECT_LE(now.bytes_read, now.size);
    EXPECT_GE(now.lines + now.polygons + now.texts, before.lines + before.polygons + before.texts);
    // A step that is not the last handles exactly the number of objects asked for: in steps of 7,
    // the totals are 7, then 14. The last step is left out because it may find fewer, and step 0
    // because it reads everything at once.
    if (step > 0 && !done) {
      EXPECT_EQ(now.lines + now.polygons + now.texts, int64_t{step} * (read.steps + 1));
    }
    before = now;
  }
  // Holds even for a picture that stops early at a bad byte: once the reading is over, all the
  // bytes count as read.
  EXPECT_EQ(now.bytes_read, now.size);
  read.objects = now.lines + now.polygons + now.texts;
  // Asked again, the end stays the end.
  int again = 0;
  EXPECT_EQ(picview_reading_step(r, &again), read.status);
  EXPECT_EQ(again, 1);
  // Freed after its end, a reading leaves its counts and warnings on the context, where the next
  // lines pick them up.
  picview_reading_free(r);
  EXPECT_EQ(picview_last_counts(c, &read.lines, &read.polygons, &read.texts), PICVIEW_OK);
  read.warnings = Warnings(c);
  // Identify writes no bytes, so the sum of its counts stands in as the output. That way the
  // comparison of two readings covers the identity as well.
  if (call == Call::Identify) read.output = std::to_string(id.lines + id.polygons + id.texts);
  return read;
}

// However the steps fall, a reading gives what the whole call gives.
TEST(ApiTest, AReadingInStepsGivesTheWholeCallsOutput) {
  std::vector<uint8_t> warned = Pic()
                                    .TextSize(60, 60)
                                    .Move(1, 1075)
                                    .Text(0x17, "YAXIS")
                                    .Move(3300, 300)
                                    .Line(3400, 400)
                                    .Move(100, 100)
                                    .Line(200, 200)
                                    .Text(0x17, "in")
                                    .Byte(0x31)
                                    .End()
                                    .Bytes();
  // The made-up chart comes first because the checks at the end rely on its place. It has objects
  // off the page and an early stop, so the warnings are compared too and not only the output.
  std::vector<std::string> charts = {std::string(warned.begin(), warned.end())};
  for (const fs::path& chart : AllPictures()) charts.push_back(ReadFile(chart));
  Context context;
  for (const Call call : {Call::Svg, Call::Pdf, Call::Text, Call::Identify}) {
    for (size_t i = 0; i < charts.size(); ++i) {
      const Read whole = Stepped(context.c, charts[i], call, 0);
      ASSERT_EQ(whole.status, PICVIEW_OK) << picview_error_message(context.c);
      EXPECT_EQ(whole.steps, 1);
      for (const int32_t step : {1, 7}) {
        const Read stepped = Stepped(context.c, charts[i], call, step);
        EXPECT_EQ(stepped, whole) << "chart " << i << ", call " << static_cast<int>(call)
                                  << ", steps of " << step;
        // Only a chart with more objects than one step takes must need several steps. Four objects
        // in steps of 7 may well finish in one.
        if (whole.objects > step) {
          EXPECT_GT(stepped.steps, 1);
        }
      }
    }
  }
  const Read fixture = Stepped(context.c, charts[0], Call::Svg, 1);
  // The objects are YAXIS, the line off the page, the line on it and the string in. Four steps
  // handle them, and a fifth finds the end.
  EXPECT_EQ(fixture.steps, 5);  // an object a step, and the end
  EXPECT_EQ(fixture.warnings.size(), 3u);
  // The whole call is the same reading.
  Read called;
  picview_settings s = Settings(PICVIEW_FORMAT_SVG);
  // Stepped sets a date and this call does not, yet the output must be the same, so the date
  // leaves no mark on an SVG.
  ASSERT_EQ(picview_render(context.c, charts[0].data(), charts[0].size(), &s, Append, &called),
            PICVIEW_OK);
  EXPECT_EQ(called.output, fixture.output);
}

// A reading let go half way frees all it holds (the sanitizer and valgrind
// runs see to that) and leaves the context ready for the next call.
TEST(ApiTest, AReadingFreedHalfWayLeavesTheContextReady) {
  const std::string chart = ReadFile(kDemo);
  Context context;
  for (const Call call : {Call::Svg, Call::Pdf, Call::Text, Call::Identify}) {
    Read read;
    picview_settings s = Settings(call == Call::Pdf ? PICVIEW_FORMAT_PDF : PICVIEW_FORMAT_SVG);
    picview_identity id;
    picview_reading* r = nullptr;
    if (call == Call::Text)
      ASSERT_EQ(picview_text_begin(context.c, chart.data(), chart.size(), &s, 3, Keep, &read, &r),
                PICVIEW_OK);
    else if (call == Call::Identify)
      ASSERT_EQ(picview_identify_begin(context.c, chart.data(), chart.size(), &s, 3, &id, Keep,
                                       &read, &r),
                PICVIEW_OK);
    else
      ASSERT_EQ(
          picview_render_begin(context.c, chart.data(), chart.size(), &s, 3, Append, &read, &r),
          PICVIEW_OK);
    int done = 0;
    ASSERT_EQ(picview_reading_step(r, &done), PICVIEW_OK);
    // The rest of the test needs a reading that is still open, so the demo chart must hold more
    // than the 3 objects one step takes.
    ASSERT_EQ(done, 0);
    // One reading at a time on a context.
    picview_reading* second = nullptr;
    EXPECT_EQ(
        picview_text_begin(context.c, chart.data(), chart.size(), &s, 3, Keep, &read, &second),
        PICVIEW_ERROR_ARGUMENT);
    EXPECT_EQ(second, nullptr);
    void* out = nullptr;
    size_t size = 0;
    // While a reading is open, whole calls on its context are refused as well, and so is changing
    // the module in the lines below. Each refusal must leave the open reading fit to be freed.
    EXPECT_EQ(picview_render_to_memory(context.c, chart.data(), chart.size(), &s, &out, &size),
              PICVIEW_ERROR_ARGUMENT);
    EXPECT_EQ(picview_set_module(context.c, "libpicfilter.so"), PICVIEW_ERROR_ARGUMENT);
    EXPECT_EQ(picview_set_module_via_table(context.c, "libpicfilter.so"), PICVIEW_ERROR_ARGUMENT);
    picview_reading_free(r);
    // Letting go of a reading early is recorded as the context's message, which the next
    // successful call clears.
    EXPECT_STREQ(picview_error_message(context.c), "the reading was freed before its end");
    // Two complete readings on the same context must agree after the broken-off one. Each frees
    // its reading before it returns, so they do not overlap whichever the compiler runs first.
    EXPECT_EQ(Stepped(context.c, chart, call, 3), Stepped(context.c, chart, call, 0));
  }
}

// Runs a table of calls that each have one argument wrong, and expects the argument status from
// all of them. A good reading is begun afterwards on the same context.
TEST(ApiTest, AReadingRefusesBadArguments) {
  const std::string chart = ReadFile(kDemo);
  const picview_settings s = Settings(PICVIEW_FORMAT_SVG);
  Context context;
  Read read;
  picview_reading* r = nullptr;
  const auto* data = chart.data();
  const size_t n = chart.size();
  // The call is held as a function so that it runs inside the loop, after the reading pointer has
  // been reset. Made while the table is built, the calls would all share one leftover pointer.
  struct Case {
    const char* what;
    std::function<picview_status()> call;
    // True where a refused begin must set the caller's pointer to null. It is false for calls that
    // are not given the pointer to write to, and for the one without a context, where nothing is
    // required of it.
    bool clears = true;  // the reading pointer
  };
  const Case cases[] = {
      {"no context",
       [&] { return picview_render_begin(nullptr, data, n, &s, 1, Append, &read, &r); }, false},
      {"nowhere to put it",
       [&] { return picview_render_begin(context.c, data, n, &s, 1, Append, &read, nullptr); },
       false},
      {"no write callback",
       [&] { return picview_render_begin(context.c, data, n, &s, 1, nullptr, &read, &r); }},
      {"a step below 0",
       [&] { return picview_render_begin(context.c, data, n, &s, -1, Append, &read, &r); }},
      {"no data",
       [&] { return picview_text_begin(context.c, nullptr, n, &s, 1, Keep, &read, &r); }},
      {"no text callback",
       [&] { return picview_text_begin(context.c, data, n, &s, 1, nullptr, &read, &r); }},
      {"no identity",
       [&] { return picview_identify_begin(context.c, data, n, &s, 1, nullptr, Keep, &read, &r); }},
      {"no reading",
       [&] {
         int done = 0;
         return picview_reading_step(nullptr, &done);
       },
       false},
      {"no progress", [&] { return picview_reading_progress(nullptr, nullptr); }, false},
  };
  for (const Case& c : cases) {
    // Any address that is not null will do, as it is only compared and never followed. If the
    // pointer began as null, a begin that forgot to clear it would pass unnoticed.
    r = reinterpret_cast<picview_reading*>(&read);  // never left as it was
    EXPECT_EQ(c.call(), PICVIEW_ERROR_ARGUMENT) << c.what;
    if (c.clears) {
      EXPECT_EQ(r, nullptr) << c.what;
    }
  }
  // Succeeds only if none of the refused begins left a reading open on the context, since a second
  // one at a time is turned down.
  ASSERT_EQ(picview_render_begin(context.c, data, n, &s, 1, Append, &read, &r), PICVIEW_OK);
  // Both calls need somewhere to put their answer. Being refused does not end the reading, which
  // is still freed below.
  EXPECT_EQ(picview_reading_step(r, nullptr), PICVIEW_ERROR_ARGUMENT);
  EXPECT_EQ(picview_reading_progress(r, nullptr), PICVIEW_ERROR_ARGUMENT);
  picview_reading_free(r);
  // Freeing a null reading is allowed and does nothing, so callers can free without checking
  // whether the begin succeeded.
  picview_reading_free(nullptr);
}

}  // namespace
}  // namespace picview::test
