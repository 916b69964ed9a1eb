/*
 * Builds the process's one event tap service on first call; the service and its scroll method
 * source share the evdev watcher, and the source is attached before a caller gets the service.
 */
#include "platform/linux/inputd/Client.h"
#include "platform/linux/scrollsettings/DesktopScrollMethodSource.h"

namespace stillhand::platform {

EventTapService& eventTapService() {
  // Never destroyed, like the blocker that uses it.
  static inputd::ServiceTapService* const service = [] {
    auto* s = new inputd::ServiceTapService(evdev::ioWatcher());
    auto* methods = new scrollsettings::DesktopScrollMethodSource(
        scrollsettings::DesktopSources::fromEnvironment(), &evdev::ioWatcher());
    s->setScrollMethodSource(methods);
    return s;
  }();
  return *service;
}

}  // namespace stillhand::platform
