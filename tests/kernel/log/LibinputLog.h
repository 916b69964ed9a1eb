// Reading `libinput debug-events` output: what the compositor would get from a device.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stillhand::libinputlog {

struct Event {
  std::string device;  // "event3"
  std::string type;    // "POINTER_SCROLL_FINGER"
  std::string detail;  // what follows the time stamp
};

// One event line; nothing for libinput's own messages and blank lines.
std::optional<Event> parse(std::string_view line);

// The event without device and time, for comparing two runs line by line.
std::string normalized(const Event& event);

struct Scroll {
  double vertical = 0, horizontal = 0;        // the values, signed
  double vertical120 = 0, horizontal120 = 0;  // wheel clicks in 120ths, signed
  bool stop = false;  // both axes marked and zero: libinput's end of a scroll sequence
};
// The axes of a POINTER_SCROLL_* event.
std::optional<Scroll> scrollOf(const Event& event);

struct Totals {
  double horizontal = 0, vertical = 0;        // |scroll| added up, every source
  double vertical120 = 0, horizontal120 = 0;  // wheel, signed
  double vertical120Travel = 0;               // wheel, |v120| added up
  int swipes = 0, pinches = 0, holds = 0;     // gestures begun
  int gestureEvents = 0;                      // any GESTURE_* line
  int swipeEvents = 0;
  int buttonsPressed = 0, buttonsReleased = 0;
  int motions = 0;
  int scrollEvents = 0;
  bool scrollOpen = false;  // a finger or continuous scroll sequence never ended
  int lastSeatCount = 0;
};

// Adds up the events of the given device ("" for every device).
Totals totals(const std::vector<std::string>& lines, std::string_view device = "");

// The devices libinput added, by event node name ("event3" → device name).
std::map<std::string, std::string> devicesAdded(const std::vector<std::string>& lines);

// "horizontal 12.34, vertical 56.78, gestures 3 (swipe 1, pinch 0, hold 2)"
std::string summary(const Totals& t);

// What the comparing check reads from one run.
struct Figures {
  double horizontal = 0, vertical = 0;  // |scroll| added up, every source
  double motion = 0;                    // unaccelerated pointer travel
  int swipeUpdates = 0, pinchUpdates = 0;
  std::vector<std::string> buttons;   // "BTN_LEFT (272) pressed" in order
  std::vector<double> pinchScales;    // each pinch's final scale: its last update's
  std::vector<std::string> events;    // every event, normalized, for raw-against-raw
  std::vector<std::string> messages;  // libinput's own messages, without the device node
  // What happened, in order, a line per button, gesture begin or end and run of motion,
  // scroll or gesture updates (with their count and sum): what a failure shows as a diff.
  std::vector<std::string> outline;
};
Figures figures(const std::vector<std::string>& lines);

// The outlines of two runs line by line, as a diff: "  " both, "- " raw only, "+ " filtered
// only.
std::vector<std::string> outlineDiff(const Figures& raw, const Figures& filtered);

// Raw against raw: the same events and messages. Returns what differs (empty: equal).
std::vector<std::string> repeatDifferences(const Figures& a, const Figures& b);

// Raw against filtered: what the compositor sees through the filter must be what it sees
// without it, less sideways scrolling and swipes. Returns the broken rules (empty: pass).
std::vector<std::string> filterDifferences(const Figures& raw, const Figures& filtered);

}  // namespace stillhand::libinputlog
