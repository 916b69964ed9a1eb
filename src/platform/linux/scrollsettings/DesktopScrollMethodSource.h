// The desktop's scroll methods for the input service: the readers this session has, started
// with the first question (the first hold), so nothing is read or watched before blocking is
// used, and followed from then on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/evdev/IoWatcher.h"
#include "platform/linux/inputd/Client.h"
#include "platform/linux/inputd/DesktopScrollMethods.h"

namespace stillhand::platform::scrollsettings {

class GnomeInputSettings;
class KdeInputFiles;
class X11InputProperties;

// Which readers a session has.
struct DesktopSources {
  inputd::Desktop desktop = inputd::Desktop::other;
  bool x11 = false;                   // an X11 session: ask $DISPLAY's devices
  std::vector<std::string> kdeFiles;  // kcminputrc files, lowest precedence first

  // XDG_CURRENT_DESKTOP; X11 where DISPLAY is set and the session is not Wayland.
  static DesktopSources fromEnvironment();
};

class DesktopScrollMethodSource final : public inputd::ScrollMethodSource {
 public:
  // Follows changes through `watcher`; with none, reads once on the first question.
  DesktopScrollMethodSource(DesktopSources sources, evdev::IoWatcher* watcher);
  ~DesktopScrollMethodSource() override;
  DesktopScrollMethodSource(const DesktopScrollMethodSource&) = delete;
  DesktopScrollMethodSource& operator=(const DesktopScrollMethodSource&) = delete;

  inputd::ScrollMethods methodsFor(const std::vector<inputd::DeviceReport>& devices) override;
  inputd::DeviceSettings settingsFor(const std::vector<inputd::DeviceReport>& devices) override;
  void setOnChange(std::function<void()> changed) override { changed_ = std::move(changed); }

 private:
  void start();
  inputd::DesktopSettings read() const;
  void update();

  DesktopSources sources_;
  evdev::IoWatcher* watcher_;
  std::function<void()> changed_;
  bool started_ = false;
  inputd::DesktopSettings settings_;
  std::unique_ptr<X11InputProperties> x11_;
  std::unique_ptr<GnomeInputSettings> gnome_;
  std::unique_ptr<KdeInputFiles> kde_;
};

}  // namespace stillhand::platform::scrollsettings
