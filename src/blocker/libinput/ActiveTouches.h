// Which touches on a touchpad take part in scrolling and gestures, decided as libinput
// (1.22) decides it, so the filter counts the fingers that libinput counts.
//
// libinput leaves a touch out of pointer motion, scrolling and gestures while it is
//   - hovering (pressure below the device's touch threshold),
//   - a palm (PALM_EDGE: began in a side or top edge zone; PALM_TOOL_PALM; PALM_PRESSURE),
//   - pinned by a physical click until it moves 1.5 mm,
//   - resting in a clickpad's software-button area (BUTTON_STATE_BOTTOM) until it leaves the
//     area or moves 5 mm,
//   - the thumb (THUMB_STATE_JAILED, _SUPPRESSED, _REVIVED_JAILED, _DEAD): a touch that began
//     low on the pad and stays slow, the lower of two touches far apart, a touch that lands
//     beside a fast-moving finger, or the lower touch that stays still while the other
//     moves 4 mm at the start of a two-finger gesture.
// While a clickpad's button is held and no thumb is known, libinput moves the pointer with
// one finger: nothing is a scroll or a swipe then.
//
// The state names are libinput's (evdev-mt-touchpad*.c), so the two can be read side by
// side. The device is the one libinput sees (libinputView) and its quirks decide how a
// touch is told from a hover (pressure, touch size, or neither) and the palm and thumb
// thresholds, as in libinput.
//
// Pure and allocation-free: the frame filter hands it each frame's touches.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "blocker/EvdevDevice.h"
#include "blocker/libinput/LibinputQuirks.h"

namespace stillhand {

// The units that libinput measures a touchpad in: its resolution, or where the device
// reports none, the one libinput assumes (a 69 x 50 mm pad).
struct TouchpadUnits {
  double resolutionX = 1.0, resolutionY = 1.0;  // units per mm
  double widthMm = 0.0, heightMm = 0.0;
  std::int32_t minX = 0, minY = 0;

  static TouchpadUnits of(const EvdevDevice& device);

  // The device coordinate `mm` from the pad's left (top) edge, clamped to what an int holds.
  std::int32_t xAt(double mm) const;
  std::int32_t yAt(double mm) const;
};

// libinput's compass reading of a motion of (x, y) mm: one bit per octant, north (up) first,
// clockwise; a motion near an octant's border marks both.
unsigned compassDirection(double xMm, double yMm);

// libinput's click methods: software-button areas, by finger count, or neither.
enum class ClickMethod : std::uint8_t { none, buttonAreas, clickfinger };

// The protocol's and libinput's names: "none", "buttonareas", "clickfinger".
std::string_view toString(ClickMethod m);
// Also reads GNOME's "areas" and "fingers"; nothing for anything else ("default" included).
std::optional<ClickMethod> parseClickMethod(std::string_view name);
// libinput's default: clickfinger on Apple and some other models, button areas on the other
// clickpads, none where there is no clickpad.
ClickMethod defaultClickMethod(const EvdevDevice& view, const DeviceQuirks& quirks);
// The method in effect when `wanted` is asked for: one the device does not offer leaves the
// default, as libinput refuses it.
ClickMethod resolveClickMethod(const EvdevDevice& view, const DeviceQuirks& quirks,
                               std::optional<ClickMethod> wanted);

// How libinput tells a touch from a hover on this device.
enum class TouchDetection : std::uint8_t { pressure, size, none };
struct TouchThresholds {
  TouchDetection detection = TouchDetection::none;
  std::int32_t high = 0, low = 0;  // begins at >= high (pressure) / > high (size)
};
TouchThresholds touchThresholds(const EvdevDevice& view, const DeviceQuirks& quirks);

class ActiveTouches {
 public:
  static constexpr std::size_t kSlots = 32;

  enum class TouchState : std::uint8_t {
    TOUCH_NONE,
    TOUCH_HOVERING,
    TOUCH_BEGIN,
    TOUCH_UPDATE,
    TOUCH_END
  };
  enum class PalmState : std::uint8_t {
    PALM_NONE,
    PALM_EDGE,
    PALM_TOOL_PALM,
    PALM_PRESSURE,
    PALM_TOUCH_SIZE
  };
  enum class ButtonState : std::uint8_t {
    BUTTON_STATE_NONE,
    BUTTON_STATE_AREA,
    BUTTON_STATE_BOTTOM
  };
  enum class ThumbState : std::uint8_t {
    THUMB_STATE_FINGER,
    THUMB_STATE_JAILED,
    THUMB_STATE_PINCH,
    THUMB_STATE_SUPPRESSED,
    THUMB_STATE_REVIVED,
    THUMB_STATE_REVIVED_JAILED,
    THUMB_STATE_DEAD
  };

