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

}  // namespace stillhand::platform::inputd
