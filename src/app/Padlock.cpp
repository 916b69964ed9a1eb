#include "app/Padlock.h"

#include <QDir>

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
    const int side = size.toInt();
    icon.addFile(sizes.filePath(size + QLatin1Char('/') + name + QStringLiteral(".png")),
                 QSize(side, side));
  }
  return icon;
}

QString padlockIconName(bool locked) {
  return QString::fromLatin1(locked ? kLockedOwnName : kUnlockedOwnName);
}

}  // namespace stillhand::app
