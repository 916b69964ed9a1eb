/*
 * Decides whether short touches on a touchpad are taps of one, two or three fingers or a tap that
 * turns into a drag, and records which tap button is held down. Each frame turns elapsed time, a
 * button press and each changed touch into events for one shared state machine, in that order. The
 * event handlers move the state, restart or drop a single timer, and press or release the tap
 * button. The finger count, the touch being handled and the timer are shared by all handlers, so
 * the frame sets the current touch before it sends an event. The frame's result and the small
 * queries tell the gesture code how far a tap is still open.
 */
#include "blocker/libinput/TouchpadTaps.h"

#include <cmath>
#include <cstdint>

#include "blocker/libinput/ActiveTouches.h"

namespace stillhand {

namespace {

// The window is not for the whole tap: it restarts with each finger that lands and each one that
// lifts while others stay. Three fingers down at 0, 100 and 200 ms have until 380 ms for the first
// lift; lifts at 350, 500 and 650 ms each beat the window before them, so the press comes at 650
// ms.
constexpr std::uint64_t kTapTimeoutUs = 180'000;
constexpr std::uint64_t kDragTimeoutBaseUs = 160'000;
constexpr std::uint64_t kDragTimeoutPerFingerUs = 20'000;
// Runs from the lift of a dragging finger when drag lock is on; the button stays pressed until it
// ends.
constexpr std::uint64_t kDragLockTimeoutUs = 300'000;
// Measured from where the touch landed, not from the last frame, so slow drift adds up.
constexpr double kTapMoveMm = 1.3;

using State = TouchpadTaps::State;
using Event = TouchpadTaps::Event;

// The states that come in threes, one for each number of fingers tapped.
constexpr State kTapped[3] = {State::TAP_STATE_1FGTAP_TAPPED, State::TAP_STATE_2FGTAP_TAPPED,
                              State::TAP_STATE_3FGTAP_TAPPED};
// These tables are indexed with the number of fingers tapped minus one, so n must be 1 to 3. That
// n travels through the drag states because it also names the button that has to be released at
// the end.
constexpr State kDraggingOrDoubletap[3] = {State::TAP_STATE_1FGTAP_DRAGGING_OR_DOUBLETAP,
                                           State::TAP_STATE_2FGTAP_DRAGGING_OR_DOUBLETAP,
                                           State::TAP_STATE_3FGTAP_DRAGGING_OR_DOUBLETAP};
constexpr State kDraggingOrTap[3] = {State::TAP_STATE_1FGTAP_DRAGGING_OR_TAP,
                                     State::TAP_STATE_2FGTAP_DRAGGING_OR_TAP,
                                     State::TAP_STATE_3FGTAP_DRAGGING_OR_TAP};
constexpr State kDragging[3] = {State::TAP_STATE_1FGTAP_DRAGGING, State::TAP_STATE_2FGTAP_DRAGGING,
                                State::TAP_STATE_3FGTAP_DRAGGING};
constexpr State kDraggingWait[3] = {State::TAP_STATE_1FGTAP_DRAGGING_WAIT,
                                    State::TAP_STATE_2FGTAP_DRAGGING_WAIT,
                                    State::TAP_STATE_3FGTAP_DRAGGING_WAIT};
constexpr State kDragging2[3] = {State::TAP_STATE_1FGTAP_DRAGGING_2,
                                 State::TAP_STATE_2FGTAP_DRAGGING_2,
                                 State::TAP_STATE_3FGTAP_DRAGGING_2};

// Wait after a tap of n fingers for a touch that would make it a drag or a double tap: 180 ms for
// one finger, 200 ms for two, 220 ms for three.
std::uint64_t dragTimeout(int n) {
  return kDragTimeoutBaseUs + static_cast<std::uint64_t>(n) * kDragTimeoutPerFingerUs;
}

}  // namespace

// A change of the drag or drag lock setting alone takes effect at the next event that reads it and
// leaves a tap in progress as it is. Switching tapping itself on or off resets the whole machine.
void TouchpadTaps::setSettings(const Settings& s) {
  const bool was = settings_.enabled;
  settings_ = s;
  if (was == s.enabled) return;
  // Turned on: every touch already down is taken for a palm and never taps. Turned off: a
  // pending tap button is let go.
  state_ = State::TAP_STATE_IDLE;
  // The touches still down are no longer counted. Those marked as palms below do not lower the
  // count when they lift either, so it stays right.
  nfingersDown_ = 0;
  clearTimer();
  pressed_ = 0;
  for (Touch& t : touches_) {
    const bool down = t.down;
    t = Touch{};
    t.down = down;
    if (s.enabled && down) {
      t.isPalm = true;
      t.state = TouchTap::DEAD;
    }
  }
}

// Bits 1 to 3 of pressed_ stand for taps of one to three fingers; bit 0 is not used and other
// counts are ignored.
void TouchpadTaps::notify(int nfingers, bool pressed) {
  if (nfingers < 1 || nfingers > 3) return;
  const unsigned bit = 1u << nfingers;
  if (pressed) {
    pressed_ |= bit;
    // A press and its release can come within one event, which leaves the bit at 0 again. The
    // counter still shows that a press took place.
    ++presses_;
  } else {
    pressed_ &= ~bit;
  }
}

// Ends the tap and also marks the touch that caused it. From the timer or a button there is no
// such touch: current_ is then kSlots and the touches are left alone here.
void TouchpadTaps::moveToDead() {
  state_ = State::TAP_STATE_DEAD;
  if (current_ < kSlots) touches_[current_].state = TouchTap::DEAD;
  clearTimer();
}

// DRAGGING_WAIT and DRAGGING_OR_TAP belong here because with drag lock the button is still held
// after the finger has lifted.
bool TouchpadTaps::dragging() const {
  switch (state_) {
    case State::TAP_STATE_1FGTAP_DRAGGING:
    case State::TAP_STATE_2FGTAP_DRAGGING:
    case State::TAP_STATE_3FGTAP_DRAGGING:
    case State::TAP_STATE_1FGTAP_DRAGGING_2:
    case State::TAP_STATE_2FGTAP_DRAGGING_2:
    case State::TAP_STATE_3FGTAP_DRAGGING_2:
    case State::TAP_STATE_1FGTAP_DRAGGING_WAIT:
    case State::TAP_STATE_2FGTAP_DRAGGING_WAIT:
    case State::TAP_STATE_3FGTAP_DRAGGING_WAIT:
    case State::TAP_STATE_1FGTAP_DRAGGING_OR_TAP:
    case State::TAP_STATE_2FGTAP_DRAGGING_OR_TAP:
    case State::TAP_STATE_3FGTAP_DRAGGING_OR_TAP:
      return true;
    default:
      return false;
  }
}

// Wider than dragging() by the states where the second touch after a tap is still undecided
// between a drag and a double tap.
bool TouchpadTaps::holdsGestures() const {
  return dragging() || state_ == State::TAP_STATE_1FGTAP_DRAGGING_OR_DOUBLETAP ||
         state_ == State::TAP_STATE_2FGTAP_DRAGGING_OR_DOUBLETAP ||
         state_ == State::TAP_STATE_3FGTAP_DRAGGING_OR_DOUBLETAP;
}

// In the states that can still time out into a hold, the tap timer reports it through
// tapTimedOut_. In these four no such timeout is to come, so the hold needs a timer of its own.
bool TouchpadTaps::usesOwnHoldTimer() const {
  return state_ == State::TAP_STATE_HOLD || state_ == State::TAP_STATE_TOUCH_2_HOLD ||
         state_ == State::TAP_STATE_TOUCH_3_HOLD || state_ == State::TAP_STATE_DEAD;
}

// --- the states -------------------------------------------------------------------------------

void TouchpadTaps::handleEvent(Event e, std::uint64_t timeUs) {
  // A button press leads to DEAD from every state and releases a tap button that is held. Events
  // that mean nothing in a state are listed without action, so a new event or state shows up as a
  // case to decide.
  switch (state_) {
    case State::TAP_STATE_IDLE:
      switch (e) {
        case Event::TAP_EVENT_TOUCH:
          state_ = State::TAP_STATE_TOUCH;
          savedPressUs_ = timeUs;
          setTimer(timeUs, kTapTimeoutUs);
          break;
        case Event::TAP_EVENT_BUTTON:
          state_ = State::TAP_STATE_DEAD;
          break;
        case Event::TAP_EVENT_PALM:
          state_ = State::TAP_STATE_IDLE;
          break;
        case Event::TAP_EVENT_MOTION:  // libinput logs these two as its own bug
        case Event::TAP_EVENT_THUMB:
        case Event::TAP_EVENT_RELEASE:
        case Event::TAP_EVENT_TIMEOUT:
        case Event::TAP_EVENT_PALM_UP:
          break;
      }
      break;
    case State::TAP_STATE_TOUCH:
      switch (e) {
        case Event::TAP_EVENT_TOUCH:
          state_ = State::TAP_STATE_TOUCH_2;
          savedPressUs_ = timeUs;
          setTimer(timeUs, kTapTimeoutUs);
          break;
        // The tap button goes down at the lift. With dragging enabled it stays down while the
        // machine waits for a second touch, since that touch may drag with it; otherwise press and
        // release come together.
        case Event::TAP_EVENT_RELEASE:
          notify(1, true);
          if (settings_.drag) {
            state_ = State::TAP_STATE_1FGTAP_TAPPED;
            savedReleaseUs_ = timeUs;
            setTimer(timeUs, dragTimeout(1));
          } else {
            notify(1, false);
            state_ = State::TAP_STATE_IDLE;
          }
          break;
        case Event::TAP_EVENT_MOTION:
          moveToDead();
          break;
        // Too long for a tap. The flag lets the gesture code start its hold from this timeout;
        // frame() clears it at the start of the next frame.
        case Event::TAP_EVENT_TIMEOUT:
          state_ = State::TAP_STATE_HOLD;
          clearTimer();
          tapTimedOut_ = true;
          break;
        case Event::TAP_EVENT_BUTTON:
          state_ = State::TAP_STATE_DEAD;
          break;
        case Event::TAP_EVENT_THUMB:
          state_ = State::TAP_STATE_IDLE;
          thumbOut();
          clearTimer();
          break;
        case Event::TAP_EVENT_PALM:
          state_ = State::TAP_STATE_IDLE;
          clearTimer();
          break;
        case Event::TAP_EVENT_PALM_UP:
          break;
      }
      break;
    case State::TAP_STATE_HOLD:
      switch (e) {
        // A resting finger does not rule out a tap: a second finger opens a new window. With one
        // finger down since 0 and another at 500 ms, the machine is in TOUCH_2 until 680 ms, and
        // both lifting in time still makes a two-finger tap.
        case Event::TAP_EVENT_TOUCH:
          state_ = State::TAP_STATE_TOUCH_2;
          savedPressUs_ = timeUs;
          setTimer(timeUs, kTapTimeoutUs);
          break;
        case Event::TAP_EVENT_RELEASE:
        case Event::TAP_EVENT_PALM:
          state_ = State::TAP_STATE_IDLE;
          break;
        case Event::TAP_EVENT_MOTION:
          moveToDead();
          break;
        case Event::TAP_EVENT_BUTTON:
          state_ = State::TAP_STATE_DEAD;
          break;
        case Event::TAP_EVENT_THUMB:
          state_ = State::TAP_STATE_IDLE;
          thumbOut();
          break;
        case Event::TAP_EVENT_TIMEOUT:
        case Event::TAP_EVENT_PALM_UP:
          break;
      }
      break;
    case State::TAP_STATE_1FGTAP_TAPPED:
      tapped(1, e, timeUs);
      break;
    case State::TAP_STATE_2FGTAP_TAPPED:
      tapped(2, e, timeUs);
      break;
    case State::TAP_STATE_3FGTAP_TAPPED:
      tapped(3, e, timeUs);
      break;
    case State::TAP_STATE_TOUCH_2:
      switch (e) {
        case Event::TAP_EVENT_TOUCH:
          state_ = State::TAP_STATE_TOUCH_3;
          savedPressUs_ = timeUs;
          setTimer(timeUs, kTapTimeoutUs);
          break;
        // The first of two fingers is up; the other has 180 ms from now to follow. The saved
        // release time stays that of this first lift.
        case Event::TAP_EVENT_RELEASE:
          state_ = State::TAP_STATE_TOUCH_2_RELEASE;
          savedReleaseUs_ = timeUs;
          setTimer(timeUs, kTapTimeoutUs);
          break;
        case Event::TAP_EVENT_MOTION:
          moveToDead();
          break;
        case Event::TAP_EVENT_TIMEOUT:
          state_ = State::TAP_STATE_TOUCH_2_HOLD;
          tapTimedOut_ = true;
          break;
        case Event::TAP_EVENT_BUTTON:
          state_ = State::TAP_STATE_DEAD;
          break;
        // Back to a single finger without a new timer: the window opened by the second touch keeps
        // running.
        case Event::TAP_EVENT_PALM:
          state_ = State::TAP_STATE_TOUCH;
          break;
        case Event::TAP_EVENT_THUMB:
        case Event::TAP_EVENT_PALM_UP:
          break;
      }
      break;
    case State::TAP_STATE_TOUCH_2_HOLD:
      switch (e) {
        case Event::TAP_EVENT_TOUCH:
          state_ = State::TAP_STATE_TOUCH_3;
          savedPressUs_ = timeUs;
          setTimer(timeUs, kTapTimeoutUs);
          break;
        case Event::TAP_EVENT_RELEASE:
        case Event::TAP_EVENT_PALM:
          state_ = State::TAP_STATE_HOLD;
          break;
        case Event::TAP_EVENT_MOTION:
          moveToDead();
          break;
        case Event::TAP_EVENT_TIMEOUT:
          break;
        case Event::TAP_EVENT_BUTTON:
          state_ = State::TAP_STATE_DEAD;
          break;
        case Event::TAP_EVENT_THUMB:
        case Event::TAP_EVENT_PALM_UP:
          break;
      }
      break;
    case State::TAP_STATE_TOUCH_2_RELEASE:
      switch (e) {
        // A finger came back before the other one lifted, so there is no two-finger tap. The new
        // touch is marked dead and both are treated as resting.
        case Event::TAP_EVENT_TOUCH:
          state_ = State::TAP_STATE_TOUCH_2_HOLD;
          if (current_ < kSlots) touches_[current_].state = TouchTap::DEAD;
          clearTimer();
          break;
        // Both fingers are up within the window, so the tap counts as one of two fingers.
        case Event::TAP_EVENT_RELEASE:
          notify(2, true);
          if (settings_.drag) {
            state_ = State::TAP_STATE_2FGTAP_TAPPED;
            setTimer(timeUs, dragTimeout(2));
          } else {
            notify(2, false);
            state_ = State::TAP_STATE_IDLE;
          }
          break;
        // Here motion drops the tap without a press, unlike the three-finger release states, which
        // still send theirs.
        case Event::TAP_EVENT_MOTION:
          moveToDead();
          break;
        // The remaining finger stayed too long. It is treated as one resting finger, and no tap is
        // sent.
        case Event::TAP_EVENT_TIMEOUT:
          state_ = State::TAP_STATE_HOLD;
          break;
        case Event::TAP_EVENT_BUTTON:
          state_ = State::TAP_STATE_DEAD;
          break;
        case Event::TAP_EVENT_PALM:
          // The finger that stayed became a palm: the other one tapped alone.
          notify(1, true);
          // No timer is set on this way into the tapped state. The one started at the earlier lift
          // still runs, and its timeout releases the button.
          if (settings_.drag) {
            state_ = State::TAP_STATE_1FGTAP_TAPPED;
          } else {
            notify(1, false);
            state_ = State::TAP_STATE_IDLE;
          }
          break;
        case Event::TAP_EVENT_THUMB:
        case Event::TAP_EVENT_PALM_UP:
          break;
      }
      break;
    case State::TAP_STATE_TOUCH_3:
      switch (e) {
        case Event::TAP_EVENT_TOUCH:  // a fourth finger: no tap
          state_ = State::TAP_STATE_DEAD;
          clearTimer();
          break;
        case Event::TAP_EVENT_MOTION:
          moveToDead();
          break;
        case Event::TAP_EVENT_TIMEOUT:
          state_ = State::TAP_STATE_TOUCH_3_HOLD;
          clearTimer();
          tapTimedOut_ = true;
          break;
        case Event::TAP_EVENT_RELEASE:
          state_ = State::TAP_STATE_TOUCH_3_RELEASE;
          savedReleaseUs_ = timeUs;
          setTimer(timeUs, kTapTimeoutUs);
          break;
        case Event::TAP_EVENT_BUTTON:
          state_ = State::TAP_STATE_DEAD;
          break;
        // As in TOUCH_2, the palm drops out of the tap and the running window is kept.
        case Event::TAP_EVENT_PALM:
          state_ = State::TAP_STATE_TOUCH_2;
          break;
        case Event::TAP_EVENT_THUMB:
        case Event::TAP_EVENT_PALM_UP:
          break;
      }
      break;
    case State::TAP_STATE_TOUCH_3_HOLD:
      switch (e) {
        case Event::TAP_EVENT_TOUCH:
          state_ = State::TAP_STATE_DEAD;
          setTimer(timeUs, kTapTimeoutUs);
          break;
        case Event::TAP_EVENT_RELEASE:
        case Event::TAP_EVENT_PALM:
          state_ = State::TAP_STATE_TOUCH_2_HOLD;
          break;
        case Event::TAP_EVENT_MOTION:
          moveToDead();
          break;
        case Event::TAP_EVENT_BUTTON:
          state_ = State::TAP_STATE_DEAD;
          break;
        case Event::TAP_EVENT_TIMEOUT:
        case Event::TAP_EVENT_THUMB:
        case Event::TAP_EVENT_PALM_UP:
          break;
      }
      break;
    case State::TAP_STATE_TOUCH_3_RELEASE:
      touch3Release(false, e, timeUs);
      break;
    case State::TAP_STATE_TOUCH_3_RELEASE_2:
      touch3Release(true, e, timeUs);
      break;
    case State::TAP_STATE_1FGTAP_DRAGGING_OR_DOUBLETAP:
      draggingOrDoubletap(1, e, timeUs);
      break;
    case State::TAP_STATE_2FGTAP_DRAGGING_OR_DOUBLETAP:
      draggingOrDoubletap(2, e, timeUs);
      break;
    case State::TAP_STATE_3FGTAP_DRAGGING_OR_DOUBLETAP:
      draggingOrDoubletap(3, e, timeUs);
      break;
    case State::TAP_STATE_1FGTAP_DRAGGING_OR_TAP:
      draggingOrTap(1, e, timeUs);
      break;
    case State::TAP_STATE_2FGTAP_DRAGGING_OR_TAP:
      draggingOrTap(2, e, timeUs);
      break;
    case State::TAP_STATE_3FGTAP_DRAGGING_OR_TAP:
      draggingOrTap(3, e, timeUs);
      break;
    case State::TAP_STATE_1FGTAP_DRAGGING:
      draggingState(1, e, timeUs);
      break;
    case State::TAP_STATE_2FGTAP_DRAGGING:
      draggingState(2, e, timeUs);
      break;
    case State::TAP_STATE_3FGTAP_DRAGGING:
      draggingState(3, e, timeUs);
      break;
    case State::TAP_STATE_1FGTAP_DRAGGING_WAIT:
      draggingWait(1, e, timeUs);
      break;
    case State::TAP_STATE_2FGTAP_DRAGGING_WAIT:
      draggingWait(2, e, timeUs);
      break;
    case State::TAP_STATE_3FGTAP_DRAGGING_WAIT:
      draggingWait(3, e, timeUs);
      break;
    case State::TAP_STATE_1FGTAP_DRAGGING_2:
      dragging2(1, e, timeUs);
      break;
    case State::TAP_STATE_2FGTAP_DRAGGING_2:
      dragging2(2, e, timeUs);
      break;
    case State::TAP_STATE_3FGTAP_DRAGGING_2:
      dragging2(3, e, timeUs);
      break;
    // DEAD lasts until no counted finger is down, so fingers left over from a failed tap cannot
    // start a new one. This relies on frame() lowering the count before it sends RELEASE; the
    // other way round, the last lift would still see one finger and the state would stay DEAD.
    case State::TAP_STATE_DEAD:
      switch (e) {
        case Event::TAP_EVENT_RELEASE:
        case Event::TAP_EVENT_PALM:
        case Event::TAP_EVENT_PALM_UP:
          if (nfingersDown_ == 0) state_ = State::TAP_STATE_IDLE;
          break;
        case Event::TAP_EVENT_TOUCH:
        case Event::TAP_EVENT_MOTION:
        case Event::TAP_EVENT_TIMEOUT:
        case Event::TAP_EVENT_BUTTON:
        case Event::TAP_EVENT_THUMB:
          break;
      }
      break;
  }
  // Many transitions above set IDLE or DEAD without touching the timer. Dropping it here keeps a
  // leftover timeout from firing later and marking newer touches dead.
  if (state_ == State::TAP_STATE_IDLE || state_ == State::TAP_STATE_DEAD) clearTimer();
}

// Takes the current touch out of the tap for the rest of its contact. It leaves the finger count
// now, and frame() skips thumbs from then on, so its lift does not lower the count a second time.
void TouchpadTaps::thumbOut() {
  if (current_ < kSlots) {
    touches_[current_].isThumb = true;
    touches_[current_].state = TouchTap::DEAD;
  }
  if (nfingersDown_ > 0) --nfingersDown_;
}

// All fingers are up and the button of the n-finger tap is still pressed. Each way out either
// releases it or passes it on to the drag or double tap state.
void TouchpadTaps::tapped(int n, Event e, std::uint64_t timeUs) {
  switch (e) {
    case Event::TAP_EVENT_TOUCH:
      state_ = kDraggingOrDoubletap[n - 1];
      savedPressUs_ = timeUs;
      setTimer(timeUs, kTapTimeoutUs);
      break;
    case Event::TAP_EVENT_TIMEOUT:
      state_ = State::TAP_STATE_IDLE;
      notify(n, false);
      break;
    case Event::TAP_EVENT_BUTTON:
      state_ = State::TAP_STATE_DEAD;
      notify(n, false);
      break;
    case Event::TAP_EVENT_MOTION:  // libinput logs these as its own bug
    case Event::TAP_EVENT_RELEASE:
    case Event::TAP_EVENT_THUMB:
    case Event::TAP_EVENT_PALM:
    case Event::TAP_EVENT_PALM_UP:
      break;
  }
}

// Three fingers lifted one by one (RELEASE) or two of them (RELEASE_2): the tap is decided by
// what comes next.
void TouchpadTaps::touch3Release(bool second, Event e, std::uint64_t timeUs) {
  switch (e) {
    // The new finger shows that the lifts were a tap of their own, so its click is sent whole
    // before the new touch is counted. After one lift, two fingers are down and this is the third
    // again; after two lifts it is the second.
    case Event::TAP_EVENT_TOUCH:
      notify(3, true);
      notify(3, false);
      state_ = second ? State::TAP_STATE_TOUCH_2 : State::TAP_STATE_TOUCH_3;
      savedPressUs_ = timeUs;
      setTimer(timeUs, kTapTimeoutUs);
      break;
    // The first call for a lift only moves on to RELEASE_2 with a fresh window; the last finger's
    // lift then makes the tap.
    case Event::TAP_EVENT_RELEASE:
      if (!second) {
        state_ = State::TAP_STATE_TOUCH_3_RELEASE_2;
        setTimer(timeUs, kTapTimeoutUs);
        break;
      }
      notify(3, true);
      if (settings_.drag) {
        state_ = State::TAP_STATE_3FGTAP_TAPPED;
        setTimer(timeUs, dragTimeout(3));
      } else {
        notify(3, false);
        state_ = State::TAP_STATE_IDLE;
      }
      break;
    case Event::TAP_EVENT_MOTION:
      notify(3, true);
      notify(3, false);
      moveToDead();
      break;
    // The tap counts even though not all fingers lifted. What remains rests on the pad: two
    // fingers after one lift, one after two.
    case Event::TAP_EVENT_TIMEOUT:
      notify(3, true);
      notify(3, false);
      state_ = second ? State::TAP_STATE_HOLD : State::TAP_STATE_TOUCH_2_HOLD;
      break;
    case Event::TAP_EVENT_BUTTON:
      notify(3, true);
      notify(3, false);
      state_ = State::TAP_STATE_DEAD;
      break;
    // The palm is taken out of the count of fingers tapped, so three become two. After one lift,
    // another finger is still down and the two-finger release state waits for it; after two lifts
    // nothing is left to wait for and the two-finger tap is sent at once.
    case Event::TAP_EVENT_PALM:
      if (!second) {
        state_ = State::TAP_STATE_TOUCH_2_RELEASE;
        break;
      }
      notify(2, true);
      if (settings_.drag) {
        state_ = State::TAP_STATE_2FGTAP_TAPPED;
      } else {
        notify(2, false);
        state_ = State::TAP_STATE_IDLE;
      }
      break;
    case Event::TAP_EVENT_THUMB:
    case Event::TAP_EVENT_PALM_UP:
      break;
  }
}

void TouchpadTaps::draggingOrDoubletap(int n, Event e, std::uint64_t timeUs) {
  switch (e) {
    // Two fingers are down now, which is neither a drag nor a double tap. The first tap ends and a
    // possible two-finger tap begins.
    case Event::TAP_EVENT_TOUCH:
      notify(n, false);
      state_ = State::TAP_STATE_TOUCH_2;
      savedPressUs_ = timeUs;
      setTimer(timeUs, kTapTimeoutUs);
      break;
    // The old button must be released before the new press: for n = 1 they are the same bit, and
    // the other order would leave it up. Example: a lift at 100 ms presses, a touch at 200 ms
    // lands here, its lift at 300 ms releases and presses again, and the timeout at 480 ms
    // releases for good. The second tap is a one-finger tap whatever n was.
    case Event::TAP_EVENT_RELEASE:  // a double tap
      state_ = State::TAP_STATE_1FGTAP_TAPPED;
      notify(n, false);
      notify(1, true);
      savedReleaseUs_ = timeUs;
      setTimer(timeUs, kTapTimeoutUs);
      break;
    // Moving or simply staying down makes it a drag with the button still held. After motion the
    // timer may still run, but its timeout changes nothing in the drag state.
    case Event::TAP_EVENT_MOTION:
    case Event::TAP_EVENT_TIMEOUT:
      state_ = kDragging[n - 1];
      break;
    case Event::TAP_EVENT_BUTTON:
      state_ = State::TAP_STATE_DEAD;
      notify(n, false);
      break;
    // The touch does not count, so the machine waits again for a real one. The time left is that
    // of the palm's own 180 ms window.
    case Event::TAP_EVENT_PALM:
      state_ = kTapped[n - 1];
      break;
    case Event::TAP_EVENT_THUMB:
    case Event::TAP_EVENT_PALM_UP:
      break;
  }
}

void TouchpadTaps::draggingState(int n, Event e, std::uint64_t timeUs) {
  switch (e) {
    case Event::TAP_EVENT_TOUCH:
      state_ = kDragging2[n - 1];
      break;
    case Event::TAP_EVENT_RELEASE:
      // With drag lock the lift does not release the button, so the finger can be set down again
      // to drag further.
      if (settings_.dragLock) {
        state_ = kDraggingWait[n - 1];
        setTimer(timeUs, kDragLockTimeoutUs);
      } else {
        notify(n, false);
        state_ = State::TAP_STATE_IDLE;
      }
      break;
    case Event::TAP_EVENT_BUTTON:
      state_ = State::TAP_STATE_DEAD;
      notify(n, false);
      break;
    case Event::TAP_EVENT_PALM:
      notify(n, false);
      state_ = State::TAP_STATE_IDLE;
      break;
    case Event::TAP_EVENT_MOTION:
    case Event::TAP_EVENT_TIMEOUT:
    case Event::TAP_EVENT_THUMB:
    case Event::TAP_EVENT_PALM_UP:
      break;
  }
}

void TouchpadTaps::draggingWait(int n, Event e, std::uint64_t timeUs) {
  switch (e) {
    // The button stays pressed through this touch; whether it ends the drag is decided by what the
    // touch does next.
    case Event::TAP_EVENT_TOUCH:
      state_ = kDraggingOrTap[n - 1];
      setTimer(timeUs, kTapTimeoutUs);
      break;
    case Event::TAP_EVENT_TIMEOUT:
    case Event::TAP_EVENT_BUTTON:
      state_ = e == Event::TAP_EVENT_TIMEOUT ? State::TAP_STATE_IDLE : State::TAP_STATE_DEAD;
      notify(n, false);
      break;
    case Event::TAP_EVENT_RELEASE:  // libinput logs these as its own bug
    case Event::TAP_EVENT_MOTION:
    case Event::TAP_EVENT_THUMB:
    case Event::TAP_EVENT_PALM:
    case Event::TAP_EVENT_PALM_UP:
      break;
  }
}

// Drag lock: a touch after the drag's finger lifted either taps the drag to its end or drags on.
void TouchpadTaps::draggingOrTap(int n, Event e, std::uint64_t /*timeUs*/) {
  switch (e) {
    case Event::TAP_EVENT_TOUCH:
      notify(n, false);
      clearTimer();
      moveToDead();
      break;
    // Lifted within 180 ms of landing without moving: the tap that ends a locked drag. It releases
    // the button and sends no new click.
    case Event::TAP_EVENT_RELEASE:
      state_ = State::TAP_STATE_IDLE;
      notify(n, false);
      break;
    case Event::TAP_EVENT_MOTION:
    case Event::TAP_EVENT_TIMEOUT:
      state_ = kDragging[n - 1];
      break;
    case Event::TAP_EVENT_BUTTON:
      state_ = State::TAP_STATE_DEAD;
      notify(n, false);
      break;
    // Waits again for a finger, for what is left of the 180 ms that began with the palm's touch,
    // not for a new 300 ms.
    case Event::TAP_EVENT_PALM:
      state_ = kDraggingWait[n - 1];
      break;
    case Event::TAP_EVENT_THUMB:
    case Event::TAP_EVENT_PALM_UP:
      break;
  }
}

// A second finger is down during the drag. Lifting either one goes back to the plain drag, with
// the button held throughout.
void TouchpadTaps::dragging2(int n, Event e, std::uint64_t /*timeUs*/) {
  switch (e) {
    case Event::TAP_EVENT_RELEASE:
    case Event::TAP_EVENT_PALM:
      state_ = kDragging[n - 1];
      break;
    case Event::TAP_EVENT_TOUCH:  // a third finger ends the drag
    case Event::TAP_EVENT_BUTTON:
      state_ = State::TAP_STATE_DEAD;
      notify(n, false);
      break;
    case Event::TAP_EVENT_MOTION:
    case Event::TAP_EVENT_TIMEOUT:
    case Event::TAP_EVENT_THUMB:
    case Event::TAP_EVENT_PALM_UP:
      break;
  }
}

// --- the frame --------------------------------------------------------------------------------

bool TouchpadTaps::exceedsMotionThreshold(const Touch& t, const Position& p) {
  // Compares squares and so needs no root: 1.0 by 0.9 mm gives 1.81, which is over 1.69 and counts
  // as motion; 1.2 by 0.4 mm gives 1.60 and does not. Exactly at the limit is no motion.
  const double dx = p.x - t.initial.x, dy = p.y - t.initial.y;
  return dx * dx + dy * dy > kTapMoveMm * kTapMoveMm;
}

// The handler gets the time the timer was due rather than the frame's, so that time is read before
// the timer is cleared. No single touch caused the event, hence current_ is kSlots.
void TouchpadTaps::fireTimer() {
  const std::uint64_t at = timerUs_;
  clearTimer();  // one shot, as libinput's timers are
  current_ = kSlots;
  handleEvent(Event::TAP_EVENT_TIMEOUT, at);
  for (Touch& t : touches_) {
    if (t.state != TouchTap::IDLE) t.state = TouchTap::DEAD;
  }
}

bool TouchpadTaps::frame(const ActiveTouches& touches, const Position* positions, bool buttonPress,
                         std::uint64_t timeUs) {
  // Both flags describe one frame only and have to be cleared even when tapping is off.
  tapTimedOut_ = false;
  motion_ = false;
  using TS = ActiveTouches::TouchState;
  const std::size_t span = touches.span();
  if (!settings_.enabled) {
    // Only which touches are down, for the day tapping is turned on.
    for (std::size_t i = 0; i < span && i < kSlots; ++i) {
      const TS ts = touches.touchState(i);
      touches_[i].down = ts == TS::TOUCH_BEGIN || ts == TS::TOUCH_UPDATE;
    }
    return false;
  }
  // The timer due since the last frame fires first; every touch still down is then dead.
  if (timerUs_ != 0 && timeUs >= timerUs_) fireTimer();
  // Sent once for the frame and ahead of the touches, so a finger that lands or lifts with the
  // button press already meets DEAD and cannot tap.
  if (buttonPress) {
    current_ = kSlots;
    handleEvent(Event::TAP_EVENT_BUTTON, timeUs);
  }
  for (std::size_t i = 0; i < span && i < kSlots; ++i) {
    Touch& t = touches_[i];
    const TS ts = touches.touchState(i);
    // Kept up to date for unchanged touches too, since setSettings() relies on it to find the
    // touches that are down.
    t.down = ts == TS::TOUCH_BEGIN || ts == TS::TOUCH_UPDATE;
    if (!touches.dirty(i) || ts == TS::TOUCH_NONE) continue;
    current_ = i;
    if (buttonPress) t.state = TouchTap::DEAD;
    // Thumbs and palms already left the finger count when they were marked, or never entered it.
    // They are skipped until they lift, and the slot is then reset for its next contact.
    if (t.isThumb) {
      if (ts == TS::TOUCH_END) t = Touch{};
      continue;
    }
    if (t.isPalm) {
      if (ts == TS::TOUCH_END) {
        handleEvent(Event::TAP_EVENT_PALM_UP, timeUs);
        t = Touch{};
      }
      continue;
    }
    if (ts == TS::TOUCH_HOVERING) continue;
    if (touches.palmState(i) != ActiveTouches::PalmState::PALM_NONE) {
      t.isPalm = true;
      t.state = TouchTap::DEAD;
      // A palm from its first frame was never counted, so it sends no event. Otherwise the event
      // goes out before the count drops: in DEAD the last finger turning into a palm still counts
      // as down, and the state can go back to IDLE with a later PALM_UP.
      if (ts != TS::TOUCH_BEGIN) {
        handleEvent(Event::TAP_EVENT_PALM, timeUs);
        if (nfingersDown_ > 0) --nfingersDown_;
      }
      if (ts == TS::TOUCH_END) t = Touch{};
    } else if (ts == TS::TOUCH_BEGIN) {
      // A thumb from the start never takes part.
      if (touches.thumbIgnoredForTap(i)) {
        t.isThumb = true;
        continue;
      }
      t.state = TouchTap::TOUCH;
      t.initial = positions[i];
      // Counted before the event, as each counted touch is until it lifts or turns into a palm or
      // thumb.
      ++nfingersDown_;
      handleEvent(Event::TAP_EVENT_TOUCH, timeUs);
      // A touch landing in the palm's edge zone: as if it moved, so it never taps.
      if (touches.palmTapInEdge(i)) handleEvent(Event::TAP_EVENT_MOTION, timeUs);
    } else if (ts == TS::TOUCH_END) {
      // The check guards against going below zero for touches that setSettings() or the thumb
      // handling took out of the count.
      if (nfingersDown_ > 0) --nfingersDown_;
      handleEvent(Event::TAP_EVENT_RELEASE, timeUs);
      t = Touch{};
    } else if (state_ != State::TAP_STATE_IDLE && touches.thumbIgnored(i)) {
      handleEvent(Event::TAP_EVENT_THUMB, timeUs);
    } else if (state_ != State::TAP_STATE_IDLE && exceedsMotionThreshold(t, positions[i])) {
      // Any touch past the threshold ends the tap for all of them.
      for (Touch& other : touches_) {
        if (other.state == TouchTap::TOUCH) other.state = TouchTap::DEAD;
      }
      // The landing position is not moved along, so a touch that stays beyond the limit sets this
      // and sends the event again in each frame it changes in, until the state is IDLE.
      motion_ = true;
      handleEvent(Event::TAP_EVENT_MOTION, timeUs);
    }
  }
  current_ = kSlots;
  // True where motion is to be held back because a tap may still come. The states with some
  // fingers lifted and others still down are not among them, nor are the holds and the settled
  // drags.
  switch (state_) {
    case State::TAP_STATE_TOUCH:
    case State::TAP_STATE_1FGTAP_TAPPED:
    case State::TAP_STATE_2FGTAP_TAPPED:
    case State::TAP_STATE_3FGTAP_TAPPED:
    case State::TAP_STATE_1FGTAP_DRAGGING_OR_DOUBLETAP:
    case State::TAP_STATE_2FGTAP_DRAGGING_OR_DOUBLETAP:
    case State::TAP_STATE_3FGTAP_DRAGGING_OR_DOUBLETAP:
    case State::TAP_STATE_1FGTAP_DRAGGING_OR_TAP:
    case State::TAP_STATE_2FGTAP_DRAGGING_OR_TAP:
    case State::TAP_STATE_3FGTAP_DRAGGING_OR_TAP:
    case State::TAP_STATE_TOUCH_2:
    case State::TAP_STATE_TOUCH_3:
      return true;
    default:
      return false;
  }
}

// False exactly for the states whose handlers ignore TAP_EVENT_MOTION. A new state is taken to
// care about motion unless it is added here, so this list has to follow the handlers.
bool TouchpadTaps::motionMatters() const {
  switch (state_) {
    case State::TAP_STATE_IDLE:
    case State::TAP_STATE_DEAD:
    case State::TAP_STATE_1FGTAP_DRAGGING:
    case State::TAP_STATE_2FGTAP_DRAGGING:
    case State::TAP_STATE_3FGTAP_DRAGGING:
    case State::TAP_STATE_1FGTAP_DRAGGING_2:
    case State::TAP_STATE_2FGTAP_DRAGGING_2:
    case State::TAP_STATE_3FGTAP_DRAGGING_2:
    case State::TAP_STATE_1FGTAP_DRAGGING_WAIT:
    case State::TAP_STATE_2FGTAP_DRAGGING_WAIT:
    case State::TAP_STATE_3FGTAP_DRAGGING_WAIT:
    case State::TAP_STATE_1FGTAP_TAPPED:
    case State::TAP_STATE_2FGTAP_TAPPED:
    case State::TAP_STATE_3FGTAP_TAPPED:
      return false;
    default:
      return true;
  }
}

}  // namespace stillhand
