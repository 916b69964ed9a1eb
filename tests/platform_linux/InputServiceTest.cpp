// The input service on a private bus, with logind and polkit stand-ins, callers as real bus
// connections, and a device tree without devices (this machine has no uinput): who may
// hold, how long a hold lasts, what the app's trust check says, and the idle exit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/eventfd.h>
#include <sys/wait.h>

#include <grp.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include "BusDaemon.h"
#include "ForgedSignals.h"
#include "SystemStandIns.h"
#include "TempDir.h"
#include "inputd/InputService.h"
#include "inputd/Protocol.h"
#include "platform/linux/evdev/PollIoWatcher.h"
#include "platform/linux/inputd/Client.h"

namespace stillhand::platform::inputd {
namespace {

using stillhand::test::forge;
using stillhand::test::Forged;
using stillhand::test::nameGone;
using stillhand::test::propertyChanged;

using namespace std::chrono_literals;
using stillhand::test::BusDaemon;
using stillhand::testing::TempDir;

// Runs the condition on the calling thread every 10 ms, so a condition may also do work, such as
// turning a client's poll loop, and must stand being run many times. It suits things that must
// become true; that something does not happen needs a fixed wait first, because this returns at
// the first true.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return condition();
}

// Returns a connection the caller owns, or null. Each thread here makes its own, since an sd-bus
// connection must not be used from two threads at once.
sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_address(bus, address.c_str());
  // Makes sd-bus say Hello to the daemon, which is what gives the connection a unique name;
  // without it the daemon would route nothing for it.
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// A caller: its own connection, so its own unique name.
struct Caller {
  explicit Caller(const std::string& address) : bus(connect(address)) {}
  ~Caller() { leave(); }
  // The D-Bus error name of a refused call, or "" when it succeeded.
  // `copies` sends each entry of `methods` (or one of its own) that many times.
  std::string call(const char* method, const std::map<std::string, std::string>& methods = {},
                   int copies = 1) {
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message_new_method_call(bus, &m, kBusName, kObjectPath, kInterface, method);
    // Hold takes a dictionary, so its container is opened and closed even when there is nothing to
    // put in it; an empty body would not match the signature. Other methods are sent without
    // arguments.
    if (std::string(method) == "Hold") {
      sd_bus_message_open_container(m, 'a', "{ss}");
      for (int i = 0; i < copies; ++i) {
        // A std::map can't hold a key twice, but a dictionary on the wire can. So call("Hold", {},
        // 65) writes the same Touchpad entry 65 times.
        if (copies > 1 && methods.empty()) sd_bus_message_append(m, "{ss}", "Touchpad", "edge");
        for (const auto& [k, v] : methods)
          sd_bus_message_append(m, "{ss}", k.c_str(), v.c_str());
      }
      sd_bus_message_close_container(m);
    }
    // The limit is in microseconds, so 2 s. The call blocks, and whatever the service did before
    // it replied is visible to the next call in the test.
    const int rc = sd_bus_call(bus, m, 2'000'000, &e, &reply);
    // The name is copied out before the error is freed. "failed" stands in for a failure without a
    // name, so that a failed call can't be taken for a success, which is the empty string.
    std::string out = rc < 0 ? (e.name ? e.name : "failed") : "";
    sd_bus_error_free(&e);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return out;
  }
  // HoldWithSettings: device name to {setting: value}.
  std::string holdWithSettings(
      const std::map<std::string, std::map<std::string, std::string>>& settings) {
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message_new_method_call(bus, &m, kBusName, kObjectPath, kInterface, kHoldWithSettings);
    sd_bus_message_open_container(m, 'a', "{sa{ss}}");
    for (const auto& [name, values] : settings) {
      sd_bus_message_open_container(m, 'e', "sa{ss}");
      sd_bus_message_append(m, "s", name.c_str());
      sd_bus_message_open_container(m, 'a', "{ss}");
      for (const auto& [k, v] : values)
        sd_bus_message_append(m, "{ss}", k.c_str(), v.c_str());
      // Two closes for each device: first the inner dictionary of settings, then the entry that
      // pairs it with the device's name. The array around all devices stays open until the loop
      // ends.
      sd_bus_message_close_container(m);
      sd_bus_message_close_container(m);
    }
    sd_bus_message_close_container(m);
    const int rc = sd_bus_call(bus, m, 2'000'000, &e, &reply);
    std::string out = rc < 0 ? (e.name ? e.name : "failed") : "";
    sd_bus_error_free(&e);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return out;
  }
  // As a process that dies: the connection goes without a word.
  void leave() {
    // Closes without flushing, and the daemon then announces that the unique name is gone. The
    // pointer is cleared afterwards so that the destructor does nothing after an explicit leave().
    if (bus) sd_bus_close_unref(bus);
    bus = nullptr;
  }
  sd_bus* bus;
};

class Service : public ::testing::Test {
 protected:
  // On the test bus that lets everyone do anything, or on one with the system bus's policy.
  explicit Service(bool systemPolicy = false) : daemon(config(systemPolicy)) {
    // checkTrust(), serviceDevices() and the tap service are given no address, so the environment
    // has to lead them to this bus. It is set before the fixture starts its threads, as setenv is
    // not thread-safe.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address.c_str(), 1);
    standInsStop = eventfd(0, EFD_CLOEXEC);
    standIns = std::thread([this] { test::serveSystemStandIns(daemon.address, standInsStop); });
    control = connect(daemon.address);
    EXPECT_TRUE(eventually([&] { return hasOwner("io.stillhand.Test"); }));
    // Session c1 belongs to the user running the test. The tests start from it, and those that
    // remove it or make it inactive get their refusals by that.
    controlCall("AddSession", "sub", "c1", static_cast<std::uint32_t>(getuid()), 1);
    tree.write("uinput", "");
    std::filesystem::create_directories(tree.path() / "dev");
    std::filesystem::create_directories(tree.path() / "sys");
  }
  ~Service() override {
    stopService();
    sd_bus_flush_close_unref(control);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(standInsStop, &one, sizeof one);
    standIns.join();
    close(standInsStop);
  }