  // What the device says of one slot after a frame.
  struct SlotInput {
    bool contact = false;  // a tracking id is set
    bool began = false;    // the id was set in this frame
    bool dirty = false;    // the contact moved or changed in this frame
    std::int32_t x = 0, y = 0;
    std::int32_t pressure = 0;
    std::int32_t major = 0, minor = 0;  // ABS_MT_TOUCH_MAJOR, _MINOR
    bool toolPalm = false;              // ABS_MT_TOOL_TYPE is MT_TOOL_PALM
  };

  // `view` is the device as libinput sees it (libinputView), `quirks` what its quirks say.
  explicit ActiveTouches(const EvdevDevice& view, const DeviceQuirks& quirks = {},
                         ClickMethod clickMethod = ClickMethod::buttonAreas);

  // Under clickfinger or no click method the pad has no button areas; libinput moves the
  // area's edge at once, and touches in it count from their next event.
  void setClickMethod(ClickMethod method);

  // One frame: `slots` holds `count` slots; `fingers` is the BTN_TOOL_* finger count;
  // `buttonDown` is the clickpad's physical button; `timeUs` the frame's time.
  void frame(const SlotInput* slots, std::size_t count, int fingers, bool buttonDown,
             std::uint64_t timeUs);

  // Where libinput's right edge-scroll zone begins while the pad scrolls by its edges (no
  // palm starts there then, and no thumb is looked for); INT32_MAX otherwise.
  void setScrollRightEdge(std::int32_t x) { scrollRightEdge_ = x; }
  // Under two-finger scrolling a touch landing close to a fast finger may scroll with it.
  void setTwoFingerScroll(bool on) { twoFingerScroll_ = on; }

  // After frame(): whether the slot's touch takes part in scrolling and gestures.
  bool active(std::size_t slot) const { return slot < kSlots && touches_[slot].active; }
  // Touches that take part, including libinput's fake ones (more fingers than slots).
  int count() const { return count_; }
  // A clickpad's button is held with no thumb known: one-finger pointer motion.
  bool pointerOnly() const { return pointerOnly_; }

  // What libinput's gesture code asks of the touches (TouchpadGestures).
  std::size_t span() const { return span_; }
  std::size_t numSlots() const { return numSlots_; }
  // libinput's count of fingers down (fake ones included); a change resets every touch's
  // motion history, so no touch moves the pointer or scrolls in that frame.
  unsigned fingersDown() const { return nfingersDown_; }
  // A touch that scrolls by an edge takes part in no gesture.
  void leaveOutOfGestures(std::size_t i) {
    if (touches_[i].active) {
      touches_[i].active = false;
      --count_;
    }
  }
  double xMm(std::size_t i) const { return touches_[i].point.x / units_.resolutionX; }
  double yMm(std::size_t i) const { return touches_[i].point.y / units_.resolutionY; }
  bool detectThumbs() const { return detectThumbs_; }
  bool pinchEligible() const { return pinchEligible_; }
  std::size_t thumbIndex() const { return thumbIndex_; }
  void suppressThumb(std::size_t index) { thumbSuppress(index); }
  void resetThumb();
  // Whether libinput's gesture state was none before this frame: a fast finger then ends
  // the chance of a thumb pinch.
  void setGestureNone(bool none) { gestureNone_ = none; }

  ThumbState thumbState() const { return thumb_; }
  PalmState palmState(std::size_t slot) const { return touches_[slot].palm; }
  ButtonState buttonState(std::size_t slot) const { return touches_[slot].button; }
  bool pinned(std::size_t slot) const { return touches_[slot].pinned; }
  // The touch is the thumb and libinput ignores it (for scrolling by an edge too).
  bool thumbIgnored(std::size_t index) const;
  // What libinput's tap code asks of a touch.
  TouchState touchState(std::size_t slot) const { return touches_[slot].state; }
  bool dirty(std::size_t slot) const { return touches_[slot].dirty; }
  bool thumbIgnoredForTap(std::size_t index) const;
  // A touch that begins in the palm's edge zone never taps (tp_palm_tap_is_palm).
  bool palmTapInEdge(std::size_t slot) const {
    return touches_[slot].state == TouchState::TOUCH_BEGIN && palmInEdge(touches_[slot].point);
  }

