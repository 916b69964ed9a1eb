// What the frame filter needs to know of one evdev device: its capabilities, axis ranges
// and properties, as the kernel (or an evemu recording) describes them. Plain data, no I/O.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include <linux/input.h>

namespace stillhand {

struct AbsAxis {
  std::int32_t value = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t fuzz = 0;
  std::int32_t flat = 0;
  std::int32_t resolution = 0;  // units per mm (x, y), 0 when unknown
};

struct EvdevDevice {
  std::string name;
  std::uint16_t bustype = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint16_t version = 0;
  std::bitset<INPUT_PROP_CNT> properties;
  std::bitset<EV_CNT> types;
  // Codes per event type; KEY_CNT is the largest code space.
  std::array<std::bitset<KEY_CNT>, EV_CNT> codes;
  std::array<AbsAxis, ABS_CNT> abs{};

  bool has(unsigned type, unsigned code) const {
    return type < EV_CNT && code < KEY_CNT && types.test(type) && codes[type].test(code);
  }
  void enable(unsigned type, unsigned code) {
    types.set(type);
    codes[type].set(code);
  }

  // A touchpad we filter: finger tools with positions, not a touchscreen or a tablet.
  // Slotted, protocol-A and single-touch pads alike; those without slots are driven by
  // ABS_X/ABS_Y and the BTN_TOOL_* finger count.
  bool isTouchpad() const {
    const bool positions = (has(EV_ABS, ABS_MT_POSITION_X) && has(EV_ABS, ABS_MT_POSITION_Y)) ||
                           (has(EV_ABS, ABS_X) && has(EV_ABS, ABS_Y));
    return positions && has(EV_KEY, BTN_TOOL_FINGER) && !has(EV_KEY, BTN_TOOL_PEN) &&
           !has(EV_KEY, BTN_STYLUS) && !properties.test(INPUT_PROP_DIRECT);
  }
  // Multitouch with slots (protocol B); without them libinput reads ABS_X/ABS_Y only.
  bool isSlotted() const { return has(EV_ABS, ABS_MT_SLOT); }
  // A pointer whose wheel can scroll sideways.
  bool hasSidewaysWheel() const {
    return has(EV_REL, REL_HWHEEL) || has(EV_REL, REL_HWHEEL_HI_RES);
  }
  // A pointer that libinput scrolls by default while a button is held: pointing sticks, and
  // pointers with a middle button but no wheel.
  bool scrollsByButton() const {
    if (isTouchpad() || !(has(EV_REL, REL_X) || has(EV_REL, REL_Y))) return false;
    if (!has(EV_KEY, BTN_LEFT) && !has(EV_KEY, BTN_RIGHT) && !has(EV_KEY, BTN_MIDDLE)) return false;
    if (properties.test(INPUT_PROP_POINTING_STICK)) return true;
    return !has(EV_REL, REL_WHEEL) && !has(EV_REL, REL_HWHEEL) && has(EV_KEY, BTN_MIDDLE);
  }
  bool isCandidate() const { return isTouchpad() || hasSidewaysWheel() || scrollsByButton(); }
};

}  // namespace stillhand
