#include "lotus_pic_plugin.h"

#include <picview/picview.h>

#include <QImage>
#include <QVariant>
#include <cstring>
#include <memory>

#include "chart_format.h"

namespace picview::plugin {

namespace {

// The name Qt knows the format by: the plugin's key. Not "pic", which other
// formats' plugins answer to by file name alone.
const QByteArray kFormat = "lotus-pic";

constexpr QSize kDefaultSize(kDefaultWidth, kDefaultHeight);

struct ContextFree {
  void operator()(picview_context* c) const { picview_context_free(c); }
};
struct MemoryFree {
  void operator()(void* p) const { picview_free(p); }
};

}  // namespace

bool LotusPicHandler::IsChart(QIODevice* device) {
  if (device == nullptr) return false;
  const QByteArray head = device->peek(kChartSignatureSize);
  return head.size() == static_cast<qsizetype>(kChartSignatureSize) &&
         std::memcmp(head.constData(), kChartSignature, kChartSignatureSize) == 0;
}

bool LotusPicHandler::canRead() const {
  if (!IsChart(device())) return false;
  setFormat(kFormat);
  return true;
}

bool LotusPicHandler::read(QImage* image) {
  const QByteArray chart = device()->readAll();
  std::unique_ptr<picview_context, ContextFree> context(picview_context_new());
  if (!context) return false;
  picview_settings settings;
  picview_settings_init(&settings);
  settings.format = PICVIEW_FORMAT_RGBA;
  // One side alone keeps the proportions, as picview render's -w does.
  if (scaledSize_.width() > 0) settings.width = scaledSize_.width();
  if (scaledSize_.height() > 0) settings.height = scaledSize_.height();
  void* rgba = nullptr;
  size_t size = 0;
  const picview_status status = picview_render_to_memory(context.get(), chart.constData(),
                                                         chart.size(), &settings, &rgba, &size);
  std::unique_ptr<void, MemoryFree> pixels(rgba);
  int32_t width = 0;
  int32_t height = 0;
  if (status != PICVIEW_OK || picview_last_page(context.get(), &width, &height) != PICVIEW_OK ||
      size != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    qWarning("lotus-pic: %s", picview_error_message(context.get()));
    return false;
  }
  // Both straight RGBA from the top; only the image's rows may be padded.
  QImage drawn(width, height, QImage::Format_RGBA8888);
  if (drawn.isNull()) return false;
  const size_t row = static_cast<size_t>(width) * 4;
  const auto* from = static_cast<const uchar*>(pixels.get());
  for (int y = 0; y < height; ++y) std::memcpy(drawn.scanLine(y), from + y * row, row);
  *image = std::move(drawn);
  return true;
}

QVariant LotusPicHandler::option(ImageOption option) const {
  switch (option) {
    case Size:
      return kDefaultSize;
    case ScaledSize:
      return scaledSize_;
    default:
      return {};
  }
}

void LotusPicHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) scaledSize_ = value.toSize();
}

bool LotusPicHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ScaledSize;
}

QImageIOPlugin::Capabilities LotusPicPlugin::capabilities(QIODevice* device,
                                                          const QByteArray& format) const {
  if (format == kFormat) return CanRead;
  if (!format.isEmpty() || device == nullptr || !device->isReadable()) return {};
  return LotusPicHandler::IsChart(device) ? Capabilities(CanRead) : Capabilities();
}

QImageIOHandler* LotusPicPlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new LotusPicHandler;
  handler->setDevice(device);
  handler->setFormat(format.isEmpty() ? kFormat : format);
  return handler;
}

}  // namespace picview::plugin
