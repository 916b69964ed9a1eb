// The tray icon: a closed padlock while blocking is on, an open one otherwise. The icon
// theme's padlocks where it has them, our own drawings where it has not.
#pragma once

#include <QIcon>

namespace stillhand::app {

inline constexpr const char* kLockedThemeName = "changes-prevent";
inline constexpr const char* kUnlockedThemeName = "changes-allow";

// Our drawings under names of our own, as the packages install them in the hicolor theme
// (and a bundle in the user's, IconInstall.h).
inline constexpr const char* kLockedOwnName = "stillhand-locked";
inline constexpr const char* kUnlockedOwnName = "stillhand-unlocked";

QIcon padlockIcon(bool locked);
// Our own drawing, from the PNGs built into the program.
QIcon ownPadlockIcon(bool locked);
// The padlock's icon name for others to look up (a notification's icon): always ours, which
// every way Stillhand ships puts in the hicolor theme, so it is found whatever the theme.
QString padlockIconName(bool locked);

}  // namespace stillhand::app
