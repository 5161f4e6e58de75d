// The loader as GTK programs meet it: through a private loaders cache, sniffed
// by content, at the sizes callers ask for, with the pixels picview draws.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "chart_format.h"
#include "charts.h"

namespace picview::plugin_test {
namespace {

// Before gdk-pixbuf reads its loaders, and for the programs run from here.
const bool kEnvironment = [] {
  // An installed loader is checked with a cache of its own.
  const char* installed = getenv("PICVIEW_TEST_LOADERS_CACHE");
  setenv("GDK_PIXBUF_MODULE_FILE", installed != nullptr ? installed : PICVIEW_LOADERS_CACHE, 1);
  const char* share = getenv("PICVIEW_TEST_SHARE");
  setenv("XDG_DATA_DIRS",
         (std::string(share != nullptr ? share : PICVIEW_TEST_SHARE) + ":/usr/share").c_str(), 1);
  return true;
}();

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

struct Error {
  ~Error() { g_clear_error(&e); }
  std::string message() const { return e != nullptr ? e->message : ""; }
  GError* e = nullptr;
};

// Every pixel as R G B A from the top, rows unpadded.
std::string Rgba(GdkPixbuf* pixbuf) {
  Pixbuf rgba(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const auto* pixels = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(rgba.get()));
  std::string out;
  for (int y = 0; y < height; ++y) out.append(pixels + y * stride, width * 4);
  return out;
}

Pixbuf Decoded(const std::string& bytes, const char* type) {
  Error error;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error.e);
  EXPECT_NE(loader, nullptr) << error.message();
  if (loader == nullptr) return nullptr;
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error.e);
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error.e : nullptr);
  EXPECT_TRUE(written && closed) << error.message();
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return Pixbuf(pixbuf);
}

// The pixels picview render draws at the pixbuf's size; the default size
// when `scaled` is false.
void ExpectPicviewsPixels(GdkPixbuf* pixbuf, const fs::path& chart, bool scaled) {
  ASSERT_NE(pixbuf, nullptr);
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  Pixbuf png = Decoded(PicviewPng(chart, scaled ? width : 0, scaled ? height : 0), "png");
  ASSERT_NE(png, nullptr);
  ASSERT_EQ(width, gdk_pixbuf_get_width(png.get())) << chart;
  ASSERT_EQ(height, gdk_pixbuf_get_height(png.get())) << chart;
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  EXPECT_TRUE(Rgba(pixbuf) == Rgba(png.get())) << chart << " at " << width << 'x' << height;
}

GdkPixbufFormat* ChartFormat() {
  GSList* formats = gdk_pixbuf_get_formats();
  GdkPixbufFormat* found = nullptr;
  for (GSList* f = formats; f != nullptr; f = f->next) {
    auto* format = static_cast<GdkPixbufFormat*>(f->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    if (g_strcmp0(name, "lotus-pic") == 0) found = format;
    g_free(name);
  }
  g_slist_free(formats);
  return found;
}

TEST(PixbufLoaderTest, TheCacheNamesTheChartType) {
  GdkPixbufFormat* format = ChartFormat();
  ASSERT_NE(format, nullptr) << "lotus-pic is not in " PICVIEW_LOADERS_CACHE;
  gchar** types = gdk_pixbuf_format_get_mime_types(format);
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(g_strv_length(types), 1u);
  EXPECT_EQ(types[0], ChartMimeType());
  g_strfreev(types);
  EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
}

// What the loaders know a chart by is what the desktop knows it by.
TEST(PixbufLoaderTest, TheSignatureIsTheMimeTypesMagic) {
  using plugin::kChartSignature;
  const std::string signature(std::begin(kChartSignature), std::end(kChartSignature));
  EXPECT_EQ(signature, ChartMagic());
}

TEST(PixbufLoaderTest, OpensEveryChartAsPicviewDrawsIt) {
  for (const fs::path& chart : Charts()) {
    Error error;
    Pixbuf pixbuf(gdk_pixbuf_new_from_file(chart.c_str(), &error.e));
    ASSERT_NE(pixbuf, nullptr) << chart << ": " << error.message();
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 512);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 370);
    ExpectPicviewsPixels(pixbuf.get(), chart, false);
  }
}