 private:
  struct Point {
    std::int32_t x = 0, y = 0;
  };
  struct Touch {
    TouchState state = TouchState::TOUCH_NONE;
    bool dirty = false;
    Point point;
    std::int32_t pressure = 0;
    std::int32_t major = 0, minor = 0;
    bool toolPalm = false;
    std::uint64_t initialTime = 0;  // when it began
    PalmState palm = PalmState::PALM_NONE;
    std::uint64_t palmTime = 0;
    Point palmFirst;
    bool pinned = false;
    Point pinnedCenter;
    ButtonState button = ButtonState::BUTTON_STATE_NONE;
    Point buttonInitial;
    std::uint64_t buttonInitialTime = 0;
    bool buttonHasMoved = false;
    // Speed, as libinput keeps it for thumb detection.
    unsigned historyCount = 0;
    Point lastPoint;
    std::uint64_t lastTime = 0;
    bool fast = false;  // the last speed was above libinput's thumb threshold
    unsigned exceededCount = 0;
    bool active = false;
  };

  unsigned advanceStates(const SlotInput* slots, std::size_t count, std::uint64_t timeUs);
  bool advance(Touch& t, const SlotInput& in, std::uint64_t timeUs);
  void thumbUpdateTouch(std::size_t index, Touch& t);
  void thumbUpdateMultifinger();
  bool thumbNeedsJail(const Touch& t) const;
  bool thumbInExclusionArea(const Touch& t) const;
  bool thumbByPressureOrSize(const Touch& t) const;
  bool thumbIgnoredForGesture(std::size_t index) const;
  void thumbSuppress(std::size_t index);
  void thumbPinch(std::size_t index);
  void thumbRevive(std::size_t index, const Touch& t);
  void setThumb(ThumbState state, std::size_t index);
  void palmDetect(std::size_t index, Touch& t, std::uint64_t timeUs);
  bool palmMultifinger(std::size_t index) const;
  bool palmInEdge(Point p) const;
  void buttonHandle(Touch& t, std::uint64_t timeUs);
  void releaseOtherBottomTouches(std::uint64_t startTime);
  bool inBottomArea(Point p) const;
  static bool usable(const Touch& t);
  bool touchActive(std::size_t index) const;
  bool activeForGesture(std::size_t index) const;
  void countActive();
  double mmBetween(Point a, Point b) const;
  double dxMm(Point a, Point b) const;
  double dyMm(Point a, Point b) const;

  const TouchpadUnits units_;
  const bool clickpad_;
  const bool detectThumbs_;
  const std::int32_t upperThumbLine_, lowerThumbLine_;
  const TouchThresholds touch_;
  const bool palmPressure_;
  const std::int64_t palmPressureThreshold_;
  const std::int64_t palmSizeThreshold_;       // 0: no size palm detection
  const std::int64_t thumbPressureThreshold_;  // INT64_MAX: none
  const std::int64_t thumbSizeThreshold_;      // INT64_MAX: none
  const bool useMtTool_;
  const std::int32_t palmLeftEdge_, palmRightEdge_, palmUpperEdge_;
  const std::int32_t buttonAreaTop_;  // where the areas begin while the pad has them
  std::int32_t bottomAreaTop_;
  const std::size_t numSlots_;

  std::int32_t scrollRightEdge_ = INT32_MAX;
  bool twoFingerScroll_ = true;

  std::array<Touch, kSlots> touches_{};
  std::size_t span_ = 0;
  unsigned nfingersDown_ = 0;
  unsigned oldNfingersDown_ = 0;
  bool buttonWasDown_ = false;
  ThumbState thumb_ = ThumbState::THUMB_STATE_FINGER;
  std::size_t thumbIndex_ = SIZE_MAX;
  bool pinchEligible_ = true;
  bool gestureNone_ = true;
  int count_ = 0;
  bool pointerOnly_ = false;
};

}  // namespace stillhand
