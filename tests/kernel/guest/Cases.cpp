// The kernel cases. Each prints "== case ID: pass" or "== case ID: FAIL" with its checks
// above it; the host turns those lines into one CTest result each.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include "Guest.h"
#include "LibinputLog.h"
#include "blocker/SwipeBlocker.h"
#include "platform/linux/access/LinuxInputAccess.h"
#include "platform/linux/evdev/EvdevTap.h"
#include "platform/linux/evdev/LibevdevDevice.h"
#include "platform/linux/inputd/Client.h"

// Plays made-up touchpad and wheel input on virtual devices and checks what comes out of the
// clones that blocking puts in their place, mostly by comparing libinput's report on the device
// with its report on the clone. runCases() builds one Rig of devices, runs the set-up cases in a
// fixed order and then walks a table of cases. Each case opens a Case object, whose destructor
// prints the verdict and counts failures for the exit status. The rig and the single
// SwipeBlocker::shared() are common to the cases, so each has to end with blocking off and the
// rig's devices present.
extern char** environ;

namespace stillhand::guest {
namespace {

// A two-finger drag of 40-unit steps on the clickpad (30 units a mm): libinput decides on a
// scroll at the second step, so the landing and the first step reach the clone whole; from
// then on the clone's contacts may only go back where they landed (x 1000 and 1600).
constexpr int kUndecided = 2;

namespace li = libinputlog;
constexpr Ms kFrame{12};  // between touchpad frames, about a real pad's rate under TCG

// "/dev/input/event5" gives "event5", the form in which libinput's lines are matched to a device.
// Without a slash, rfind() gives npos, npos + 1 wraps to 0 and the whole string comes back.
std::string base(const std::string& node) {
  return node.substr(node.rfind('/') + 1);
}

// libinput on one node while `act` runs.
std::vector<std::string> observe(const std::string& node, const std::vector<std::string>& options,
                                 const std::function<void()>& act, std::string& error) {
  // start() returns once libinput has added the device, so nothing `act` sends is missed. The
  // result is empty when it fails, and `error` then says why.
  Libinput libinput;
  if (!libinput.start({node}, options, 1, error)) return {};
  act();
  return libinput.finish();
}

// The same act, once on the device and once on its clone with blocking on.
struct Runs {
  std::vector<std::string> plain, filtered;
  // Empty when both runs took place; otherwise the two lists must not be compared.
  std::string error;
};
// Runs `act` twice, so it has to send the same input each time; the callers build their frames
// beforehand and replay them. The plain run comes first, because once blocking has grabbed the
// device libinput would get nothing from it.
Runs bothWays(Rig& rig, VirtualDevice& device, const std::vector<std::string>& options,
              const std::function<void()>& act) {
  Runs runs;
  runs.plain = observe(device.node(), options, act, runs.error);
  if (!runs.error.empty()) return runs;
  if (!startBlocking({&rig.pad, &rig.mouse})) {
    runs.error = "blocking did not take the devices";
    // Needed on failure too: startBlocking() can time out waiting for clones after the blocker
    // itself has started.
    stopBlocking();
    return runs;
  }
  // The clone's node exists only while blocking is on, so it is looked up here and not before.
  runs.filtered = observe(cloneOf(device), options, act, runs.error);
  stopBlocking();
  return runs;
}

// The events to compare between two runs. Holds are left out: libinput reports one when a
// finger rests past a time-out, so whether a short tap becomes one depends on how the host
// schedules the guest, not on the filter.
std::vector<std::string> normalizedEvents(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const auto e = li::parse(line);
    // Lines about devices coming and going differ between device and clone by nature, so they
    // would spoil an equal comparison. Lines that do not parse are dropped as well.
    if (e && e->type != "DEVICE_ADDED" && e->type != "DEVICE_REMOVED" &&
        e->type.rfind("GESTURE_HOLD_", 0) != 0) {
      out.push_back(li::normalized(*e));
    }
  }
  return out;
}

// Runs `body` in a child process; it reports through the pipe it is given. The parent
// waits at most `limit` for the first byte.
struct Forked {
  // Above zero, this is a child the destructor must kill and reap. A case that has reaped it
  // already sets it back to -1, so that the destructor cannot signal a pid the kernel has since
  // given to another process.
  pid_t pid = -1;
  int from = -1;
  ~Forked() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (from >= 0) close(from);
  }
  bool start(const std::function<void(int to)>& body) {
    int fds[2];
    // Close-on-exec keeps the pipe out of programs the child starts; one that outlives the child
    // would otherwise hold the write end open.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // fork() copies unwritten stdout text into the child, and both processes could then print it.
    std::fflush(stdout);
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(fds[0]);
      body(fds[1]);
      // _exit() leaves without running the destructors and exit handlers copied from the parent,
      // and keeps the child from returning into the test.
      _exit(0);
    }
    // With the parent's copy of the write end closed, the child's death shows as end of file on
    // the pipe.
    close(fds[1]);
    from = fds[0];
    return true;
  }
  bool read(void* data, std::size_t size, Ms limit) {
    pollfd p{from, POLLIN, 0};
    // A child that dies without writing makes poll() return at once; read() then gives 0, which
    // differs from `size`, so the caller sees a failure and not the full wait.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    return ::read(from, data, size) == static_cast<ssize_t>(size);
  }
};

// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------

void horizontalDrag(Rig& rig) {
  Case c("a-two-finger-horizontal-drag");
  Hand hand;
  const auto frames = drag(hand, {{1000, 1000}, {1600, 1000}}, 30, 40, 0);  // 40 mm sideways
  const Runs runs = bothWays(rig, rig.pad, {}, [&] { play(rig.pad, frames, kFrame); });
  // An early return still prints the verdict, since that happens in the destructor of `c`.
  if (!c.check(runs.error.empty(), "libinput ran: %s", runs.error.c_str())) return;
  const li::Totals plain = li::totals(runs.plain), filtered = li::totals(runs.filtered);
  // The control: the bare device has to scroll, or silence through the filter would prove nothing.
  c.check(plain.horizontal > 10, "without the filter: %s", li::summary(plain).c_str());
  c.check(filtered.horizontal == 0 && filtered.scrollEvents == 0,
          "through the filter no scroll: %s", li::summary(filtered).c_str());
  // Fingers resting on the pad are a hold to libinput; a hold moves nothing.
  c.check(filtered.swipes == 0 && filtered.pinches == 0,
          "through the filter no swipe or pinch (%d holds of resting fingers)", filtered.holds);
}

void verticalDrag(Rig& rig) {
  Case c("b-two-finger-vertical-drag");
  Hand hand;
  // 30 steps of 6 units across and 40 down make 180 by 1200 units, or 6 mm by 40 mm on this pad.
  const auto frames = drag(hand, {{1000, 400}, {1600, 400}}, 30, 6, 40);  // a little drift
  const Runs runs = bothWays(rig, rig.pad, {}, [&] { play(rig.pad, frames, kFrame); });
  if (!c.check(runs.error.empty(), "libinput ran: %s", runs.error.c_str())) return;
  const li::Totals plain = li::totals(runs.plain), filtered = li::totals(runs.filtered);
  c.check(plain.vertical > 10, "without the filter: %s", li::summary(plain).c_str());
  // The five per cent leave room for small differences between the two runs: of 100 units of plain
  // scroll, at least 95 must come through.
  c.check(filtered.vertical >= 0.95 * plain.vertical,
          "through the filter %.1f%% of the vertical scroll: %s",
          plain.vertical > 0 ? 100.0 * filtered.vertical / plain.vertical : 0.0,
          li::summary(filtered).c_str());
  c.check(filtered.horizontal == 0, "through the filter no horizontal scroll");
}

void threeFingerSwipe(Rig& rig) {
  Case c("c-three-finger-horizontal-swipe");
  Hand hand;
  const auto frames = drag(hand, {{800, 1000}, {1300, 1000}, {1800, 1000}}, 30, 40, 0);
  const Runs runs = bothWays(rig, rig.pad, {}, [&] { play(rig.pad, frames, kFrame); });
  if (!c.check(runs.error.empty(), "libinput ran: %s", runs.error.c_str())) return;
  const li::Totals plain = li::totals(runs.plain), filtered = li::totals(runs.filtered);
  c.check(plain.swipes >= 1, "without the filter: %s", li::summary(plain).c_str());
  // Horizontal scroll must be nil as well, so that a blocked swipe does not come back as a
  // two-finger scroll.
  c.check(filtered.swipeEvents == 0 && filtered.horizontal == 0,
          "through the filter no swipe event: %s", li::summary(filtered).c_str());
}

