// The compositor's view of a recording: it is replayed on a virtual device with its own
// timing, once read by libinput as it is and once through the tap, and both of libinput's
// reports are printed with a summary of each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Guest.h"
#include "LibinputLog.h"
#include "blocker/EvemuFormat.h"
#include "blocker/libinput/LibinputOptions.h"
#include "blocker/libinput/ScrollMethod.h"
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
    // Finer than a millisecond: libinput's timing rules (jumps, taps, the waking pad's timestamps)
    // turn on gaps of a millisecond or two, so whole-millisecond waits would move frames.
    pumpTo(due);
    device.sendRaw(&events[begin], i + 1 - begin);
    begin = i + 1;
  }
  pump(Ms(600));
}

// The options a recording is to be read with: its "# stillhand:" lines, under `given`.
std::optional<LibinputOptions> recordedOptions(const std::string& path,
                                               const LibinputOptions& given, std::string& error) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  LibinputOptions options;
  if (!readRecordingOptions(text.str(), options, error)) return std::nullopt;
  options.override(given);
  return options;
}

// Lines "# stillhand: local-override TEXT": a quirks file for the machine's override path,
// so that a recording can show a quirk changing what libinput and the filter count.
std::string recordedOverride(const std::string& path) {
  std::ifstream in(path);
  constexpr std::string_view kMark = "# stillhand: local-override ";
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kMark, 0) == 0) text += line.substr(kMark.size()) + "\n";
  }
  return text;
}

// libinput reads the override when it starts, the service when it takes a device: written
// before the runs of a recording, removed after them.
class LocalOverride {
 public:
  static constexpr const char* kPath = "/etc/libinput/local-overrides.quirks";
  explicit LocalOverride(const std::string& text) : on_(!text.empty()) {
    if (!on_) return;
    std::filesystem::create_directories("/etc/libinput");
    std::ofstream(kPath) << text;
  }
  ~LocalOverride() {
    if (on_) std::filesystem::remove(kPath);
  }
  LocalOverride(const LocalOverride&) = delete;
  LocalOverride& operator=(const LocalOverride&) = delete;

 private:
  bool on_;
};

// Blocking as the app asks for it, handing over the device's settings as the desktop would
// (libinput's defaults for what is not given). The answer stays fixed for the whole hold:
// a client that follows the desktop instead would hand the service this guest's desktop,
// which names nothing, as soon as the device report changes.
bool blockWithOptions(VirtualDevice& device, const LibinputOptions& options) {
  auto& taps = static_cast<platform::inputd::ServiceTapService&>(platform::eventTapService());
  platform::inputd::ScrollMethods methods;
  if (options.scrollMethod) methods[device.name()] = std::string(toString(*options.scrollMethod));
  taps.setScrollMethods([methods] { return methods; });
  platform::inputd::DeviceSettings settings;
  auto flag = [&](const char* key, const std::optional<bool>& on) {
    if (on) settings[device.name()][key] = *on ? "on" : "off";
  };
  if (options.clickMethod) {
    settings[device.name()]["click-method"] = std::string(toString(*options.clickMethod));
  }
  flag("tap", options.tap.tap);
  flag("drag", options.tap.drag);
  flag("drag-lock", options.tap.dragLock);
  taps.setDeviceSettings([settings] { return settings; });
  return startBlocking({&device});
}

std::string describe(const LibinputOptions& options) {
  std::string text;
  for (const std::string& a : options.arguments())
    text += (text.empty() ? "" : " ") + a;
  return text;
}

void print(const char* title, const std::vector<std::string>& lines) {
  std::printf("== %s\n", title);
  for (const std::string& line : lines)
    std::printf("%s\n", line.c_str());
}