  std::string config(bool systemPolicy) {
    return root
        .write("bus.conf", systemPolicy ? stillhand::test::systemBusConfig({STILLHAND_BUS_POLICY})
                                        : stillhand::test::openBusConfig("custom"))
        .string();
  }

  void startService(std::chrono::milliseconds idle = 60s) {
    // Each start makes a fresh eventfd and clears the flag, so a test can stop the service and
    // start another copy on the same bus.
    serviceStop = eventfd(0, EFD_CLOEXEC);
    serviceExited = false;
    service = std::thread([this, idle] {
      sd_event* event = nullptr;
      // The loop, the connection and the service are all created, used and destroyed on this
      // thread.
      sd_event_new(&event);
      sd_bus* bus = connect(daemon.address);  // the service drives it on the loop
      // Writing to the eventfd wakes the loop and ends it with code 0. No source pointer is kept,
      // so the source belongs to the loop and goes with it.
      sd_event_add_io(
          event, nullptr, serviceStop, EPOLLIN,
          [](sd_event_source* s, int, uint32_t, void*) {
            return sd_event_exit(sd_event_source_get_event(s), 0);
          },
          nullptr);
      {
        // The inner block makes the service go before the bus and the event loop that it was
        // given.
        ServiceOptions options;
        options.paths.devInput = (tree.path() / "dev").string();
        options.paths.sysClassInput = (tree.path() / "sys").string();
        options.paths.uinput = (tree.path() / "uinput").string();
        options.idleExit = idle;
        InputService s(event, bus, options);
        std::string error;
        EXPECT_EQ(s.start(error), 0) << error;
        // The name is requested only after start() has returned, so whoever sees the name finds a
        // service that is already set up. startService() relies on this when it waits for the
        // owner.
        EXPECT_GE(sd_bus_request_name(bus, kBusName, 0), 0);
        // Returns when stopService() writes to the eventfd or when the service ends the loop
        // itself after its idle time.
        sd_event_loop(event);
      }
      sd_bus_flush_close_unref(bus);
      sd_event_unref(event);
      // Set last, after the connection is closed, so a test that sees the flag knows the service's
      // teardown is behind it.
      serviceExited = true;
    });
    ASSERT_TRUE(eventually([&] { return hasOwner(kBusName); }));
  }
  void stopService() {
    // Covers a service that was never started or is already stopped, so the destructor can call
    // this after a test has. A service that ended by itself is still joinable: the write then
    // wakes nobody and the join returns at once.
    if (!service.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(serviceStop, &one, sizeof one);
    service.join();
    close(serviceStop);
  }

  template <typename... Args>
  void controlCall(const char* method, const char* signature, Args... args) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_call_method(control, "io.stillhand.Test", "/io/stillhand/Test",
                                 "io.stillhand.Test1", method, &e, nullptr, signature, args...),
              0)
        << method << ": " << (e.message ? e.message : "");
    sd_bus_error_free(&e);
  }
  bool hasOwner(const char* name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // sd-bus writes a boolean as an int; a C++ bool here would be too small for it. A failed call
    // leaves 0 and counts as no owner.
    int has = 0;
    if (sd_bus_call_method(control, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &e, &reply, "s", name) >= 0) {
      sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    return has != 0;
  }
  bool blocking() {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    // False means either that blocking is off or that nobody answered, since a failed read leaves
    // -1. A test that must tell the two apart reads the property itself.
    int on = -1;
    sd_bus_get_property_trivial(control, kBusName, kObjectPath, kInterface, "Blocking", &e, 'b',
                                &on);
    sd_bus_error_free(&e);
    return on == 1;
  }

  // The session the client holds for ends, and the app speaks for its user's other session
  // now: the service drops the hold, and the client takes it again.
  void endTheHeldSession(evdev::PollIoWatcher& watcher) {
    // The second session comes before the first one goes, so the user is never without one. The
    // other way round, the client's new Hold could be refused for want of a session.
    controlCall("AddSession", "sub", "c2", static_cast<std::uint32_t>(getuid()), 1);
    controlCall("RemoveSession", "s", "c1");
    // The client's loop is deliberately not turned while waiting here: the client could otherwise
    // take the hold again before the test has seen it dropped.
    EXPECT_TRUE(eventually([&] { return !blocking(); }, 1000ms)) << "dropped with its session";
    EXPECT_TRUE(eventually([&] {
      watcher.runOnce(10);
      return blocking();
    })) << "the dropped hold is taken again";
  }

  // The order of these members matters. The daemon's configuration is written into `root` while
  // `daemon` is being initialised, so `root` must exist by then; and it is destroyed after the
  // daemon.
  TempDir root, tree;
  BusDaemon daemon;
  int standInsStop = -1, serviceStop = -1;
  std::thread standIns, service;
  std::atomic<bool> serviceExited{false};
  sd_bus* control = nullptr;
};

TEST_F(Service, HoldsLastPerCallerUntilItsNameGoesAndPauseWhileItsSessionIsInactive) {
  startService();
  // Both callers live in this one process, so they share a user and a session. Only their unique
  // names differ, and holds are counted by those.
  Caller a(daemon.address), b(daemon.address);
  EXPECT_FALSE(blocking());
  EXPECT_EQ(a.call("Hold"), "");
  EXPECT_TRUE(blocking());
  EXPECT_EQ(b.call("Hold"), "");
  a.leave();  // as kill -9 would
  // A fixed wait, because blocking is already on: polling would succeed before the service had
  // heard that a left.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(blocking()) << "b still holds";
  EXPECT_EQ(b.call("Release"), "");
  EXPECT_FALSE(blocking());
  EXPECT_EQ(b.call("Release"), "") << "releasing twice is harmless";

  EXPECT_EQ(b.call("Hold"), "");
  b.leave();
  EXPECT_TRUE(eventually([&] { return !blocking(); }, 1000ms)) << "released within 1 s";

  Caller c(daemon.address);
  EXPECT_EQ(c.call("Hold"), "");
  // From here the same hold goes through pause, resume and end without another call from c. A
  // pause keeps the hold and a removed session deletes it, so adding c1 again does not bring it
  // back.
  controlCall("SetActive", "sb", "c1", 0);
  EXPECT_TRUE(eventually([&] { return !blocking(); }, 1000ms)) << "suspended within 1 s";
  controlCall("SetActive", "sb", "c1", 1);
  EXPECT_TRUE(eventually([&] { return blocking(); }, 1000ms)) << "in effect again";
  controlCall("RemoveSession", "s", "c1");
  EXPECT_TRUE(eventually([&] { return !blocking(); }, 1000ms)) << "gone with its session";
  controlCall("AddSession", "sub", "c1", static_cast<std::uint32_t>(getuid()), 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(blocking()) << "a hold that went with its session does not come back";
}

TEST_F(Service, RefusesCallersOutsideTheActiveLocalSessionAndTheTrustCheckAgrees) {
  startService();
  struct Row {
    const char* name;
    std::function<void()> setUp, undo;
    const char* holdError;
    bool trusted;
  };
  const std::uint32_t uid = getuid();
  const Row rows[] = {
      {"active session, allowed", [] {}, [] {}, "", true},
      {"inactive session", [&] { controlCall("SetActive", "sb", "c1", 0); },
       [&] { controlCall("SetActive", "sb", "c1", 1); }, kErrorNotAuthorized, false},
      {"polkit says no", [&] { controlCall("SetDenied", "ub", uid, 1); },
       [&] { controlCall("SetDenied", "ub", uid, 0); }, kErrorNotAuthorized, false},
      {"no session at all", [&] { controlCall("RemoveSession", "s", "c1"); },
       [&] { controlCall("AddSession", "sub", "c1", uid, 1); }, kErrorNotAuthorized, false},
  };
  // Where a local polkit rule grants the action to everyone, logind still decides.
  const Row logindRows[] = {
      {"inactive session", [&] { controlCall("SetActive", "sb", "c1", 0); },
       [&] { controlCall("SetActive", "sb", "c1", 1); }, kErrorNotAuthorized, true},
      {"a session on no seat", [&] { controlCall("SetPlace", "ssb", "c1", "", 0); },
       [&] { controlCall("SetPlace", "ssb", "c1", "seat0", 0); }, kErrorNotAuthorized, true},
      {"a remote session", [&] { controlCall("SetPlace", "ssb", "c1", "seat0", 1); },
       [&] { controlCall("SetPlace", "ssb", "c1", "seat0", 0); }, kErrorNotAuthorized, true},
  };
  // With this on, the rows expect a refused Hold and a positive trust check together: the refusal
  // can then come only from the session's state, not from polkit.
  controlCall("SetAllowAny", "b", 1);
  for (const Row& row : logindRows) {
    SCOPED_TRACE(std::string("polkit allows anyone: ") + row.name);
    row.setUp();
    Caller caller(daemon.address);
    EXPECT_EQ(caller.call("Hold"), row.holdError);
    EXPECT_FALSE(blocking());
    const Trust trust = checkTrust();
    EXPECT_EQ(trust.trusted(), row.trusted) << "trust is polkit's answer: " << trust.reason;
    row.undo();
  }
  controlCall("SetAllowAny", "b", 0);

  // An app the desktop started outside the login session speaks for its user's session.
  controlCall("SetPidsByUser", "b", 0);
  {
    Caller caller(daemon.address);
    EXPECT_EQ(caller.call("Hold"), "");
    EXPECT_TRUE(blocking());
    // The hold pauses and resumes with c1 although the caller was matched to it through its user,
    // not its process.
    controlCall("SetActive", "sb", "c1", 0);
    EXPECT_TRUE(eventually([&] { return !blocking(); }, 1000ms)) << "and follows that session";
    controlCall("SetActive", "sb", "c1", 1);
    EXPECT_TRUE(eventually([&] { return blocking(); }, 1000ms));
    // Released first, so that the next Hold is a new request and not the renewal of one already
    // granted.
    caller.call("Release");
    controlCall("RemoveSession", "s", "c1");
    EXPECT_EQ(caller.call("Hold"), kErrorNotAuthorized) << "a user without a session is refused";
    controlCall("AddSession", "sub", "c1", uid, 1);
  }
  controlCall("SetPidsByUser", "b", 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.setUp();
    Caller caller(daemon.address);
    EXPECT_EQ(caller.call("Hold"), row.holdError);
    // For these rows the two answers agree: blocking is on exactly where the caller is trusted.
    // That holds only if no hold is left over from the row before.
    EXPECT_EQ(blocking(), row.trusted);
    const Trust trust = checkTrust();
    EXPECT_TRUE(trust.installed);
    EXPECT_EQ(trust.trusted(), row.trusted) << trust.reason;
    // The caller's destructor would end the hold too, but the service would learn of it some time
    // later, and the next row could still read blocking as on. Release is answered before the loop
    // goes on.
    caller.call("Release");
    row.undo();
  }
}

TEST_F(Service, TheClientHoldsThroughATapAndTheTrustCheckNeedsTheService) {
  // Asked before the service is started, so nobody owns its name yet; that is reported as not
  // installed, a different reason from a refusal.
  Trust trust = checkTrust();
  EXPECT_FALSE(trust.installed);
  EXPECT_FALSE(trust.trusted());
  EXPECT_NE(trust.reason.find("not installed"), std::string::npos) << trust.reason;

  startService();
  // The client's connection is processed on a poll loop in the app; here nothing arrives
  // that needs it.
  class NoWatcher final : public evdev::IoWatcher {
    std::unique_ptr<Watch> watch(int, Handler) override { return nullptr; }
  } watcher;
  // No event is ever delivered to the client, so each change below comes from a call the client
  // makes itself. This is why blocking() can be read straight after createTap, enable and reset,
  // without polling.
  ServiceTapService taps(watcher);
  taps.setScrollMethods([] { return ScrollMethods{{"Some Touchpad", "edge"}}; });
  auto tap = taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
  ASSERT_TRUE(tap) << taps.lastError();
  EXPECT_TRUE(blocking());
  tap->enable(false);
  EXPECT_FALSE(blocking());
  tap->enable(true);
  EXPECT_TRUE(blocking());
  tap.reset();
  EXPECT_FALSE(blocking());
  EXPECT_EQ(serviceVersion(), std::optional<std::string>(STILLHAND_VERSION));

  controlCall("SetActive", "sb", "c1", 0);
  // A refused Hold gives no tap, and lastError() then carries a reason that names the session's
  // state.
  EXPECT_FALSE(taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; }));
  EXPECT_NE(taps.lastError().find("not the active one"), std::string::npos) << taps.lastError();
}

