/*
 * Gathers the desktop's scroll settings into one snapshot and answers from it for a given list of
 * devices. The environment decides which readers are made: X11 properties, and beside them GNOME's
 * or KDE's own settings. The first question starts them; after that a change they report goes
 * through update(), which reads a new snapshot and passes on only real differences.
 */
#include "platform/linux/scrollsettings/DesktopScrollMethodSource.h"

#include <cstdlib>
#include <string_view>

#include "platform/linux/scrollsettings/GnomeInputSettings.h"
#include "platform/linux/scrollsettings/KdeInputFiles.h"
#include "platform/linux/scrollsettings/X11InputProperties.h"

namespace stillhand::platform::scrollsettings {
namespace {

// An unset variable reads as empty, the same as one set to nothing.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

DesktopSources DesktopSources::fromEnvironment() {
  DesktopSources s;
  s.desktop = inputd::desktopFrom(env("XDG_CURRENT_DESKTOP"));
  // Under Wayland the X server is Xwayland, whose devices are stand-ins with no driver.
  s.x11 = !env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty() &&
          env("XDG_SESSION_TYPE") != "wayland";
  if (s.desktop == inputd::Desktop::kde) s.kdeFiles = KdeInputFiles::filesFromEnvironment();
  return s;
}

DesktopScrollMethodSource::DesktopScrollMethodSource(DesktopSources sources,
                                                     evdev::IoWatcher* watcher)
    : sources_(std::move(sources)), watcher_(watcher) {}

DesktopScrollMethodSource::~DesktopScrollMethodSource() = default;

// Does its work once; later calls return at the flag. The first snapshot is stored without calling
// changed_, as there is no earlier one to differ from.
void DesktopScrollMethodSource::start() {
  if (started_) return;
  started_ = true;
  const auto changed = [this] { update(); };
  if (sources_.x11) x11_ = std::make_unique<X11InputProperties>(watcher_, changed);
  switch (sources_.desktop) {
    case inputd::Desktop::gnome:
      gnome_ = std::make_unique<GnomeInputSettings>(watcher_, changed);
      break;
    case inputd::Desktop::kde:
      kde_ = std::make_unique<KdeInputFiles>(sources_.kdeFiles, watcher_, changed);
      break;
    case inputd::Desktop::other:
      break;
  }
  settings_ = read();
}

// A reader that wasn't made leaves its fields at their defaults: on KDE without X11, just desktop
// and kde are filled.
inputd::DesktopSettings DesktopScrollMethodSource::read() const {
  inputd::DesktopSettings now;
  now.desktop = sources_.desktop;
  if (x11_) {
    now.x11 = x11_->methods();
    now.x11Settings = x11_->settings();
  }
  if (gnome_) {
    now.gnomeTouchpad = gnome_->touchpad();
    now.gnomePointingStick = gnome_->pointingStick();
    now.gnomeTouchpadKeys = gnome_->touchpadKeys();
  }
  if (kde_) now.kde = kde_->config();
  return now;
}

// The new snapshot is in place before changed_ runs, so a handler that calls methodsFor() again
// gets the new answer.
void DesktopScrollMethodSource::update() {
  inputd::DesktopSettings now = read();
  if (now == settings_) return;
  settings_ = std::move(now);
  if (changed_) changed_();
}

inputd::ScrollMethods DesktopScrollMethodSource::methodsFor(
    const std::vector<inputd::DeviceReport>& devices) {
  start();
  return inputd::scrollMethodsFor(devices, settings_);
}

inputd::DeviceSettings DesktopScrollMethodSource::settingsFor(
    const std::vector<inputd::DeviceReport>& devices) {
  start();
  return inputd::deviceSettingsFor(devices, settings_);
}

}  // namespace stillhand::platform::scrollsettings

namespace stillhand::platform::inputd {

ScrollMethods currentDesktopScrollMethods() {
  std::string ignored;
  const auto devices = serviceDevices(ignored);
  if (!devices) return {};
  // Lives for this one answer, so it is given no watcher.
  scrollsettings::DesktopScrollMethodSource source(
      scrollsettings::DesktopSources::fromEnvironment(), nullptr);
  return source.methodsFor(*devices);
}

}  // namespace stillhand::platform::inputd
