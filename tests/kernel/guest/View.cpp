// The compositor's view of a recording: it is replayed on a virtual device with its own
// timing, once read by libinput as it is and once through the tap, and both of libinput's
// reports are printed with a summary of each.
#include <cstdio>
#include <fstream>

#include "Guest.h"
#include "LibinputLog.h"
#include "blocker/EvemuFormat.h"

namespace stillhand::guest {
namespace {

double seconds(const input_event& e) {
  return static_cast<double>(e.input_event_sec) + static_cast<double>(e.input_event_usec) / 1e6;
}

void replay(VirtualDevice& device, const std::vector<input_event>& events) {
  if (events.empty()) return;
  const auto start = Clock::now();
  const double first = seconds(events.front());
  std::size_t begin = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const bool end = events[i].type == EV_SYN && events[i].code == SYN_REPORT;
    if (!end && i + 1 != events.size()) continue;
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds(events[begin]) - first));
    const auto wait = std::chrono::duration_cast<Ms>(due - Clock::now());
    if (wait.count() > 0) pump(wait);
    device.sendRaw(&events[begin], i + 1 - begin);
    begin = i + 1;
  }
  pump(Ms(600));
}

void print(const char* title, const std::vector<std::string>& lines) {
  std::printf("== %s\n", title);
  for (const std::string& line : lines)
    std::printf("%s\n", line.c_str());
}

}  // namespace

int runView(const std::string& path) {
  std::ifstream in(path);
  evemu::ParseError parseError;
  const auto recording = evemu::parse(in, path, parseError);
  if (!recording) {
    std::printf("view: %s\n", parseError.toString().c_str());
    return 2;
  }
  std::string busError;
  if (!loadModule("uinput") || !startSystemBus(60, busError)) {
    std::printf("view: cannot load uinput or start the system bus %s\n", busError.c_str());
    return 2;
  }
  // Each run gets a device of its own, fresh as the recording's was: a device keeps its
  // slot state, and the recording assumes none.
  VirtualDevice device;
  std::string error;
  if (!device.create(recording->device, error)) {
    std::printf("view: %s\n", error.c_str());
    return 2;
  }
  settleUdev();

  Libinput plain;
  if (!plain.start({device.node()}, {}, 1, error)) {
    std::printf("view: libinput: %s\n", error.c_str());
    return 2;
  }
  replay(device, recording->events);
  const std::vector<std::string> without = plain.finish();

  device.destroy();
  if (!device.create(recording->device, error)) {
    std::printf("view: %s\n", error.c_str());
    return 2;
  }
  settleUdev();

  std::vector<std::string> through;
  const bool filtered = recording->device.isCandidate();
  if (filtered && !startBlocking({&device})) {
    std::printf("view: blocking did not take the device\n");
    return 2;
  }
  Libinput clone;
  if (!clone.start({filtered ? cloneOf(device) : device.node()}, {}, 1, error)) {
    std::printf("view: libinput: %s\n", error.c_str());
    return 2;
  }
  replay(device, recording->events);
  through = clone.finish();
  stopBlocking();

  print("libinput without the filter", without);
  print("libinput through the filter", through);
  std::printf("== summary\n");
  if (!filtered) std::printf("(neither a touchpad nor a sideways wheel: the filter leaves it)\n");
  std::printf("without the filter: %s\n",
              libinputlog::summary(libinputlog::totals(without)).c_str());
  std::printf("through the filter: %s\n",
              libinputlog::summary(libinputlog::totals(through)).c_str());
  return 0;
}

}  // namespace stillhand::guest
