// The plugin as Qt programs meet it: found on QT_PLUGIN_PATH, chosen by
// content, reading at the scaled size asked with the pixels picview draws.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <cstdlib>

#include "charts.h"

namespace picview::plugin_test {
namespace {

QByteArray Bytes(const std::string& s) {
  return QByteArray(s.data(), s.size());
}

// Every pixel as R G B A from the top, rows unpadded.
std::string Rgba(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  std::string out;
  for (int y = 0; y < rgba.height(); ++y) {
    out.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
  }
  return out;
}

// The pixels picview render draws at the image's size (its default when
// `scaled` is false).
void ExpectPicviewsPixels(const QImage& image, const fs::path& chart, bool scaled) {
  ASSERT_FALSE(image.isNull());
  const QImage png = QImage::fromData(
      Bytes(PicviewPng(chart, scaled ? image.width() : 0, scaled ? image.height() : 0)), "PNG");
  ASSERT_EQ(image.size(), png.size()) << chart;
  EXPECT_TRUE(image.hasAlphaChannel());
  EXPECT_TRUE(Rgba(image) == Rgba(png))
      << chart << " at " << image.width() << 'x' << image.height();
}

TEST(QtPluginTest, QtKnowsTheFormat) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("lotus-pic"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains(Bytes(ChartMimeType())));
  EXPECT_EQ(QImageReader::imageFormatsForMimeType(Bytes(ChartMimeType())),
            QList<QByteArray>{"lotus-pic"});
}

TEST(QtPluginTest, ReadsEveryChartAsPicviewDrawsIt) {
  for (const fs::path& chart : Charts()) {
    QImageReader reader(QString::fromStdString(chart.string()));
    EXPECT_TRUE(reader.canRead()) << chart;
    EXPECT_EQ(reader.format(), "lotus-pic");
    EXPECT_EQ(reader.size(), QSize(512, 370));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << chart << ": " << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(512, 370));
    ExpectPicviewsPixels(image, chart, false);
  }
}

// By content alone: no name, as from a network reply or an archive.
TEST(QtPluginTest, KnowsAChartByContent) {
  QByteArray bytes = Bytes(ReadFile(Demo()));
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  EXPECT_EQ(reader.format(), "lotus-pic");
  ExpectPicviewsPixels(reader.read(), Demo(), false);
}

TEST(QtPluginTest, ReadsAtTheScaledSize) {
  const QSize sizes[] = {{200, 145}, {1024, 740}, {300, 100}, {37, 500}};
  for (const fs::path& chart : {Charts().front(), Demo()}) {
    for (const QSize& size : sizes) {
      QImageReader reader(QString::fromStdString(chart.string()));
      reader.setScaledSize(size);
      const QImage image = reader.read();
      ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
      EXPECT_EQ(image.size(), size);
      ExpectPicviewsPixels(image, chart, true);
    }
  }
}

TEST(QtPluginTest, RefusesWhatIsNoChart) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"text", "hello, this is no chart\n"},
      {"nothing", ""},
      {"a chart's header with one byte changed", ReadFile(Demo()).replace(8, 1, "\x45")},
      {"a chart's first 11 bytes", ReadFile(Demo()).substr(0, 11)},
  };
  for (const auto& c : cases) {
    QByteArray bytes = Bytes(c.bytes);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    EXPECT_FALSE(reader.canRead()) << c.what;
    EXPECT_TRUE(reader.read().isNull()) << c.what;
    // Told it is a chart, it still reads none.
    QBuffer again(&bytes);
    QImageReader told(&again, "lotus-pic");
    EXPECT_TRUE(told.read().isNull()) << c.what;
    EXPECT_NE(told.error(), QImageReader::UnknownError) << c.what;
  }
}

}  // namespace
}  // namespace picview::plugin_test

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // An installed plugin is checked from where it was installed.
  const char* installed = getenv("PICVIEW_TEST_QT_PLUGIN_PATH");
  setenv("QT_PLUGIN_PATH", installed != nullptr ? installed : PICVIEW_QT_PLUGIN_PATH, 1);
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
