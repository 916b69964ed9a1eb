// libinput's (1.22) tap state machine on a touchpad, mirrored so the filter knows what
// libinput makes of touches that land and lift: a tap of one, two or three fingers (a left,
// right or middle click), a tap-and-drag, a drag held by drag lock, or nothing.
//
// Mirrored: the states and events (libinput's names), one exhaustive switch over them, the tap
// timeout (180 ms), the drag timeout (160 ms + 20 ms per tapped finger), the drag-lock timeout
// (300 ms), the 1.3 mm motion threshold from where each touch began, palms and thumbs, and the
// clickpad button that ends every tap. Timers fire at the first frame at or after their time.
// libinput holds back a touch's motion while a tap may still come of it (`ignoreMotion`) and
// moves the pointer with every finger while it drags (`dragging`).
//
// Pure and allocation-free: the frame filter hands it each frame after ActiveTouches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace stillhand {

class ActiveTouches;

class TouchpadTaps {
 public:
  static constexpr std::size_t kSlots = 32;

  enum class State : std::uint8_t {
    TAP_STATE_IDLE,
    TAP_STATE_TOUCH,
    TAP_STATE_HOLD,
    TAP_STATE_1FGTAP_TAPPED,
    TAP_STATE_2FGTAP_TAPPED,
    TAP_STATE_3FGTAP_TAPPED,
    TAP_STATE_TOUCH_2,
    TAP_STATE_TOUCH_2_HOLD,
    TAP_STATE_TOUCH_2_RELEASE,
    TAP_STATE_TOUCH_3,
    TAP_STATE_TOUCH_3_HOLD,
    TAP_STATE_TOUCH_3_RELEASE,
    TAP_STATE_TOUCH_3_RELEASE_2,
    TAP_STATE_1FGTAP_DRAGGING_OR_DOUBLETAP,
    TAP_STATE_2FGTAP_DRAGGING_OR_DOUBLETAP,
    TAP_STATE_3FGTAP_DRAGGING_OR_DOUBLETAP,
    TAP_STATE_1FGTAP_DRAGGING_OR_TAP,
    TAP_STATE_2FGTAP_DRAGGING_OR_TAP,
    TAP_STATE_3FGTAP_DRAGGING_OR_TAP,
    TAP_STATE_1FGTAP_DRAGGING,
    TAP_STATE_2FGTAP_DRAGGING,
    TAP_STATE_3FGTAP_DRAGGING,
    TAP_STATE_1FGTAP_DRAGGING_WAIT,
    TAP_STATE_2FGTAP_DRAGGING_WAIT,
    TAP_STATE_3FGTAP_DRAGGING_WAIT,
    TAP_STATE_1FGTAP_DRAGGING_2,
    TAP_STATE_2FGTAP_DRAGGING_2,
    TAP_STATE_3FGTAP_DRAGGING_2,
    TAP_STATE_DEAD
  };
  enum class Event : std::uint8_t {
    TAP_EVENT_TOUCH,
    TAP_EVENT_MOTION,
    TAP_EVENT_RELEASE,
    TAP_EVENT_BUTTON,
    TAP_EVENT_TIMEOUT,
    TAP_EVENT_THUMB,
    TAP_EVENT_PALM,
    TAP_EVENT_PALM_UP
  };

  struct Settings {
    bool enabled = false;
    bool drag = true;
    bool dragLock = false;
  };

  // Where each slot's touch is as libinput sees it, in mm.
  struct Position {
    double x = 0, y = 0;
  };

  void setSettings(const Settings& s);
  const Settings& settings() const { return settings_; }

  // One frame, after `touches` took it in. `positions` holds each slot's point (what libinput
  // reads: the clone's); `buttonPress`: a clickpad's button went down in this frame. Returns
  // libinput's ignore_motion: no pointer motion, scroll or gesture is posted for the frame.
  bool frame(const ActiveTouches& touches, const Position* positions, bool buttonPress,
             std::uint64_t timeUs);

  // One event, as the state machine takes it (the frame driver calls this; so do tests).
  void handleEvent(Event e, std::uint64_t timeUs);
  // The timer going off (at its time): TAP_EVENT_TIMEOUT, and every touch down is done tapping.
  void fireTimer();

  State state() const { return state_; }
  // tp_tap_dragging: libinput moves the pointer with the fingers and starts no gesture.
  bool dragging() const;
  // tp_tap_dragging_or_double_tapping || tp_tap_dragging: no gesture hold times out.
  bool holdsGestures() const;
  // A tap's button is pressed on libinput's side (bit n for an n-finger tap) and how many
  // presses libinput sent since the mirror began (what tests and the filter compare).
  unsigned buttonsPressed() const { return pressed_; }
  unsigned presses() const { return presses_; }
  std::uint64_t timerUs() const { return timerUs_; }
  int fingersDown() const { return nfingersDown_; }
  // A tap's timeout turned touches into a hold in the last frame: libinput's gesture hold
  // follows it for three fingers.
  bool tapTimedOut() const { return tapTimedOut_; }
  // libinput's gesture hold runs on its own timer (not the tap's) in these states.
  bool usesOwnHoldTimer() const;
  // A touch passed the motion threshold in the last frame (TAP_EVENT_MOTION).
  bool motion() const { return motion_; }
  // Motion past the threshold still changes what the touches down become (a tap, a double
  // tap, a drag-lock release): the state is not idle, dead, tapped or dragging.
  bool motionMatters() const;

 private:
  enum class TouchTap : std::uint8_t { IDLE, TOUCH, DEAD };
  struct Touch {
    TouchTap state = TouchTap::IDLE;
    bool isThumb = false, isPalm = false;
    bool down = false;
    Position initial;
  };

  static bool exceedsMotionThreshold(const Touch& t, const Position& p);
  void thumbOut();
  void notify(int nfingers, bool pressed);
  void setTimer(std::uint64_t timeUs, std::uint64_t periodUs) { timerUs_ = timeUs + periodUs; }
  void clearTimer() { timerUs_ = 0; }
  void moveToDead();
  void tapped(int n, Event e, std::uint64_t timeUs);
  void draggingOrDoubletap(int n, Event e, std::uint64_t timeUs);
  void draggingState(int n, Event e, std::uint64_t timeUs);
  void draggingWait(int n, Event e, std::uint64_t timeUs);
  void draggingOrTap(int n, Event e, std::uint64_t timeUs);
  void dragging2(int n, Event e, std::uint64_t timeUs);
  void touch3Release(bool second, Event e, std::uint64_t timeUs);

  Settings settings_;
  State state_ = State::TAP_STATE_IDLE;
  int nfingersDown_ = 0;
  std::uint64_t timerUs_ = 0;  // 0: not set
  unsigned pressed_ = 0;
  unsigned presses_ = 0;
  bool tapTimedOut_ = false;
  bool motion_ = false;
  std::uint64_t savedPressUs_ = 0, savedReleaseUs_ = 0;  // kept as libinput keeps them
  std::size_t current_ = kSlots;                         // the touch of the event, if any
  std::array<Touch, kSlots> touches_{};
};

}  // namespace stillhand
