// The kernel cases about nodes: one the tap can't open keeps nothing else from being taken,
// a clone repeats no key by itself, what readers write to a clone reaches the device, and a
// press queued behind the frame a device is taken at never stays down for the compositor.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include "Guest.h"
#include "blocker/SwipeBlocker.h"
#include "platform/linux/evdev/EvdevTap.h"
#include "platform/linux/evdev/PollIoWatcher.h"
#include "platform/linux/inputd/Client.h"

namespace stillhand::guest {
namespace {

using platform::inputd::DeviceReport;

// The node of a receiver that carries its media keys and AC Pan (REL_HWHEEL): udev doesn't
// class it as a mouse, so the seat's user could never open it.
EvdevDevice consumerControl() {
  EvdevDevice d;
  d.name = "Stillhand Test Consumer Control";
  d.bustype = BUS_USB;
  d.vendor = 0x5354;
  d.product = 0x0005;
  d.version = 1;
  d.types.set(EV_SYN);
  for (unsigned key : {KEY_MUTE, KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_PLAYPAUSE, KEY_NEXTSONG}) {
    d.enable(EV_KEY, key);
  }
  d.enable(EV_REL, REL_HWHEEL);
  d.enable(EV_REL, REL_HWHEEL_HI_RES);
  d.enable(EV_MSC, MSC_SCAN);
  d.enable(EV_REP, REP_DELAY);
  d.enable(EV_REP, REP_PERIOD);
  return d;
}

// Keyboard and pointer on one node, with lock lights and rumble, as some wireless sets are.
EvdevDevice keyboardPointer() {
  EvdevDevice d;
  d.name = "Stillhand Test Keyboard Pointer";
  d.bustype = BUS_BLUETOOTH;
  d.vendor = 0x5354;
  d.product = 0x0006;
  d.version = 1;
  d.types.set(EV_SYN);
  for (unsigned key = KEY_ESC; key <= KEY_CAPSLOCK; ++key)
    d.enable(EV_KEY, key);
  for (unsigned key : {BTN_LEFT, BTN_RIGHT})
    d.enable(EV_KEY, key);
  for (unsigned rel : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL})
    d.enable(EV_REL, rel);
  for (unsigned led : {LED_NUML, LED_CAPSL, LED_SCROLLL})
    d.enable(EV_LED, led);
  d.enable(EV_FF, FF_RUMBLE);
  d.enable(EV_FF, FF_GAIN);
  d.enable(EV_REP, REP_DELAY);
  d.enable(EV_REP, REP_PERIOD);
  return d;
}

const DeviceReport* reportOf(const std::vector<DeviceReport>& report, const std::string& node) {
  const auto it = std::find_if(report.begin(), report.end(),
                               [&](const DeviceReport& d) { return d.node == node; });
  return it == report.end() ? nullptr : &*it;
}

std::vector<DeviceReport> serviceReport(std::string& error) {
  return platform::inputd::serviceDevices(error).value_or(std::vector<DeviceReport>{});
}

// Restores a node's owner and mode when the case ends.
struct NodeAccess {
  std::string path;
  struct stat before {};
  bool saved = false;
  explicit NodeAccess(std::string p) : path(std::move(p)) {
    saved = ::stat(path.c_str(), &before) == 0;
  }
  ~NodeAccess() {
    if (!saved) return;
    [[maybe_unused]] int rc = ::chown(path.c_str(), before.st_uid, before.st_gid);
    rc = ::chmod(path.c_str(), before.st_mode & 07777);
  }
};

constexpr uid_t kNobody = 65534;

}  // namespace