void oneFingerAndTap(Rig& rig) {
  Case c("d-one-finger-motion-and-tap");
  // A flat profile makes motion independent of timing, so the runs compare line by line.
  const std::vector<std::string> options = {"--enable-tap", "--set-profile=flat"};
  Hand hand;
  const auto motion = drag(hand, {{1000, 1000}}, 20, 20, 10);
  // Played 40 ms a frame, which puts the lift 40 ms after the landing, short enough for a tap.
  const std::vector<Frame> tap = {hand.down({{1500, 1500}}), hand.up()};
  const Runs runs = bothWays(rig, rig.pad, options, [&] {
    play(rig.pad, motion, kFrame);
    // The pause sets the tap apart from the motion before it.
    pump(Ms(300));
    play(rig.pad, tap, Ms(40));
    pump(Ms(400));  // the tap is reported once its time-out has passed
  });
  if (!c.check(runs.error.empty(), "libinput ran: %s", runs.error.c_str())) return;
  const auto plain = normalizedEvents(runs.plain), filtered = normalizedEvents(runs.filtered);
  const li::Totals t = li::totals(runs.plain);
  c.check(t.motions > 0 && t.buttonsPressed == 1 && t.buttonsReleased == 1,
          "without the filter: %d motion events and one tap", t.motions);
  // One finger is none of the filter's business, so whole event lines must match here, not just
  // totals.
  c.check(plain == filtered, "through the filter the same %zu events (got %zu)", plain.size(),
          filtered.size());
  if (plain != filtered) {
    for (std::size_t i = 0; i < std::max(plain.size(), filtered.size()); ++i) {
      // The shorter list is filled up with empty strings, so a missing event at the end also shows
      // as a difference.
      const std::string a = i < plain.size() ? plain[i] : "",
                        b = i < filtered.size() ? filtered[i] : "";
      if (a != b) note("first difference at %zu: '%s' vs '%s'", i, a.c_str(), b.c_str());
      if (a != b) break;
    }
  }
}

void hiResWheel(Rig& rig) {
  Case c("e-hi-res-wheel-mouse");
  // Each step with the vertical high-resolution units the rules keep (evdev's sign: up).
  struct Step {
    Frame frame;
    // A whole notch is 120 units, so a half notch is 60.
    int kept;
  };
  const std::vector<Step> steps = {
      {wheel(1, 0), 120},                         // vertical notch: kept
      {wheelHiRes(60, 0), 60},                    // half notches, as high-resolution wheels send
      {wheelHiRes(60, 0), 60}, {wheel(0, 1), 0},  // sideways notch: removed
      {wheel(-1, 1), -120},  // as much sideways as vertical: the sideways part goes
      {wheel(2, 1), 240},    // mostly vertical: the sideways part goes
      {wheel(1, 2), 0},      // mostly sideways: removed whole
      {wheel(0, -1), 0},       {wheel(1, 0), 120},
  };
  std::vector<Frame> frames;
  int sent = 0, kept = 0, keptTravel = 0;
  for (const Step& s : steps) {
    frames.push_back(s.frame);
    // The sum alone would miss a lost pair: dropping one +120 and the one -120 leaves it
    // unchanged. Travel adds sizes without sign and catches that. The steps above come to a sum of
    // 480 over a travel of 720, so libinput should report -480 over 720.
    kept += s.kept;
    keptTravel += std::abs(s.kept);
    for (const Ev& e : s.frame)
      sent += e.code == REL_WHEEL_HI_RES ? e.value : 0;
  }
  const Runs runs = bothWays(rig, rig.mouse, {}, [&] { play(rig.mouse, frames, Ms(30)); });
  if (!c.check(runs.error.empty(), "libinput ran: %s", runs.error.c_str())) return;
  const li::Totals plain = li::totals(runs.plain), filtered = li::totals(runs.filtered);
  // libinput counts down as positive: the opposite of evdev's wheel.
  c.check(plain.vertical120 == -sent && plain.horizontal120 != 0,
          "without the filter all of it: vertical %.0f/120 (sent %d), horizontal %.0f/120",
          plain.vertical120, -sent, plain.horizontal120);
  c.check(filtered.horizontal == 0 && filtered.horizontal120 == 0,
          "through the filter no horizontal scroll");
  c.check(
      filtered.vertical120 == -kept && filtered.vertical120Travel == keptTravel,
      "through the filter vertical exact: %.0f/120 over %.0f/120 of travel, expected %d over %d",
      filtered.vertical120, filtered.vertical120Travel, -kept, keptTravel);
}

