#include "app/Padlock.h"

namespace stillhand::app {

QIcon padlockIcon(bool locked) {
  // Looked up at each change, so a theme switched while we run is picked up.
  return QIcon::fromTheme(locked ? kLockedThemeName : kUnlockedThemeName,
                          QIcon(locked ? kLockedFallback : kUnlockedFallback));
}

QString padlockIconName(bool locked) {
  const QString themed = padlockIcon(locked).name();
  return themed.isEmpty() ? QString(locked ? kLockedOwnName : kUnlockedOwnName) : themed;
}

}  // namespace stillhand::app
