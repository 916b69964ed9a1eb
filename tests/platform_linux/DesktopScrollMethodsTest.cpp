// The scroll methods the app hands over, from GNOME's touchpad settings.
#include <map>

#include <gtest/gtest.h>

#include "platform/linux/inputd/DesktopScrollMethods.h"

namespace stillhand::platform::inputd {
namespace {

TEST(DesktopScrollMethods, FollowGnomesTouchpadSettingsForTouchpadsOnly) {
  const std::vector<DeviceReport> devices = {
      {"/dev/input/event3", "Pad One", "touchpad", "taken", "", "default"},
      {"/dev/input/event4", "Pad Two", "touchpad", "taken", "", "default"},
      {"/dev/input/event5", "Wheel Mouse", "sideways wheel", "taken", "", "default"},
  };
  struct Row {
    const char* name;
    std::map<std::string, std::string> settings;  // key -> what gsettings prints
    const char* method;                           // for each pad; null: nothing handed over
  };
  // Both keys off still hands over a method, "none", while unreadable settings hand over nothing
  // at all.
  const Row rows[] = {
      {"settings cannot be read", {}, nullptr},
      {"two-finger",
       {{"two-finger-scrolling-enabled", "true"}, {"edge-scrolling-enabled", "false"}},
       "two-finger"},
      {"edge",
       {{"two-finger-scrolling-enabled", "false"}, {"edge-scrolling-enabled", "true"}},
       "edge"},
      {"both off",
       {{"two-finger-scrolling-enabled", "false"}, {"edge-scrolling-enabled", "false"}},
       "none"},
      {"both on: two-finger wins",
       {{"two-finger-scrolling-enabled", "true"}, {"edge-scrolling-enabled", "true"}},
       "two-finger"},
      {"garbage counts as unreadable", {{"two-finger-scrolling-enabled", "maybe"}}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A key the row leaves out reads as nullopt, which is how a setting that can't be read is
    // played.
    const auto read = [&](const std::string& schema,
                          const std::string& key) -> std::optional<std::string> {
      EXPECT_EQ(schema, "org.gnome.desktop.peripherals.touchpad");
      auto it = row.settings.find(key);
      if (it == row.settings.end()) return std::nullopt;
      return it->second;
    };
    const ScrollMethods methods = desktopScrollMethods(devices, read);
    if (!row.method) {
      EXPECT_TRUE(methods.empty());
      continue;
    }
    // Comparing the whole result also catches an entry for "Wheel Mouse". Entries carry the
    // device's name, not its node.
    EXPECT_EQ(methods, (ScrollMethods{{"Pad One", row.method}, {"Pad Two", row.method}}));
  }
  // Every key reads "true" here, which gives a touchpad "two-finger", so the empty result comes
  // from the device's kind and not from missing settings.
  EXPECT_TRUE(desktopScrollMethods({devices[2]},
                                   [](const std::string&, const std::string&) {
                                     return std::optional<std::string>("true");
                                   })
                  .empty())
      << "nothing for a mouse";
}

}  // namespace
}  // namespace stillhand::platform::inputd