void startStopMidGesture(Rig& rig) {
  Case c("f-start-and-stop-mid-gesture");
  // libinput on the whole seat: the compositor sees the device and its clone.
  Libinput seat;
  std::string error;
  const std::string source = base(rig.pad.node());
  // An empty node list puts libinput on seat0, where it picks up devices as they appear, the later
  // clone included.
  if (!c.check(seat.start({}, {}, 1, error) &&
                   pumpUntil([&] { return li::devicesAdded(seat.lines()).count(source) == 1; },
                             Ms(10000)),
               "libinput on the seat: %s", error.c_str())) {
    return;
  }
  pump(Ms(300));

  Hand hand;
  // There is no lift at the end of these frames, so two fingers are down and scrolling when
  // blocking starts.
  std::vector<Frame> first = {hand.down({{1000, 800}, {1600, 800}})};
  for (int i = 0; i < 8; ++i)
    first.push_back(hand.move(0, 30));
  play(rig.pad, first, kFrame);

  c.check(SwipeBlocker::shared().start(), "blocking starts with fingers on the pad");
  pump(Ms(100));
  // A grab now would cut the compositor off before the lift and leave its scroll open.
  c.check(cloneOf(rig.pad).empty() && !isGrabbed(rig.pad.node()),
          "the pad is not taken while fingers are down");
  std::vector<Frame> rest;
  for (int i = 0; i < 8; ++i)
    rest.push_back(hand.move(0, 30));
  rest.push_back(hand.up());
  play(rig.pad, rest, kFrame);
  // The clone's appearance is the sign that the pad was taken.
  const bool taken = pumpUntil([&] { return !cloneOf(rig.pad).empty(); }, Ms(5000));
  c.check(taken, "the pad is taken once the fingers have lifted");
  pump(Ms(200));
  const li::Totals before = li::totals(seat.lines(), source);
  c.check(before.scrollEvents > 0 && !before.scrollOpen,
          "the scroll begun before the start ended for the compositor (%d events)",
          before.scrollEvents);

  const std::string clone = cloneOf(rig.pad);
  RawReader cloneStream;
  // Opened while the clone exists, so that its last events, sent as blocking stops, can be read.
  c.check(cloneStream.open(clone, error), "reading the clone: %s", error.c_str());
  cloneStream.follow();
  settleUdev();
  // Until libinput has added the clone, whatever is played through it would be missing from the
  // seat's record.
  pumpUntil([&] { return li::devicesAdded(seat.lines()).count(base(clone)) == 1; }, Ms(10000));

  std::vector<Frame> second = {hand.down({{1000, 800}, {1600, 800}})};
  for (int i = 0; i < 8; ++i)
    second.push_back(hand.move(0, 30));
  second.push_back(hand.button(true));
  for (int i = 0; i < 4; ++i)
    second.push_back(hand.move(0, 30));
  play(rig.pad, second, kFrame);

  // The hardest moment to stop: the clone has announced two contacts and a pressed button, and
  // each needs an ending before the node goes.
  SwipeBlocker::shared().stop();  // fingers down and the button pressed
  // The hand goes on as if nothing had happened, so the real lift and button release arrive on the
  // pad, not on the clone that saw the press.
  std::vector<Frame> tail;
  for (int i = 0; i < 6; ++i)
    tail.push_back(hand.move(0, 30));
  tail.push_back(hand.button(false));
  tail.push_back(hand.up());
  play(rig.pad, tail, kFrame);
  pump(Ms(600));
  const auto& lines = seat.finish();

  const StreamEnd end = streamEnd(cloneStream.events());
  c.check(cloneStream.gone(), "the clone went away after the stop");
  // Frames are required too, because an empty record would count as being at rest.
  c.check(end.frames > 0 && end.contacts == 0 && end.keysDown == 0,
          "the clone was brought to rest before it went: %s", end.describe().c_str());
  const li::Totals viaClone = li::totals(lines, base(clone));
  c.check(viaClone.scrollEvents > 0 && !viaClone.scrollOpen,
          "libinput saw the clone's scroll end (%d events)", viaClone.scrollEvents);
  c.check(
      viaClone.buttonsPressed == 1 && viaClone.buttonsReleased == 1 && viaClone.lastSeatCount == 0,
      "libinput saw the clone's button pressed and released (%d/%d, seat count %d)",
      viaClone.buttonsPressed, viaClone.buttonsReleased, viaClone.lastSeatCount);
  const li::Totals all = li::totals(lines);
  // Counted over the pad and clone together, since the press and the physical release came through
  // different devices.
  c.check(all.buttonsPressed == all.buttonsReleased && all.lastSeatCount == 0,
          "no button stays down on the seat (%d pressed, %d released)", all.buttonsPressed,
          all.buttonsReleased);
  c.check(!li::totals(lines, source).scrollOpen, "no scroll is left open on the pad");
}

