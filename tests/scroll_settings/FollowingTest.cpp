// Following changes: kcminputrc saved anew while the app runs, and the client handing a
// changed map to a stand-in input service on a private bus by holding again.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/eventfd.h>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include "BusDaemon.h"
#include "TempDir.h"
#include "inputd/Protocol.h"
#include "platform/linux/evdev/PollIoWatcher.h"
#include "platform/linux/inputd/Client.h"
#include "platform/linux/scrollsettings/DesktopScrollMethodSource.h"

namespace stillhand::platform {
namespace {

using namespace std::chrono_literals;
using inputd::DeviceReport;
using inputd::ScrollMethods;
using stillhand::testing::TempDir;

// Waits by turning the loop on the calling thread, so work registered with the loop goes on during
// the wait. The condition is checked before each turn and must be free to run many times. Whatever
// another thread sets, such as the service's ready flag, is seen here too.
template <typename F>
bool eventually(evdev::PollIoWatcher& loop, F condition, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    loop.runOnce(10);
  }
  // One last look, since the final turn may have made the condition true just as the time ran out.
  return condition();
}

// As KConfig saves: a new file renamed over the old one.
void save(const std::filesystem::path& file, const std::string& text) {
  const auto temporary = file.string() + ".tmp";
  // The unnamed stream is destroyed at the semicolon, which flushes and closes the file. A named
  // stream still open at the rename could put an empty or half-written file in place.
  std::ofstream(temporary) << text;
  // The path now names another inode. A watch on the old file alone would go with that file and
  // miss later saves, which is why the first test saves twice.
  std::filesystem::rename(temporary, file);
}

TEST(Following, KcminputrcSavedAnewIsReadAgainAndOnlyARealChangeIsToldOf) {
  TempDir home;
  const auto rc = home.write("config/kcminputrc", "[Libinput][1][2][Pad]\nScrollMethod=1\n");
  scrollsettings::DesktopSources sources;
  sources.desktop = inputd::Desktop::kde;
  // The first file is never written, so a missing entry in the list must not stop the second from
  // being read. The group's last part, Pad, is what ties it to the device of that name below.
  sources.kdeFiles = {(home.path() / "etc/kcminputrc").string(), rc.string()};
  evdev::PollIoWatcher loop;
  scrollsettings::DesktopScrollMethodSource source(sources, &loop);
  int changes = 0;
  source.setOnChange([&] { ++changes; });
  const std::vector<DeviceReport> devices = {{"/dev/input/event3", "Pad", "touchpad", "", "", ""}};
  EXPECT_EQ(source.methodsFor(devices), (ScrollMethods{{"Pad", "two-finger"}}));

  save(rc, "[Libinput][1][2][Pad]\nScrollMethod=2\n");
  // The count must be seen at exactly 1 between two turns. The check after the second save also
  // catches a late extra notification from this one.
  EXPECT_TRUE(eventually(loop, [&] { return changes == 1; }));
  EXPECT_EQ(source.methodsFor(devices), (ScrollMethods{{"Pad", "edge"}}));

  // Saved with the same method, or another file in the folder: nothing to tell.
  save(rc, "[Libinput][1][2][Pad]\nScrollMethod=2\nNaturalScroll=true\n");
  // Same folder as kcminputrc, so a watch on the folder wakes for it too and has to find the
  // methods unchanged.
  home.write("config/kwinrc", "[Plugins]\n");
  // Absence cannot be waited for with eventually, which returns at the first success. A fixed
  // number of turns gives a wrong notification time to arrive.
  for (int i = 0; i < 20; ++i)
    loop.runOnce(10);
  EXPECT_EQ(changes, 1);

  // Removal is a real change because the answer goes from edge for Pad to an empty map.
  std::filesystem::remove(rc);
  EXPECT_TRUE(eventually(loop, [&] { return changes == 2; })) << "removed: back to defaults";
  EXPECT_TRUE(source.methodsFor(devices).empty());
}

// io.stillhand.Input1 as far as the client needs it: Hold and Release recorded, Devices
// from the test, its change signalled when the test says.
class StandInService {
 public:
  // Both eventfds exist before the thread starts, as run adds them to its event loop. The address
  // is captured by value because the caller's string may be gone by the time the thread reads it.
  explicit StandInService(const std::string& address) {
    stop_ = eventfd(0, EFD_CLOEXEC);
    signal_ = eventfd(0, EFD_CLOEXEC);
    // Started in the body, when every member is initialised. In the initialiser list it would run
    // before mutex_, holds_ and devices_, which are declared after thread_.
    thread_ = std::thread([this, address] { run(address); });
  }
  // The order matters: wake the loop, join, then close. Closing first would pull the descriptors
  // from under a loop still polling them, and the thread uses the members until it is joined.
  ~StandInService() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
    close(signal_);
  }

