// libpicview through its C API, as a program that links it would call it:
// the same bytes as picview render, errors with picview's words, and the
// strings and counts picview text and identify give.
#include <gtest/gtest.h>
#include <picview/picview.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "host/tests/helpers.h"

namespace picview::test {
namespace {

struct Context {
  Context() : c(picview_context_new()) {}
  ~Context() { picview_context_free(c); }
  picview_context* c;
};

picview_settings Settings(picview_format format) {
  picview_settings s;
  picview_settings_init(&s);
  s.format = format;
  return s;
}

std::string Rendered(picview_context* c, const std::string& chart, const picview_settings& s,
                     picview_status want = PICVIEW_OK) {
  void* out = nullptr;
  size_t size = 0;
  const picview_status got =
      picview_render_to_memory(c, chart.data(), chart.size(), &s, &out, &size);
  EXPECT_EQ(got, want) << picview_error_message(c);
  std::string bytes(static_cast<const char*>(out), size);
  picview_free(out);
  return bytes;
}

struct FormatCase {
  picview_format format;
  std::vector<std::string> args;  // what picview render takes for the same
  picview_text_as textAs = PICVIEW_TEXT_AS_TEXT;
};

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
      const std::string name = chart.filename().string();
      s.name = name.c_str();
      std::vector<std::string> args = {"render", chart.string(), "-o", "-"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult cli = Picview(args);
      ASSERT_EQ(cli.status, 0) << cli.err;
      EXPECT_EQ(Rendered(context.c, bytes, s), cli.out) << chart << ' ' << c.args[1];
    }
  }
}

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
    ASSERT_EQ(rgba.size(), static_cast<size_t>(png.width) * png.height * 4) << background;
    int partly = 0;
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x) {
        const uint32_t p = png.At(x, y);
        const uint32_t a = p >> 24;
        const auto* q = reinterpret_cast<const uint8_t*>(rgba.data()) + 4 * (y * png.width + x);
        ASSERT_EQ(q[3], a) << x << ',' << y;
        if (a == 0) continue;
        if (a != 255) ++partly;
        // Premultiplied back from straight: within rounding of the PNG's.
        for (int i = 0; i < 3; ++i) {
          const int premultiplied = (p >> (16 - 8 * i)) & 0xFF;
          EXPECT_NEAR(q[i] * a / 255.0, premultiplied, 1.0) << x << ',' << y << ' ' << background;
        }
      }
    if (std::string(background) == "transparent") {
      EXPECT_GT(partly, 0);
    }
  }
}

TEST(ApiTest, FailuresSayWhyAndStopCleanly) {
  Context context;
  const std::string chart = ReadFile(kDemo);
  picview_settings svg = Settings(PICVIEW_FORMAT_SVG);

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
  bad.version = PICVIEW_SETTINGS_VERSION + 1;
  Rendered(context.c, chart, bad, PICVIEW_ERROR_ARGUMENT);
  bad = svg;
  bad.width = 32767;
  bad.height = 32767;
  bad.format = PICVIEW_FORMAT_PNG;
  Rendered(context.c, chart, bad, PICVIEW_ERROR_RENDER);
  EXPECT_TRUE(Contains(picview_error_message(context.c), "too large"));

  const std::string text = "just some text\n";
  Rendered(context.c, text, svg, PICVIEW_ERROR_NOT_A_CHART);
  EXPECT_STREQ(picview_error_message(context.c), "not a Lotus PIC file");
  picview_settings forced = svg;
  forced.force = 1;
  void* out = nullptr;
  size_t size = 0;
  EXPECT_NE(picview_render_to_memory(context.c, text.data(), text.size(), &forced, &out, &size),
            PICVIEW_ERROR_NOT_A_CHART);
  picview_free(out);

  // A callback that says stop ends the rendering at once, with nothing after.
  int calls = 0;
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
  EXPECT_EQ(
      picview_render_file(
          context.c, "/nonexistent.pic", &s, [](void*, const void*, size_t) { return 0; }, nullptr),
      PICVIEW_ERROR_INPUT);
  EXPECT_TRUE(Contains(picview_error_message(context.c), "/nonexistent.pic"));
}

TEST(ApiTest, TextAndIdentifyAgreeWithTheCommandLine) {
  Context context;
  for (const fs::path& chart : AllPictures()) {
    const std::string bytes = ReadFile(chart);
    std::vector<nlohmann::json> items;
    ASSERT_EQ(picview_text(
                  context.c, bytes.data(), bytes.size(), nullptr,
                  [](void* v, const picview_text_item* t) {
                    char color[8];
                    std::snprintf(color, sizeof color, "#%06X", t->color);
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
    EXPECT_EQ(std::string(id.warning), want.value("warning", ""));
  }
  picview_identity id;
  const std::string text = "just some text\n";
  ASSERT_EQ(picview_identify(context.c, text.data(), text.size(), &id), PICVIEW_OK);
  EXPECT_FALSE(id.is_chart);
  EXPECT_STREQ(id.reason, "not a Lotus PIC file");
  EXPECT_STREQ(id.puid, "");
  EXPECT_EQ(id.size, text.size());
}

// Contexts share nothing: one a thread, each gets the bytes one alone gets.
TEST(ApiTest, ContextsOnThreadsDoNotMeet) {
  const std::string chart = ReadFile(kDemo);
  Context one;
  const picview_settings s = Settings(PICVIEW_FORMAT_PDF);
  const std::string want = Rendered(one.c, chart, s);
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::string& g : got)
    threads.emplace_back([&] {
      Context own;
      for (int i = 0; i < 5; ++i) g = Rendered(own.c, chart, s);
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace picview::test
