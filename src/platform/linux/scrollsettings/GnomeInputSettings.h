// GNOME's touchpad and pointing-stick settings through GSettings, followed through its
// "changed" signal.
//
// The settings are made on a private GLib main context, so their signals wait for us on
// that context and not on whichever loop the process runs: its wake-up fd goes to the
// IoWatcher, and each wake-up dispatches what is pending. A schema or key this system lacks
// reads as nothing, never as GLib's abort on an unknown schema.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/evdev/IoWatcher.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GSettings GSettings;

namespace stillhand::platform::scrollsettings {

class GnomeInputSettings {
 public:
  // Follows changes when `watcher` is given; `changed` runs after what we read changed.
  GnomeInputSettings(evdev::IoWatcher* watcher, std::function<void()> changed);
  ~GnomeInputSettings();
  GnomeInputSettings(const GnomeInputSettings&) = delete;
  GnomeInputSettings& operator=(const GnomeInputSettings&) = delete;

  // The method GNOME sets on every touchpad, and on every pointing stick.
  std::optional<std::string> touchpad() const;
  std::optional<std::string> pointingStick() const;
  // The touchpad's click and tap keys this system's schema has, as text ("fingers", "true").
  std::map<std::string, std::string> touchpadKeys() const;

 private:
  // All we read, to tell a real change from GSettings' "changed" for keys whose values stayed
  // (it reports every key of a schema when dconf says a whole folder may have changed).
  struct Reading {
    std::optional<std::string> touchpad, pointingStick;
    std::map<std::string, std::string> touchpadKeys;
    bool operator==(const Reading&) const = default;
  };
  Reading read() const;
  static void onChanged(GSettings*, const char* key, void* self);
  void dispatch();

  std::function<void()> changed_;
  Reading last_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GSettings* touchpad_ = nullptr;
  GSettings* pointingStick_ = nullptr;
  std::vector<std::unique_ptr<evdev::IoWatcher::Watch>> watches_;
};

}  // namespace stillhand::platform::scrollsettings
