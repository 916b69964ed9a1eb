// What the input service and its clients agree on: names on the system bus, the polkit
// action, the shape of the device report and the scroll methods a client may hand over.
// Plain C++, so both sides and the tests share it.
#pragma once

#include <array>
#include <string_view>

namespace stillhand::platform::inputd {

inline constexpr const char* kBusName = "io.stillhand.Input";
inline constexpr const char* kObjectPath = "/io/stillhand/Input";
// The protocol version is part of the interface name; a client knows every version it lists.
inline constexpr const char* kInterface = "io.stillhand.Input1";
inline constexpr const char* kAction = "io.stillhand.Input.block";

// Errors a Hold can end with.
inline constexpr const char* kErrorNotAuthorized = "io.stillhand.Input1.Error.NotAuthorized";
inline constexpr const char* kErrorNoDevices = "io.stillhand.Input1.Error.NoDevices";

// Devices: one entry per input node, candidate or not: (node, name, kind, state, clone,
// scroll method); the clone and the method are empty where there is none.
inline constexpr const char* kDevicesSignature = "a(ssssss)";
// Hold's argument: device name to scroll method.
inline constexpr const char* kScrollMethodsSignature = "a{ss}";

// The scroll methods libinput knows; "default" is libinput's own choice for the device.
inline constexpr std::array<std::string_view, 5> kScrollMethods = {"default", "two-finger", "edge",
                                                                   "button", "none"};
inline bool isScrollMethod(std::string_view m) {
  for (std::string_view known : kScrollMethods) {
    if (m == known) return true;
  }
  return false;
}

// Bounds on what one caller may hand over.
inline constexpr std::size_t kMaxScrollMethods = 64;
inline constexpr std::size_t kMaxDeviceNameLength = 256;

// The hold that carries each device's settings, beside Hold (which a client of the previous
// version still calls, with scroll methods only): device name to {setting: value}.
inline constexpr const char* kHoldWithSettings = "HoldWithSettings";
inline constexpr const char* kDeviceSettingsSignature = "a{sa{ss}}";
inline constexpr std::size_t kMaxSettingsPerDevice = 8;
// DeviceSettings: (node, click method, tapping, tap-and-drag, drag lock) of each device taken,
// as in effect; "on"/"off".
inline constexpr const char* kDeviceSettingsReportSignature = "a(sssss)";

// Settings and their values; "default" everywhere is libinput's own choice for the device.
inline constexpr std::string_view kSettingScrollMethod = "scroll-method";
inline constexpr std::string_view kSettingClickMethod = "click-method";
inline constexpr std::string_view kSettingTap = "tap";
inline constexpr std::string_view kSettingDrag = "drag";
inline constexpr std::string_view kSettingDragLock = "drag-lock";
inline bool isSetting(std::string_view key, std::string_view value) {
  if (key == kSettingScrollMethod) return isScrollMethod(value);
  if (key == kSettingClickMethod) {
    return value == "default" || value == "none" || value == "buttonareas" ||
           value == "clickfinger";
  }
  if (key == kSettingTap || key == kSettingDrag || key == kSettingDragLock) {
    return value == "default" || value == "on" || value == "off";
  }
  return false;
}

}  // namespace stillhand::platform::inputd