// A node described in sysfs only, as the kernel describes it (capability bitmaps in hex).
void describeNode(const TempDir& tree, const std::string& node, const std::string& name,
                  const std::string& properties, const std::string& keys, const std::string& rels,
                  const std::string& abs) {
  // The bitmaps are hex words separated by spaces, lowest word last, with 64 bits to a word. The
  // file under dev is an empty plain file: it makes the node exist, while what the device is can
  // be read only from sysfs.
  const std::string dir = "sys/" + node + "/device/";
  tree.write("dev/" + node, "");
  tree.write(dir + "name", name + "\n");
  tree.write(dir + "properties", properties + "\n");
  // f sets bits 0 to 3: synchronisation, keys, relative axes and absolute axes. The other bitmaps
  // then say which keys and axes there are, if any.
  tree.write(dir + "capabilities/ev", "f\n");
  tree.write(dir + "capabilities/key", keys + "\n");
  tree.write(dir + "capabilities/rel", rels + "\n");
  tree.write(dir + "capabilities/abs", abs + "\n");
  for (const char* id : {"bustype", "vendor", "product", "version"})
    tree.write(dir + "id/" + id, "0011\n");
}

// Devices names the scroll method in effect, libinput's default where nobody set one: a
// pointing stick scrolls by its middle button, a pad that reports one finger by its edges.
TEST_F(Service, DevicesReportTheScrollMethodInEffect) {
  // Properties 21 are bits 0 and 5, pointer and pointing stick. In the keys, 70000 is in the fifth
  // word from the end, which begins at bit 256; its bits 16 to 18 give 272 to 274, the left, right
  // and middle buttons. Relative 3 is X and Y.
  describeNode(tree, "event3", "Some Stick", "21", "0 70000 0 0 0 0", "3", "0");
  // The sixth word from the end begins at bit 320, so 420 gives 325 and 330, finger tool and
  // touch; 10000 gives 272, the left button. The bits for two or more fingers are not set, which
  // is what leads to edge scrolling.
  describeNode(tree, "event4", "Some Pad", "1", "420 10000 0 0 0 0", "0", "3");
  // A name that is not UTF-8 goes on the bus mended, and breaks nobody's report.
  describeNode(tree, "event5", "Odd \xff\xc3 Pad \xe2\x82", "1", "420 10000 0 0 0 0", "0", "3");
  startService();
  std::string error;
  const auto devices = serviceDevices(error);
  ASSERT_TRUE(devices) << error;
  std::map<std::string, std::string> methods;
  for (const DeviceReport& d : *devices)
    methods[d.name] = d.kind + ", " + d.method;
  EXPECT_EQ(methods["Some Stick"], "pointing stick, button");
  EXPECT_EQ(methods["Some Pad"], "touchpad, edge");
  // Each byte that can't be decoded becomes one replacement character: two for ff and c3, and two
  // for e2 82, the start of a three-byte character that is cut off.
  EXPECT_EQ(methods["Odd \uFFFD\uFFFD Pad \uFFFD\uFFFD"], "touchpad, edge");
}