  // Returns a copy taken under the lock, since the service thread may append while the test
  // compares.
  std::vector<ScrollMethods> holds() {
    std::lock_guard lock(mutex_);
    return holds_;
  }
  int releases() {
    std::lock_guard lock(mutex_);
    return releases_;
  }
  // Stores the list before waking the service thread, so the signal carries the new devices. The
  // signal itself is sent from that thread, because an sd-bus connection must not be used from two
  // threads at once.
  void setDevices(std::vector<DeviceReport> devices) {
    {
      std::lock_guard lock(mutex_);
      devices_ = std::move(devices);
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(signal_, &one, sizeof one);
  }
  // Set once the object and the bus name are in place. A client that calls earlier could find
  // nobody owning the name.
  std::atomic<bool> ready{false};

 private:
  void run(const std::string& address) {
    sd_event* event = nullptr;
    sd_event_new(&event);
    sd_bus* bus = nullptr;
    sd_bus_new(&bus);
    sd_bus_set_address(bus, address.c_str());
    // Makes the connection introduce itself to the daemon and get a unique name, without which a
    // message bus accepts no other calls.
    sd_bus_set_bus_client(bus, 1);
    sd_bus_start(bus);
    sd_bus_attach_event(bus, event, 0);
    bus_ = bus;
    // Static because sd-bus keeps the pointer to the table for as long as the object is
    // registered.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Hold", "a{ss}", "", &StandInService::onHold, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Release", "", "", &StandInService::onRelease, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Devices", "a(ssssss)", &StandInService::getDevices, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END};
    sd_bus_slot* object = nullptr;
    // The last argument reaches the method handlers as userdata. The property's offset of 0 leaves
    // it unmoved, so getDevices gets the same object.
    sd_bus_add_object_vtable(bus, &object, inputd::kObjectPath, inputd::kInterface, vtable, this);
    // Blocks until the daemon answers, so the name is settled before ready is set.
    sd_bus_request_name(bus, inputd::kBusName, 0);
    sd_event_add_io(
        event, nullptr, stop_, EPOLLIN,
        [](sd_event_source* s, int, uint32_t, void*) {
          return sd_event_exit(sd_event_source_get_event(s), 0);
        },
        nullptr);
    sd_event_add_io(
        event, nullptr, signal_, EPOLLIN,
        [](sd_event_source*, int fd, uint32_t, void* self) {
          // Reading resets the counter; left unread, the descriptor would stay readable and fire
          // on every turn. Two quick setDevices calls may merge into one signal, which then
          // carries the latest list.
          std::uint64_t n = 0;
          [[maybe_unused]] auto r = read(fd, &n, sizeof n);
          return sd_bus_emit_properties_changed(static_cast<StandInService*>(self)->bus_,
                                                inputd::kObjectPath, inputd::kInterface, "Devices",
                                                nullptr);
        },
        this);
    ready = true;
    sd_event_loop(event);
    // The object goes while its bus still exists, then the bus sends what is queued and closes,
    // and the event loop it was attached to goes last.
    sd_bus_slot_unref(object);
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
  }

  static int onHold(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<StandInService*>(userdata);
    ScrollMethods methods;
    sd_bus_message_enter_container(m, 'a', "{ss}");
    const char* name = nullptr;
    const char* method = nullptr;
    // The read returns 0 at the end of the dictionary, so an empty map is recorded as an empty
    // hold. The two pointers lead into the message and are copied into strings on each pass.
    while (sd_bus_message_read(m, "{ss}", &name, &method) > 0)
      methods[name] = method;
    {
      // The lock must end before the signal below: sending it calls getDevices for the value,
      // which takes the same mutex, and a std::mutex locked twice by one thread deadlocks.
      std::lock_guard lock(self.mutex_);
      self.holds_.push_back(methods);
    }
    // As the service does: a hold changes what it reports of its devices.
    sd_bus_emit_properties_changed(self.bus_, inputd::kObjectPath, inputd::kInterface, "Devices",
                                   nullptr);
    return sd_bus_reply_method_return(m, "");
  }
  static int onRelease(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<StandInService*>(userdata);
    {
      // Counted before the reply, so a caller that waits for the reply can check releases() at
      // once.
      std::lock_guard lock(self.mutex_);
      ++self.releases_;
    }
    return sd_bus_reply_method_return(m, "");
  }
  // Runs for a client's read of the property and for each change signal. The strings are copied
  // into the reply, so the lock is needed only while it is filled. No devices gives a valid empty
  // array.
  static int getDevices(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
    auto& self = *static_cast<StandInService*>(userdata);
    std::lock_guard lock(self.mutex_);
    sd_bus_message_open_container(reply, 'a', "(ssssss)");
    for (const DeviceReport& d : self.devices_) {
      sd_bus_message_append(reply, "(ssssss)", d.node.c_str(), d.name.c_str(), d.kind.c_str(),
                            d.state.c_str(), d.clone.c_str(), d.method.c_str());
    }
    return sd_bus_message_close_container(reply);
  }

  int stop_ = -1, signal_ = -1;
  std::thread thread_;
  sd_bus* bus_ = nullptr;
  std::mutex mutex_;
  std::vector<ScrollMethods> holds_;
  int releases_ = 0;
  // One touchpad from the start, so the very first hold has a device to name.
  std::vector<DeviceReport> devices_ = {{"/dev/input/event3", "Pad", "touchpad", "", "", ""}};
};

// The desktop as the test sets it: one method per kind of device.
class KindSource final : public inputd::ScrollMethodSource {
 public:
  // A kind without an entry leaves its device out of the map instead of giving it an empty method.
  // With edge for touchpads and button for sticks, a lone Pad yields just Pad: edge.
  ScrollMethods methodsFor(const std::vector<DeviceReport>& devices) override {
    ++asked;
    ScrollMethods out;
    for (const DeviceReport& d : devices) {
      if (auto it = byKind.find(d.kind); it != byKind.end()) out[d.name] = it->second;
    }
    return out;
  }
  void setOnChange(std::function<void()> changed) override { changed_ = std::move(changed); }
  // Calls back even when the value is the same, so that it is the client that has to notice an
  // unchanged map. Filling byKind directly, as the test does at first, tells nobody.
  void set(std::string kind, std::string method) {
    byKind[kind] = method;
    if (changed_) changed_();
  }
  std::map<std::string, std::string> byKind;
  int asked = 0;

