// Qt's image-format plugin for Lotus PIC charts, by which QImageReader (and
// every Qt program that reads images through it) opens them.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>

namespace picview::plugin {

class LotusPicHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;
  bool supportsOption(ImageOption option) const override;

  // Whether the device's next bytes begin a chart; reads nothing.
  static bool IsChart(QIODevice* device);

 private:
  QSize scaledSize_;
};

class LotusPicPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "lotus-pic.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};

}  // namespace picview::plugin