TEST_F(Service, TheClientTakesItsHoldAgainWhenTheServiceComesBack) {
  startService();
  evdev::PollIoWatcher watcher;
  ServiceTapService taps(watcher);
  auto tap = taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
  ASSERT_TRUE(tap) << taps.lastError();
  // Changed only from the callback, which runs while the test turns the watcher, so it needs no
  // lock.
  int lost = 0;
  tap->setOnLost([&] { ++lost; });
  stopService();  // as a crash would; nothing can start it again on this bus
  // Several turns, so that the client gets to read that the name lost its owner and to finish what
  // it does about it. The count of exactly 1 below shows that the turns after the first report add
  // no second one.
  for (int i = 0; i < 20; ++i)
    watcher.runOnce(10);
  EXPECT_FALSE(hasOwner(kBusName));
  EXPECT_EQ(lost, 1) << "the app hears that nothing is blocked";
  startService();
  EXPECT_TRUE(eventually([&] {
    watcher.runOnce(10);
    return blocking();
  })) << "held again on the new copy";
  tap->enable(false);
  EXPECT_FALSE(blocking());
  stopService();
  startService();
  // The client now reads both pieces of news at once, that the old copy went and that a new one
  // came. Neither may bring back a hold the app switched off.
  for (int i = 0; i < 20; ++i)
    watcher.runOnce(10);
  EXPECT_FALSE(blocking()) << "a tap switched off stays off";
}

