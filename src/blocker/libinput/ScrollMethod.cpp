#include "blocker/libinput/ScrollMethod.h"

#include <algorithm>

namespace stillhand {
namespace {

// A pointer libinput gives button scrolling at all: relative motion and buttons, no pad.
bool relativePointer(const EvdevDevice& d) {
  return !d.isTouchpad() && (d.has(EV_REL, REL_X) || d.has(EV_REL, REL_Y)) && scrollButton(d) != 0;
}

// libinput counts a pad's touches by its slots and by its finger-count tools, whichever is more.
int touchesOf(const EvdevDevice& d) {
  int touches = 1;
  // Clamped as the finger counting clamps it: a stated maximum near INT_MAX must not overflow.
  if (d.isSlotted()) touches = std::clamp(d.abs[ABS_MT_SLOT].maximum, 0, 31) + 1;
  constexpr unsigned tools[] = {BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP, BTN_TOOL_QUADTAP,
                                BTN_TOOL_QUINTTAP};
  for (int i = 0; i < 4; ++i) {
    if (d.has(EV_KEY, tools[i]) && touches < i + 2) touches = i + 2;
  }
  return touches;
}

}  // namespace

std::optional<ScrollMethod> parseScrollMethod(std::string_view name) {
  if (name == "two-finger" || name == "twofinger") return ScrollMethod::twoFinger;
  if (name == "edge") return ScrollMethod::edge;
  if (name == "button") return ScrollMethod::button;
  if (name == "none") return ScrollMethod::none;
  return std::nullopt;
}

bool offersScrollMethod(const EvdevDevice& d, ScrollMethod method) {
  switch (method) {
    case ScrollMethod::none:
      return true;
    case ScrollMethod::twoFinger:
      return d.isTouchpad() && touchesOf(d) >= 2;
    case ScrollMethod::edge:
      return d.isTouchpad();
    case ScrollMethod::button:
      return relativePointer(d);
  }
  return false;
}

ScrollMethod defaultScrollMethod(const EvdevDevice& d) {
  if (d.isTouchpad()) return touchesOf(d) >= 2 ? ScrollMethod::twoFinger : ScrollMethod::edge;
  return d.scrollsByButton() && relativePointer(d) ? ScrollMethod::button : ScrollMethod::none;
}

ScrollMethod resolveScrollMethod(const EvdevDevice& d, std::optional<ScrollMethod> wanted) {
  if (wanted && offersScrollMethod(d, *wanted)) return *wanted;
  return defaultScrollMethod(d);
}

unsigned scrollButton(const EvdevDevice& d) {
  if (d.has(EV_KEY, BTN_MIDDLE)) return BTN_MIDDLE;
  for (unsigned code = BTN_SIDE; code <= BTN_TASK; ++code) {
    if (d.has(EV_KEY, code)) return code;
  }
  return d.has(EV_KEY, BTN_RIGHT) ? BTN_RIGHT : 0;
}

}  // namespace stillhand
