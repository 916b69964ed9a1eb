// The desktop services the app links, chosen once by the session on first use.
#include <QtGlobal>
#include <cstdlib>
#include <memory>

#include "platform/linux/desktop/QtAppActivity.h"
#include "platform/linux/desktop/QtKeyMonitor.h"
#include "platform/linux/desktop/SessionChoice.h"
#include "platform/linux/desktop/XkbKeyboardLayout.h"
#include "platform/linux/portal/PortalHotKeyService.h"
#include "platform/linux/x11/X11HotKeyService.h"

namespace stillhand::platform {
namespace {

// Both users of this answer, the shortcut service and the keyboard layout, go through here so that
// they agree on the kind of session.
HotKeyBackend sessionBackend() {
  return chooseHotKeyBackend(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"),
                             std::getenv("DISPLAY"));
}

// A session with no way to set global shortcuts (a console, no display at all).
class NoHotKeyService final : public HotKeyService {
 public:
  void installHandler(const HotKeyHandlers&, void*) override {}
  void removeHandler() override {}
  // Refuses with a status and leaves the reference unset, so callers need no null check for a
  // session without shortcuts.
  HotKeyStatus registerHotKey(std::uint32_t, std::uint32_t, HotKeyRef&) override {
    return kHotKeyNoService;
  }
  void unregisterHotKey(HotKeyRef) override {}
};

}  // namespace

HotKeyService& hotKeyService() {
  static const std::unique_ptr<HotKeyService> service = []() -> std::unique_ptr<HotKeyService> {
    switch (sessionBackend()) {
      case HotKeyBackend::x11:
        return std::make_unique<X11HotKeyService>();
      case HotKeyBackend::portal:
        return std::make_unique<PortalHotKeyService>();
      case HotKeyBackend::none:
        break;
    }
    return std::make_unique<NoHotKeyService>();
  }();
  return *service;
}

KeyboardLayout& keyboardLayout() {
  // With XDG_SESSION_TYPE=wayland and DISPLAY=:0 the backend is portal, so this passes false and
  // the X server's keymap is not read.
  static XkbKeyboardLayout layout(sessionBackend() == HotKeyBackend::x11);
  return layout;
}

KeyMonitor& keyMonitor() {
  static QtKeyMonitor monitor;
  return monitor;
}

AppActivity& appActivity() {
  static QtAppActivity activity;
  return activity;
}

}  // namespace stillhand::platform
