// The events and devices that tests and benchmarks build their streams from: one clickpad and
// one wheel mouse, each program adding what its case needs.
#pragma once

#include <cstdint>
#include <string>

#include <linux/input.h>

#include "blocker/EvdevDevice.h"

namespace stillhand::testing {

// An event by type, code and value; its time stays zero.
inline input_event ev(unsigned type, unsigned code, std::int32_t value) {
  input_event e{};
  e.type = static_cast<std::uint16_t>(type);
  e.code = static_cast<std::uint16_t>(code);
  e.value = value;
  return e;
}

// A 100 x 67 mm clickpad (30 units a mm) with five slots and two-finger tool bits.
inline EvdevDevice clickpad(std::string name) {
  EvdevDevice d;
  d.name = std::move(name);
  d.properties.set(INPUT_PROP_POINTER);
  d.properties.set(INPUT_PROP_BUTTONPAD);
  for (unsigned key : {BTN_LEFT, BTN_TOUCH, BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP})
    d.enable(EV_KEY, key);
  for (unsigned code :
       {ABS_X, ABS_Y, ABS_MT_SLOT, ABS_MT_POSITION_X, ABS_MT_POSITION_Y, ABS_MT_TRACKING_ID}) {
    d.enable(EV_ABS, code);
  }
  d.abs[ABS_X] = d.abs[ABS_MT_POSITION_X] = {0, 0, 3000, 0, 0, 30};
  d.abs[ABS_Y] = d.abs[ABS_MT_POSITION_Y] = {0, 0, 2000, 0, 0, 30};
  d.abs[ABS_MT_SLOT] = {0, 0, 4, 0, 0, 0};
  d.abs[ABS_MT_TRACKING_ID] = {0, 0, 65535, 0, 0, 0};
  return d;
}

// A mouse with both wheels in both resolutions and a left button.
inline EvdevDevice wheelMouse(std::string name) {
  EvdevDevice d;
  d.name = std::move(name);
  for (unsigned rel : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES})
    d.enable(EV_REL, rel);
  d.enable(EV_KEY, BTN_LEFT);
  return d;
}

}  // namespace stillhand::testing