void hotPlug(Rig& rig) {
  Case c("g-hot-plug");
  if (!c.check(startBlocking({&rig.pad, &rig.mouse}), "blocking takes the pad and the mouse")) {
    stopBlocking();
    return;
  }
  // Copied before destroy(), because the clone is looked up by this name once the pad is gone.
  const std::string padName = rig.pad.name();
  RawReader mouseClone;
  std::string error;
  mouseClone.open(cloneOf(rig.mouse), error);
  mouseClone.follow();

  rig.pad.destroy();  // unplugged while blocking is on
  pump(Ms(400));
  c.check(clonesOf(padName).empty(), "the unplugged pad's clone is gone");
  c.check(SwipeBlocker::shared().running() && isGrabbed(rig.mouse.node()),
          "the mouse is still taken");
  // One sideways notch and one vertical: a working filter passes exactly one REL_WHEEL event and
  // nothing sideways.
  play(rig.mouse, {wheel(0, 1), wheel(1, 0)}, Ms(30));
  pump(Ms(100));
  int vertical = 0, sideways = 0;
  for (const input_event& e : mouseClone.events()) {
    if (e.type == EV_REL && e.code == REL_WHEEL) ++vertical;
    if (e.type == EV_REL && (e.code == REL_HWHEEL || e.code == REL_HWHEEL_HI_RES)) ++sideways;
  }
  c.check(vertical == 1 && sideways == 0, "the mouse is still filtered (%d vertical, %d sideways)",
          vertical, sideways);

  // It carries a name of its own, so its clone cannot be mistaken for a leftover of the first pad.
  VirtualDevice newPad;
  c.check(newPad.create(clickpad("Stillhand Test Clickpad 2"), error), "plugging in: %s",
          error.c_str());
  const bool taken =
      pumpUntil([&] { return !cloneOf(newPad).empty() && isGrabbed(newPad.node()); }, Ms(5000));
  c.check(taken, "the new pad is taken");
  if (taken) {
    RawReader padClone;
    padClone.open(cloneOf(newPad), error);
    padClone.follow();
    Hand hand;
    play(newPad, drag(hand, {{1000, 1000}, {1600, 1000}}, 15, 40, 0), kFrame);
    pump(Ms(100));
    // X on the clone may move during the undecided frames; after them only a return to the landing
    // places, 1000 and 1600, is allowed. An empty record fails, as it would show a dead clone and
    // not a filtered one.
    c.check(
        !padClone.events().empty() && motionEventsAfterFrames(padClone.events(), ABS_MT_POSITION_X,
                                                              kUndecided, {1000, 1600}) == 0,
        "its sideways drag is filtered (%zu events on the clone)", padClone.events().size());
  }
  stopBlocking();
  newPad.destroy();
  // Cases after this one use rig.pad again. It is a new device now, so a node path saved earlier
  // may no longer fit.
  c.check(rig.pad.create(clickpad(), error), "plugging the pad back in: %s", error.c_str());
  settleUdev();
}

void kill9(Rig& rig) {
  Case c("h-kill");
  // Filtering runs in a child, so that SIGKILL hits it and not the test program.
  Forked filtering;
  const bool started = filtering.start([&](int to) {
    // Exiting closes the pipe, so the parent's read fails at once.
    if (!SwipeBlocker::shared().start()) _exit(3);
    // The sleeper's pid is sent after this wait, so reading it tells the parent that the wait for
    // both clones is over.
    pumpUntil([&] { return !cloneOf(rig.pad).empty() && !cloneOf(rig.mouse).empty(); }, Ms(10000));
    // Something the app starts and that outlives it, as the update hand-over does: it must
    // not inherit the grab or the clones.
    pid_t sleeper = -1;
    char sleep[] = "/bin/sleep", sixty[] = "60";
    char* argv[] = {sleep, sixty, nullptr};
    posix_spawn(&sleeper, argv[0], nullptr, nullptr, argv, environ);
    [[maybe_unused]] auto n = ::write(to, &sleeper, sizeof sleeper);
    // Keeps the blocker alive until the parent kills this process.
    for (;;)
      pump(Ms(1000));
  });
  pid_t sleeper = -1;
  if (!c.check(started && filtering.read(&sleeper, sizeof sleeper, Ms(20000)),
               "a process filters the devices")) {
    return;
  }
  c.check(isGrabbed(rig.pad.node()) && !cloneOf(rig.pad).empty(), "it holds the grab");
  kill(filtering.pid, SIGKILL);
  // Reaping makes sure the process has ended before its grabs are looked at.
  waitpid(filtering.pid, nullptr, 0);
  filtering.pid = -1;
  pump(Ms(200));
  settleUdev();
  // Signal 0 delivers nothing and just asks whether the process exists.
  c.check(kill(sleeper, 0) == 0, "the process it started lives on");
  c.check(!isGrabbed(rig.pad.node()) && !isGrabbed(rig.mouse.node()), "the grabs are released");
  RawReader reader;
  std::string error;
  // A reader gets what is sent after it opened the node, so it opens before the finger lands.
  reader.open(rig.pad.node(), error);
  Hand hand;
  rig.pad.send(hand.down({{1200, 1200}}));
  rig.pad.send(hand.up());
  reader.poll();
  c.check(reader.events().size() >= 4, "another reader gets the pad's events again (%zu)",
          reader.events().size());
  c.check(clonesOf(rig.pad.name()).empty() && clonesOf(rig.mouse.name()).empty(),
          "the clones are gone");
  kill(sleeper, SIGKILL);
  // The sleeper lost its parent to SIGKILL. If it was handed to this process it is reaped here;
  // otherwise the call fails at once, which does no harm.
  waitpid(sleeper, nullptr, 0);
}

