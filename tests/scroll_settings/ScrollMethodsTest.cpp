// Choosing each device's scroll method from what the desktop says: KWin's kcminputrc, the
// X server's libinput property, GNOME's keys, and which of them wins.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/inputd/DesktopScrollMethods.h"

namespace stillhand::platform::inputd {
namespace {

// A file that cannot be opened reads as empty text. The check then names the fixture, and the
// caller goes on with an empty string, so later failures in that test may only follow from this
// one.
std::string fixture(const std::string& name) {
  std::ifstream file(std::string(STILLHAND_SCROLL_DATA) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// Only the name and kind vary. Every device shares one node, so the tests tell devices apart by
// name alone, as the resulting maps do.
DeviceReport device(std::string name, std::string kind) {
  return {"/dev/input/event9", std::move(name), std::move(kind), "taken", "", "default"};
}

TEST(DesktopScrollMethods, TellsTheDesktopFromXdgCurrentDesktop) {
  // The value is a list split at colons, and one known entry is enough: ubuntu:GNOME counts as
  // GNOME through its second part. An empty or unknown value gives other, for which no desktop's
  // keys are used.
  const std::pair<const char*, Desktop> rows[] = {
      {"GNOME", Desktop::gnome},
      {"ubuntu:GNOME", Desktop::gnome},
      {"Budgie:GNOME", Desktop::gnome},
      {"Unity", Desktop::gnome},
      {"KDE", Desktop::kde},
      {"X-Cinnamon", Desktop::other},
      {"XFCE", Desktop::other},
      {"", Desktop::other},
      {"GNOME-Flashback:GNOME", Desktop::gnome},
  };
  for (const auto& [value, desktop] : rows)
    EXPECT_EQ(desktopFrom(value), desktop) << value;
}

TEST(DesktopScrollMethods, ReadsKwinsGroupsAsKwinLoadsThem) {
  KdeInputConfig config;
  parseKcminputrc(fixture("kcminputrc"), config);
  // The whole map is compared, so a group read by mistake fails as much as one missed. The names
  // with a slash, a colon or inner brackets check that a group header is not cut short at such
  // characters.
  EXPECT_EQ(config.byName, (std::map<std::string, std::string>{
                               {"ELAN1300:00 04F3:3057 Touchpad", "edge"},
                               {"TPPS/2 Elan TrackPoint", "button"},
                               // KWin skips a stored 0: libinput keeps its default.
                               {"Logitech USB Optical Mouse", "default"},
                               {"Logitech [Wireless] Mouse", "button"},
                               {"Odd Pad", "default"},
                           }));
  EXPECT_EQ(config.touchpadDefault, std::optional<std::string>("two-finger"));
  // An empty string means the group was there without a method, while nullopt means there was no
  // such group. The cascade below depends on telling them apart.
  EXPECT_EQ(config.pointerDefault, std::optional<std::string>("")) << "a group without the key";

  DesktopSettings s;
  s.desktop = Desktop::kde;
  s.kde = config;
  const std::vector<DeviceReport> devices = {
      device("ELAN1300:00 04F3:3057 Touchpad", "touchpad"),
      device("Another Touchpad", "touchpad"),  // no group of its own: the touchpad defaults
      device("TPPS/2 Elan TrackPoint", "pointing stick"),
      device("Logitech USB Optical Mouse", "pointer"),
      device("Logitech [Wireless] Mouse", "sideways wheel"),
      device("Another Stick", "pointing stick"),  // pointer defaults without a method
      device("Odd Pad", "touchpad"),
  };
  // A device's own group comes first, then the defaults for its kind. Odd Pad is left out because
  // its own default entry stops the touchpad's two-finger from applying. Another Stick falls to
  // the pointer defaults, whose empty method gives no entry either.
  EXPECT_EQ(scrollMethodsFor(devices, s), (ScrollMethods{
                                              {"ELAN1300:00 04F3:3057 Touchpad", "edge"},
                                              {"Another Touchpad", "two-finger"},
                                              {"TPPS/2 Elan TrackPoint", "button"},
                                              {"Logitech [Wireless] Mouse", "button"},
                                          }));

  // The system's file first, the user's over it, key by key.
  KdeInputConfig cascade;
  // Both calls fill the same config and the later one wins, so swapping them would let the
  // system's file override the user's.
  parseKcminputrc(fixture("kcminputrc-system"), cascade);
  parseKcminputrc(fixture("kcminputrc"), cascade);
  EXPECT_EQ(cascade.byName.at("ELAN1300:00 04F3:3057 Touchpad"), "edge");
  // Comes from the system's file alone: the user's file, parsed by itself above, has no such
  // device.
  EXPECT_EQ(cascade.byName.at("Shared Pad"), "edge");
  // The user's file has this group without a method. That must not blank out the button set by the
  // system's file.
  EXPECT_EQ(cascade.pointerDefault, std::optional<std::string>("button"));
  s.kde = cascade;
  EXPECT_EQ(scrollMethodsFor({device("Another Stick", "pointing stick")}, s),
            (ScrollMethods{{"Another Stick", "button"}}));

  KdeInputConfig empty;
  parseKcminputrc("", empty);
  // A group with ids but no device name, then a header that is never closed. The keys below either
  // must not land in a device, nor in the defaults.
  parseKcminputrc("[Libinput][1][2]\nScrollMethod=2\n[Libinput\nScrollMethod=2\n", empty);
  EXPECT_EQ(empty, KdeInputConfig{}) << "no device group, no defaults";
}

TEST(DesktopScrollMethods, ReadsTheLibinputPropertyOfX11Devices) {
  struct Row {
    const char* name;
    std::uint8_t format;
    std::uint32_t count;
    std::vector<std::uint8_t> items;
    std::optional<std::string> method;
  };
  // The three bytes stand for two-finger, edge and button in that order, and at most one may be
  // set. All zero is a valid answer, none, unlike nullopt, which means the property could not be
  // understood.
  const Row rows[] = {
      {"two-finger", 8, 3, {1, 0, 0}, "two-finger"},
      {"edge", 8, 3, {0, 1, 0}, "edge"},
      {"button", 8, 3, {0, 0, 1}, "button"},
      {"none", 8, 3, {0, 0, 0}, "none"},
      {"two at once is not a method", 8, 3, {1, 1, 0}, std::nullopt},
      {"32-bit items", 32, 3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"too few items", 8, 2, {1, 0}, std::nullopt},
      {"a reply shorter than it says", 8, 3, {0, 1}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The count is what the reply claims and the vector is what came. With a count of 3 and two
    // bytes, trusting the count would read past the end.
    EXPECT_EQ(methodFromX11Property(row.format, row.count, row.items), row.method);
  }

  // The click method (button areas, clickfinger) and the three tapping booleans.
  struct SettingRow {
    const char* name;
    std::uint8_t format;
    std::uint32_t count;
    std::vector<std::uint8_t> items;
    std::optional<std::string> click, flag;
  };
  // A boolean byte must be 0 or 1. A 2 is refused instead of being taken as on.
  const SettingRow settingRows[] = {
      {"button areas", 8, 2, {1, 0}, "buttonareas", std::nullopt},
      {"clickfinger", 8, 2, {0, 1}, "clickfinger", std::nullopt},
      {"none", 8, 2, {0, 0}, "none", std::nullopt},
      {"both is not a method", 8, 2, {1, 1}, std::nullopt, std::nullopt},
      {"on", 8, 1, {1}, std::nullopt, "on"},
      {"off", 8, 1, {0}, std::nullopt, "off"},
      {"not a boolean", 8, 1, {2}, std::nullopt, std::nullopt},
      {"32-bit items", 32, 2, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, std::nullopt},
      {"32-bit boolean", 32, 1, {1, 0, 0, 0}, std::nullopt, std::nullopt},
      {"scroll method's three items", 8, 3, {1, 0, 0}, std::nullopt, std::nullopt},
      {"a reply shorter than it says", 8, 2, {0}, std::nullopt, std::nullopt},
      {"no items", 8, 1, {}, std::nullopt, std::nullopt},
  };
  for (const SettingRow& row : settingRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(clickMethodFromX11Property(row.format, row.count, row.items), row.click);
    EXPECT_EQ(flagFromX11Property(row.format, row.count, row.items), row.flag);
  }

  // The original and our clone share a name; the clone, added last, has the higher id.
  const std::vector<X11Device> devices = {
      {14, "Pad", "two-finger", {{"tap", "on"}, {"click-method", "clickfinger"}}},
      {9, "Pad", "edge", {{"tap", "off"}}},
      {11, "Stick", "button", {}},
      {15, "Stick", std::nullopt, {}},  // another driver's device of that name
      {12, "Virtual core XTEST pointer", std::nullopt, {}},
  };
  // The highest id wins among devices that have a method. Pad takes two-finger from 14 over edge
  // from 9, while Stick keeps button from 11 because 15 has none to offer.
  EXPECT_EQ(x11MethodsByName(devices),
            (std::map<std::string, std::string>{{"Pad", "two-finger"}, {"Stick", "button"}}));
  // Tap is on from id 14, not off from id 9. A name whose devices have no settings, such as Stick,
  // gets no entry at all.
  EXPECT_EQ(x11SettingsByName(devices),
            (DeviceSettings{{"Pad", {{"tap", "on"}, {"click-method", "clickfinger"}}}}));
}

TEST(DesktopScrollMethods, FollowsGnomesKeysForTouchpadsAndSticksAndX11Wins) {
  // Keys that were not read give no answer, which differs from both being false: that is a choice
  // and gives none.
  EXPECT_EQ(gnomeTouchpadMethod(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(gnomeTouchpadMethod(true, false), "two-finger");
  EXPECT_EQ(gnomeTouchpadMethod(false, true), "edge");
  EXPECT_EQ(gnomeTouchpadMethod(true, true), "two-finger") << "Mutter's preference";
  EXPECT_EQ(gnomeTouchpadMethod(false, false), "none");
  EXPECT_EQ(gnomePointingStickMethod("on-button-down"), "button");
  EXPECT_EQ(gnomePointingStickMethod("none"), "none");
  EXPECT_EQ(gnomePointingStickMethod("default"), "default");
  // An unknown word gives nullopt and is not passed on as it stands.
  EXPECT_EQ(gnomePointingStickMethod("sideways"), std::nullopt);

  const std::vector<DeviceReport> devices = {
      device("Pad", "touchpad"),
      device("Stick", "pointing stick"),
      device("Wheel Mouse", "sideways wheel"),
      device("X Pad", "touchpad"),
  };
  DesktopSettings s;
  s.desktop = Desktop::gnome;
  s.gnomeTouchpad = "edge";
  s.gnomePointingStick = "none";
  s.x11 = {{"X Pad", "two-finger"}, {"Wheel Mouse", "button"}};
  // X11 wins device by device: X Pad takes two-finger over GNOME's edge, while Pad, without an X11
  // entry, keeps edge. The wheel mouse is neither touchpad nor stick, so its button can come from
  // X11 alone.
  EXPECT_EQ(
      scrollMethodsFor(devices, s),
      (ScrollMethods{
          {"Pad", "edge"}, {"Stick", "none"}, {"Wheel Mouse", "button"}, {"X Pad", "two-finger"}}));
  // With the X11 map cleared, X Pad falls back to GNOME's edge and the wheel mouse has no source
  // left. A stick set to default gets no entry.
  s.gnomePointingStick = "default";
  s.x11.clear();
  EXPECT_EQ(scrollMethodsFor(devices, s), (ScrollMethods{{"Pad", "edge"}, {"X Pad", "edge"}}))
      << "libinput's default is left to the service";

  // The GNOME values stay filled in, so the empty result shows that the desktop is checked before
  // they are used.
  s.desktop = Desktop::other;
  EXPECT_TRUE(scrollMethodsFor(devices, s).empty()) << "GNOME's keys mean nothing elsewhere";
}

// GNOME's click and tap keys go to every touchpad, in the service's words.
TEST(DesktopScrollMethods, HandsOverGnomesClickMethodAndTapping) {
  const std::vector<DeviceReport> devices = {device("Pad", "touchpad"),
                                             device("Stick", "pointing stick")};
  DesktopSettings s;
  s.desktop = Desktop::gnome;
  EXPECT_TRUE(deviceSettingsFor(devices, s).empty()) << "no keys read: libinput's defaults";
  s.gnomeTouchpadKeys = {{"click-method", "fingers"},
                         {"tap-to-click", "true"},
                         {"tap-and-drag", "false"},
                         {"tap-and-drag-lock", "true"}};
  // The names and values are both translated: tap-to-click true becomes tap on, and fingers
  // becomes clickfinger. The stick is in the list to show that it receives none of this.
  EXPECT_EQ(deviceSettingsFor(devices, s), (DeviceSettings{{"Pad",
                                                            {{"click-method", "clickfinger"},
                                                             {"tap", "on"},
                                                             {"drag", "off"},
                                                             {"drag-lock", "on"}}}}));
  // The assignment replaces the whole map, so the tapping keys from above are gone and only the
  // click method is expected.
  s.gnomeTouchpadKeys = {{"click-method", "areas"}};
  EXPECT_EQ(deviceSettingsFor(devices, s),
            (DeviceSettings{{"Pad", {{"click-method", "buttonareas"}}}}));
  // Default yields no setting, and a device left without settings is dropped instead of standing
  // there with an empty map.
  s.gnomeTouchpadKeys = {{"click-method", "default"}};
  EXPECT_TRUE(deviceSettingsFor(devices, s).empty()) << "libinput's own choice";
  s.gnomeTouchpadKeys = {{"click-method", "none"}};
  s.desktop = Desktop::kde;
  EXPECT_TRUE(deviceSettingsFor(devices, s).empty()) << "GNOME's keys mean nothing elsewhere";
}

// In X11 the driver's properties are what libinput was told: they win over GNOME's and
// KWin's keys for the devices that have them, whole, and stand alone elsewhere.
TEST(DesktopScrollMethods, X11ClickMethodAndTappingWinOverTheDesktops) {
  const std::vector<DeviceReport> devices = {device("Pad", "touchpad"), device("X Pad", "touchpad"),
                                             device("X Stick", "pointing stick")};
  DesktopSettings s;
  s.desktop = Desktop::gnome;
  s.gnomeTouchpadKeys = {{"click-method", "fingers"}, {"tap-to-click", "true"}};
  s.x11Settings = {{"X Pad", {{"click-method", "buttonareas"}, {"drag", "off"}}},
                   {"X Stick", {{"tap", "on"}}}};
  // X Pad does not take tap on from GNOME although X11 says nothing of tapping: its X11 settings
  // replace the desktop's and are not merged with them. X Stick is absent because these settings
  // go to touchpads only, even when X11 has them.
  const DeviceSettings expected = {{"Pad", {{"click-method", "clickfinger"}, {"tap", "on"}}},
                                   {"X Pad", {{"click-method", "buttonareas"}, {"drag", "off"}}}};
  EXPECT_EQ(deviceSettingsFor(devices, s), expected);

  s.desktop = Desktop::kde;
  // The group names X Pad itself, the strongest place KWin has, and still neither key gets
  // through. Pad has no group and no defaults here, so it disappears, and the GNOME keys still set
  // in s are ignored.
  parseKcminputrc("[Libinput][1][2][X Pad]\nClickMethod=2\nTapToClick=true\n", s.kde);
  EXPECT_EQ(deviceSettingsFor(devices, s),
            (DeviceSettings{{"X Pad", {{"click-method", "buttonareas"}, {"drag", "off"}}}}));
  s.desktop = Desktop::other;
  EXPECT_EQ(deviceSettingsFor(devices, s),
            (DeviceSettings{{"X Pad", {{"click-method", "buttonareas"}, {"drag", "off"}}}}))
      << "X11 needs no desktop";
}

// KWin's keys: the device's own group over the touchpad defaults.
TEST(DesktopScrollMethods, HandsOverKwinsClickMethodAndTapping) {
  KdeInputConfig kde;
  parseKcminputrc(R"([Libinput][Defaults][Touchpad]
ClickMethod=1
TapToClick=true

[Libinput][1739][52710][SYNA Touchpad]
ClickMethod=2
TapDragLock=true
TapAndDrag=maybe
)",
                  kde);
  DesktopSettings s;
  s.desktop = Desktop::kde;
  s.kde = kde;
  const std::vector<DeviceReport> devices = {device("SYNA Touchpad", "touchpad"),
                                             device("Other Pad", "touchpad"),
                                             device("Stick", "pointing stick")};
  // Unlike the X11 settings, these are merged key by key. SYNA Touchpad has its own ClickMethod of
  // 2 over the default 1, takes tap from the defaults and adds its drag lock. TapAndDrag=maybe is
  // no boolean, so no drag entry appears. Other Pad has the defaults alone.
  EXPECT_EQ(deviceSettingsFor(devices, s),
            (DeviceSettings{{"SYNA Touchpad",
                             {{"click-method", "clickfinger"}, {"tap", "on"}, {"drag-lock", "on"}}},
                            {"Other Pad", {{"click-method", "buttonareas"}, {"tap", "on"}}}}));
}

TEST(DesktopScrollMethods, NeverHandsOverWhatTheServiceWouldRefuse) {
  DesktopSettings s;
  s.desktop = Desktop::gnome;
  s.gnomeTouchpad = "edge";
  std::vector<DeviceReport> devices;
  // Put first, so the overlong name would be among the entries if only their number were limited.
  devices.push_back(device(std::string(300, 'x'), "touchpad"));
  for (int i = 0; i < 70; ++i)
    devices.push_back(device("Pad " + std::to_string(i), "touchpad"));
  // X11 wins over GNOME's edge for Pad 0 before the word is checked. The device is then left out
  // and does not fall back to edge.
  s.x11 = {{"Pad 0", "sideways"}};
  const ScrollMethods methods = scrollMethodsFor(devices, s);
  // There are 71 devices; without the long name and Pad 0, 69 remain that could be handed over,
  // and the map stops at 64. Fewer than 64 valid devices here would leave the limit untested.
  EXPECT_EQ(methods.size(), 64u);
  EXPECT_FALSE(methods.contains(std::string(300, 'x')));
  EXPECT_FALSE(methods.contains("Pad 0")) << "a method the protocol does not know";
}

}  // namespace
}  // namespace stillhand::platform::inputd
