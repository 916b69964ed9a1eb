// The system bus in the guest, with logind and polkit stand-ins and the input service
// started by D-Bus activation, and the cases that are about the service itself.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <grp.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "BusDaemon.h"
#include "ForgedSignals.h"
#include "Guest.h"
#include "LibinputLog.h"
#include "SystemStandIns.h"
#include "blocker/SwipeBlocker.h"
#include "inputd/Protocol.h"
#include "platform/linux/access/LinuxInputAccess.h"
#include "platform/linux/evdev/CloneIdentity.h"
#include "platform/linux/inputd/Client.h"
#include "platform/linux/inputd/DesktopScrollMethods.h"

namespace stillhand::guest {
namespace {

namespace inputd = platform::inputd;
namespace li = libinputlog;
constexpr const char* kSocket = "/run/dbus/system_bus_socket";
constexpr const char* kAddress = "unix:path=/run/dbus/system_bus_socket";

// Process ids of the two children that startSystemBus forks. -1 means not started, which is how
// stopSystemBus knows what to skip after a start that failed halfway.
pid_t busPid = -1, standInsPid = -1;

// A private connection for the length of one scope. If opening fails the pointer stays null;
// sd-bus calls then return an error and the destructor accepts null, so the helpers below handle
// that like any other failed call.
struct Bus {
  sd_bus* bus = nullptr;
  Bus() { sd_bus_open_system(&bus); }
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

bool control(const char* method, const char* signature, ...) {
  Bus b;
  sd_bus_message* m = nullptr;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  int rc = sd_bus_message_new_method_call(b.bus, &m, "io.stillhand.Test", "/io/stillhand/Test",
                                          "io.stillhand.Test1", method);
  va_list args;
  va_start(args, signature);
  // rc holds the first failure and the later steps are skipped once it is negative, but va_end and
  // both frees run on every path.
  if (rc >= 0) rc = sd_bus_message_appendv(m, signature, args);
  va_end(args);
  // The timeout is in microseconds, so this waits up to 5 seconds for the reply.
  if (rc >= 0) rc = sd_bus_call(b.bus, m, 5'000'000, &e, nullptr);
  // The bus fills in e.message when it has an error to tell; otherwise rc holds a negated errno,
  // which strerror needs as a positive number.
  if (rc < 0) note("stand-in %s: %s", method, e.message ? e.message : std::strerror(-rc));
  sd_bus_error_free(&e);
  sd_bus_message_unref(m);
  return rc >= 0;
}

// Reads the property from the service itself over a new connection, not from any state the client
// keeps. A failed read leaves on at 0, so false means either not blocking or no answer.
bool blockingProperty() {
  Bus b;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  int on = 0;
  sd_bus_get_property_trivial(b.bus, inputd::kBusName, inputd::kObjectPath, inputd::kInterface,
                              "Blocking", &e, 'b', &on);
  sd_bus_error_free(&e);
  return on != 0;
}

// Asks the bus daemon and not the service: a message sent to an activatable name would start its
// owner, and idleExit polls this while waiting for the service to be gone.
bool serviceRunning() {
  Bus b;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int has = 0;
  if (sd_bus_call_method(b.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &e, &reply, "s",
                         inputd::kBusName) >= 0) {
    sd_bus_message_read(reply, "b", &has);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&e);
  return has != 0;
}

// What a process of another user finds: the trust check and a tap.
struct Outsider {
  bool trusted = false;
  bool tap = false;
  // A fixed array and not a std::string, because the struct crosses the pipe as raw bytes and a
  // pointer would mean nothing in the other process. snprintf cuts a longer reason to 299
  // characters and its end mark.
  char reason[300] = {};
};
// Runs the checks in a forked child, since giving up root cannot be undone in the process that
// runs the other cases. The child sends its findings back through a pipe; if it ends before
// writing, the caller gets the defaults, both false and an empty reason.
Outsider asNobody() {
  Outsider out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  // Flushed before forking, here and at the other forks, so that the child does not inherit
  // buffered text that could be printed twice.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Outsider r;
    // Groups go first, then the group id, then the user id: after setuid the process no longer has
    // the right to change the other two.
    setgroups(0, nullptr);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // Built after the change of user, so the check and the tap below are both made as user 65534.
    platform::access::LinuxInputAccess check;
    r.trusted = check.trusted();
    inputd::ServiceTapService service(loop());
    r.tap = service.createTap(&SwipeBlocker::swipeTapCallback) != nullptr;
    std::snprintf(r.reason, sizeof r.reason, "%s | %s", check.reason().c_str(),
                  service.lastError().c_str());
    [[maybe_unused]] auto n = write(fds[1], &r, sizeof r);
    _exit(0);
  }
  // The parent's copy of the write end has to be closed before the read: otherwise a child that
  // died without writing would leave the read waiting for good instead of giving end of file.
  close(fds[1]);
  [[maybe_unused]] auto n = read(fds[0], &out, sizeof out);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

}  // namespace

bool startSystemBus(int idleExitSeconds, std::string& error) {
  mkdir("/run/dbus", 0755);
  mkdir("/opt/stillhand/services", 0755);
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the daemon is started and reads it.
  std::ofstream("/opt/stillhand/services/io.stillhand.Input.service")
      << "[D-BUS Service]\nName=io.stillhand.Input\nExec=/opt/stillhand/stillhand-inputd "
         "--idle-exit "
      << idleExitSeconds << "\nUser=root\n";
  // A bus that lets every user in and starts services itself, as root: the policy of the
  // real system bus is not what these cases are about.
  std::ofstream("/opt/stillhand/system-bus.conf") << test::openBusConfig(
      "custom", "unix:path=/run/dbus/system_bus_socket", "/opt/stillhand/services");
  std::fflush(stdout);
  busPid = fork();
  if (busPid == 0) {
    execl("/usr/bin/dbus-daemon", "dbus-daemon", "--config-file=/opt/stillhand/system-bus.conf",
          "--nofork", "--nopidfile", nullptr);
    // Reached only if execl failed. _exit ends the child without running the exit handlers it
    // shares with the parent.
    _exit(127);
  }
  if (!pumpUntil([] { return access(kSocket, F_OK) == 0; }, Ms(10000))) {
    error = "dbus-daemon did not start";
    return false;
  }
  std::fflush(stdout);
  standInsPid = fork();
  if (standInsPid == 0) _exit(test::serveSystemStandIns(kAddress));
  const bool ready = pumpUntil(
      [] {
        Bus b;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        const bool up =
            sd_bus_call_method(b.bus, "io.stillhand.Test", "/io/stillhand/Test",
                               "org.freedesktop.DBus.Peer", "Ping", &e, nullptr, "") >= 0;
        sd_bus_error_free(&e);
        return up;
      },
      Ms(10000));
  if (!ready) {
    error = "the logind and polkit stand-ins did not start";
    return false;
  }
  // Root's processes are the seat's active local session.
  return control("AddSession", "sub", "c1", 0U, 1);
}

void stopSystemBus() {
  for (pid_t pid : {standInsPid, busPid}) {
    // This guard matters: kill with -1 would signal every process it may reach, and with 0 the
    // caller's whole process group.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
}

// Gives 0 when the name has no owner, as between a stop and the next activation. Callers have to
// test for more than 0 before they signal or trace the result.
pid_t servicePid() {
  Bus b;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::uint32_t pid = 0;
  if (sd_bus_call_method(b.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID", &e, &reply, "s",
                         inputd::kBusName) >= 0) {
    sd_bus_message_read(reply, "u", &pid);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&e);
  return static_cast<pid_t>(pid);
}

// Acts on "c1", the session startSystemBus added for root. A case that turns it off has to turn it
// on again, because the later cases rely on it.
bool setSessionActive(bool active) {
  return control("SetActive", "sb", "c1", active ? 1 : 0);
}

// ---------------------------------------------------------------------------------------

void serviceAuthorised(Rig& rig) {
  Case c("n-service-authorised-session");
  platform::access::LinuxInputAccess access;
  const bool trusted = access.trusted();
  c.check(trusted, "the active local session is trusted (%s)", access.reason().c_str());
  // The desktop's scroll method for the pad goes along with the hold.
  auto& taps = static_cast<inputd::ServiceTapService&>(platform::eventTapService());
  const std::string padName = rig.pad.name();
  // Set before startBlocking because the methods are sent with the hold, and put back right after
  // it, whether or not it worked, so that later cases use the desktop's own. The name is captured
  // by value, so the callback does not depend on this function's locals.
  taps.setScrollMethods([padName] { return inputd::ScrollMethods{{padName, "edge"}}; });
  const bool started = startBlocking({&rig.pad, &rig.mouse});
  taps.setScrollMethods(inputd::currentDesktopScrollMethods);
  if (!c.check(started, "blocking takes the pad and the mouse")) {
    stopBlocking();
    return;
  }
  c.check(blockingProperty(), "the service says Blocking");
  std::string error;
  const auto devices = inputd::serviceDevices(error);
  c.check(devices.has_value(), "the service lists its devices: %s", error.c_str());
  // Each matching row adds 1 if it is taken and has a clone: the pad makes 1, the mouse 2. A
  // missing list counts as empty and gives 0, and a device listed twice would give 3, so only
  // exactly 2 passes.
  int taken = 0;
  for (const auto& d : devices.value_or(std::vector<inputd::DeviceReport>{})) {
    note("%s  %s  %s  %s  %s  %s", d.node.c_str(), d.name.c_str(), d.kind.c_str(), d.state.c_str(),
         d.clone.c_str(), d.method.c_str());
    if ((d.node == rig.pad.node() && d.kind == "touchpad" && d.method == "edge") ||
        (d.node == rig.mouse.node() && d.kind == "sideways wheel" && d.method == "none")) {
      taken += d.state == "taken" && !d.clone.empty();
    }
  }
  c.check(taken == 2, "both are reported taken, with their clone nodes and scroll methods");
  // libinput reads the clone: the mouse's sideways notch is gone, the upright one stays.
  Libinput libinput;
  if (c.check(libinput.start({cloneOf(rig.mouse)}, {}, 1, error), "libinput on the clone: %s",
              error.c_str())) {
    play(rig.mouse, {wheel(0, 1), wheel(1, 0)}, Ms(30));
    const li::Totals t = li::totals(libinput.finish());
    // One upright notch is 120 in libinput's units. It comes out negative because the kernel
    // counts wheel-up as positive while libinput counts scrolling down as positive.
    c.check(t.horizontal120 == 0 && t.vertical120 == -120, "libinput sees the filtered clone: %s",
            li::summary(t).c_str());
  }
  stopBlocking();
  c.check(!blockingProperty(), "off again once the app lets go");
}

void serviceRefuses(Rig&) {
  Case c("o-service-refuses");
  setSessionActive(false);
  platform::access::LinuxInputAccess access;
  // Asked in a statement of its own, as in the other checks: C++ leaves the order of function
  // arguments open, so reason() could otherwise be read before trusted() had run.
  bool trusted = access.trusted();
  c.check(!trusted, "an inactive session is not trusted (%s)", access.reason().c_str());
  c.check(!SwipeBlocker::shared().start() && !blockingProperty(),
          "and blocking does not start from it");
  // Root's session is made active again first, so the next refusal comes from the other user alone
  // and not from an inactive session.
  setSessionActive(true);
  const Outsider o = asNobody();
  c.check(!o.trusted && !o.tap && !blockingProperty(),
          "another user's process is refused and not trusted (%s)", o.reason);
  control("SetDenied", "ub", 0U, 1);
  trusted = access.trusted();
  c.check(!trusted && !SwipeBlocker::shared().start(),
          "a session polkit refuses is not trusted (%s)", access.reason().c_str());
  control("SetDenied", "ub", 0U, 0);
  trusted = access.trusted();
  c.check(trusted, "allowed again, trusted again");
}

// The holder is a forked child, so that it can be killed without ending the test. This process
// must not hold blocking itself, or the grabs would outlive the child.
void clientKilled(Rig& rig) {
  Case c("p-service-client-killed");
  int fds[2];
  if (!c.check(pipe(fds) == 0, "pipe")) return;
  std::fflush(stdout);
  const pid_t client = fork();
  if (client == 0) {
    close(fds[0]);
    if (!SwipeBlocker::shared().start()) _exit(3);
    // The byte is written only after start() succeeded. A child that exits with 3 closes the pipe
    // instead, the parent's read returns 0 and held becomes false without a long wait.
    char ready = 'r';
    [[maybe_unused]] auto n = write(fds[1], &ready, 1);
    for (;;)
      pump(Ms(1000));
  }
  close(fds[1]);
  char ready = 0;
  const bool held = read(fds[0], &ready, 1) == 1 &&
                    pumpUntil([&] { return !cloneOf(rig.pad).empty(); }, Ms(10000));
  close(fds[0]);
  if (!c.check(held, "a client holds blocking")) {
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    return;
  }
  settleUdev();
  const std::string clone = cloneOf(rig.pad);
  RawReader stream;
  std::string error;
  c.check(stream.open(clone, error), "reading the clone: %s", error.c_str());
  stream.follow();
  Libinput libinput;
  c.check(libinput.start({clone}, {}, 1, error), "libinput on the clone: %s", error.c_str());
  Hand hand;
  // Two fingers go down, six moves of 30 add up to 180, then the button is pressed. Nothing is
  // lifted, so the kill comes in the middle of a scroll with a button held.
  std::vector<Frame> frames = {hand.down({{1000, 800}, {1600, 800}})};
  for (int i = 0; i < 6; ++i)
    frames.push_back(hand.move(0, 30));
  frames.push_back(hand.button(true));
  play(rig.pad, frames, Ms(12));
  pump(Ms(100));

  const auto killed = Clock::now();
  // SIGKILL cannot be caught, so the client runs no code to let go. Whatever is released after
  // this is not its doing.
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  const bool released = pumpUntil(
      [&] { return !isGrabbed(rig.pad.node()) && !isGrabbed(rig.mouse.node()); }, Ms(3000));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
  // The wait allows 3 seconds but the check wants under 1, so a slow release still fails with its
  // measured time in the message.
  c.check(released && ms < 1000, "every grab released %.0f ms after kill -9", ms);
  pump(Ms(400));
  const StreamEnd end = streamEnd(stream.events());
  c.check(end.contacts == 0 && end.keysDown == 0, "the clone was brought to rest: %s",
          end.describe().c_str());
  c.check(clonesOf(rig.pad.name()).empty() && clonesOf(rig.mouse.name()).empty(),
          "the clones are gone");
  const li::Totals t = li::totals(libinput.finish());
  c.check(t.buttonsPressed == t.buttonsReleased && t.lastSeatCount == 0 && !t.scrollOpen,
          "libinput sees no button or scroll left (%d pressed, %d released)", t.buttonsPressed,
          t.buttonsReleased);
  // The fingers and the button are still down on the pad itself; let them go.
  play(rig.pad, {hand.button(false), hand.up()}, Ms(12));
  c.check(!blockingProperty(), "the service is not blocking");
}

// Tells a pause from an end: the service has to drop grabs and clones, while the hold in this
// process stays and takes effect again without another startBlocking.
void sessionSwitch(Rig& rig) {
  Case c("q-session-inactive-then-active");
  if (!c.check(startBlocking({&rig.pad, &rig.mouse}), "blocking takes the pad and the mouse")) {
    stopBlocking();
    return;
  }
  const auto start = Clock::now();
  setSessionActive(false);
  const bool released = pumpUntil(
      [&] {
        return !isGrabbed(rig.pad.node()) && !isGrabbed(rig.mouse.node()) &&
               clonesOf(rig.pad.name()).empty() && clonesOf(rig.mouse.name()).empty();
      },
      Ms(3000));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  c.check(released && ms < 1000, "another session active: grabs and clones gone in %.0f ms", ms);
  pump(Ms(200));  // the client hears Blocking go off and asks again, refused
  c.check(!blockingProperty() && SwipeBlocker::shared().running() && !SwipeBlocker::shared().lost(),
          "the service stops blocking while the app keeps its hold (paused, not lost)");
  setSessionActive(true);
  const bool back = pumpUntil(
      [&] {
        // Exactly one clone each, so a leftover from before the switch next to a new one does not
        // pass.
        return isGrabbed(rig.pad.node()) && clonesOf(rig.pad.name()).size() == 1 &&
               clonesOf(rig.mouse.name()).size() == 1;
      },
      Ms(3000));
  c.check(back && blockingProperty(), "active again: the hold takes effect again");
  stopBlocking();
}

void serviceTerminated(Rig& rig) {
  Case c("s-service-stopped-and-back");
  if (!c.check(startBlocking({&rig.pad, &rig.mouse}), "blocking takes the pad and the mouse")) {
    stopBlocking();
    return;
  }
  const std::string clone = cloneOf(rig.pad);
  RawReader stream;
  std::string error;
  c.check(stream.open(clone, error), "reading the clone: %s", error.c_str());
  stream.follow();
  Hand hand;
  play(rig.pad, {hand.down({{1000, 800}, {1600, 800}}), hand.move(0, 30), hand.button(true)},
       Ms(12));
  pump(Ms(100));
  const pid_t before = servicePid();
  // The test for more than 0 comes first, because kill with 0 would send SIGTERM to the test's own
  // process group.
  c.check(before > 0 && kill(before, SIGTERM) == 0, "the service is told to stop (SIGTERM)");
  const bool released = pumpUntil([&] { return !isGrabbed(rig.pad.node()); }, Ms(3000));
  c.check(released, "it lets the pad go");
  // Waits for the clone's end before its events are judged, so that the closing releases are among
  // them. The result is not used here since gone() is asked again in the check.
  pumpUntil([&] { return stream.gone(); }, Ms(3000));
  const StreamEnd end = streamEnd(stream.events());
  c.check(stream.gone() && end.contacts == 0 && end.keysDown == 0,
          "its clone was brought to rest before it went: %s", end.describe().c_str());
  play(rig.pad, {hand.button(false), hand.up()}, Ms(12));
  // The app still wants blocking: it holds again, which starts a new copy.
  const bool back = pumpUntil(
      [&] {
        // Between the two copies servicePid gives 0, and the old one may still own the name for a
        // moment, so both are ruled out before the grab counts as the new copy's.
        const pid_t now = servicePid();
        return now > 0 && now != before && isGrabbed(rig.pad.node()) &&
               clonesOf(rig.pad.name()).size() == 1;
      },
      Ms(10000));
  c.check(back, "the app's hold brings a new copy of the service, which takes the pad again");
  stopBlocking();
}

void idleExit(Rig&) {
  Case c("r-service-idle-exit");
  c.check(!SwipeBlocker::shared().running(), "nobody holds blocking");
  c.check(pumpUntil([] { return !serviceRunning(); }, Ms(15000)),
          "the service ends by itself after its idle time");
  // start() has to come first in this condition: it is what brings the service up, and
  // serviceRunning alone starts nothing.
  c.check(SwipeBlocker::shared().start() && serviceRunning(),
          "a new hold starts it again through the bus");
  stopBlocking();
}

// One access object is asked three times while polkit's answer changes, so a verdict remembered
// from the first call would fail the second.
void trustCheck(Rig& rig) {
  Case c("k-access-check");
  platform::access::LinuxInputAccess access;
  bool trusted = access.trusted();
  c.check(trusted, "the seat's active session is trusted (%s)", access.reason().c_str());
  const Outsider o = asNobody();
  c.check(!o.trusted, "a process outside it is not (%s)", o.reason);
  control("SetDenied", "ub", 0U, 1);
  trusted = access.trusted();
  c.check(!trusted && access.reason().find("polkit") != std::string::npos,
          "polkit's no makes it untrusted (%s)", access.reason().c_str());
  control("SetDenied", "ub", 0U, 0);
  trusted = access.trusted();
  c.check(trusted, "allowed again, trusted again");
  (void)rig;
}

// Another user forges, addressed to each connection alone, that every holder left, that the
// session went inactive, active, inactive... 200 times, and that it ended; and tells the
// app's client that the service vanished. Nothing changes: the grabs, the clones (not one
// rebuilt) and blocking all stand.
void forgedSignals(Rig& rig) {
  Case c("t-forged-signals");
  if (!c.check(startBlocking({&rig.pad, &rig.mouse}), "blocking takes the pad and the mouse")) {
    stopBlocking();
    return;
  }
  const std::string padClone = cloneOf(rig.pad), mouseClone = cloneOf(rig.mouse);
  const std::string session = "/org/freedesktop/login1/session/c1";
  std::vector<test::Forged> lies;
  // Even numbers say inactive and odd ones active: 0 is inactive, 199 active, 100 of each. Since
  // the last one says active, grabs alone could look right at the end, which is why the clones are
  // compared with those from before.
  for (int i = 0; i < 200; ++i) {
    lies.push_back(
        test::propertyChanged(session, "org.freedesktop.login1.Session", "Active", i % 2 == 1));
  }
  lies.push_back(test::sessionRemoved("c1", session));
  lies.push_back(test::nameGone(inputd::kBusName, ":1.1"));
  const bool sent = test::forge(kAddress, lies, [](const std::string& target) {
    return std::vector<test::Forged>{test::nameGone(target, target)};
  });
  c.check(sent, "another user sent them all");
  // The case checks that nothing changes, so the lies need time to have an effect before the
  // checks mean anything.
  pump(Ms(1000));
  c.check(isGrabbed(rig.pad.node()) && isGrabbed(rig.mouse.node()), "the grabs stand");
  c.check(cloneOf(rig.pad) == padClone && cloneOf(rig.mouse) == mouseClone &&
              clonesOf(rig.pad.name()).size() == 1 && clonesOf(rig.mouse.name()).size() == 1,
          "the clones stand, none rebuilt (%s, %s)", cloneOf(rig.pad).c_str(),
          cloneOf(rig.mouse).c_str());
  c.check(blockingProperty() && SwipeBlocker::shared().running(), "blocking stands");
  stopBlocking();
}

// The service's main thread (the bus, the holds) stopped under ptrace, and only it: frames
// still reach the clone, as they do while a huge bus message is read there.
void mainThreadStopped(Rig& rig) {
  Case c("v-service-main-thread-stopped");
  if (!c.check(startBlocking({&rig.mouse}), "blocking takes the mouse")) {
    stopBlocking();
    return;
  }
  RawReader clone;
  std::string error;
  c.check(clone.open(cloneOf(rig.mouse), error), "reading the clone: %s", error.c_str());
  // On Linux a process id is also the thread id of its main thread, so tracing this number reaches
  // that thread and no other.
  const pid_t main = servicePid();
  // PTRACE_INTERRUPT stops the one thread seized, not the process.
  const bool stopped = main > 0 && ptrace(PTRACE_SEIZE, main, nullptr, nullptr) == 0 &&
                       ptrace(PTRACE_INTERRUPT, main, nullptr, nullptr) == 0 &&
                       waitpid(main, nullptr, __WALL) == main;
  if (c.check(stopped, "the service's main thread is stopped (%s)", std::strerror(errno))) {
    play(rig.mouse, {wheel(1, 0)}, Ms(30));
    int vertical = 0;
    // Looks for up to 50 times 20 ms, one second. The loop ends on the first pass that finds a
    // notch, so an event that stays in the reader's list is not counted again.
    for (int i = 0; i < 50 && vertical == 0; ++i) {
      pump(Ms(20));
      clone.poll();
      for (const input_event& e : clone.events())
        vertical += e.type == EV_REL && e.code == REL_WHEEL;
    }
    c.check(vertical == 1, "the frame reached the clone meanwhile (%d)", vertical);
  }
  // Has to come before stopBlocking and blockingProperty, which need answers from the thread held
  // here.
  if (main > 0) ptrace(PTRACE_DETACH, main, nullptr, nullptr);
  stopBlocking();
  c.check(!blockingProperty(), "the service answers again once it runs");
}

// A mouse of seat1 (as `loginctl attach` makes one) is no business of seat0's user: their
// hold leaves it alone and the report says why. seat1's user's hold takes it, and its clone
// is seat1's too.
void seats(Rig& rig) {
  Case c("u-seats");
  const char* const rule = "/etc/udev/rules.d/60-stillhand-test-seat.rules";
  // Written and reloaded before the mouse is created, because udev applies its rules when a device
  // appears.
  std::ofstream(rule) << "SUBSYSTEM==\"input\", ATTRS{name}==\"Stillhand Seat1 Mouse\", "
                         "ENV{ID_SEAT}=\"seat1\"\n";
  run({"/bin/udevadm", "control", "--reload"});
  // The clones' rule, which carries the seat over from the record.
  c.check(run({"/opt/stillhand/stillhand-grant-access"}, {"PATH=/bin"}) == 0, "helper installed");
  VirtualDevice other;
  std::string error;
  if (!c.check(other.create(hiResMouse("Stillhand Seat1 Mouse"), error), "seat1's mouse: %s",
               error.c_str())) {
    return;
  }
  settleUdev();
  // The rule goes once the mouse has its seat: the clone gets it from our record alone.
  std::remove(rule);
  run({"/bin/udevadm", "control", "--reload"});
  const platform::evdev::InputPaths paths;
  c.check(platform::evdev::seatOf(paths, other.node()) == "seat1", "udev puts it on seat1");

  if (c.check(startBlocking({&rig.pad, &rig.mouse}), "seat0's user holds")) {
    c.check(!isGrabbed(other.node()) && clonesOf(other.name()).empty(),
            "seat1's mouse is not taken");
    const auto devices = inputd::serviceDevices(error);
    std::string state;
    for (const auto& d : devices.value_or(std::vector<inputd::DeviceReport>{})) {
      if (d.node == other.node()) state = d.state;
    }
    c.check(state.find("belongs to seat1") != std::string::npos, "the report says why: %s",
            state.c_str());
  }
  stopBlocking();

  // The session's user number is the one the child below switches to, and its place is set to
  // seat1 before that child asks for the hold.
  control("AddSession", "sub", "c2", 65534U, 1);
  control("SetPlace", "ssb", "c2", "seat1", 0);
  int fds[2];
  if (!c.check(pipe(fds) == 0, "pipe")) return;
  std::fflush(stdout);
  const pid_t user = fork();
  if (user == 0) {
    close(fds[0]);
    char answer = 'n';
    sd_bus* bus = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
        sd_bus_open_system(&bus) >= 0 &&
        sd_bus_call_method(bus, inputd::kBusName, inputd::kObjectPath, inputd::kInterface, "Hold",
                           &e, nullptr, "a{ss}", 0) >= 0) {
      answer = 'y';
    }
    [[maybe_unused]] auto n = write(fds[1], &answer, 1);
    // The child stays alive with its connection open, because the hold is tied to it: the last
    // check expects the mouse to be let go once this process is killed.
    for (;;)
      pause();
  }
  close(fds[1]);
  char answer = 0;
  [[maybe_unused]] auto n = read(fds[0], &answer, 1);
  close(fds[0]);
  c.check(answer == 'y', "seat1's user holds");
  const bool taken = pumpUntil(
      [&] { return isGrabbed(other.node()) && clonesOf(other.name()).size() == 1; }, Ms(5000));
  c.check(taken && !isGrabbed(rig.pad.node()) && clonesOf(rig.pad.name()).empty(),
          "that hold takes seat1's mouse and nothing of seat0");
  settleUdev();
  const auto clones = clonesOf(other.name());
  const std::string cloneSeat =
      clones.empty() ? "" : platform::evdev::seatOf(paths, clones.front());
  c.check(cloneSeat == "seat1", "its clone is on seat1 (%s)", cloneSeat.c_str());
  kill(user, SIGKILL);
  waitpid(user, nullptr, 0);
  c.check(pumpUntil([&] { return !isGrabbed(other.node()); }, Ms(3000)),
          "let go when seat1's user goes");
  // Takes away the second session, the mouse and the installed helper, so that nothing of seat1
  // reaches a later case.
  control("RemoveSession", "s", "c2");
  other.destroy();
  run({"/usr/local/libexec/stillhand/stillhand-remove-service"}, {"PATH=/bin"});
  settleUdev();
}

}  // namespace stillhand::guest
