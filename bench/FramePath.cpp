// Where the input service's instructions go per frame, on a machine without uinput: run it
// under callgrind (scripts/frame-path.sh). Each frame takes the service's path (an sd-event
// loop wakes on the grabbed device, the tap's reader reads it and keeps libevdev's state, the
// frame filter decides each event, one write per frame) or the bare forwarder's (one read, a
// scan for the frame's end, one write). The grabbed device is a pipe whose evdev ioctls are
// answered from a description (FakeEvdev.h), so libevdev runs its real code on it; the clone
// is /dev/null.
//
//   stillhand-frame-path service|bare [FRAMES] [wheel|touchpad] [BUS-ADDRESS]
//
// With a bus address, the loop also drives a bus connection, as the service's does.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <linux/input.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include "FakeEvdev.h"
#include "FrameForwarder.h"
#include "TestInput.h"
#include "blocker/EvdevDevice.h"
#include "blocker/EvdevFrameFilter.h"
#include "blocker/Verdict.h"
#include "inputd/BusOnLoop.h"
#include "inputd/SdEventIoWatcher.h"
#include "platform/linux/evdev/EventReader.h"

namespace {

using namespace stillhand;

using stillhand::testing::ev;

EvdevDevice wheelMouse() {
  EvdevDevice d = stillhand::testing::wheelMouse("Stillhand Frame Path Wheel Mouse");
  d.bustype = BUS_USB;
  return d;
}

EvdevDevice clickpad() {
  EvdevDevice d = stillhand::testing::clickpad("Stillhand Frame Path Clickpad");
  d.bustype = BUS_I8042;
  return d;
}

// The frames sent, over and over: a vertical notch (what latency.sh sends), or one finger
// moving upright on the pad.
std::vector<std::vector<input_event>> framesFor(bool touchpad) {
  if (!touchpad) {
    return {
        {ev(EV_REL, REL_WHEEL, 1), ev(EV_REL, REL_WHEEL_HI_RES, 120), ev(EV_SYN, SYN_REPORT, 0)}};
  }
  std::vector<std::vector<input_event>> frames;
  frames.push_back({ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, 1),
                    ev(EV_ABS, ABS_MT_POSITION_X, 1500), ev(EV_ABS, ABS_MT_POSITION_Y, 500),
                    ev(EV_KEY, BTN_TOUCH, 1), ev(EV_KEY, BTN_TOOL_FINGER, 1),
                    ev(EV_ABS, ABS_X, 1500), ev(EV_ABS, ABS_Y, 500), ev(EV_SYN, SYN_REPORT, 0)});
  for (int i = 1; i <= 60; ++i) {
    frames.push_back({ev(EV_ABS, ABS_MT_POSITION_Y, 500 + 20 * i), ev(EV_ABS, ABS_Y, 500 + 20 * i),
                      ev(EV_SYN, SYN_REPORT, 0)});
  }
  frames.push_back({ev(EV_ABS, ABS_MT_TRACKING_ID, -1), ev(EV_KEY, BTN_TOUCH, 0),
                    ev(EV_KEY, BTN_TOOL_FINGER, 0), ev(EV_SYN, SYN_REPORT, 0)});
  return frames;
}

TapVerdict decide(std::uint32_t type, const ScrollFields& fields) {
  return swipeVerdict(type, fields);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "service";
  const int frames = argc > 2 ? std::atoi(argv[2]) : 20000;
  const bool touchpad = argc > 3 && std::string(argv[3]) == "touchpad";
  stillhand::testing::gFakeEvdev = touchpad ? clickpad() : wheelMouse();
  int pipeFds[2];
  if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) return 1;
  const int device = pipeFds[0];
  stillhand::testing::gFakeEvdevFds[0] = device;
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  sd_event* event = nullptr;
  sd_event_new(&event);
  sd_bus* bus = nullptr;
  std::optional<stillhand::platform::inputd::BusOnLoop> busLoop;
  if (argc > 4) {
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[4]) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      std::fprintf(stderr, "cannot connect to the bus at %s\n", argv[4]);
      return 1;
    }
    busLoop.emplace(bus, event, SD_EVENT_PRIORITY_NORMAL);
    if (!busLoop->ok()) return 1;
  }
  stillhand::platform::inputd::SdEventIoWatcher watcher(event);

  libevdev* dev = nullptr;
  std::optional<EvdevFrameFilter> filter;
  stillhand::testing::FrameForwarder forwarder;
  std::unique_ptr<stillhand::platform::evdev::IoWatcher::Watch> watch;
  stillhand::platform::evdev::EventReader reader(device);
  if (mode == "service") {
    if (libevdev_new_from_fd(device, &dev) != 0) {
      std::fprintf(stderr, "libevdev refused the stand-in device\n");
      return 1;
    }
    filter.emplace(stillhand::testing::gFakeEvdev, &decide);
    // As the tap drains a device: every event the reader has, through the filter, and what
    // the filter hands back written as one frame.
    watch = watcher.watch(device, [&] {
      input_event e{};
      for (;;) {
        const int rc = reader.next(dev, e);
        if (rc != LIBEVDEV_READ_STATUS_SUCCESS) return;
        const std::span<const input_event> frame = filter->push(e);
        if (!frame.empty()) {
          [[maybe_unused]] auto n = ::write(out, frame.data(), frame.size_bytes());
        }
      }
    });
  } else {
    watch = watcher.watch(device, [&] { forwarder.drain(device, out); });
  }
  const auto cycle = framesFor(touchpad);
  for (int i = 0; i < frames; ++i) {
    const auto& frame = cycle[static_cast<std::size_t>(i) % cycle.size()];
    [[maybe_unused]] auto n = ::write(pipeFds[1], frame.data(), frame.size() * sizeof(input_event));
    sd_event_run(event, 0);
  }
  std::printf("%s: %d frames\n", mode.c_str(), frames);
  watch.reset();
  if (dev) libevdev_free(dev);
  busLoop.reset();
  if (bus) sd_bus_flush_close_unref(bus);
  sd_event_unref(event);
  return 0;
}
