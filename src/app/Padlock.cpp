#include "app/Padlock.h"

#include <QDir>
#include <QImageReader>
#include <QPixmap>

namespace stillhand::app {

QIcon padlockIcon(bool locked) {
  // Looked up at each change, so a theme switched while we run is picked up.
  return QIcon::fromTheme(locked ? kLockedThemeName : kUnlockedThemeName, ownPadlockIcon(locked));
}

QIcon ownPadlockIcon(bool locked) {
  // Each size drawn for itself at build time; Qt picks the one the tray asks for, so no SVG
  // renderer is loaded for it.
  const QString name = QString::fromLatin1(locked ? kLockedOwnName : kUnlockedOwnName);
  const QDir sizes(QStringLiteral(":/stillhand/icons"));
  QIcon icon;
  for (const QString& size : sizes.entryList(QDir::Dirs)) {
    // Read as PNG, told so: left to guess, Qt would load every image format plugin to ask
    // each whether the file is its kind (SVG's, with Qt Svg, among them).
    QImageReader png(sizes.filePath(size + QLatin1Char('/') + name + QStringLiteral(".png")),
                     "png");
    png.setAutoDetectImageFormat(false);
    icon.addPixmap(QPixmap::fromImage(png.read()));
  }
  return icon;
}

QString padlockIconName(bool locked) {
  return QString::fromLatin1(locked ? kLockedOwnName : kUnlockedOwnName);
}

}  // namespace stillhand::app
