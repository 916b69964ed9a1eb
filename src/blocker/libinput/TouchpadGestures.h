// libinput's (1.22) gesture state machine on a touchpad, mirrored so the filter knows what
// libinput makes of the touches it counts: pointer motion, a hold, a two-finger scroll, a
// pinch or a swipe. Only a scroll sideways and a swipe are ever taken off; a pinch, a hold,
// pointer motion and the frames before libinput has decided keep all their motion.
//
// Mirrored: the states and events (libinput's names), the finger count and its debounce
// (a change of fingers during a started gesture waits 100 ms), the hold timer, the decision
// between scroll, swipe and pinch from the two tracked touches' travel and directions
// (resting thumbs included), a scroll's turn into a pinch within 300 ms, and the scroll's axis
// lock. Timers fire at the first frame at or after their time.
//
// Pure and allocation-free: the frame filter hands it each frame after ActiveTouches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace stillhand {

class ActiveTouches;

class TouchpadGestures {
 public:
  enum class State : std::uint8_t {
    GESTURE_STATE_NONE,
    GESTURE_STATE_UNKNOWN,
    GESTURE_STATE_HOLD,
    GESTURE_STATE_HOLD_AND_MOTION,
    GESTURE_STATE_POINTER_MOTION,
    GESTURE_STATE_SCROLL,
    GESTURE_STATE_PINCH,
    GESTURE_STATE_SWIPE
  };
  enum class Event : std::uint8_t {
    GESTURE_EVENT_RESET,
    GESTURE_EVENT_FINGER_DETECTED,
    GESTURE_EVENT_HOLD_TIMEOUT,
    GESTURE_EVENT_HOLD_AND_MOTION,
    GESTURE_EVENT_POINTER_MOTION,
    GESTURE_EVENT_SCROLL,
    GESTURE_EVENT_SWIPE,
    GESTURE_EVENT_PINCH
  };

  struct Settings {
    bool enabled = true;  // multi-slot pads that are not semi-mt: pinch, swipe and hold
    bool twoFingerScroll = true;
    bool tapEnabled = false;
  };

  // What libinput's tap state machine tells the gestures in a frame (TouchpadTaps).
  struct TapView {
    bool ignoreMotion = false;   // a tap may still come of the touches: no motion posted
    bool holdsGestures = false;  // dragging or double tapping: no hold times out
    bool ownHoldTimer = true;    // the tap state before the frame lets the hold run its timer
    bool tapTimedOut = false;    // the tap timeout turned the touches into a hold
  };

  explicit TouchpadGestures(std::size_t numSlots) : numSlots_(numSlots) {}

  void setSettings(const Settings& s) { settings_ = s; }

  // One frame, after `touches` took it in. `pointerOnly`: libinput forces one-finger pointer
  // motion (a clickpad's button held by a finger, or a tap-and-drag). `hasMotion`: a counted
  // touch moved in this frame.
  void frame(ActiveTouches& touches, bool pointerOnly, bool hasMotion, std::uint64_t timeUs,
             const TapView& tap);

  // The state after the frame and whether libinput posts anything for it: nothing while a
  // finger change is pending.
  State state() const { return state_; }
  int fingerCount() const { return fingerCount_; }
  bool posting() const { return fingerCount_ > 0 && pending_ == 0 && fingerCount_ <= 4; }

  // What libinput scrolls of an average delta (mm) in the scroll state: the axis lock zeroes
  // the axis it is not locked to. Call once per scroll frame whose delta is not zero; it
  // updates the lock as libinput does. Marks the gesture started.
  void scrollConstraints(double& dxMm, double& dyMm, std::uint64_t timeUs);
  // A swipe or pinch frame that libinput posts: marks the gesture started.
  void markStarted() { started_ = true; }
  // Changes whenever libinput begins tracking touches afresh (from where they are then).
  std::uint32_t trackingEpoch() const { return trackingEpoch_; }

 private:
  struct Point {
    double x = 0, y = 0;
  };
  void handleEvent(Event e, ActiveTouches& touches, std::uint64_t timeUs);
  void handleStateNone(ActiveTouches& touches, std::uint64_t timeUs);
  void detectMotionGestures(ActiveTouches& touches, bool hasMotion, std::uint64_t timeUs);
  bool isPinch(const ActiveTouches& touches) const;
  void cancel(ActiveTouches& touches, std::uint64_t timeUs);
  void setHoldTimer(std::uint64_t timeUs);
  void start();
  double movedMm(const ActiveTouches& touches, std::size_t i) const;
  unsigned direction(const ActiveTouches& touches, std::size_t i) const;

  const std::size_t numSlots_;
  Settings settings_;
  TapView tap_;
  State state_ = State::GESTURE_STATE_NONE;
  int fingerCount_ = 0;
  int pending_ = 0;
  bool started_ = false;
  std::uint64_t switchTimerUs_ = 0;  // 0: not set
  std::uint64_t holdTimerUs_ = 0;
  std::uint64_t initialTimeUs_ = 0;
  std::size_t first_ = 0, second_ = 0;  // the tracked touches
  std::uint32_t trackingEpoch_ = 0;
  std::array<Point, 32> initial_{};  // each touch's position when tracking began
  // The scroll's axis lock.
  bool activeH_ = false, activeV_ = false;
  std::uint64_t durationH_ = 0, durationV_ = 0, scrollTimePrev_ = 0;
  double vectorX_ = 0, vectorY_ = 0;
};

}  // namespace stillhand
