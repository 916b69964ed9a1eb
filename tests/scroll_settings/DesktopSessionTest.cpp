// The readers against the real things: a private Xvfb for the X11 device property, and
// GSettings on dconf behind a private session bus, changed by `gsettings` in another process.
#include <chrono>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "BusDaemon.h"
#include "TempDir.h"
#include "XvfbDisplay.h"
#include "platform/linux/evdev/PollIoWatcher.h"
#include "platform/linux/scrollsettings/DesktopScrollMethodSource.h"
#include "platform/linux/scrollsettings/GnomeInputSettings.h"
#include "platform/linux/scrollsettings/X11InputProperties.h"

namespace stillhand::platform::scrollsettings {
namespace {

using namespace std::chrono_literals;
using stillhand::testing::runProgram;
using stillhand::testing::TempDir;

// Runs the watcher's loop on this thread in rounds of at most 10 ms, because the readers only
// notice changes while it runs. The condition is checked before each round and once more after the
// limit, so a change in the last round still counts.
template <typename F>
bool eventually(evdev::PollIoWatcher& loop, F condition, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    loop.runOnce(10);
  }
  return condition();
}

// Sets a libinput property (the scroll method's unless named) on the X device named `name`,
// as the driver's client would.
bool setProperty(const std::string& name, std::vector<std::uint8_t> items, std::uint8_t format,
                 xcb_atom_t type = XCB_ATOM_INTEGER,
                 const char* property = X11InputProperties::kProperty) {
  // A connection of its own, so the reader under test sees the change as made by another client.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  // The 0 asks the server to create the atom if it does not exist yet, as it may not where no
  // libinput driver has run.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(property)), property),
      nullptr);
  xcb_input_xi_query_device_reply_t* list = xcb_input_xi_query_device_reply(
      c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
  // Stays false when no device has the name, so a caller's assertion also catches a missing
  // device.
  bool done = false;
  for (auto it = xcb_input_xi_query_device_infos_iterator(list); atom && list && it.rem;
       xcb_input_xi_device_info_next(&it)) {
    const std::string device(
        xcb_input_xi_device_info_name(it.data),
        static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
    if (device != name) continue;
    // The request counts items, not bytes, while `items` holds raw bytes: with format 32 the four
    // bytes {1, 0, 0, 0} are one item.
    const std::uint32_t count = format == 8 ? static_cast<std::uint32_t>(items.size())
                                            : static_cast<std::uint32_t>(items.size() / 4);
    // The checked request waits for the server's verdict, so the property is in place when this
    // returns and a refusal turns into false.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_input_xi_change_property_checked(c, it.data->deviceid, XCB_PROP_MODE_REPLACE, format,
                                                atom->atom, type, count, items.data()));
    done = error == nullptr;
    free(error);
  }
  free(list);
  free(atom);
  xcb_disconnect(c);
  return done;
}