// A chart renamed without its extension is still a chart.
TEST(PixbufLoaderTest, KnowsAChartByContent) {
  ScratchDir dir;
  const fs::path renamed = dir / "CHART";
  WriteFile(renamed, ReadFile(Demo()));
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(renamed.c_str(), nullptr, nullptr);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format, ChartFormat());
}

struct SizeCase {
  int width, height;
  bool keepAspect;
  int wantWidth, wantHeight;
};

TEST(PixbufLoaderTest, DrawsAtTheSizeAsked) {
  const SizeCase cases[] = {
      {200, 200, true, 200, 145},     // the longer side fits
      {1024, 1024, true, 1024, 740},  // larger than the default
      {300, 100, false, 300, 100},    // both sides as given
      {37, 500, true, 37, 27},
  };
  for (const fs::path& chart : {Charts().front(), Demo()}) {
    for (const SizeCase& c : cases) {
      Error error;
      Pixbuf pixbuf(gdk_pixbuf_new_from_file_at_scale(chart.c_str(), c.width, c.height,
                                                      c.keepAspect, &error.e));
      ASSERT_NE(pixbuf, nullptr) << error.message();
      EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), c.wantWidth);
      EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), c.wantHeight);
      ExpectPicviewsPixels(pixbuf.get(), chart, true);
    }
  }
}

// Bytes that come a few at a time, as from a network stream.
TEST(PixbufLoaderTest, LoadsIncrementally) {
  const std::string bytes = ReadFile(Demo());
  Error error;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  for (size_t at = 0; at < bytes.size(); at += 7) {
    const size_t n = std::min<size_t>(7, bytes.size() - at);
    ASSERT_TRUE(
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(&bytes[at]), n, &error.e))
        << error.message();
  }
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error.e)) << error.message();
  EXPECT_EQ(gdk_pixbuf_loader_get_format(loader), ChartFormat());
  ExpectPicviewsPixels(gdk_pixbuf_loader_get_pixbuf(loader), Demo(), false);
  g_object_unref(loader);
}

TEST(PixbufLoaderTest, TellsTheSizeWithoutDrawing) {
  int width = 0, height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(Demo().c_str(), &width, &height);
  EXPECT_EQ(format, ChartFormat());
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 370);
}

TEST(PixbufLoaderTest, RefusesWhatIsNoChart) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"text", "hello, this is no chart\n"},
      {"nothing", ""},
      {"a chart's header with one byte changed", ReadFile(Demo()).replace(8, 1, "\x45")},
  };
  for (const auto& c : cases) {
    Error error;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("lotus-pic", &error.e);
    ASSERT_NE(loader, nullptr) << error.message();
    const bool written =
        c.bytes.empty() ||
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(c.bytes.data()),
                                c.bytes.size(), &error.e);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error.e : nullptr);
    EXPECT_FALSE(written && closed) << c.what;
    ASSERT_NE(error.e, nullptr) << c.what;
    EXPECT_TRUE(g_error_matches(error.e, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE))
        << c.what << ": " << error.message();
    EXPECT_NE(error.message(), "") << c.what;
    EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr) << c.what;
    g_object_unref(loader);
  }
  // Not taken for a chart when the type is left to gdk-pixbuf.
  ScratchDir dir;
  WriteFile(dir / "notes.pic", cases[0].bytes);
  Error error;
  EXPECT_EQ(gdk_pixbuf_new_from_file((dir / "notes.pic").c_str(), &error.e), nullptr);
  ASSERT_NE(error.e, nullptr);
  EXPECT_TRUE(g_error_matches(error.e, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE))
      << error.message();
}

TEST(PixbufLoaderTest, TheThumbnailerMakesAThumbnail) {
  ScratchDir dir;
  const fs::path out = dir / "thumbnail.png";
  const RunResult r =
      RunProgram(PICVIEW_PIXBUF_THUMBNAILER, {"-s", "128", Demo().string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.out;
  Error error;
  Pixbuf thumbnail(gdk_pixbuf_new_from_file(out.c_str(), &error.e));
  ASSERT_NE(thumbnail, nullptr) << error.message();
  EXPECT_EQ(gdk_pixbuf_get_width(thumbnail.get()), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(thumbnail.get()), 93);
  ExpectPicviewsPixels(thumbnail.get(), Demo(), true);
}

}  // namespace
}  // namespace picview::plugin_test