void busyDevice(Rig& rig) {
  Case c("i-busy-device");
  const std::string mouseNode = rig.mouse.node();
  Forked holder;
  const bool started = holder.start([&](int to) {
    const int fd = ::open(mouseNode.c_str(), O_RDONLY | O_CLOEXEC);
    // The kernel gives a device to one grabber at a time, so while this descriptor is open another
    // EVIOCGRAB is refused.
    if (fd < 0 || ioctl(fd, EVIOCGRAB, 1) != 0) _exit(3);
    char ready = 'r';
    [[maybe_unused]] auto n = ::write(to, &ready, 1);
    input_event e{};
    while (::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      // One 'h' goes back for each sideways notch, which shows the parent that input still reaches
      // this holder.
      if (e.type == EV_REL && e.code == REL_HWHEEL) {
        char got = 'h';
        n = ::write(to, &got, 1);
      }
    }
  });
  char ready = 0;
  if (!c.check(started && holder.read(&ready, 1, Ms(10000)) && ready == 'r',
               "another process grabs the mouse first")) {
    return;
  }
  // Waits for the pad alone: with the mouse held elsewhere, a wait for its clone would run out.
  const bool running = startBlocking({&rig.pad});
  c.check(running, "blocking starts and takes the pad");
  c.check(clonesOf(rig.mouse.name()).empty(), "the grabbed mouse is skipped");
  std::string error;
  bool reported = false;
  for (const auto& d : platform::inputd::serviceDevices(error).value_or(
           std::vector<platform::inputd::DeviceReport>{})) {
    // Compares just the beginning of the state, so text after it does not matter. If the service
    // gives no answer, the list is empty and the check fails with `error`.
    reported = reported ||
               (d.node == mouseNode && d.state.rfind("busy: grabbed by another program", 0) == 0);
  }
  c.check(reported, "the service reports it grabbed by another program %s", error.c_str());
  rig.mouse.send(wheel(0, 1));
  char got = 0;
  c.check(holder.read(&got, 1, Ms(3000)) && got == 'h',
          "the other process still gets the mouse's sideways wheel");
  // Once the other grab is gone, the mouse's next input shows it free, and it is taken.
  kill(holder.pid, SIGKILL);
  waitpid(holder.pid, nullptr, 0);
  holder.pid = -1;
  rig.mouse.send(wheel(1, 0));
  c.check(pumpUntil([&] { return clonesOf(rig.mouse.name()).size() == 1; }, Ms(5000)),
          "it is taken once the other program lets it go and it sends input");
  stopBlocking();
}

void synDropped(Rig& rig) {
  Case c("j-syn-dropped-resyncs");
  if (!c.check(startBlocking({&rig.pad, &rig.mouse}), "blocking takes the pad")) {
    stopBlocking();
    return;
  }
  RawReader clone;
  std::string error;
  clone.open(cloneOf(rig.pad), error);
  clone.follow();
  Hand hand;
  rig.pad.send(hand.down({{1000, 1000}, {1600, 1000}}));
  pump(Ms(100));
  // The service is stopped while the hand goes on, so the kernel's buffer overflows: the
  // second finger's lift is lost among the motion that follows it.
  const pid_t service = servicePid();
  c.check(service > 0 && kill(service, SIGSTOP) == 0, "the service is paused");
  // Tracking id -1 ends the contact in slot 1, and the tool keys change from two fingers to one.
  Frame lift = {{EV_ABS, ABS_MT_SLOT, 1},
                {EV_ABS, ABS_MT_TRACKING_ID, -1},
                {EV_KEY, BTN_TOOL_DOUBLETAP, 0},
                {EV_KEY, BTN_TOOL_FINGER, 1}};
  int sent = 1;
  for (int i = 0; i < 50; ++i, ++sent) {
    // Y alternates because the kernel drops an axis value that equals the last one; a constant
    // value would not fill the buffer.
    rig.pad.send({{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_POSITION_Y, 1000 + (i % 2)}});
  }
  rig.pad.send(lift);
  for (int i = 0; i < 3000; ++i, ++sent) {
    rig.pad.send({{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_POSITION_Y, 1100 + (i % 2)}});
  }
  // The guard matters: kill() with 0 or a negative pid signals a whole group of processes instead
  // of one.
  if (service > 0) kill(service, SIGCONT);
  pump(Ms(300));
  const StreamEnd held = streamEnd(clone.events());
  // `sent` stands at 1 + 50 + 3000 = 3051, so fewer frames on the clone mean some were lost on the
  // way.
  c.check(held.frames < sent, "the kernel dropped events (%d of %d frames reached the clone)",
          held.frames, sent);
  // The lift was among the lost events, so the count can be right only if the device's state was
  // read afresh. Without that the clone would still show two contacts.
  c.check(held.contacts == 1, "after the resync the clone has the one finger still down (%d)",
          held.contacts);
  rig.pad.send({{EV_ABS, ABS_MT_SLOT, 0},
                {EV_ABS, ABS_MT_TRACKING_ID, -1},
                {EV_KEY, BTN_TOUCH, 0},
                {EV_KEY, BTN_TOOL_FINGER, 0}});
  pump(Ms(100));
  const StreamEnd end = streamEnd(clone.events());
  c.check(end.contacts == 0 && end.keysDown == 0, "and at rest once it lifts: %s",
          end.describe().c_str());
  // The undecided frames are counted for the new drag, so the earlier ones have to go.
  clone.clear();
  play(rig.pad, drag(hand, {{1000, 1000}, {1600, 1000}}, 10, 40, 0), kFrame);
  pump(Ms(100));
  c.check(!clone.events().empty() && motionEventsAfterFrames(clone.events(), ABS_MT_POSITION_X,
                                                             kUndecided, {1000, 1600}) == 0,
          "filtering goes on after the resync");
  stopBlocking();
}

