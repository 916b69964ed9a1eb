#include "platform/linux/evdev/EvdevTap.h"

namespace stillhand::platform {

EventTapService& eventTapService() {
  // Never destroyed, like the blocker that uses it.
  static evdev::EvdevTapService* const service = new evdev::EvdevTapService(evdev::ioWatcher());
  return *service;
}

}  // namespace stillhand::platform
