#include "app/Padlock.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

namespace stillhand::app {

QIcon padlockIcon(bool locked) {
  // Looked up at each change, so a theme switched while we run is picked up.
  return QIcon::fromTheme(locked ? kLockedThemeName : kUnlockedThemeName, ownPadlockIcon(locked));
}

QIcon ownPadlockIcon(bool locked) {
  // Each size drawn for itself at build time, as bare pixels (RenderIcon.cpp); Qt picks the
  // one the tray asks for. No image format is read, so no decoder or plugin loads for it.
  const QString name = QString::fromLatin1(locked ? kLockedOwnName : kUnlockedOwnName);
  const QDir sizes(QStringLiteral(":/stillhand/icons"));
  QIcon icon;
  for (const QString& size : sizes.entryList(QDir::Dirs)) {
    const int side = size.toInt();
    QFile file(sizes.filePath(size + QLatin1Char('/') + name + QStringLiteral(".argb")));
    if (side <= 0 || !file.open(QIODevice::ReadOnly)) continue;
    const QByteArray pixels = file.readAll();
    if (pixels.size() != qsizetype(side) * side * 4) continue;
    // Copied out of the resource's bytes, which the image would otherwise only point at.
    const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), side, side, side * 4,
                       QImage::Format_ARGB32_Premultiplied);
    icon.addPixmap(QPixmap::fromImage(image.copy()));
  }
  return icon;
}

QString padlockIconName(bool locked) {
  return QString::fromLatin1(locked ? kLockedOwnName : kUnlockedOwnName);
}

}  // namespace stillhand::app
