// Which global-shortcut service a session offers. Decided by the session, not by Qt's
// platform plugin: under XWayland an X grab only sees keys while an X window has focus,
// which is no global shortcut.
#pragma once

namespace stillhand::platform {

enum class HotKeyBackend { x11, portal, none };

// From XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY (each may be null).
HotKeyBackend chooseHotKeyBackend(const char* sessionType, const char* waylandDisplay,
                                  const char* display);

}  // namespace stillhand::platform