// What the tap leaves alone, and what its clones keep.
void untouched(Rig& rig) {
  Case c("m-clones-and-untouched-devices");
  if (!c.check(startBlocking({&rig.pad, &rig.mouse}), "blocking takes the pad and the mouse")) {
    stopBlocking();
    return;
  }
  pump(Ms(300));  // time for the clones to be noticed and, wrongly, taken
  c.check(clonesOf(rig.pad.name()).size() == 1 && clonesOf(rig.mouse.name()).size() == 1,
          "one clone each: clones are never taken");
  c.check(!isGrabbed(cloneOf(rig.pad)) && !isGrabbed(cloneOf(rig.mouse)), "no clone is grabbed");
  c.check(!isGrabbed(rig.keys.node()) && clonesOf(rig.keys.name()).empty(),
          "the keyboard is left alone");
  c.check(!isGrabbed(rig.plain.node()) && clonesOf(rig.plain.name()).empty(),
          "the plain wheel mouse is left alone");
  for (const VirtualDevice* d : {&rig.pad, &rig.mouse}) {
    const auto describeNode = [](const std::string& node) {
      // Stays empty when the node cannot be opened or read. The check on a.name below keeps two
      // such failures from passing as equal.
      EvdevDevice out;
      const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      libevdev* dev = nullptr;
      if (fd >= 0 && libevdev_new_from_fd(fd, &dev) == 0) {
        out = platform::evdev::describe(dev);
        libevdev_free(dev);
      }
      // libevdev_free() does not close the descriptor, so it is closed here.
      if (fd >= 0) ::close(fd);
      return out;
    };
    const EvdevDevice a = describeNode(d->node()), b = describeNode(cloneOf(*d));
    bool axes = true;
    for (unsigned code = 0; code < ABS_CNT; ++code) {
      const AbsAxis &x = a.abs[code], &y = b.abs[code];
      // Range and resolution decide how libinput turns units into millimetres, and a clone that
      // differed would scroll at another speed.
      axes = axes && x.minimum == y.minimum && x.maximum == y.maximum && x.fuzz == y.fuzz &&
             x.flat == y.flat && x.resolution == y.resolution;
    }
    c.check(!a.name.empty() && a.name == b.name && a.bustype == b.bustype && a.vendor == b.vendor &&
                a.product == b.product && a.version == b.version && a.properties == b.properties &&
                a.codes[EV_KEY] == b.codes[EV_KEY] && a.codes[EV_REL] == b.codes[EV_REL] &&
                a.codes[EV_ABS] == b.codes[EV_ABS] && axes,
            "the clone of %s keeps name, ids, bus, properties, codes and axes", a.name.c_str());
  }
  stopBlocking();
}

}  // namespace

// ---------------------------------------------------------------------------------------

int failedCases = 0;

Case::Case(std::string id) : id_(std::move(id)) {
  std::printf("-- case %s\n", id_.c_str());
}

// Reporting here covers each way out of a case, early returns included, with one verdict line.
Case::~Case() {
  std::printf("== case %s: %s\n", id_.c_str(), ok_ ? "pass" : "FAIL");
  if (!ok_) ++failedCases;
}

// Returns `ok` so that a caller can stop when the rest makes no sense. One failure marks the case
// for good; later passes do not clear it. Text beyond 599 characters is cut off.
bool Case::check(bool ok, const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::printf("    %s %s\n", ok ? "ok  " : "FAIL", text);
  ok_ = ok_ && ok;
  return ok;
}

// For one node and the option --enable-tap the command ends in "--enable-tap --device
// /dev/input/event5"; without nodes it ends in "--udev seat0". Success means at least `devices`
// devices were added within 30 s, and on a time-out libinput's own output is noted to show why.
bool Libinput::start(const std::vector<std::string>& nodes, const std::vector<std::string>& options,
                     std::size_t devices, std::string& error) {
  std::vector<std::string> argv = {"/usr/libexec/libinput/libinput-debug-events"};
  argv.insert(argv.end(), options.begin(), options.end());
  if (nodes.empty()) {
    argv.insert(argv.end(), {"--udev", "seat0"});
  } else {
    for (const std::string& n : nodes)
      argv.insert(argv.end(), {"--device", n});
  }
  if (!child_.start(argv, error)) return false;
  const bool ready =
      pumpUntil([&] { return li::devicesAdded(child_.lines()).size() >= devices; }, Ms(30000));
  if (!ready) {
    error = "libinput added no device";
    for (const std::string& line : child_.lines())
      note("libinput: %s", line.c_str());
  }
  return ready;
}

