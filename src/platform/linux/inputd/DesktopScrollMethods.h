// The desktop's scroll method for each device, which the app hands to the input service
// with its hold: a root service cannot read the user's desktop settings.
//
// Where the method comes from, first that can be read:
// - X11 with the libinput driver: each device's "libinput Scroll Method Enabled" property
//   (and its click-method and tapping properties), which is what libinput is actually told;
// - GNOME (XDG_CURRENT_DESKTOP names it): org.gnome.desktop.peripherals.touchpad for every
//   touchpad, org.gnome.desktop.peripherals.pointingstick for every pointing stick;
// - KDE Plasma: kcminputrc, where KWin keeps one group per device.
// A device none of them names is left out of the map, and the service keeps libinput's
// default for it.
//
// This part is plain parsing and choosing; reading and following the settings is in
// platform/linux/scrollsettings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/inputd/Client.h"

namespace stillhand::platform::inputd {

enum class Desktop { other, gnome, kde };

// From XDG_CURRENT_DESKTOP, a colon-separated list such as "ubuntu:GNOME" or "KDE".
Desktop desktopFrom(std::string_view xdgCurrentDesktop);

// What KWin keeps in kcminputrc about scroll methods.
struct KdeInputConfig {
  // Device name to method, from [Libinput][vendor][product][name] groups.
  std::map<std::string, std::string> byName;
  // [Libinput][Defaults][Touchpad] and [Pointer]: what a device's own group falls back to.
  // Present when the group exists; empty when it exists without a usable ScrollMethod.
  std::optional<std::string> touchpadDefault, pointerDefault;
  // Click method and tapping (ClickMethod, TapToClick, TapAndDrag, TapDragLock) in the
  // service's words ("click-method": "clickfinger", "tap": "on"...), by device name and in
  // [Libinput][Defaults][Touchpad].
  std::map<std::string, std::map<std::string, std::string>> settingsByName;
  std::map<std::string, std::string> touchpadDefaultSettings;
  bool operator==(const KdeInputConfig&) const = default;
};

// Reads one kcminputrc into `into`: a later file (the user's over /etc/xdg's) overrides.
void parseKcminputrc(std::string_view text, KdeInputConfig& into);

// The method an "libinput Scroll Method Enabled" property names: 8-bit items, two-finger,
// edge, button. Nothing when it is not that shape or names more than one.
std::optional<std::string> methodFromX11Property(std::uint8_t format, std::uint32_t itemCount,
                                                 std::span<const std::uint8_t> items);

// The click method a "libinput Click Method Enabled" property names: two 8-bit items,
// button areas and clickfinger, both off for none. Nothing when it is not that shape or
// names both.
std::optional<std::string> clickMethodFromX11Property(std::uint8_t format, std::uint32_t itemCount,
                                                      std::span<const std::uint8_t> items);
// "on"/"off" from a one-item 8-bit boolean property ("libinput Tapping Enabled", "...Drag
// Enabled", "...Drag Lock Enabled"); nothing for another shape or a value but 0 and 1.
std::optional<std::string> flagFromX11Property(std::uint8_t format, std::uint32_t itemCount,
                                               std::span<const std::uint8_t> items);

// One X input device and what its properties say.
struct X11Device {
  int id = 0;
  std::string name;
  std::optional<std::string> method;
  // Click method and tapping in the service's words, for the properties that could be read.
  std::map<std::string, std::string> settings;
};
// Device name to method. Where several X devices share a name (the original and our clone
// both stay listed while blocking), the one added last, the highest id, is the one in use.
std::map<std::string, std::string> x11MethodsByName(std::vector<X11Device> devices);
// Device name to click method and tapping, chosen among same-named devices as above.
std::map<std::string, std::map<std::string, std::string>> x11SettingsByName(
    std::vector<X11Device> devices);

// Everything read from the desktop, as last read.
struct DesktopSettings {
  Desktop desktop = Desktop::other;
  std::map<std::string, std::string> x11;
  std::map<std::string, std::map<std::string, std::string>> x11Settings;
  std::optional<std::string> gnomeTouchpad, gnomePointingStick;
  // GNOME's touchpad click and tap keys by name ("click-method", "tap-to-click",
  // "tap-and-drag", "tap-and-drag-lock"), as read; absent where the schema lacks them.
  std::map<std::string, std::string> gnomeTouchpadKeys;
  KdeInputConfig kde;
  bool operator==(const DesktopSettings&) const = default;
};

// GNOME's touchpad keys as Mutter applies them; nothing when neither could be read.
std::optional<std::string> gnomeTouchpadMethod(std::optional<bool> twoFinger,
                                               std::optional<bool> edge);
// GNOME's pointing-stick scroll-method value ("default", "none", "on-button-down").
std::optional<std::string> gnomePointingStickMethod(std::string_view value);

// The map handed to the service for `devices` (as the service reports them).
ScrollMethods scrollMethodsFor(const std::vector<DeviceReport>& devices, const DesktopSettings& s);

// The click method and tapping handed over with the hold: in X11, the device's libinput
// properties where it has them (what the driver told libinput wins over the desktop's keys);
// else GNOME's touchpad keys for every touchpad (click-method default/none/areas/fingers; booleans
// as on/off); on KDE, KWin's keys of the device's group, else of [Libinput][Defaults][Touchpad].
// Nothing where the desktop says nothing: the service keeps libinput's defaults.
DeviceSettings deviceSettingsFor(const std::vector<DeviceReport>& devices,
                                 const DesktopSettings& s);

// One reading of the desktop's settings for the service's devices, without following them.
// Defined with the readers (platform/linux/scrollsettings).
ScrollMethods currentDesktopScrollMethods();

}  // namespace stillhand::platform::inputd