// One run of a recording on a fresh device (a device keeps its slot state, and the
// recording assumes none), read by libinput as it is or through the tap.
bool runOnce(const evemu::Recording& recording, bool filtered, const LibinputOptions& options,
             std::vector<std::string>& lines, std::string& error) {
  VirtualDevice device;
  if (!device.create(recording.device, error)) return false;
  settleUdev();
  const bool taken = filtered && recording.device.isCandidate();
  if (taken && !blockWithOptions(device, options)) {
    error = "blocking did not take the device";
    return false;
  }
  Libinput libinput;
  if (!libinput.start({taken ? cloneOf(device) : device.node()}, options.arguments(), 1, error)) {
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

// A touch that lifts: where libinput could see a tap, so the recording runs with tapping off
// and on.
bool touchesLift(const evemu::Recording& recording) {
  for (const input_event& e : recording.events) {
    if ((e.type == EV_KEY && e.code == BTN_TOUCH && e.value == 0) ||
        (e.type == EV_ABS && e.code == ABS_MT_TRACKING_ID && e.value == -1)) {
      return true;
    }
  }
  return false;
}

struct Variant {
  std::string name;
  LibinputOptions options;
};

// One run of the check a recording gets per tapping setting: with tapping off as
// corpus-NAME and on as corpus-NAME-tap, where a touch lifts and neither the recording nor the
// command line names tapping; else once, as its options say.
std::vector<Variant> variants(const std::string& path, const evemu::Recording& recording,
                              const LibinputOptions& options) {
  const std::string name = caseName(path);
  if (options.tap.tap || !touchesLift(recording)) return {{name, options}};
  Variant off{name, options}, on{name + "-tap", options};
  off.options.tap.tap = false;
  on.options.tap.tap = true;
  return {off, on};
}

// The three runs of one variant and their comparison, reported as the case `c`.
void compareRuns(Case& c, const evemu::Recording& recording, const LibinputOptions& options) {
  if (!options.arguments().empty()) {
    std::printf("libinput options: %s\n", describe(options).c_str());
  }
  std::vector<std::string> first, second, through;
  std::string error;
  if (!c.check(runOnce(recording, false, options, first, error) &&
                   runOnce(recording, false, options, second, error) &&
                   runOnce(recording, true, options, through, error),
               "three runs: %s", error.empty() ? "done" : error.c_str())) {
    return;
  }
  const libinputlog::Figures raw = libinputlog::figures(first);
  const libinputlog::Figures again = libinputlog::figures(second);
  const libinputlog::Figures filtered = libinputlog::figures(through);
  auto show = [](const char* title, const libinputlog::Figures& f) {
    std::string scales;
    for (double s : f.pinchScales)
      scales += (scales.empty() ? "" : " ") + std::to_string(s).substr(0, 4);
    std::printf(
        "%s: horizontal %.2f, vertical %.2f, motion %.2f, swipe updates %d, pinch updates %d "
        "(final scales %s), buttons %zu\n",
        title, f.horizontal, f.vertical, f.motion, f.swipeUpdates, f.pinchUpdates,
        scales.empty() ? "-" : scales.c_str(), f.buttons.size());
  };
  show("raw", raw);
  show("filtered", filtered);
  const std::vector<std::string> repeat = libinputlog::repeatDifferences(raw, again);
  c.check(repeat.empty(), "raw against raw: %s", repeat.empty() ? "equal" : repeat.front().c_str());
  if (!repeat.empty()) return;
  const std::vector<std::string> broken = libinputlog::filterDifferences(raw, filtered);
  for (const std::string& b : broken)
    c.check(false, "%s", b.c_str());
  c.check(true, "raw against filtered: %s", broken.empty() ? "as required" : "see above");
  if (broken.empty()) return;
  // What libinput did in each run, runs of events summed: "-" raw only, "+" filtered only.
  std::printf("raw (-) against filtered (+):\n");
  for (const std::string& line : libinputlog::outlineDiff(raw, filtered))
    std::printf("  %s\n", line.c_str());
}

}  // namespace

// The comparing check: libinput reads each recording raw twice and filtered once, in this
// boot and on the guest's instruction-counted clock. The raw runs must agree with each other,
// so that a difference between raw and filtered is the filter's.
int runCompare(const std::vector<std::string>& paths, const std::vector<std::string>& args) {
  LibinputOptions given;
  std::string optionError;
  if (!readLibinputOptions(args, 0, given, optionError)) {
    std::printf("compare: %s\n", optionError.c_str());
    return 2;
  }
  std::string busError;
  if (!loadModule("uinput") || !startSystemBus(60, busError)) {
    std::printf("compare: cannot load uinput or start the system bus %s\n", busError.c_str());
    return 2;
  }
  bool allPassed = true;
  for (const std::string& path : paths) {
    std::ifstream in(path);
    evemu::ParseError parseError;
    const auto recording = evemu::parse(in, path, parseError);
    std::string error;
    const auto options = recording ? recordedOptions(path, given, error) : std::nullopt;
    if (!recording || !options) {
      Case c(caseName(path));
      c.check(recording.has_value(), "reads: %s",
              recording ? "yes" : parseError.toString().c_str());
      if (recording) c.check(false, "options: %s", error.c_str());
      allPassed = false;
      continue;
    }
    const std::string override = recordedOverride(path);
    const LocalOverride written(override);
    for (const Variant& v : variants(path, *recording, *options)) {
      Case c(v.name);
      if (!override.empty()) std::printf("local override:\n%s", override.c_str());
      compareRuns(c, *recording, v.options);
      allPassed = allPassed && c.passed();
    }
  }
  stopSystemBus();
  return allPassed ? 0 : 1;
}

int runView(const std::string& path, const std::vector<std::string>& args) {
  LibinputOptions given;
  std::string optionError;
  if (!readLibinputOptions(args, 0, given, optionError)) {
    std::printf("view: %s\n", optionError.c_str());
    return 2;
  }
  const auto options = recordedOptions(path, given, optionError);
  if (!options) {
    std::printf("view: %s: %s\n", path.c_str(), optionError.c_str());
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
  if (!plain.start({device.node()}, options->arguments(), 1, error)) {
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
  if (filtered && !blockWithOptions(device, *options)) {
    std::printf("view: blocking did not take the device\n");
    return 2;
  }
  Libinput clone;
  if (!clone.start({filtered ? cloneOf(device) : device.node()}, options->arguments(), 1, error)) {
    std::printf("view: libinput: %s\n", error.c_str());
    return 2;
  }
  replay(device, recording->events);
  through = clone.finish();
  stopBlocking();

  print("libinput without the filter", without);
  print("libinput through the filter", through);
  std::printf("== summary\n");
  if (!options->arguments().empty()) {
    std::printf("libinput options: %s\n", describe(*options).c_str());
  }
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