// Each step waits for an exact number of changes, so a change told twice, or one told for nothing,
// upsets the steps after it.
TEST(DesktopSession, X11DevicesWithoutTheDriverReadAsNothingAndThePropertyIsFollowed) {
  stillhand::testing::XvfbDisplay x;
  ASSERT_TRUE(x.error().empty()) << x.error();
  evdev::PollIoWatcher loop;
  int changes = 0;
  X11InputProperties properties(&loop, [&] { ++changes; });
  ASSERT_TRUE(properties.connected());
  EXPECT_TRUE(properties.methods().empty()) << "Xvfb's own devices have no libinput driver";

  // Xvfb lets a client put the property on its XTEST pointer, which stands in for a device
  // of the libinput driver.
  const std::string device = "Virtual core XTEST pointer";
  // One byte for each method, in the order two-finger, edge, button: {0, 1, 0} is "edge", {0, 0,
  // 1} "button" and {1, 0, 0} "two-finger".
  ASSERT_TRUE(setProperty(device, {0, 1, 0}, 8));
  EXPECT_TRUE(eventually(loop, [&] { return changes == 1; }));
  EXPECT_EQ(properties.methods(), (std::map<std::string, std::string>{{device, "edge"}}));

  ASSERT_TRUE(setProperty(device, {0, 0, 1}, 8));
  EXPECT_TRUE(eventually(loop, [&] { return changes == 2; }));
  EXPECT_EQ(properties.methods().at(device), "button");

  // This must not add to the count: it stays at 2, and the 3 awaited below comes from the change
  // of type.
  ASSERT_TRUE(setProperty(device, {0, 0, 1}, 8));  // written again, the same
  // Not the driver's shape: another type, or 32-bit items. Unreadable, so nothing.
  ASSERT_TRUE(setProperty(device, {0, 1, 0}, 8, XCB_ATOM_CARDINAL));
  EXPECT_TRUE(eventually(loop, [&] { return changes == 3; }));
  EXPECT_TRUE(properties.methods().empty());
  // Back to a readable value first. The reader already has nothing for this device, so going
  // straight to the next bad shape would leave nothing to tell of.
  ASSERT_TRUE(setProperty(device, {1, 0, 0}, 8));
  EXPECT_TRUE(eventually(loop, [&] { return changes == 4; }));
  ASSERT_TRUE(setProperty(device, {1, 0, 0, 0}, 32));
  EXPECT_TRUE(eventually(loop, [&] { return changes == 5; }));
  EXPECT_TRUE(properties.methods().empty());

  // Read once, without following.
  ASSERT_TRUE(setProperty(device, {1, 0, 0}, 8));
  // The loop has not run since the write, so `properties` has not followed it yet; a new reader
  // has to find the value by itself when it is made.
  EXPECT_EQ(X11InputProperties(nullptr, nullptr).methods().at(device), "two-finger");
}

