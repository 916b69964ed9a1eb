// stillhand-render-icon SVG SIZE PNG: draws an SVG drawing at SIZE x SIZE pixels into a PNG,
// through Qt's SVG image plugin. The build makes the padlocks' PNGs with it, so the tray app
// draws its icon without loading Qt Svg and its icon engine.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool sized = false;
  const int size = argc == 4 ? QString::fromLocal8Bit(argv[2]).toInt(&sized) : 0;
  if (!sized || size <= 0) {
    std::fprintf(stderr, "usage: stillhand-render-icon SVG SIZE PNG\n");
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
  if (!image.save(QString::fromLocal8Bit(argv[3]), "png")) {
    std::fprintf(stderr, "stillhand-render-icon: can't write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
