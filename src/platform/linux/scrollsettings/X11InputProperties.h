// The X server's "libinput Scroll Method Enabled" device property, and the click-method and
// tapping properties beside it, which xf86-input-libinput keeps for each device it drives:
// what libinput is actually told in an X11 session.
// Followed through XInput2 property and hierarchy events, so a setting changed or a device
// plugged in is read again. A server without the driver has no such property, and reads as
// nothing.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/evdev/IoWatcher.h"

typedef struct xcb_connection_t xcb_connection_t;

namespace stillhand::platform::scrollsettings {

class X11InputProperties {
 public:
  // Connects to $DISPLAY; follows changes when `watcher` is given, and `changed` runs after
  // they changed what methods() or settings() says.
  X11InputProperties(evdev::IoWatcher* watcher, std::function<void()> changed);
  ~X11InputProperties();
  X11InputProperties(const X11InputProperties&) = delete;
  X11InputProperties& operator=(const X11InputProperties&) = delete;

  // Device name to method, for the devices whose property could be read.
  const std::map<std::string, std::string>& methods() const { return methods_; }
  // Device name to click method and tapping ("click-method", "tap", "drag", "drag-lock"), for
  // the devices with at least one of those properties readable.
  const std::map<std::string, std::map<std::string, std::string>>& settings() const {
    return settings_;
  }
  // Whether the server could be asked at all.
  bool connected() const { return connection_ != nullptr; }

  static constexpr const char* kProperty = "libinput Scroll Method Enabled";
  static constexpr const char* kClickMethodProperty = "libinput Click Method Enabled";
  static constexpr const char* kTapProperty = "libinput Tapping Enabled";
  static constexpr const char* kDragProperty = "libinput Tapping Drag Enabled";
  static constexpr const char* kDragLockProperty = "libinput Tapping Drag Lock Enabled";

 private:
  void read();
  bool relevant(const void* event) const;
  // Takes the events waiting (those already read from the socket only, or reading it too)
  // and says whether one of them is ours.
  bool takeEvents(bool queuedOnly);
  void onReadable();
  void disconnect();

  std::function<void()> changed_;
  xcb_connection_t* connection_ = nullptr;
  std::uint8_t opcode_ = 0;
  // The scroll method's atom, then the click method's and the three tapping ones'.
  std::array<std::uint32_t, 5> properties_{};
  std::map<std::string, std::string> methods_;
  std::map<std::string, std::map<std::string, std::string>> settings_;
  std::unique_ptr<evdev::IoWatcher::Watch> watch_;
};

}  // namespace stillhand::platform::scrollsettings