TEST(DesktopSession, X11ClickMethodAndTappingAreReadAndFollowed) {
  stillhand::testing::XvfbDisplay x;
  ASSERT_TRUE(x.error().empty()) << x.error();
  evdev::PollIoWatcher loop;
  int changes = 0;
  X11InputProperties properties(&loop, [&] { ++changes; });
  ASSERT_TRUE(properties.connected());
  EXPECT_TRUE(properties.settings().empty()) << "Xvfb's own devices have no libinput driver";

  const std::string device = "Virtual core XTEST pointer";
  // Defaults to the shape that is read, 8-bit integers; the steps with a wrong shape override the
  // type or the format.
  const auto set = [&](const char* property, std::vector<std::uint8_t> items,
                       xcb_atom_t type = XCB_ATOM_INTEGER, std::uint8_t format = 8) {
    return setProperty(device, std::move(items), format, type, property);
  };
  using Settings = std::map<std::string, std::string>;
  // Two bytes, button areas first and clickfinger second: {0, 1} is "clickfinger", {1, 0}
  // "buttonareas" and {0, 0} "none".
  ASSERT_TRUE(set(X11InputProperties::kClickMethodProperty, {0, 1}));
  EXPECT_TRUE(eventually(loop, [&] { return changes == 1; }));
  EXPECT_EQ(properties.settings(),
            (std::map<std::string, Settings>{{device, {{"click-method", "clickfinger"}}}}));
  EXPECT_TRUE(properties.methods().empty()) << "no scroll method property on it";

  ASSERT_TRUE(set(X11InputProperties::kTapProperty, {1}));
  ASSERT_TRUE(set(X11InputProperties::kDragProperty, {0}));
  ASSERT_TRUE(set(X11InputProperties::kDragLockProperty, {1}));
  const Settings all = {
      {"click-method", "clickfinger"}, {"tap", "on"}, {"drag", "off"}, {"drag-lock", "on"}};
  // Waits for the settings and not for a count, so it does not matter whether the three writes are
  // told of together or one by one.
  EXPECT_TRUE(eventually(loop, [&] { return properties.settings().at(device) == all; }));

  // The count so far is not fixed after that wait, so the next steps are measured from here.
  const int before = changes;
  ASSERT_TRUE(set(X11InputProperties::kClickMethodProperty, {1, 0}));
  EXPECT_TRUE(eventually(loop, [&] { return changes == before + 1; }));
  EXPECT_EQ(properties.settings().at(device).at("click-method"), "buttonareas");
  // No method chosen is a value of its own, "none". It differs from an unreadable property, whose
  // key is missing altogether.
  ASSERT_TRUE(set(X11InputProperties::kClickMethodProperty, {0, 0}));
  EXPECT_TRUE(eventually(loop, [&] { return changes == before + 2; }));
  EXPECT_EQ(properties.settings().at(device).at("click-method"), "none");

  // Not the driver's shape: another type, 32-bit items, or two methods at once.
  ASSERT_TRUE(set(X11InputProperties::kTapProperty, {1}, XCB_ATOM_CARDINAL));
  ASSERT_TRUE(set(X11InputProperties::kDragProperty, {0, 0, 0, 0}, XCB_ATOM_INTEGER, 32));
  ASSERT_TRUE(set(X11InputProperties::kClickMethodProperty, {1, 1}));
  // Of the four settings only the drag lock was left in its proper shape, so it alone remains; one
  // bad property does not take the others with it.
  EXPECT_TRUE(eventually(loop, [&] {
    return properties.settings() ==
           std::map<std::string, Settings>{{device, {{"drag-lock", "on"}}}};
  }));
  // 2 is neither off nor on, so it is not read. It was the last setting left, and the device's own
  // entry goes with it instead of staying behind empty.
  ASSERT_TRUE(set(X11InputProperties::kDragLockProperty, {2}));
  EXPECT_TRUE(eventually(loop, [&] { return properties.settings().empty(); }));

  // Read once, without following.
  ASSERT_TRUE(set(X11InputProperties::kTapProperty, {0}));
  EXPECT_EQ(X11InputProperties(nullptr, nullptr).settings().at(device), (Settings{{"tap", "off"}}));

  // What the app hands the service, and a change told of.
  DesktopSources sources;
  sources.x11 = true;
  // It shares the loop with `properties`, so the waits below drive both.
  DesktopScrollMethodSource source(sources, &loop);
  int told = 0;
  source.setOnChange([&] { ++told; });
  // The second field carries the X device's name, which is also the key of the settings that come
  // back.
  const std::vector<inputd::DeviceReport> reports = {
      {"/dev/input/event9", device, "touchpad", "taken", "", "default"}};
  EXPECT_EQ(source.settingsFor(reports), (inputd::DeviceSettings{{device, {{"tap", "off"}}}}));
  ASSERT_TRUE(set(X11InputProperties::kClickMethodProperty, {0, 1}));
  EXPECT_TRUE(eventually(loop, [&] { return told == 1; }));
  // The tap setting from before is still there: the answer holds everything known of the device,
  // not just what changed.
  EXPECT_EQ(source.settingsFor(reports),
            (inputd::DeviceSettings{{device, {{"tap", "off"}, {"click-method", "clickfinger"}}}}));
}

TEST(DesktopSession, NoXServerReadsAsNothing) {
  TempDir nowhere;
  // A path inside a new, empty directory, so there is no socket to connect to whatever displays
  // the machine has.
  const std::string display = (nowhere.path() / "no-such-socket").string();
  setenv("DISPLAY", display.c_str(), 1);
  X11InputProperties properties(nullptr, nullptr);
  EXPECT_FALSE(properties.connected());
  EXPECT_TRUE(properties.methods().empty());
  EXPECT_TRUE(properties.settings().empty());
}