const std::vector<std::string>& Libinput::finish() {
  // Gives libinput time to report the last input before it is stopped.
  pump(Ms(500));
  child_.stop();
  return child_.lines();
}

// Takes for granted that no two devices share a name, as clones are found by it and exactly one
// per device is expected. False may still leave blocking on, so callers stop it either way.
bool startBlocking(const std::vector<const VirtualDevice*>& taken) {
  if (!SwipeBlocker::shared().start()) return false;
  const bool ok = pumpUntil(
      [&] {
        for (const VirtualDevice* d : taken) {
          if (clonesOf(d->name()).size() != 1) return false;
        }
        return true;
      },
      Ms(10000));
  // Callers open the clones next, so udev has to be done with their nodes first.
  settleUdev();
  return ok;
}

void stopBlocking() {
  SwipeBlocker::shared().stop();
  pump(Ms(350));  // the clones go a moment after their last frame
  settleUdev();
}

std::string cloneOf(const VirtualDevice& device) {
  const auto clones = clonesOf(device.name());
  // Empty means that the device is not taken; callers use this as the test for it.
  return clones.empty() ? std::string() : clones.front();
}

// Returns 0 when all cases run have passed, 1 when one failed and 2 when the set-up broke down.
// `only` narrows down the table; the set-up cases run regardless.
int runCases(const std::vector<std::string>& only) {
  const auto wanted = [&](const char* id) {
    return only.empty() || std::find(only.begin(), only.end(), id) != only.end();
  };
  Rig rig;
  {
    // First, while uinput is not loaded yet: loading it is part of the helper's work.
    Case helper("l-access-helper");
    helperUnderHostileEnvironment(helper);
    if (!loadModule("uinput")) {
      std::printf("setup: cannot load uinput\n");
      return 2;
    }
    std::string error;
    if (!rig.pad.create(clickpad(), error) || !rig.mouse.create(hiResMouse(), error) ||
        !rig.plain.create(plainMouse(), error) || !rig.keys.create(keyboard(), error)) {
      std::printf("setup: %s\n", error.c_str());
      return 2;
    }
    settleUdev();
  }
  {
    Case c("install-and-remove");
    installAndRemove(c);
  }
  {
    Case c("no-uaccess");
    // Runs after the rig is made, since it needs the nodes of the virtual devices.
    noUaccess(c,
              {rig.pad.node(), rig.mouse.node(), rig.plain.node(), rig.keys.node(), "/dev/uinput"});
  }
  {
    std::string error;
    if (!startSystemBus(kIdleExitSeconds, error)) {
      std::printf("setup: %s\n", error.c_str());
      return 2;
    }
  }

  struct Entry {
    // The short name that `only` is matched against. The name printed in the verdict is the longer
    // one given to Case, so "a" selects a-two-finger-horizontal-drag.
    const char* id;
    void (*run)(Rig&);
  };
  // Run from top to bottom, whatever order `only` lists them in. The cases share the rig, so
  // moving one changes the state the next ones meet: hotPlug, for example, replaces the pad.
  const Entry cases[] = {
      {"m", untouched},
      {"clone", cloneCases},
      {"dwt", dwtCases},
      {"a", horizontalDrag},
      {"b", verticalDrag},
      {"c", threeFingerSwipe},
      {"d", oneFingerAndTap},
      {"e", hiResWheel},
      {"f", startStopMidGesture},
      {"j", synDropped},
      {"i", busyDevice},
      {"node-unopenable-keeps-others", nodeUnopenable},
      {"node-key-repeat-once", nodeKeyRepeat},
      {"node-leds-and-force-feedback", nodeLedsAndForceFeedback},
      {"grab-press-before-grab", grabPressBeforeGrab},
      {"h", kill9},
      {"k", trustCheck},
      {"n", serviceAuthorised},
      {"o", serviceRefuses},
      {"p", clientKilled},
      {"q", sessionSwitch},
      {"t", forgedSignals},
      {"u", seats},
      {"v", mainThreadStopped},
      {"s", serviceTerminated},
      {"r", idleExit},
      {"g", hotPlug},
      {"stick", stickTaken},
      {"edge", edgeMethodFollowsHold},
  };
  for (const Entry& e : cases) {
    if (!wanted(e.id)) continue;
    e.run(rig);
    // A case that left blocking on would spoil the next one.
    if (SwipeBlocker::shared().running()) stopBlocking();
  }
  std::fflush(stdout);
  return failedCases == 0 ? 0 : 1;
}

}  // namespace stillhand::guest