void nodeUnopenable(Rig& rig) {
  Case c("node-unopenable-keeps-others");
  VirtualDevice receiver;
  std::string error;
  if (!c.check(receiver.create(consumerControl(), error), "a consumer-control node: %s",
               error.c_str())) {
    return;
  }
  settleUdev();

  // Through the service, as root: both are taken, and the report tells them apart.
  const bool taken = startBlocking({&rig.pad, &rig.mouse, &receiver});
  c.check(taken, "the service takes the pad, the mouse and the consumer-control node");
  const auto report = serviceReport(error);
  const DeviceReport* pad = reportOf(report, rig.pad.node());
  const DeviceReport* cc = reportOf(report, receiver.node());
  const DeviceReport* keys = reportOf(report, rig.keys.node());
  const DeviceReport* clone = reportOf(report, cloneOf(rig.pad));
  c.check(pad && pad->kind == "touchpad" && pad->state == "taken" && pad->clone == cloneOf(rig.pad),
          "the report has the pad as a touchpad, taken, with its clone %s", error.c_str());
  c.check(cc && cc->kind == "sideways wheel" && cc->state == "taken" && !cc->clone.empty(),
          "and the consumer-control node as a sideways wheel, taken");
  c.check(keys && keys->kind == "keyboard" && keys->state == "not a candidate" && clone &&
              clone->kind == "Stillhand clone" && clone->state == "not a candidate",
          "and lists what it leaves alone: the keyboard and the clones (%zu nodes)", report.size());
  stopBlocking();

  // Without the right to open the consumer-control node: the tap runs as a user that may
  // open the pad and /dev/uinput but not that node.
  NodeAccess padAccess(rig.pad.node()), ccAccess(receiver.node()), uinputAccess("/dev/uinput");
  const bool prepared = ::chown(rig.pad.node().c_str(), kNobody, kNobody) == 0 &&
                        ::chmod(rig.pad.node().c_str(), 0600) == 0 &&
                        ::chmod(receiver.node().c_str(), 0600) == 0 &&
                        ::chmod("/dev/uinput", 0666) == 0;
  if (!c.check(prepared, "the pad and uinput given to nobody, the consumer-control node not")) {
    return;
  }
  int fds[2];
  if (!c.check(pipe2(fds, O_CLOEXEC) == 0, "a pipe")) return;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    platform::evdev::PollIoWatcher watcher;
    platform::evdev::EvdevTapService service(watcher);
    auto tap = service.createReportingTap(
        [](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
    std::string out;
    if (!tap) {
      out = "no tap: " + service.lastError() + "\n";
    } else {
      tap->enable(true);
      for (int i = 0; i < 20; ++i)
        watcher.runOnce(25);
      for (const auto& d : tap->status())
        out += d.node + "|" + d.kind + "|" + d.state + "\n";
    }
    out += "\n";
    [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
    for (;;)
      watcher.runOnce(100);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  const auto end = Clock::now() + Ms(15000);
  while (text.find("\n\n") == std::string::npos && Clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  const std::string padLine = rig.pad.node() + "|touchpad|taken";
  const std::string ccLine = receiver.node() + "|sideways wheel|can't be opened: Permission denied";
  c.check(text.find(padLine) != std::string::npos, "the pad is taken all the same");
  c.check(text.find(ccLine) != std::string::npos,
          "the consumer-control node is reported as one that can't be opened");
  if (text.find(ccLine) == std::string::npos || text.find(padLine) == std::string::npos) {
    note("the tap said: %s", text.c_str());
  }
  c.check(child > 0 && clonesOf(rig.pad.name()).size() == 1, "the pad has its clone");
  // udev would change the owner once the user may have it; the tap tries again then.
  c.check(::chown(receiver.node().c_str(), kNobody, kNobody) == 0, "the node given to nobody");
  const bool later = pumpUntil([&] { return clonesOf(receiver.name()).size() == 1; }, Ms(5000));
  c.check(later, "and it is taken once its permissions allow it");
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  pump(Ms(200));
  settleUdev();
}

void nodeKeyRepeat(Rig& rig) {
  Case c("node-key-repeat-once");
  VirtualDevice receiver;
  std::string error;
  if (!c.check(receiver.create(consumerControl(), error), "a consumer-control node: %s",
               error.c_str())) {
    return;
  }
  // The source repeats only when this case says so: its own delay is a minute.
  const input_event slow[] = {
      {{}, EV_REP, REP_DELAY, 60000}, {{}, EV_REP, REP_PERIOD, 33}, {{}, EV_SYN, SYN_REPORT, 0}};
  c.check(receiver.sendRaw(slow, 3), "the source's kernel repeat set to a minute's delay");
  settleUdev();
  if (!c.check(startBlocking({&rig.pad, &rig.mouse, &receiver}), "blocking takes it")) {
    stopBlocking();
    return;
  }
  RawReader clone;
  clone.open(cloneOf(receiver), error);
  clone.follow();
  constexpr int kRepeats = 5;
  receiver.send({{EV_MSC, MSC_SCAN, 0xe9}, {EV_KEY, KEY_VOLUMEUP, 1}});
  for (int i = 0; i < kRepeats; ++i) {
    pump(Ms(100));
    receiver.send({{EV_KEY, KEY_VOLUMEUP, 2}});
  }
  // Long past the kernel's usual 250 ms delay and at its 33 ms period: a clone repeating
  // by itself would add a dozen repeats here.
  pump(Ms(600));
  receiver.send({{EV_KEY, KEY_VOLUMEUP, 0}});
  pump(Ms(200));
  int values[3] = {0, 0, 0};
  for (const input_event& e : clone.events()) {
    if (e.type == EV_KEY && e.code == KEY_VOLUMEUP && e.value >= 0 && e.value <= 2) {
      ++values[e.value];
    }
  }
  c.check(values[1] == 1 && values[0] == 1, "the clone has the press and the release (%d, %d)",
          values[1], values[0]);
  c.check(values[2] == kRepeats, "and exactly the source's %d repeats (got %d)", kRepeats,
          values[2]);
  stopBlocking();
}

void nodeLedsAndForceFeedback(Rig& rig) {
  Case c("node-leds-and-force-feedback");
  VirtualDevice set;
  std::string error;
  if (!c.check(set.create(keyboardPointer(), error), "a keyboard and pointer on one node: %s",
               error.c_str())) {
    return;
  }
  settleUdev();
  if (!c.check(startBlocking({&rig.pad, &rig.mouse, &set}), "blocking takes it")) {
    stopBlocking();
    return;
  }
  // What the device's driver is asked to do arrives on its uinput fd.
  std::vector<input_event> driver;
  int uploads = 0;
  std::vector<int> erased;
  ff_effect uploaded{};  // the rumble uploaded through the clone, as the driver got it
  const auto serve = [&] {
    input_event e{};
    while (::read(set.uinputFd(), &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      driver.push_back(e);
      if (e.type == EV_UINPUT && e.code == UI_FF_UPLOAD) {
        uinput_ff_upload up{};
        up.request_id = static_cast<std::uint32_t>(e.value);
        ioctl(set.uinputFd(), UI_BEGIN_FF_UPLOAD, &up);
        if (up.effect.u.rumble.strong_magnitude == 0x4000) uploaded = up.effect;
        up.retval = 0;
        ioctl(set.uinputFd(), UI_END_FF_UPLOAD, &up);
        ++uploads;
      } else if (e.type == EV_UINPUT && e.code == UI_FF_ERASE) {
        uinput_ff_erase er{};
        er.request_id = static_cast<std::uint32_t>(e.value);
        ioctl(set.uinputFd(), UI_BEGIN_FF_ERASE, &er);
        er.retval = 0;
        ioctl(set.uinputFd(), UI_END_FF_ERASE, &er);
        erased.push_back(static_cast<int>(er.effect_id));
      }
    }
  };
  const int flags = fcntl(set.uinputFd(), F_GETFL);
  fcntl(set.uinputFd(), F_SETFL, flags | O_NONBLOCK);
  auto watch = loop().watch(set.uinputFd(), serve);

  // Caps Lock's light, as libinput sets it on the clone it reads.
  const std::string clone = cloneOf(set);
  const int fd = ::open(clone.c_str(), O_RDWR | O_CLOEXEC);
  c.check(fd >= 0, "the clone opened for writing: %s", fd >= 0 ? "" : std::strerror(errno));
  const input_event caps[] = {{{}, EV_LED, LED_CAPSL, 1}, {{}, EV_SYN, SYN_REPORT, 0}};
  c.check(fd >= 0 && ::write(fd, caps, sizeof caps) == static_cast<ssize_t>(sizeof caps),
          "Caps Lock's light switched on through the clone");
  pumpUntil(
      [&] {
        return std::any_of(driver.begin(), driver.end(), [](const input_event& e) {
          return e.type == EV_LED && e.code == LED_CAPSL && e.value == 1;
        });
      },
      Ms(2000));
  const bool lit = std::any_of(driver.begin(), driver.end(), [](const input_event& e) {
    return e.type == EV_LED && e.code == LED_CAPSL && e.value == 1;
  });
  c.check(lit, "the device's driver is told to light it");
  unsigned long leds = 0;
  const int source = ::open(set.node().c_str(), O_RDONLY | O_CLOEXEC);
  c.check(source >= 0 && ioctl(source, EVIOCGLED(sizeof leds), &leds) >= 0 &&
              (leds & (1UL << LED_CAPSL)) != 0,
          "and the device's own state has it lit");
  if (source >= 0) ::close(source);

  // A rumble uploaded, played and erased through the clone, from a process of its own: the
  // upload waits until the device's driver has answered. Another effect uploaded to the
  // device first gives the rumble another id there than on the clone.
  int fds[2];
  if (!c.check(fd >= 0 && pipe2(fds, O_CLOEXEC) == 0, "a pipe")) {
    if (fd >= 0) ::close(fd);
    stopBlocking();
    return;
  }
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    const int direct = ::open(set.node().c_str(), O_RDWR | O_CLOEXEC);
    ff_effect first{};
    first.type = FF_RUMBLE;
    first.id = -1;
    first.u.rumble.weak_magnitude = 0x1000;
    if (direct < 0 || ioctl(direct, EVIOCSFF, &first) < 0) _exit(3);
    ff_effect effect{};
    effect.type = FF_RUMBLE;
    effect.id = -1;
    effect.u.rumble.strong_magnitude = 0x4000;
    effect.replay.length = 200;
    int result[3] = {-1, -1, -1};
    result[0] = ioctl(fd, EVIOCSFF, &effect) < 0 ? -errno : effect.id;
    const input_event play[] = {{{}, EV_FF, static_cast<std::uint16_t>(effect.id), 1},
                                {{}, EV_SYN, SYN_REPORT, 0}};
    result[1] = ::write(fd, play, sizeof play) == static_cast<ssize_t>(sizeof play) ? 0 : -errno;
    usleep(200000);
    result[2] = ioctl(fd, EVIOCRMFF, effect.id) < 0 ? -errno : 0;
    [[maybe_unused]] auto n = ::write(fds[1], result, sizeof result);
    _exit(0);
  }
  ::close(fds[1]);
  int result[3] = {-1, -1, -1};
  bool answered = false;
  pumpUntil(
      [&] {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
          answered = ::read(fds[0], result, sizeof result) == static_cast<ssize_t>(sizeof result);
          return true;
        }
        return false;
      },
      Ms(8000));
  ::close(fds[0]);
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  pump(Ms(100));
  c.check(answered && result[0] >= 0, "the upload through the clone succeeds (%d)", result[0]);
  c.check(uploads == 2 && uploaded.type == FF_RUMBLE && uploaded.id != result[0],
          "the device's driver got the rumble, as its effect %d (the clone's %d)", uploaded.id,
          result[0]);
  const bool played = std::any_of(driver.begin(), driver.end(), [&](const input_event& e) {
    return e.type == EV_FF && e.code == static_cast<std::uint16_t>(uploaded.id) && e.value == 1;
  });
  c.check(answered && result[1] == 0 && played, "playing it through the clone plays it there");
  c.check(answered && result[2] == 0 &&
              std::find(erased.begin(), erased.end(), uploaded.id) != erased.end(),
          "and erasing it erases it there");
  ::close(fd);
  watch.reset();
  stopBlocking();
}

void grabPressBeforeGrab(Rig& rig) {
  Case c("grab-press-before-grab");
  // The compositor's view of the real pad.
  RawReader compositor;
  std::string error;
  c.check(compositor.open(rig.pad.node(), error), "reading the pad: %s", error.c_str());
  compositor.follow();
  Hand hand;
  rig.pad.send(hand.down({{1500, 1000}}));
  pump(Ms(50));
  // A finger is down, so the pad waits for rest; the mouse is taken meanwhile.
  c.check(SwipeBlocker::shared().start(), "blocking starts with a finger on the pad");
  const bool waiting = pumpUntil([&] { return !cloneOf(rig.mouse).empty(); }, Ms(10000));
  c.check(waiting && cloneOf(rig.pad).empty(), "the pad waits for the finger to lift");
  std::string reportError;
  const DeviceReport* pad = nullptr;
  const auto report = serviceReport(reportError);
  pad = reportOf(report, rig.pad.node());
  c.check(pad && pad->state == "waiting for the fingers to lift",
          "the report says it waits for the fingers to lift (%s)",
          pad ? pad->state.c_str() : reportError.c_str());

  // The service is paused while the finger lifts and the button goes down right after: it
  // reads the frame at rest with the press queued behind it, which everyone else has seen.
  const pid_t service = servicePid();
  c.check(service > 0 && kill(service, SIGSTOP) == 0, "the service is paused");
  rig.pad.send(hand.up());
  rig.pad.send({{EV_KEY, BTN_LEFT, 1}});
  if (service > 0) kill(service, SIGCONT);
  pump(Ms(500));
  c.check(cloneOf(rig.pad).empty(), "the pad is not held while the button is down");
  rig.pad.send({{EV_KEY, BTN_LEFT, 0}});
  const bool taken = pumpUntil([&] { return !cloneOf(rig.pad).empty(); }, Ms(5000));
  c.check(taken, "it is taken once the button is up");
  pump(Ms(100));
  const StreamEnd end = streamEnd(compositor.events());
  c.check(end.keysDown == 0 && end.contacts == 0,
          "the compositor saw the button go up on the pad: %s", end.describe().c_str());
  stopBlocking();
}

}  // namespace stillhand::guest
