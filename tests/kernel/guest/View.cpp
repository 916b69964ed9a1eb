// The compositor's view of a recording: it is replayed on a virtual device with its own
// timing, once read by libinput as it is and once through the tap, and both of libinput's
// reports are printed with a summary of each.
#include <cstdio>
#include <fstream>

#include "Guest.h"
#include "LibinputLog.h"
#include "blocker/EvemuFormat.h"
#include "blocker/ScrollMethod.h"
#include "platform/EventTap.h"
#include "platform/linux/inputd/Client.h"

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

// The scroll method a recording is to be read with, as libinput debug-events names it: a
// "# stillhand: scroll-method NAME" line in the recording; empty for libinput's default.
std::string recordedScrollMethod(const std::string& path) {
  std::ifstream in(path);
  constexpr std::string_view kMark = "# stillhand: scroll-method ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kMark, 0) == 0) return line.substr(kMark.size());
  }
  return {};
}

std::vector<std::string> libinputOptions(const std::string& method) {
  if (method.empty()) return {};
  return {"--set-scroll-method=" + method};
}

// Blocking as the app asks for it, handing over the device's scroll method as the desktop
// would (libinput's default when none is given). The answer stays fixed for the whole hold:
// a client that follows the desktop instead would hand the service this guest's desktop,
// which names no method, as soon as the device report changes.
bool blockWithMethod(VirtualDevice& device, const std::string& method) {
  auto& taps = static_cast<platform::inputd::ServiceTapService&>(platform::eventTapService());
  platform::inputd::ScrollMethods methods;
  if (const auto m = parseScrollMethod(method)) {
    methods[device.name()] = std::string(toString(*m));
  }
  taps.setScrollMethods([methods] { return methods; });
  return startBlocking({&device});
}

void print(const char* title, const std::vector<std::string>& lines) {
  std::printf("== %s\n", title);
  for (const std::string& line : lines)
    std::printf("%s\n", line.c_str());
}

// One run of a recording on a fresh device (a device keeps its slot state, and the
// recording assumes none), read by libinput as it is or through the tap.
bool runOnce(const evemu::Recording& recording, bool filtered, const std::string& method,
             std::vector<std::string>& lines, std::string& error) {
  VirtualDevice device;
  if (!device.create(recording.device, error)) return false;
  settleUdev();
  const bool taken = filtered && recording.device.isCandidate();
  if (taken && !blockWithMethod(device, method)) {
    error = "blocking did not take the device";
    return false;
  }
  Libinput libinput;
  if (!libinput.start({taken ? cloneOf(device) : device.node()}, libinputOptions(method), 1,
                      error)) {
    if (taken) stopBlocking();
    return false;
  }
  replay(device, recording.events);
  lines = libinput.finish();
  if (taken) stopBlocking();
  return true;
}

std::string caseName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  const auto dot = name.rfind('.');
  return "corpus-" + (dot == std::string::npos ? name : name.substr(0, dot));
}

}  // namespace

// The comparing check: libinput reads each recording raw twice and filtered once, in this
// boot and on the guest's instruction-counted clock. The raw runs must agree with each other,
// so that a difference between raw and filtered is the filter's.
int runCompare(const std::vector<std::string>& paths) {
  std::string busError;
  if (!loadModule("uinput") || !startSystemBus(60, busError)) {
    std::printf("compare: cannot load uinput or start the system bus %s\n", busError.c_str());
    return 2;
  }
  bool allPassed = true;
  for (const std::string& path : paths) {
    Case c(caseName(path));
    std::ifstream in(path);
    evemu::ParseError parseError;
    const auto recording = evemu::parse(in, path, parseError);
    if (!c.check(recording.has_value(), "reads: %s",
                 recording ? "yes" : parseError.toString().c_str())) {
      allPassed = false;
      continue;
    }
    std::vector<std::string> first, second, through;
    std::string error;
    const std::string method = recordedScrollMethod(path);
    if (!method.empty()) std::printf("scroll method: %s\n", method.c_str());
    if (!c.check(runOnce(*recording, false, method, first, error) &&
                     runOnce(*recording, false, method, second, error) &&
                     runOnce(*recording, true, method, through, error),
                 "three runs: %s", error.empty() ? "done" : error.c_str())) {
      allPassed = false;
      continue;
    }
    const libinputlog::Figures raw = libinputlog::figures(first);
    const libinputlog::Figures again = libinputlog::figures(second);
    const libinputlog::Figures filtered = libinputlog::figures(through);
    std::printf(
        "raw: horizontal %.2f, vertical %.2f, motion %.2f, swipe updates %d, pinch "
        "updates %d, buttons %zu\n",
        raw.horizontal, raw.vertical, raw.motion, raw.swipeUpdates, raw.pinchUpdates,
        raw.buttons.size());
    std::printf(
        "filtered: horizontal %.2f, vertical %.2f, motion %.2f, swipe updates %d, "
        "pinch updates %d, buttons %zu\n",
        filtered.horizontal, filtered.vertical, filtered.motion, filtered.swipeUpdates,
        filtered.pinchUpdates, filtered.buttons.size());
    const std::vector<std::string> repeat = libinputlog::repeatDifferences(raw, again);
    c.check(repeat.empty(), "raw against raw: %s",
            repeat.empty() ? "equal" : repeat.front().c_str());
    if (!repeat.empty()) {
      allPassed = allPassed && c.passed();
      continue;
    }
    const std::vector<std::string> broken = libinputlog::filterDifferences(raw, filtered);
    for (const std::string& b : broken)
      c.check(false, "%s", b.c_str());
    c.check(true, "raw against filtered: %s", broken.empty() ? "as required" : "see above");
    allPassed = allPassed && c.passed();
  }
  stopSystemBus();
  return allPassed ? 0 : 1;
}

int runView(const std::string& path, std::string method) {
  if (method.empty()) method = recordedScrollMethod(path);
  if (!method.empty() && !parseScrollMethod(method)) {
    std::printf("view: unknown scroll method %s\n", method.c_str());
    return 2;
  }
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
  if (!plain.start({device.node()}, libinputOptions(method), 1, error)) {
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
  if (filtered && !blockWithMethod(device, method)) {
    std::printf("view: blocking did not take the device\n");
    return 2;
  }
  Libinput clone;
  if (!clone.start({filtered ? cloneOf(device) : device.node()}, libinputOptions(method), 1,
                   error)) {
    std::printf("view: libinput: %s\n", error.c_str());
    return 2;
  }
  replay(device, recording->events);
  through = clone.finish();
  stopBlocking();

  print("libinput without the filter", without);
  print("libinput through the filter", through);
  std::printf("== summary\n");
  if (!method.empty()) std::printf("scroll method: %s\n", method.c_str());
  if (!filtered) {
    std::printf(
        "(neither a touchpad, a sideways wheel nor a pointer that scrolls by a button: the "
        "filter leaves it)\n");
  }
  std::printf("without the filter: %s\n",
              libinputlog::summary(libinputlog::totals(without)).c_str());
  std::printf("through the filter: %s\n",
              libinputlog::summary(libinputlog::totals(through)).c_str());
  return 0;
}

}  // namespace stillhand::guest
