// The tray icon: a closed padlock while blocking is on, an open one otherwise. The icon
// theme's padlocks where it has them, our own drawings where it has not.
#pragma once

#include <QIcon>

namespace stillhand::app {

inline constexpr const char* kLockedThemeName = "changes-prevent";
inline constexpr const char* kUnlockedThemeName = "changes-allow";
inline constexpr const char* kLockedFallback = ":/stillhand/icons/stillhand-locked.svg";
inline constexpr const char* kUnlockedFallback = ":/stillhand/icons/stillhand-unlocked.svg";

// Our drawings under names of our own, as the package installs them in the hicolor theme.
inline constexpr const char* kLockedOwnName = "stillhand-locked";
inline constexpr const char* kUnlockedOwnName = "stillhand-unlocked";

QIcon padlockIcon(bool locked);
// The padlock's icon name for others to look up (a notification's icon): the theme's
// padlock where it has one, else ours.
QString padlockIconName(bool locked);

}  // namespace stillhand::app
