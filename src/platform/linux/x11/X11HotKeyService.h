// The hot key on X11: passive key grabs on the root window over a connection of our own, so it
// works whatever Qt platform plugin the program runs with. Presses are read on the main loop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <xcb/xcb.h>

#include "platform/HotKeys.h"

class QSocketNotifier;

namespace stillhand::platform {

class X11HotKeyService final : public HotKeyService {
 public:
  // Connects to the display (null: $DISPLAY). Needs a Qt application for its event loop.
  explicit X11HotKeyService(const char* display = nullptr);
  ~X11HotKeyService() override;
  X11HotKeyService(const X11HotKeyService&) = delete;
  X11HotKeyService& operator=(const X11HotKeyService&) = delete;

  bool connected() const;

  void installHandler(const HotKeyHandlers& handlers, void* userData) override;
  void removeHandler() override;
  // Grabs the key for the modifiers with each state of Caps Lock and Num Lock. If the server
  // refuses one (BadAccess: another client holds it), the grabs made so far are undone and
  // the X error code is returned.
  HotKeyStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyRef& ref) override;
  void unregisterHotKey(HotKeyRef ref) override;

  // Handles every event the server sent before this call (one round trip). For tests, which
  // need to know that a press did not arrive.
  void sync();

 private:
  struct Grab {
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
  };

  void readEvents();
  void ungrab(const Grab& grab);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  HotKeyCallback callback_ = nullptr;
  void* userData_ = nullptr;
  HotKeyRef lastRef_ = 0;
  std::map<HotKeyRef, Grab> grabs_;
  std::set<xcb_keycode_t> down_;  // grabbed keys held now: auto-repeat is not a new press
};

// The X modifier mask for the program's modifier bits; absent when a bit has no equivalent.
std::optional<std::uint16_t> x11Modifiers(std::uint32_t modifiers);

}  // namespace stillhand::platform
