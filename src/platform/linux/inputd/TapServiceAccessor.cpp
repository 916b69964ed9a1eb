#include "platform/linux/inputd/Client.h"
#include "platform/linux/inputd/DesktopScrollMethods.h"

namespace stillhand::platform {

EventTapService& eventTapService() {
  // Never destroyed, like the blocker that uses it.
  static inputd::ServiceTapService* const service = [] {
    auto* s = new inputd::ServiceTapService(evdev::ioWatcher());
    s->setScrollMethods(inputd::currentDesktopScrollMethods);
    return s;
  }();
  return *service;
}

}  // namespace stillhand::platform
