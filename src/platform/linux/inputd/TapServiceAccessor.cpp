#include "platform/linux/inputd/Client.h"

namespace stillhand::platform {

EventTapService& eventTapService() {
  // Never destroyed, like the blocker that uses it.
  static inputd::ServiceTapService* const service =
      new inputd::ServiceTapService(evdev::ioWatcher());
  return *service;
}

}  // namespace stillhand::platform
