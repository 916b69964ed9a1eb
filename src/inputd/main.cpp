// stillhand-inputd: the system service that holds the input devices for Stillhand.
//
// Started on demand by D-Bus activation on the system bus as io.stillhand.Input; it ends by
// itself after a minute with nobody holding blocking. It is the only part of Stillhand that
// opens evdev nodes and /dev/uinput. Its clones only ever carry the filtered frames of the
// devices they stand for.
//
// What it needs from its sandbox, and nothing more:
//   - root (it grabs devices and makes uinput devices);
//   - read-write /dev/input/event* and /dev/uinput (device cgroup: char-input rw, /dev/uinput rw);
//   - read /sys/class/input and /sys/devices (which nodes are candidates, and their clones);
//   - inotify on /dev/input (devices plugged in while blocking);
//   - the system bus socket (/run/dbus/system_bus_socket), AF_UNIX only;
//   - no other file, no network, no new privileges, no capabilities beyond what opening
//     those nodes takes.
//
//   stillhand-inputd [--idle-exit SECONDS] [--version]
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "inputd/InputService.h"
#include "inputd/Protocol.h"

#ifndef STILLHAND_VERSION
#define STILLHAND_VERSION "0"
#endif

namespace {

using stillhand::platform::inputd::InputService;
using stillhand::platform::inputd::ServiceOptions;

int fail(const char* what, int rc) {
  std::fprintf(stderr, "stillhand-inputd: %s: %s\n", what, std::strerror(-rc));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("%s\n", STILLHAND_VERSION);
      return 0;
    }
    if (arg == "--idle-exit" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      unsigned seconds = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (ec != std::errc() || end != value.data() + value.size() || seconds == 0) {
        std::fprintf(stderr, "stillhand-inputd: --idle-exit wants whole seconds, not %s\n",
                     argv[i]);
        return 2;
      }
      options.idleExit = std::chrono::seconds(seconds);
      continue;
    }
    std::fprintf(stderr, "usage: stillhand-inputd [--idle-exit SECONDS] [--version]\n");
    return 2;
  }

  sd_event* event = nullptr;
  int rc = sd_event_default(&event);
  if (rc < 0) return fail("event loop", rc);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  sd_bus* bus = nullptr;
  if ((rc = sd_bus_open_system(&bus)) < 0) return fail("connecting to the system bus", rc);
  sd_bus_set_method_call_timeout(bus, 5'000'000);

  int status = 0;
  {
    // The service drives the bus on the loop itself.
    InputService service(event, bus, options);
    std::string error;
    if (service.start(error) < 0) {
      std::fprintf(stderr, "stillhand-inputd: %s\n", error.c_str());
      return 1;
    }
    if ((rc = sd_bus_request_name(bus, stillhand::platform::inputd::kBusName, 0)) < 0) {
      return fail("taking the name io.stillhand.Input", rc);
    }
    // SIGTERM: every device goes at once; the loop runs on while the clones linger, so
    // readers get their last (neutral) frames before the clones are destroyed.
    const auto stop = [](sd_event_source* source, const signalfd_siginfo*, void* userdata) {
      static_cast<InputService*>(userdata)->shutdown();
      const auto linger = std::chrono::duration_cast<std::chrono::microseconds>(
          stillhand::platform::evdev::CloneRetirer::kLinger + std::chrono::milliseconds(50));
      return sd_event_add_time_relative(
          sd_event_source_get_event(source), nullptr, CLOCK_MONOTONIC,
          static_cast<uint64_t>(linger.count()), 0,
          [](sd_event_source* timer, uint64_t, void*) {
            return sd_event_exit(sd_event_source_get_event(timer), 0);
          },
          nullptr);
    };
    sd_event_add_signal(event, nullptr, SIGTERM, stop, &service);
    sd_event_add_signal(event, nullptr, SIGINT, stop, &service);
    status = sd_event_loop(event);
    service.shutdown();
    // The clones' neutral frames are written; let the bus hear of the release, too.
    sd_bus_flush(bus);
  }
  sd_bus_flush_close_unref(bus);
  sd_event_unref(event);
  return status < 0 ? 1 : 0;
}
