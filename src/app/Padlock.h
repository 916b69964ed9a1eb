// The tray icon: a closed padlock while blocking is on, an open one otherwise. The icon
// theme's padlocks where it has them, our own drawings where it has not.
#pragma once

#include <QIcon>

namespace stillhand::app {

inline constexpr const char* kLockedThemeName = "changes-prevent";
inline constexpr const char* kUnlockedThemeName = "changes-allow";
inline constexpr const char* kLockedFallback = ":/stillhand/icons/stillhand-locked.svg";
inline constexpr const char* kUnlockedFallback = ":/stillhand/icons/stillhand-unlocked.svg";

QIcon padlockIcon(bool locked);

}  // namespace stillhand::app