 private:
  std::function<void()> changed_;
};

TEST(Following, TheClientHoldsAgainWithTheNewMapOnlyWhileHoldingAndOnlyWhenItDiffers) {
  TempDir root;
  test::BusDaemon daemon(root.write("bus.conf", test::openBusConfig("custom")).string());
  ASSERT_FALSE(daemon.address.empty());
  // Set before the service thread starts, since changing the environment while another thread
  // reads it is a data race, and before the client looks for the system bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address.c_str(), 1);
  StandInService service(daemon.address);
  evdev::PollIoWatcher loop;
  ASSERT_TRUE(eventually(loop, [&] { return service.ready.load(); }));

  KindSource desktop;
  desktop.byKind = {{"touchpad", "two-finger"}};
  // Declared after desktop and before tap, so the tap goes first and the source, held by plain
  // pointer, outlives both.
  inputd::ServiceTapService taps(loop);
  taps.setScrollMethodSource(&desktop);
  auto tap = taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
  ASSERT_TRUE(tap) << taps.lastError();
  // No waiting here: the hold is recorded before the service replies, and creating the tap
  // includes that call.
  ASSERT_EQ(service.holds().size(), 1u);
  EXPECT_EQ(service.holds()[0], (ScrollMethods{{"Pad", "two-finger"}}))
      << "the methods for the devices the service reports";

  desktop.set("touchpad", "edge");
  EXPECT_TRUE(eventually(loop, [&] { return service.holds().size() == 2; }));
  EXPECT_EQ(service.holds().back(), (ScrollMethods{{"Pad", "edge"}}));

  // Told of a change that changes nothing, and the service's own Devices signal after each
  // hold: no new hold.
  desktop.set("touchpad", "edge");
  desktop.set("pointing stick", "button");  // no stick yet
  for (int i = 0; i < 30; ++i)
    loop.runOnce(10);
  EXPECT_EQ(service.holds().size(), 2u);

  // A stick plugged in: the service's devices change, and its method goes along.
  service.setDevices({{"/dev/input/event3", "Pad", "touchpad", "", "", ""},
                      {"/dev/input/event4", "Stick", "pointing stick", "", "", ""}});
  // Only the devices changed this time. The button method set for sticks earlier had no device to
  // go to and now joins the map.
  EXPECT_TRUE(eventually(loop, [&] { return service.holds().size() == 3; }));
  EXPECT_EQ(service.holds().back(), (ScrollMethods{{"Pad", "edge"}, {"Stick", "button"}}));

  // Switched off, a change waits for the next hold.
  tap->enable(false);
  EXPECT_EQ(service.releases(), 1);
  desktop.set("touchpad", "none");
  for (int i = 0; i < 30; ++i)
    loop.runOnce(10);
  EXPECT_EQ(service.holds().size(), 3u);
  // The map is asked for anew at this hold, so none, set while the tap was off, is in it.
  tap->enable(true);
  ASSERT_EQ(service.holds().size(), 4u);
  EXPECT_EQ(service.holds().back(), (ScrollMethods{{"Pad", "none"}, {"Stick", "button"}}));

  // A gone tap hears nothing more.
  tap.reset();
  desktop.set("touchpad", "edge");
  for (int i = 0; i < 20; ++i)
    loop.runOnce(10);
  EXPECT_EQ(service.holds().size(), 4u);

  // A fixed answer is asked at each hold and never followed.
  taps.setScrollMethods([] { return ScrollMethods{{"Pad", "button"}}; });
  tap = taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
  ASSERT_TRUE(tap);
  EXPECT_EQ(service.holds().back(), (ScrollMethods{{"Pad", "button"}}));
  desktop.set("touchpad", "two-finger");
  for (int i = 0; i < 20; ++i)
    loop.runOnce(10);
  // The five holds are the first one, the edge change, the stick, the switching on again and the
  // fixed answer.
  EXPECT_EQ(service.holds().size(), 5u);
}

// The same path with the real source in place of KindSource: one loop serves both the file watch
// and the bus client, so a save must travel from the folder to a second Hold.
TEST(Following, KcminputrcSavedWhileHoldingReachesTheService) {
  TempDir root;
  test::BusDaemon daemon(root.write("bus.conf", test::openBusConfig("custom")).string());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address.c_str(), 1);
  StandInService service(daemon.address);
  evdev::PollIoWatcher loop;
  ASSERT_TRUE(eventually(loop, [&] { return service.ready.load(); }));

  // Written before the source and the tap exist, so the first hold already carries edge.
  const auto rc = root.write("config/kcminputrc", "[Libinput][1][2][Pad]\nScrollMethod=2\n");
  scrollsettings::DesktopSources sources;
  sources.desktop = inputd::Desktop::kde;
  sources.kdeFiles = {rc.string()};
  scrollsettings::DesktopScrollMethodSource desktop(sources, &loop);
  inputd::ServiceTapService taps(loop);
  taps.setScrollMethodSource(&desktop);
  auto tap = taps.createTap([](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
  ASSERT_TRUE(tap) << taps.lastError();
  EXPECT_EQ(service.holds().back(), (ScrollMethods{{"Pad", "edge"}}));
  save(rc, "[Libinput][1][2][Pad]\nScrollMethod=1\n");
  EXPECT_TRUE(eventually(loop, [&] { return service.holds().size() == 2; }));
  EXPECT_EQ(service.holds().back(), (ScrollMethods{{"Pad", "two-finger"}}));
}

}  // namespace
}  // namespace stillhand::platform