// A hold that carries the devices' settings follows the service as a hold of scroll methods
// alone does: the copy that answered it is the one whose word counts.
TEST_F(Service, AHoldWithSettingsIsTakenAgainWhenTheServiceDropsIt) {
  startService();
  evdev::PollIoWatcher watcher;
  ServiceTapService taps(watcher);
  // With this callback set, what the client sends is a map of settings for each device instead of
  // one scroll method for each.
  taps.setDeviceSettings([] { return DeviceSettings{{"Some Touchpad", {{"tap", "on"}}}}; });
  auto tap = taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
  ASSERT_TRUE(tap) << taps.lastError();
  ASSERT_TRUE(blocking());
  // The client has to accept the drop as coming from the copy that answered its settings hold; if
  // it did not, the wait for blocking to come back would run out.
  endTheHeldSession(watcher);
}

// The service drops the hold while the client still waits on the answer to its Hold: the
// client reads that word inside its own call, and nothing comes on the bus after it. It must
// act on it all the same (take the hold again), not wait for other traffic.
TEST_F(Service, TheClientHearsWhatCameWhileItWaitedOnItsOwnCall) {
  std::atomic<int> holds{0};
  std::atomic<bool> stop{false};
  std::thread standIn([&] {
    sd_bus* bus = connect(daemon.address);
    if (!bus) return;
    const auto hold = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
      auto& count = *static_cast<std::atomic<int>*>(userdata);
      // Only the first Hold is followed by a drop. The signal is sent before the reply on the same
      // connection, and the bus keeps that order, so the client receives it while it still waits
      // for its answer. The second Hold gets a plain reply, which ends the exchange at two.
      if (++count == 1) {
        sd_bus_message* signal = nullptr;
        sd_bus_message_new_signal(sd_bus_message_get_bus(m), &signal, kObjectPath,
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged");
        // One changed property, Blocking, as a variant holding a boolean false, then an empty list
        // of invalidated names.
        sd_bus_message_append(signal, "sa{sv}as", kInterface, 1, "Blocking", "b", 0, 0);
        sd_bus_send(nullptr, signal, nullptr);
        sd_bus_message_unref(signal);
      }
      return sd_bus_reply_method_return(m, "");
    };
    const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Hold", "a{ss}", "", +hold, 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    // The object is put in place before the name is requested, so a client that finds the name can
    // call Hold at once. sd-bus keeps pointers to the vtable and to `holds`; both outlive the
    // slot.
    sd_bus_add_object_vtable(bus, &slot, kObjectPath, kInterface, vtable, &holds);
    sd_bus_request_name(bus, kBusName, 0);
    while (!stop) {
      // Handles everything that is queued before it waits, and waits 20 ms at most, so that a
      // change of `stop` is noticed even on a silent bus.
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      sd_bus_wait(bus, 20'000);
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  });
  ASSERT_TRUE(eventually([&] { return hasOwner(kBusName); }));
  {
    evdev::PollIoWatcher watcher;
    ServiceTapService taps(watcher);
    auto tap = taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
    // EXPECT and not ASSERT: a return from here would skip the join below, and destroying a thread
    // that is still joinable ends the whole process.
    EXPECT_TRUE(tap) << taps.lastError();
    EXPECT_TRUE(eventually([&] {
      watcher.runOnce(10);
      return holds == 2;
    })) << "the drop that came before the answer is heard, and the hold taken again: "
        << holds << " holds";
  }
  stop = true;
  standIn.join();
}

TEST_F(Service, ChecksWhatACallerHandsOver) {
  startService();
  Caller caller(daemon.address);
  // One caller makes all the refused calls and then the good one, which also shows that a refusal
  // leaves the caller free to ask again.
  EXPECT_EQ(caller.call("Hold", {{"Touchpad", "sideways"}}), SD_BUS_ERROR_INVALID_ARGS);
  EXPECT_EQ(caller.call("Hold", {{std::string(300, 'x'), "edge"}}), SD_BUS_ERROR_INVALID_ARGS);
  std::map<std::string, std::string> many;
  // 65 different names, each entry valid in itself, so only their number can be the reason for the
  // refusal.
  for (int i = 0; i < 65; ++i)
    many["pad " + std::to_string(i)] = "edge";
  EXPECT_EQ(caller.call("Hold", many), SD_BUS_ERROR_INVALID_ARGS);
  EXPECT_EQ(caller.call("Hold", {}, 65), SD_BUS_ERROR_INVALID_ARGS) << "duplicates count";
  EXPECT_FALSE(blocking()) << "nothing held on a refused call";
  EXPECT_EQ(caller.call("Hold", {{"Touchpad", "edge"}, {"Mouse", "none"}}), "");
  EXPECT_TRUE(blocking());
}

// The versioned hold carries each device's settings, bounded as Hold is; Hold still works
// for a client of the previous version (above).
TEST_F(Service, ChecksTheSettingsACallerHandsOver) {
  startService();
  Caller caller(daemon.address);
  // Each entry is wrong in one respect: a value its setting does not have, a setting that does not
  // exist, or a device name of 300 characters.
  const std::map<std::string, std::map<std::string, std::string>> bad[] = {
      {{"Touchpad", {{"click-method", "fingers"}}}},
      {{"Touchpad", {{"tap", "yes"}}}},
      {{"Touchpad", {{"tapping", "on"}}}},
      {{"Touchpad", {{"scroll-method", "sideways"}}}},
      {{std::string(300, 'x'), {{"tap", "on"}}}},
  };
  for (const auto& settings : bad)
    EXPECT_EQ(caller.holdWithSettings(settings), SD_BUS_ERROR_INVALID_ARGS);
  std::map<std::string, std::map<std::string, std::string>> many;
  for (int i = 0; i < 65; ++i)
    many["pad " + std::to_string(i)] = {{"tap", "on"}};
  EXPECT_EQ(caller.holdWithSettings(many), SD_BUS_ERROR_INVALID_ARGS);
  std::map<std::string, std::map<std::string, std::string>> wide;
  // The five settings the service knows, each with a value it takes, and then a sixth entry for
  // the same device.
  for (const char* key : {"scroll-method", "click-method", "tap", "drag", "drag-lock"})
    wide["Touchpad"][key] = "default";
  wide["Touchpad"]["extra"] = "on";
  EXPECT_EQ(caller.holdWithSettings(wide), SD_BUS_ERROR_INVALID_ARGS);
  EXPECT_FALSE(blocking()) << "nothing held on a refused call";
  // Each of the five settings once, with a value that is accepted, so the refusals above can't
  // come from the form of the message.
  EXPECT_EQ(caller.holdWithSettings({{"Touchpad",
                                      {{"scroll-method", "edge"},
                                       {"click-method", "clickfinger"},
                                       {"tap", "on"},
                                       {"drag", "off"},
                                       {"drag-lock", "default"}}}}),
            "");
  EXPECT_TRUE(blocking());
}

// While a caller is being checked, the service goes on answering (and its loop forwarding
// frames): it does not wait for polkit's answer.
TEST_F(Service, ChecksACallerWithoutWaitingForTheAnswers) {
  startService();
  controlCall("HoldPolkit", "b", 1);
  Caller a(daemon.address);
  sd_bus_message* reply = nullptr;
  sd_bus_slot* pending = nullptr;
  // Asynchronous, because a blocking call would stop this thread before it could ask the service
  // anything else. The callback takes a reference of its own, as the message is otherwise the
  // bus's only for the length of the callback.
  ASSERT_GE(sd_bus_call_method_async(
                a.bus, &pending, kBusName, kObjectPath, kInterface, "Hold",
                [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                  *static_cast<sd_bus_message**>(userdata) = sd_bus_message_ref(m);
                  return 0;
                },
                &reply, "a{ss}", 0),
            0);
  // The call above is only queued, and nothing drives this connection until the loop further down,
  // so it has to be pushed out here.
  ASSERT_GE(sd_bus_flush(a.bus), 0);
  std::this_thread::sleep_for(100ms);  // the Hold is with polkit now
  sd_bus_error e = SD_BUS_ERROR_NULL;
  int on = -1;
  // Read directly and not through blocking(), which gives false for a service that does not answer
  // as well. Here the call must succeed and say 0.
  EXPECT_GE(sd_bus_get_property_trivial(control, kBusName, kObjectPath, kInterface, "Blocking", &e,
                                        'b', &on),
            0)
      << "answered while a caller is checked: " << (e.message ? e.message : "");
  sd_bus_error_free(&e);
  EXPECT_EQ(on, 0);
  controlCall("HoldPolkit", "b", 0);
  EXPECT_TRUE(eventually([&] {
    sd_bus_process(a.bus, nullptr);
    return reply != nullptr;
  }));
  // The reply is a plain return, so the caller was accepted once polkit spoke; the hold is then in
  // effect without a second call.
  EXPECT_FALSE(reply && sd_bus_message_is_method_error(reply, nullptr));
  EXPECT_TRUE(blocking());
  sd_bus_message_unref(reply);
  sd_bus_slot_unref(pending);
}

// What changes nothing tells nobody anything: another caller's Release, reads of the
// report, a hold renewed as it was.
TEST_F(Service, BroadcastsOnlyWhatChanged) {
  describeNode(tree, "event4", "Some Pad", "1", "420 10000 0 0 0 0", "0", "3");
  startService();
  Caller a(daemon.address), b(daemon.address);
  ASSERT_EQ(a.call("Hold", {{"Some Pad", "edge"}}), "");
  sd_bus* listener = connect(daemon.address);
  int told = 0;
  sd_bus_slot* match = nullptr;
  // Returns only when the daemon has installed the match, so nothing sent later is missed. The
  // handler runs inside sd_bus_process(), on this thread, so `told` is a plain int.
  ASSERT_GE(sd_bus_match_signal(
                listener, &match, kBusName, kObjectPath, "org.freedesktop.DBus.Properties",
                "PropertiesChanged",
                [](sd_bus_message*, void* userdata, sd_bus_error*) {
                  ++*static_cast<int*>(userdata);
                  return 0;
                },
                &told),
            0);
  // Twenty rounds of at most 10 ms, about 200 ms if the bus is silent. Each round handles what has
  // come before it waits again.
  const auto listen = [&] {
    for (int i = 0; i < 20; ++i) {
      while (sd_bus_process(listener, nullptr) > 0) {
      }
      sd_bus_wait(listener, 10'000);
    }
  };
  listen();
  // Whatever was still on its way from the first Hold has been counted by now and is thrown away,
  // so the count covers only what follows.
  told = 0;
  std::string error;
  for (int i = 0; i < 5; ++i) {
    // b never held anything, so its Release succeeds without changing the state or a's hold.
    EXPECT_EQ(b.call("Release"), "");
    EXPECT_TRUE(serviceDevices(error)) << error;
  }
  EXPECT_EQ(a.call("Hold", {{"Some Pad", "edge"}}), "");
  listen();
  EXPECT_EQ(told, 0);
  EXPECT_EQ(a.call("Release"), "");
  listen();
  // At least one, as the service may announce other properties separately when blocking goes off.
  EXPECT_GE(told, 1) << "blocking going off is news";
  sd_bus_slot_unref(match);
  sd_bus_flush_close_unref(listener);
}

TEST_F(Service, EndsWhenNobodyHoldsForItsIdleTime) {
  // The waits of 600 ms below are twice this idle time, so a service that did not count the hold
  // would have ended well within them.
  startService(300ms);
  {
    Caller caller(daemon.address);
    EXPECT_EQ(caller.call("Hold"), "");
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(serviceExited) << "a hold keeps it";
    controlCall("SetActive", "sb", "c1", 0);
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(serviceExited) << "so does a suspended one";
    // Active again before the caller goes, so that what follows is the ordinary end of a hold in
    // effect. The idle time can run only once the caller's connection is closed at the end of this
    // block.
    controlCall("SetActive", "sb", "c1", 1);
  }
  EXPECT_TRUE(eventually([&] { return serviceExited.load(); }, 3000ms));
  EXPECT_FALSE(hasOwner(kBusName));
}

// Every node is in the report, blocking or not; a candidate that can't be opened (here a
// plain file where the node should be) is reported and keeps nothing else from holding.
TEST_F(Service, ReportsEveryNodeAndHoldsWhatItCanOpen) {
  // Describes a node through its event types, keys and relative axes, with no absolute axes. The
  // file under dev is a plain one, so the service can classify the device but can't use it.
  const auto node = [&](const char* name, const char* device, const char* ev, const char* key,
                        const char* rel) {
    const std::string dir = std::string("sys/") + name + "/device/";
    tree.write(dir + "name", std::string(device) + "\n");
    tree.write(dir + "phys", "usb-1/input0\n");
    tree.write(dir + "capabilities/ev", std::string(ev) + "\n");
    tree.write(dir + "capabilities/key", std::string(key) + "\n");
    tree.write(dir + "capabilities/rel", std::string(rel) + "\n");
    tree.write(dir + "capabilities/abs", "0\n");
    tree.write(dir + "properties", "0\n");
    for (const char* id : {"bustype", "vendor", "product", "version"})
      tree.write(dir + "id/" + id, "0003\n");
    tree.write(std::string("dev/") + name, "");
  };
  // Event types 17 are bits 0, 1, 2 and 4: synchronisation, keys, relative axes and miscellaneous.
  // Relative 1040 is bits 6 and 12, the horizontal wheel and its high-resolution form, hence the
  // sideways wheel expected below.
  node("event3", "Receiver Consumer Control", "17", "1 0 0 0", "1040");
  // Keys but no relative axes, so there is nothing to scroll with. It is written after event3 and
  // is still expected first: the report is in the order of the nodes.
  node("event1", "Keyboard", "120013", "fffffffffffffffe", "0");
  startService();
  const std::string dev = (tree.path() / "dev").string() + "/";

  std::string error;
  auto devices = serviceDevices(error);
  ASSERT_TRUE(devices) << error;
  ASSERT_EQ(devices->size(), 2U);
  EXPECT_EQ((*devices)[0].node, dev + "event1");
  EXPECT_EQ((*devices)[0].kind, "keyboard");
  EXPECT_EQ((*devices)[0].state, "not a candidate");
  EXPECT_EQ((*devices)[0].method, "") << "no scroll method for what is never taken";
  EXPECT_EQ((*devices)[1].kind, "sideways wheel");
  EXPECT_EQ((*devices)[1].state, "not taken: blocking is off");
  EXPECT_EQ((*devices)[1].method, "none") << "the method in effect, resolved";

  Caller caller(daemon.address);
  EXPECT_EQ(caller.call("Hold"), "");
  EXPECT_TRUE(blocking());
  // The report is a snapshot, so it is fetched again after the Hold. The same device has gone from
  // not taken to one that was tried and failed.
  devices = serviceDevices(error);
  ASSERT_TRUE(devices) << error;
  ASSERT_EQ(devices->size(), 2U);
  EXPECT_EQ((*devices)[1].name, "Receiver Consumer Control");
  // rfind with position 0 tests the beginning only; the rest is the reason for the failure, which
  // the test leaves open.
  EXPECT_EQ((*devices)[1].state.rfind("can't be opened: ", 0), 0U) << (*devices)[1].state;
  EXPECT_EQ((*devices)[1].clone, "");

  stopService();
  EXPECT_FALSE(serviceDevices(error));
  EXPECT_NE(error.find(kBusName), std::string::npos) << error;
}

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";

// The same fixture on a bus with the system bus's policy, where a second user sends signals that
// look like those of the daemon, logind or the service. The tests show that the receiver goes by
// who sent a signal, not by what it says.
class SystemBus : public Service {
 protected:
  SystemBus() : Service(true) {}
  void SetUp() override {
    // Skipping in SetUp leaves out the test's body. The fixture has been built by then and is
    // taken down as usual.
    if (getuid() != 0) GTEST_SKIP() << "a second user needs root";
  }
  std::string uniqueName(sd_bus* bus) {
    const char* name = nullptr;
    sd_bus_get_unique_name(bus, &name);
    return name ? name : "";
  }
  std::string ownerOf(const char* name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* owner = "";
    std::string out;
    if (sd_bus_call_method(control, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &e, &reply, "s", name) >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0) {
      // `owner` points into the reply, so it is copied before the reply is released. A name
      // without an owner gives an empty string.
      out = owner;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    return out;
  }
};

// Another user tells the service that a holder left, that its session went inactive or
// ended, or, while it is inactive, that it is active again: nothing changes.
TEST_F(SystemBus, TheServiceBelievesOnlyTheBusDriverAndLogind) {
  startService();
  Caller a(daemon.address);
  ASSERT_EQ(a.call("Hold"), "");
  ASSERT_TRUE(blocking());
  // The forged signals carry the real unique names, so their content is right in every detail and
  // only the sender gives them away. A unique name is its own owner, hence the same value twice
  // for the holder.
  const std::string holder = uniqueName(a.bus);
  const std::string logind = ownerOf("org.freedesktop.login1");
  ASSERT_TRUE(forge(
      daemon.address,
      {nameGone(holder, holder),
       propertyChanged(kSessionPath, "org.freedesktop.login1.Session", "Active", false),
       test::sessionRemoved("c1", kSessionPath), nameGone("org.freedesktop.login1", logind)}));
  // A fixed wait before checking that nothing changed; the signals need time to arrive, and
  // blocking is on already.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(blocking()) << "the hold stands";

  controlCall("SetActive", "sb", "c1", 0);
  EXPECT_TRUE(eventually([&] { return !blocking(); }, 1000ms)) << "logind itself is believed";
  std::vector<Forged> resume;
  // Fifty copies of the claim, so that believing it even once would most likely show as blocking
  // in the check below.
  for (int i = 0; i < 50; ++i)
    resume.push_back(
        propertyChanged(kSessionPath, "org.freedesktop.login1.Session", "Active", true));
  ASSERT_TRUE(forge(daemon.address, resume));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(blocking()) << "no hold resumes for an inactive session";
  controlCall("SetActive", "sb", "c1", 1);
  EXPECT_TRUE(eventually([&] { return blocking(); }, 1000ms)) << "and resumes on logind's word";
}

// Another user tells the app's client that the service vanished, more often than it would
// take it again, and that blocking went off: the hold stands and the retakes are kept for a
// real loss. A hold the service really drops is taken again.
TEST_F(SystemBus, TheClientBelievesOnlyTheBusDriverAndTheService) {
  startService();
  evdev::PollIoWatcher watcher;
  ServiceTapService taps(watcher);
  auto tap = taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
  ASSERT_TRUE(tap) << taps.lastError();
  int lost = 0;
  tap->setOnLost([&] { ++lost; });
  const auto pump = [&] {
    for (int i = 0; i < 20; ++i)
      watcher.runOnce(10);
  };
  std::vector<Forged> lies;
  for (int i = 0; i < 5; ++i) {  // more than the client's retakes
    // Names the owner the service really has, as the daemon's own signal would. Each round claims
    // both that the service vanished and that blocking is off.
    lies.push_back(nameGone(kBusName, ownerOf(kBusName)));
    lies.push_back(propertyChanged(kObjectPath, kInterface, "Blocking", false));
  }
  ASSERT_TRUE(forge(daemon.address, lies));
  pump();
  EXPECT_TRUE(blocking());
  EXPECT_EQ(lost, 0);

  stopService();  // a real loss, as a crash would be
  pump();
  startService();
  // The client can do this only if it still has retakes left, so it also shows that the five
  // forged rounds used none of them up.
  EXPECT_TRUE(eventually([&] {
    watcher.runOnce(10);
    return blocking();
  })) << "taken again: no retake went on a forged vanish";
  lost = 0;  // while it was down, and nothing could start it on this bus

  // Another session of the seat is active: the hold is paused, not lost, and takes effect
  // again by itself.
  controlCall("SetActive", "sb", "c1", 0);
  // The client's loop is turned during the wait, so it reads the change of Blocking as it comes
  // and has the chance to mistake a pause for a loss.
  EXPECT_TRUE(eventually([&] {
    watcher.runOnce(10);
    return !blocking();
  }));
  pump();
  EXPECT_EQ(lost, 0) << "a paused hold is not lost";
  controlCall("SetActive", "sb", "c1", 1);
  EXPECT_TRUE(eventually([&] {
    watcher.runOnce(10);
    return blocking();
  })) << "in effect again";

  // Leaves c2 as the user's only session, which is why removing c2 below is the end of the last
  // one.
  endTheHeldSession(watcher);
  EXPECT_EQ(lost, 0);

  // Its user's last session ends: dropped, and refused when asked again.
  controlCall("RemoveSession", "s", "c2");
  EXPECT_TRUE(eventually([&] {
    watcher.runOnce(10);
    return lost > 0;
  })) << "the app hears that nothing is blocked";
  EXPECT_FALSE(blocking());
}

// Another user tells the client that the service's devices changed: the app's scroll methods
// are asked only about the devices the service itself reports.
TEST_F(SystemBus, TheClientBelievesTheServicesDevicesOnlyFromTheService) {
  // Records each device name the client asks about and gives no methods back. It is declared
  // before the tap service, which is handed its address, and so outlives it.
  struct Source final : ScrollMethodSource {
    ScrollMethods methodsFor(const std::vector<DeviceReport>& devices) override {
      for (const DeviceReport& d : devices)
        asked.push_back(d.name);
      return {};
    }
    void setOnChange(std::function<void()>) override {}
    std::vector<std::string> asked;
  } source;
  startService();
  evdev::PollIoWatcher watcher;
  ServiceTapService taps(watcher);
  taps.setScrollMethodSource(&source);
  auto tap = taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
  ASSERT_TRUE(tap) << taps.lastError();
  const Forged devices{
      kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", [](sd_bus_message* m) {
        // Each step runs only if the one before it succeeded, so the first error is what the
        // function returns and no container is opened inside one that failed.
        int rc = sd_bus_message_append(m, "s", kInterface);
        if (rc >= 0) rc = sd_bus_message_open_container(m, 'a', "{sv}");
        if (rc >= 0) rc = sd_bus_message_open_container(m, 'e', "sv");
        if (rc >= 0) rc = sd_bus_message_append(m, "s", "Devices");
        if (rc >= 0) rc = sd_bus_message_open_container(m, 'v', kDevicesSignature);
        if (rc >= 0) {
          // The leading 1 is the number of devices in the array; the six strings after it are the
          // fields of that device.
          rc = sd_bus_message_append(m, kDevicesSignature, 1, "/dev/input/event9", "Forged Pad",
                                     "touchpad", "taken", "", "two-finger");
        }
        // Closes the variant, the entry and the dictionary, innermost first. The empty list that
        // follows is the signal's third argument, the invalidated properties.
        for (int i = 0; i < 3 && rc >= 0; ++i)
          rc = sd_bus_message_close_container(m);
        if (rc >= 0) rc = sd_bus_message_append(m, "as", 0);
        return rc;
      }};
  ASSERT_TRUE(forge(daemon.address, {devices}));
  for (int i = 0; i < 20; ++i)
    watcher.runOnce(10);
  // Only the forged name is looked for, so the test does not depend on how often the client asks
  // about what the service itself reports.
  EXPECT_EQ(std::count(source.asked.begin(), source.asked.end(), "Forged Pad"), 0);
  EXPECT_TRUE(blocking());
}

}  // namespace
}  // namespace stillhand::platform::inputd
