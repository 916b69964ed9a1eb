// The desktop's scroll method for each device, which the app hands to the input service
// with its hold: a root service cannot read the user's desktop settings.
//
// GNOME (and desktops on its settings: Budgie, Cinnamon's fork aside) keeps one choice for
// every touchpad in org.gnome.desktop.peripherals.touchpad: two-finger-scrolling-enabled and
// edge-scrolling-enabled. Where they cannot be read, nothing is handed over and the service
// keeps libinput's default for the device.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/inputd/Client.h"

namespace stillhand::platform::inputd {

// Reads one key of a GSettings schema ("true", "false"); nothing when it cannot.
using SettingReader =
    std::function<std::optional<std::string>(const std::string& schema, const std::string& key)>;

// The method per touchpad among `devices`, from the settings `read` finds.
ScrollMethods desktopScrollMethods(const std::vector<DeviceReport>& devices,
                                   const SettingReader& read);

// Reads through /usr/bin/gsettings, as this user in this session.
std::optional<std::string> readGsetting(const std::string& schema, const std::string& key);

// What the app hands over: the service's devices and the desktop's settings.
ScrollMethods currentDesktopScrollMethods();

}  // namespace stillhand::platform::inputd
