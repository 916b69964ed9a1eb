// stillhand-render-icon SVG SIZE OUT: draws an SVG drawing at SIZE x SIZE pixels, through
// Qt's SVG image plugin, into OUT as bare pixels: premultiplied ARGB, 32 bits each in this
// machine's byte order, row after row. The build makes the padlocks with it, so the tray app
// draws its icon without Qt Svg, its icon engine or an image decoder.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool sized = false;
  const int size = argc == 4 ? QString::fromLocal8Bit(argv[2]).toInt(&sized) : 0;
  if (!sized || size <= 0) {
    std::fprintf(stderr, "usage: stillhand-render-icon SVG SIZE OUT\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]), "svg");
  reader.setScaledSize(QSize(size, size));
  const QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "stillhand-render-icon: %s: %s\n", argv[1],
                 qPrintable(reader.errorString()));
    return 1;
  }
  const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QSaveFile out(QString::fromLocal8Bit(argv[3]));
  const auto length = static_cast<qint64>(pixels.sizeInBytes());
  if (pixels.bytesPerLine() != size * 4 || !out.open(QIODevice::WriteOnly) ||
      out.write(reinterpret_cast<const char*>(pixels.constBits()), length) != length ||
      !out.commit()) {
    std::fprintf(stderr, "stillhand-render-icon: can't write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
