// Between libevdev's view of a device and the plain description the frame filter reads.
#pragma once

#include <memory>

#include <libevdev/libevdev.h>

#include "blocker/EvdevDevice.h"
#include "blocker/EvdevFrameFilter.h"

namespace stillhand::platform::evdev {

struct LibevdevDeleter {
  void operator()(libevdev* dev) const { libevdev_free(dev); }
};
using LibevdevPtr = std::unique_ptr<libevdev, LibevdevDeleter>;

// Name, ids, properties, codes and axis ranges, as libevdev knows them.
EvdevDevice describe(const libevdev* dev);

// The touches and keys down, as libevdev last saw them.
EvdevStartState startState(const libevdev* dev);

// True when nothing is down: no contact, no key or button. The only moment a grab cannot
// strand a touch or a button in the compositor's view of the device.
bool atRest(const libevdev* dev);

// A libevdev device (no fd) with the description's name, ids, properties, codes and axes,
// for making a uinput device from a description or a recording.
LibevdevPtr makeLibevdev(const EvdevDevice& device);

}  // namespace stillhand::platform::evdev