TEST(DesktopSession, GnomeKeysAreReadThroughDconfAndFollowed) {
  TempDir home;
  // Set before the bus and the settings object are made, so that dconf, here and in the processes
  // started later, keeps its database under `home` and the user's own settings are neither read
  // nor changed.
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "dconf", 1);
  // The session bus, where dconf-service is started.
  test::BusDaemon bus({}, true, {"/usr/share/dbus-1/services/ca.desrt.dconf.service"});
  ASSERT_FALSE(bus.address.empty());
  // Returns the exit status of `gsettings`, 0 when the key was written. As another process writes
  // it, the change can reach the reader only by way of dconf.
  const auto set = [](const char* schema, const char* key, const char* value) {
    return runProgram({"gsettings", "set", schema, key, value});
  };
  const char* touchpad = "org.gnome.desktop.peripherals.touchpad";
  const char* stick = "org.gnome.desktop.peripherals.pointingstick";

  evdev::PollIoWatcher loop;
  int changes = 0;
  GnomeInputSettings settings(&loop, [&] { ++changes; });
  EXPECT_EQ(settings.touchpad(), std::optional<std::string>("two-finger")) << "GNOME's default";
  EXPECT_EQ(settings.pointingStick(), std::optional<std::string>("default"));
  // These are the keys' own values as text, a boolean as "true" or "false", while `touchpad` gives
  // a method worked out from several keys.
  EXPECT_EQ(settings.touchpadKeys()["click-method"], "fingers") << "GNOME's default";
  EXPECT_EQ(settings.touchpadKeys()["tap-to-click"], "false");

  // Two keys make up the touchpad's method: with two-finger scrolling off and edge scrolling still
  // off it is "none", and switching edge scrolling on below makes it "edge".
  ASSERT_EQ(set(touchpad, "two-finger-scrolling-enabled", "false"), 0);
  // The value and the notice are both awaited, since the value alone could be right without anyone
  // being told. The count is a lower bound, so more than one notice for a write is allowed.
  EXPECT_TRUE(eventually(loop, [&] { return settings.touchpad() == "none" && changes >= 1; }));
  ASSERT_EQ(set(touchpad, "edge-scrolling-enabled", "true"), 0);
  EXPECT_TRUE(eventually(loop, [&] { return settings.touchpad() == "edge" && changes >= 2; }));
  ASSERT_EQ(set(stick, "scroll-method", "on-button-down"), 0);
  EXPECT_TRUE(
      eventually(loop, [&] { return settings.pointingStick() == "button" && changes >= 3; }));

  // Clicking and tapping are followed too.
  ASSERT_EQ(set(touchpad, "click-method", "areas"), 0);
  EXPECT_TRUE(eventually(
      loop, [&] { return settings.touchpadKeys()["click-method"] == "areas" && changes >= 4; }));
  ASSERT_EQ(set(touchpad, "tap-to-click", "true"), 0);
  EXPECT_TRUE(eventually(
      loop, [&] { return settings.touchpadKeys()["tap-to-click"] == "true" && changes >= 5; }));

  // A key that is about neither changes nothing we tell of.
  const int before = changes;
  ASSERT_EQ(set(touchpad, "natural-scroll", "false"), 0);
  // There is no condition to wait for when nothing should happen, so the loop gets up to 30 rounds
  // of 10 ms, about 300 ms, in which a wrong notice could arrive.
  for (int i = 0; i < 30; ++i)
    loop.runOnce(10);
  EXPECT_EQ(changes, before);
}

TEST(DesktopSession, WithoutGnomesSchemasTheKeysReadAsNothing) {
  // In a fresh process: GIO finds its schemas once.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The "threadsafe" style runs the test program anew for this block, so schemas loaded by the
  // tests before are not there. The exit code carries the result out: 0 only if both methods read
  // as nothing.
  EXPECT_EXIT(
      {
        TempDir empty;
        setenv("XDG_DATA_DIRS", empty.path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        unsetenv("GSETTINGS_SCHEMA_DIR");
        evdev::PollIoWatcher loop;
        GnomeInputSettings settings(&loop, nullptr);
        std::exit(!settings.touchpad() && !settings.pointingStick() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace stillhand::platform::scrollsettings
