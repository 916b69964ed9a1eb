#include "blocker/libinput/TouchpadGestures.h"

#include <cmath>
#include <cstdlib>

#include "blocker/libinput/ActiveTouches.h"

namespace stillhand {
namespace {

// libinput's figures (evdev-mt-touchpad-gestures.c, 1.22).
constexpr std::uint64_t kQuickHoldTimeoutUs = 40'000;
constexpr std::uint64_t kHoldTimeoutUs = 180'000;
constexpr std::uint64_t kSwitchTimeoutUs = 100'000;
constexpr std::uint64_t kSwipeTimeoutUs = 150'000;
constexpr std::uint64_t kPinchTimeoutUs = 300'000;
constexpr double kHoldAndMotionMm = 0.5;
constexpr double kPinchDisambiguationMm = 1.5;

// Two compass readings point the same way when they share an octant or touch neighbours.
bool sameDirections(unsigned a, unsigned b) {
  return ((a | (a >> 1)) & b) != 0 || ((b | (b >> 1)) & a) != 0 || ((a & 0x80) && (b & 0x01)) ||
         ((b & 0x80) && (a & 0x01));
}

}  // namespace

double TouchpadGestures::movedMm(const ActiveTouches& touches, std::size_t i) const {
  const double x = touches.xMm(i) - initial_[i].x, y = touches.yMm(i) - initial_[i].y;
  return std::sqrt(x * x + y * y);
}

unsigned TouchpadGestures::direction(const ActiveTouches& touches, std::size_t i) const {
  return compassDirection(touches.xMm(i) - initial_[i].x, touches.yMm(i) - initial_[i].y);
}

void TouchpadGestures::start() {
  if (started_) return;
  if (state_ == State::GESTURE_STATE_SCROLL) {
    activeH_ = activeV_ = false;
    durationH_ = durationV_ = 0;
    vectorX_ = vectorY_ = 0;
    scrollTimePrev_ = 0;
  }
  started_ = true;
}

void TouchpadGestures::setHoldTimer(std::uint64_t timeUs) {
  if (!settings_.enabled) return;  // holds come with gestures
  const bool quick = fingerCount_ == 1 || fingerCount_ == 2;
  // With tapping on, a hold of three fingers follows the tap state machine's timeout instead
  // (tapTimedOut), unless that machine is already holding or dead.
  if (settings_.tapEnabled && !quick && fingerCount_ <= 3 && !tap_.ownHoldTimer) return;
  holdTimerUs_ = timeUs + (quick ? kQuickHoldTimeoutUs : kHoldTimeoutUs);
}

// One exhaustive table of what each event does in each state. Events libinput reports as its
// own bug change nothing here either.
void TouchpadGestures::handleEvent(Event e, ActiveTouches& touches, std::uint64_t timeUs) {
  using S = State;
  using E = Event;
  const auto toPinch = [&] {
    if (state_ != S::GESTURE_STATE_UNKNOWN) cancel(touches, timeUs);
    state_ = S::GESTURE_STATE_PINCH;
  };
  switch (state_) {
    case S::GESTURE_STATE_NONE:
      switch (e) {
        case E::GESTURE_EVENT_RESET:
          holdTimerUs_ = 0;
          return;
        case E::GESTURE_EVENT_FINGER_DETECTED:
          setHoldTimer(timeUs);
          state_ = S::GESTURE_STATE_UNKNOWN;
          return;
        case E::GESTURE_EVENT_POINTER_MOTION:
          state_ = S::GESTURE_STATE_POINTER_MOTION;
          return;
        case E::GESTURE_EVENT_SCROLL:
          state_ = S::GESTURE_STATE_SCROLL;
          return;
        case E::GESTURE_EVENT_HOLD_TIMEOUT:
        case E::GESTURE_EVENT_HOLD_AND_MOTION:
        case E::GESTURE_EVENT_SWIPE:
        case E::GESTURE_EVENT_PINCH:
          return;
      }
      return;
    case S::GESTURE_STATE_UNKNOWN:
      switch (e) {
        case E::GESTURE_EVENT_RESET:
          holdTimerUs_ = 0;
          state_ = S::GESTURE_STATE_NONE;
          return;
        case E::GESTURE_EVENT_HOLD_TIMEOUT:
          state_ = S::GESTURE_STATE_HOLD;
          start();
          return;
        case E::GESTURE_EVENT_POINTER_MOTION:
          state_ = S::GESTURE_STATE_POINTER_MOTION;  // the hold timer keeps running
          return;
        case E::GESTURE_EVENT_SCROLL:
          holdTimerUs_ = 0;
          state_ = S::GESTURE_STATE_SCROLL;
          return;
        case E::GESTURE_EVENT_SWIPE:
          holdTimerUs_ = 0;
          state_ = S::GESTURE_STATE_SWIPE;
          return;
        case E::GESTURE_EVENT_PINCH:
          holdTimerUs_ = 0;
          toPinch();
          return;
        case E::GESTURE_EVENT_HOLD_AND_MOTION:
        case E::GESTURE_EVENT_FINGER_DETECTED:
          return;
      }
      return;
    case S::GESTURE_STATE_HOLD:
      switch (e) {
        case E::GESTURE_EVENT_RESET:
          holdTimerUs_ = 0;
          state_ = S::GESTURE_STATE_NONE;
          return;
        case E::GESTURE_EVENT_HOLD_AND_MOTION:
          state_ = S::GESTURE_STATE_HOLD_AND_MOTION;
          return;
        case E::GESTURE_EVENT_POINTER_MOTION:
          cancel(touches, timeUs);
          state_ = S::GESTURE_STATE_POINTER_MOTION;
          return;
        case E::GESTURE_EVENT_SCROLL:
          cancel(touches, timeUs);
          state_ = S::GESTURE_STATE_SCROLL;
          return;
        case E::GESTURE_EVENT_SWIPE:
          cancel(touches, timeUs);
          state_ = S::GESTURE_STATE_SWIPE;
          return;
        case E::GESTURE_EVENT_PINCH:
          toPinch();
          return;
        case E::GESTURE_EVENT_HOLD_TIMEOUT:
        case E::GESTURE_EVENT_FINGER_DETECTED:
          return;
      }
      return;
    case S::GESTURE_STATE_HOLD_AND_MOTION:
      switch (e) {
        case E::GESTURE_EVENT_RESET:
          holdTimerUs_ = 0;
          state_ = S::GESTURE_STATE_NONE;
          return;
        case E::GESTURE_EVENT_POINTER_MOTION:
          cancel(touches, timeUs);
          state_ = S::GESTURE_STATE_POINTER_MOTION;
          return;
        case E::GESTURE_EVENT_HOLD_AND_MOTION:
        case E::GESTURE_EVENT_FINGER_DETECTED:
        case E::GESTURE_EVENT_HOLD_TIMEOUT:
        case E::GESTURE_EVENT_SCROLL:
        case E::GESTURE_EVENT_SWIPE:
        case E::GESTURE_EVENT_PINCH:
          return;
      }
      return;
    case S::GESTURE_STATE_POINTER_MOTION:
      switch (e) {
        case E::GESTURE_EVENT_RESET:
          holdTimerUs_ = 0;
          state_ = S::GESTURE_STATE_NONE;
          return;
        case E::GESTURE_EVENT_HOLD_TIMEOUT:
          // A single finger that has hardly moved holds while it moves the pointer.
          if (fingerCount_ == 1 && movedMm(touches, first_) < kHoldAndMotionMm) {
            state_ = S::GESTURE_STATE_HOLD_AND_MOTION;
            start();
          }
          return;
        case E::GESTURE_EVENT_HOLD_AND_MOTION:
        case E::GESTURE_EVENT_FINGER_DETECTED:
        case E::GESTURE_EVENT_POINTER_MOTION:
        case E::GESTURE_EVENT_SCROLL:
        case E::GESTURE_EVENT_SWIPE:
        case E::GESTURE_EVENT_PINCH:
          return;
      }
      return;
    case S::GESTURE_STATE_SCROLL:
      switch (e) {
        case E::GESTURE_EVENT_RESET:
          holdTimerUs_ = 0;
          state_ = S::GESTURE_STATE_NONE;
          return;
        case E::GESTURE_EVENT_PINCH:
          toPinch();
          return;
        case E::GESTURE_EVENT_HOLD_AND_MOTION:
        case E::GESTURE_EVENT_FINGER_DETECTED:
        case E::GESTURE_EVENT_HOLD_TIMEOUT:
        case E::GESTURE_EVENT_POINTER_MOTION:
        case E::GESTURE_EVENT_SCROLL:
        case E::GESTURE_EVENT_SWIPE:
          return;
      }
      return;
    case S::GESTURE_STATE_PINCH:
    case S::GESTURE_STATE_SWIPE:
      if (e == E::GESTURE_EVENT_RESET) {
        holdTimerUs_ = 0;
        state_ = S::GESTURE_STATE_NONE;
      }
      return;
  }
}

// Ends the gesture; libinput's cancel and stop alike, as far as the state goes.
void TouchpadGestures::cancel(ActiveTouches& touches, std::uint64_t timeUs) {
  started_ = false;
  handleEvent(Event::GESTURE_EVENT_RESET, touches, timeUs);
}

void TouchpadGestures::handleStateNone(ActiveTouches& touches, std::uint64_t timeUs) {
  // The first four touches that count, libinput's fake ones standing where the first is.
  std::array<std::size_t, 4> list{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < touches.span() && n < list.size(); ++i) {
    if (touches.active(i)) list[n++] = i;
  }
  const std::size_t real = n;
  while (real > 0 && n < list.size() && n < static_cast<std::size_t>(touches.count())) {
    list[n++] = list[0];
  }
  if (n == 0) return;
  std::size_t first = list[0], second = n > 1 ? list[1] : list[0];
  if (n == 1) {
    initial_[first] = {touches.xMm(first), touches.yMm(first)};
    first_ = first;
    ++trackingEpoch_;
    handleEvent(Event::GESTURE_EVENT_FINGER_DETECTED, touches, timeUs);
    return;
  }
  if (!settings_.enabled) {
    if (n == 2) handleEvent(Event::GESTURE_EVENT_SCROLL, touches, timeUs);
    return;
  }
  // Of three or more, the top-most and the bottom-most are tracked.
  if (n > 2) {
    second = list[0];
    for (std::size_t k = 1; k < n && k < numSlots_; ++k) {
      if (touches.yMm(list[k]) < touches.yMm(first)) {
        first = list[k];
      } else if (touches.yMm(list[k]) >= touches.yMm(second)) {
        second = list[k];
      }
    }
    if (first == second) return;
  }
  initialTimeUs_ = timeUs;
  initial_[first] = {touches.xMm(first), touches.yMm(first)};
  initial_[second] = {touches.xMm(second), touches.yMm(second)};
  first_ = first;
  second_ = second;
  ++trackingEpoch_;
  handleEvent(Event::GESTURE_EVENT_FINGER_DETECTED, touches, timeUs);
}

void TouchpadGestures::detectMotionGestures(ActiveTouches& touches, bool hasMotion,
                                            std::uint64_t timeUs) {
  const double firstMm = movedMm(touches, first_);
  if (fingerCount_ == 1) {
    if (!hasMotion) return;
    const bool holdAndMotion = firstMm < kHoldAndMotionMm;
    if (state_ == State::GESTURE_STATE_HOLD && holdAndMotion) {
      handleEvent(Event::GESTURE_EVENT_HOLD_AND_MOTION, touches, timeUs);
      return;
    }
    if (state_ == State::GESTURE_STATE_HOLD_AND_MOTION && holdAndMotion) return;
    handleEvent(Event::GESTURE_EVENT_POINTER_MOTION, touches, timeUs);
    return;
  }
  // More fingers than slots: nobody knows where they are; a swipe.
  if (settings_.enabled && fingerCount_ > 2 && static_cast<std::size_t>(fingerCount_) > numSlots_) {
    handleEvent(Event::GESTURE_EVENT_SWIPE, touches, timeUs);
    return;
  }
  const double maxMove = 4.0 + 2.0 * (fingerCount_ - 2);
  const double minMove = 1.5 + 0.5 * (fingerCount_ - 2);
  const double secondMm = movedMm(touches, second_);
  const double apartX = std::abs(touches.xMm(first_) - touches.xMm(second_));
  const double apartY = std::abs(touches.yMm(first_) - touches.yMm(second_));
  if (firstMm < 1.0 && secondMm < 1.0) return;
  // The lower touch may be a resting thumb.
  const bool firstLower = touches.yMm(first_) > touches.yMm(second_);
  const std::size_t thumb = firstLower ? first_ : second_;
  const double thumbMm = firstLower ? firstMm : secondMm;
  const double fingerMm = firstLower ? secondMm : firstMm;
  // Close together past the swipe timeout: a scroll or a swipe.
  if ((!settings_.enabled || (apartX < 40.0 && apartY < 7.0)) &&
      timeUs > initialTimeUs_ + kSwipeTimeoutUs) {
    handleEvent(fingerCount_ == 2 ? Event::GESTURE_EVENT_SCROLL : Event::GESTURE_EVENT_SWIPE,
                touches, timeUs);
    return;
  }
  if (firstMm >= maxMove || secondMm >= maxMove) {
    if (touches.detectThumbs() && thumbMm < minMove) {
      touches.suppressThumb(thumb);
      cancel(touches, timeUs);
      return;
    }
    if ((!settings_.enabled || fingerMm < minMove) && fingerCount_ == 2) {
      handleEvent(Event::GESTURE_EVENT_SCROLL, touches, timeUs);
      return;
    }
    if (fingerMm < minMove && fingerCount_ > 2 && settings_.enabled && touches.pinchEligible()) {
      handleEvent(Event::GESTURE_EVENT_PINCH, touches, timeUs);
      return;
    }
  }
  if (firstMm < minMove || secondMm < minMove) return;
  if (static_cast<std::size_t>(fingerCount_) > numSlots_ ||
      sameDirections(direction(touches, first_), direction(touches, second_))) {
    if (fingerCount_ == 2) {
      handleEvent(Event::GESTURE_EVENT_SCROLL, touches, timeUs);
      return;
    }
    if (settings_.enabled) {
      handleEvent(Event::GESTURE_EVENT_SWIPE, touches, timeUs);
      return;
    }
  }
  handleEvent(Event::GESTURE_EVENT_PINCH, touches, timeUs);
}

// The cheap test first; the compass only where both moved far enough.
bool TouchpadGestures::isPinch(const ActiveTouches& touches) const {
  // Two motions of 2 mm or more less than 45 degrees apart fall in the same or neighbouring
  // octants: the same direction for libinput, without the compass (the common case while
  // scrolling, and this runs on every frame of a scroll's first 300 ms).
  const double ax = touches.xMm(first_) - initial_[first_].x;
  const double ay = touches.yMm(first_) - initial_[first_].y;
  const double bx = touches.xMm(second_) - initial_[second_].x;
  const double by = touches.yMm(second_) - initial_[second_].y;
  constexpr double kMin2 = kPinchDisambiguationMm * kPinchDisambiguationMm;
  if (ax * ax + ay * ay < kMin2 || bx * bx + by * by < kMin2) return false;
  const auto large = [](double x, double y) { return std::abs(x) >= 2.0 || std::abs(y) >= 2.0; };
  const double dot = ax * bx + ay * by;
  if (large(ax, ay) && large(bx, by) && dot > 0 &&
      dot * dot > 0.5 * (ax * ax + ay * ay) * (bx * bx + by * by)) {
    return false;
  }
  return !sameDirections(direction(touches, first_), direction(touches, second_));
}

void TouchpadGestures::frame(ActiveTouches& touches, bool pointerOnly, bool hasMotion,
                             std::uint64_t timeUs, const TapView& tap) {
  tap_ = tap;
  // Timers due since the last frame fire first.
  if (switchTimerUs_ != 0 && timeUs >= switchTimerUs_) {
    switchTimerUs_ = 0;
    if (pending_ != 0) {
      cancel(touches, timeUs);
      fingerCount_ = pending_;
      pending_ = 0;
    }
  }
  if (holdTimerUs_ != 0 && timeUs >= holdTimerUs_) {
    holdTimerUs_ = 0;
    if (!pointerOnly && !tap.holdsGestures) {
      handleEvent(Event::GESTURE_EVENT_HOLD_TIMEOUT, touches, timeUs);
    }
  }

  // The finger count, debounced while a gesture is under way.
  const int active = touches.count();
  if (active != fingerCount_) {
    if (active == 0) {
      cancel(touches, timeUs);
      fingerCount_ = 0;
      pending_ = 0;
    } else if (!started_) {
      fingerCount_ = active;
      pending_ = 0;
      if (state_ == State::GESTURE_STATE_UNKNOWN || state_ == State::GESTURE_STATE_POINTER_MOTION) {
        handleEvent(Event::GESTURE_EVENT_RESET, touches, timeUs);
      }
    } else if (active != pending_) {
      pending_ = active;
      switchTimerUs_ = timeUs + kSwitchTimeoutUs;
    }
  } else {
    pending_ = 0;
  }

  // The tap timeout of three fingers is their hold (libinput's tp_gesture_tap_timeout).
  if (tap.tapTimedOut && settings_.enabled && fingerCount_ != 1 && fingerCount_ != 2) {
    handleEvent(Event::GESTURE_EVENT_HOLD_TIMEOUT, touches, timeUs);
  }
  if (fingerCount_ == 0) return;
  // While a tap may still come of the touches libinput ends a scroll, pinch or swipe under
  // way and decides none.
  if (tap.ignoreMotion && started_ && state_ != State::GESTURE_STATE_HOLD) cancel(touches, timeUs);
  if (pointerOnly) {
    if (state_ != State::GESTURE_STATE_POINTER_MOTION) {
      cancel(touches, timeUs);
      handleEvent(Event::GESTURE_EVENT_POINTER_MOTION, touches, timeUs);
    }
    fingerCount_ = 1;
    pending_ = 0;
  }
  if (pending_ != 0) return;
  // A thumb taken for a pinch that moves early is a finger after all.
  const std::size_t thumb = touches.thumbIndex();
  if (timeUs < initialTimeUs_ + kPinchTimeoutUs && thumb < touches.span() &&
      touches.active(thumb) && movedMm(touches, thumb) >= kPinchDisambiguationMm) {
    touches.resetThumb();
  }
  if (fingerCount_ > 4) return;
  if (state_ == State::GESTURE_STATE_NONE) handleStateNone(touches, timeUs);
  if (state_ == State::GESTURE_STATE_UNKNOWN && !tap.ignoreMotion) {
    detectMotionGestures(touches, hasMotion, timeUs);
  }
  if (state_ == State::GESTURE_STATE_HOLD) {
    start();
    if (!tap.ignoreMotion) detectMotionGestures(touches, hasMotion, timeUs);
  }
  if (state_ == State::GESTURE_STATE_HOLD_AND_MOTION) {
    detectMotionGestures(touches, hasMotion, timeUs);
  }
  if (state_ == State::GESTURE_STATE_SCROLL && settings_.twoFingerScroll &&
      timeUs < initialTimeUs_ + kPinchTimeoutUs && isPinch(touches)) {
    // libinput may take a pinch for a scroll at first, and corrects itself.
    handleEvent(Event::GESTURE_EVENT_PINCH, touches, timeUs);
  }
  if (state_ == State::GESTURE_STATE_PINCH) start();
}

void TouchpadGestures::scrollConstraints(double& dxMm, double& dyMm, std::uint64_t timeUs) {
  start();
  if (activeH_ && activeV_) return;  // free scrolling for the rest of the gesture
  constexpr std::uint64_t kActive = 100'000, kInactive = 50'000, kEventTimeout = 100'000;
  std::uint64_t tdelta = scrollTimePrev_ != 0 ? timeUs - scrollTimePrev_ : 0;
  if (tdelta > kEventTimeout) tdelta = 0;
  scrollTimePrev_ = timeUs;
  // Older motion fades: libinput's two-part linear stand-in for an exponential.
  double decay = 0.0;
  if (tdelta > 0) {
    const double t = static_cast<double>(tdelta), timeout = static_cast<double>(kEventTimeout);
    decay = t <= 0.33 * timeout ? (timeout / 2.0 - t) / (timeout / 2.0)
                                : (timeout - t) / (timeout * 2.0);
  }
  vectorX_ = vectorX_ * decay + dxMm;
  vectorY_ = vectorY_ * decay + dyMm;
  const double length2 = vectorX_ * vectorX_ + vectorY_ * vectorY_;  // squared: no root
  // libinput's slope |y / x| (infinite for x = 0) against a bound, without the division.
  const double ax = std::abs(vectorX_), ay = std::abs(vectorY_);
  const auto steeper = [&](double bound) { return ay >= bound * ax; };
  constexpr double kDeg75 = 3.73, kDeg60 = 1.73, kDeg30 = 0.57, kDeg15 = 0.27, kMinVector = 0.15;
  if (steeper(kDeg30) && length2 > kMinVector * kMinVector) {
    durationV_ = std::min(durationV_ + tdelta, kActive);
    if (steeper(kDeg75)) durationH_ = durationH_ > tdelta ? durationH_ - tdelta : 0;
  }
  if (!steeper(kDeg60) && length2 > kMinVector * kMinVector) {
    durationH_ = std::min(durationH_ + tdelta, kActive);
    if (!steeper(kDeg15)) durationV_ = durationV_ > tdelta ? durationV_ - tdelta : 0;
  }
  if (durationH_ == kActive) {
    activeH_ = true;
    if (durationV_ < kInactive) activeV_ = false;
  }
  if (durationV_ == kActive) {
    activeV_ = true;
    if (durationH_ < kInactive) activeH_ = false;
  }
  // Far enough on a diagonal: both axes for good.
  if (length2 > 25.0 && !steeper(kDeg60) && steeper(kDeg30)) activeH_ = activeV_ = true;
  if (!activeH_ && activeV_) dxMm = 0.0;
  if (activeH_ && !activeV_) dyMm = 0.0;
  if (!activeH_ && !activeV_) {
    if (steeper(kDeg60)) dxMm = 0.0;
    if (!steeper(kDeg30)) dyMm = 0.0;
  }
}

}  // namespace stillhand
