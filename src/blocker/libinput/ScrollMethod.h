// How a device scrolls, as libinput (1.22) configures it: the filter looks for scrolling where
// libinput makes it, so it has to know the method in effect. Plain data and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "blocker/EvdevDevice.h"

namespace stillhand {

enum class ScrollMethod : std::uint8_t {
  twoFinger,  // touchpads: two fingers move together
  edge,       // touchpads: one finger along the right or bottom edge
  button,     // pointers: motion while the scroll button is held
  none,
};

// The protocol's and the desktop's names: "two-finger", "edge", "button", "none".
constexpr std::string_view toString(ScrollMethod m) {
  switch (m) {
    case ScrollMethod::twoFinger:
      return "two-finger";
    case ScrollMethod::edge:
      return "edge";
    case ScrollMethod::button:
      return "button";
    case ScrollMethod::none:
      return "none";
  }
  return "none";
}

// Reads "two-finger" and libinput's spelling "twofinger", "edge", "button" and "none";
// nothing for anything else ("default" included: that is no method but a choice).
std::optional<ScrollMethod> parseScrollMethod(std::string_view name);

// The methods libinput offers the device; a method it does not offer cannot be set there.
bool offersScrollMethod(const EvdevDevice& device, ScrollMethod method);

// libinput's default: two fingers on pads that report two touches, else edge; button
// scrolling on pointing sticks and on pointers with a middle button and no wheel.
ScrollMethod defaultScrollMethod(const EvdevDevice& device);

// The method that takes effect when `wanted` is asked for: libinput refuses a method the
// device does not offer and keeps its default then. Nothing asked for: the default.
ScrollMethod resolveScrollMethod(const EvdevDevice& device, std::optional<ScrollMethod> wanted);

// The button that scrolls while held: libinput's default button, 0 when the device has none.
unsigned scrollButton(const EvdevDevice& device);

}  // namespace stillhand
