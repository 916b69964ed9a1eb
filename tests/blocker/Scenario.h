// Scenario files for the frame filter: a device, optional start state, the input frames
// one per line, a blank line, then what the filter forwards for each input line.
//
//   # Two fingers slide sideways: the common motion is absorbed.
//   device clickpad
//
//   id=1 x=1000 y=900 slot=1 id=2 x=1400 y=900 touch=1 double=1
//   slot=0 x=1015 slot=1 x=1415
//
//   id=1 x=1000 y=900 slot=1 id=2 x=1400 y=900 touch=1 double=1
//   -
//
// Each line is one frame, 10 ms after the one before; SYN_REPORT is implied. "-" is a frame the
// filter swallows whole. Input lines "dropped" (SYN_DROPPED) and "neutral" (stop: bring the clone
// to rest) stand for themselves. "start ..." before the input gives the state when the filter takes
// over. "method NAME" in the header sets the scroll method (libinput's default without it),
// "click NAME" the click method, "tap on|off" tapping ("tap on drag-off", "tap on drag-lock" for
// tap-and-drag off and drag lock on), and "quirks FILE" reads
// tests/data/quirks/FILE as libinput's quirks for the device (none without it); a "wait=MS" token
// makes the frame come that much later than 10 ms after the one before. A filter output of several
// frames shows them separated by " | ".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <linux/input.h>

namespace stillhand::scenario {

struct Token {
  const char* name;
  std::uint16_t type;
  std::uint16_t code;
};

inline constexpr Token kTokens[] = {
    {"slot", EV_ABS, ABS_MT_SLOT},
    {"id", EV_ABS, ABS_MT_TRACKING_ID},
    {"x", EV_ABS, ABS_MT_POSITION_X},
    {"y", EV_ABS, ABS_MT_POSITION_Y},
    {"p", EV_ABS, ABS_MT_PRESSURE},
    {"major", EV_ABS, ABS_MT_TOUCH_MAJOR},
    {"minor", EV_ABS, ABS_MT_TOUCH_MINOR},
    {"tool", EV_ABS, ABS_MT_TOOL_TYPE},
    {"ap", EV_ABS, ABS_PRESSURE},
    {"ax", EV_ABS, ABS_X},
    {"ay", EV_ABS, ABS_Y},
    {"touch", EV_KEY, BTN_TOUCH},
    {"finger", EV_KEY, BTN_TOOL_FINGER},
    {"double", EV_KEY, BTN_TOOL_DOUBLETAP},
    {"triple", EV_KEY, BTN_TOOL_TRIPLETAP},
    {"quad", EV_KEY, BTN_TOOL_QUADTAP},
    {"left", EV_KEY, BTN_LEFT},
    {"right", EV_KEY, BTN_RIGHT},
    {"middle", EV_KEY, BTN_MIDDLE},
    {"rx", EV_REL, REL_X},
    {"ry", EV_REL, REL_Y},
    {"wheel", EV_REL, REL_WHEEL},
    {"hwheel", EV_REL, REL_HWHEEL},
    {"wheel_hr", EV_REL, REL_WHEEL_HI_RES},
    {"hwheel_hr", EV_REL, REL_HWHEEL_HI_RES},
    {"ts", EV_MSC, MSC_TIMESTAMP},
    {"mtsync", EV_SYN, SYN_MT_REPORT},
};

struct Line {
  int number = 0;
  std::string text;
};

struct Scenario {
  std::string device;
  std::string method;       // empty: the device's default
  std::string click;        // empty: the device's default
  std::string tap;          // "on" or "off"; empty: libinput's default for the device
  std::string quirks;       // a file in tests/data/quirks; empty: no quirks
  std::vector<Line> start;  // start-state lines ("start ..."), tokens only
  std::vector<Line> input;
  std::vector<Line> expected;
};

// Parses a scenario; on failure returns nothing and sets `error`.
std::optional<Scenario> parse(std::string_view text, std::string& error);

// A frame line's events (without the SYN_REPORT); on failure sets `error`.
std::optional<std::vector<input_event>> events(const Line& line, std::string& error);

// The extra milliseconds a line's "wait=" token asks for (0 without one).
int waitMs(const Line& line);

// The line form of a forwarded frame ("-" when empty).
std::string format(const std::vector<input_event>& frame);

}  // namespace stillhand::scenario
