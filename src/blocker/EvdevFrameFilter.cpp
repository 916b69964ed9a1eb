#include "blocker/EvdevFrameFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace stillhand {
namespace {

constexpr unsigned kFingerTools[] = {BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP,
                                     BTN_TOOL_QUADTAP, BTN_TOOL_QUINTTAP};

// Keys that describe touches rather than buttons: hidden together with the touches.
bool isTouchKey(unsigned code) {
  if (code == BTN_TOUCH) return true;
  return std::find(std::begin(kFingerTools), std::end(kFingerTools), code) !=
         std::end(kFingerTools);
}

// Adds a wheel event to the scroll fields its axis and resolution map onto; false for any
// other relative code.
bool addWheel(const input_event& e, ScrollFields& wheel) {
  if (e.code == REL_WHEEL) {
    wheel.deltaAxis1 += e.value;
  } else if (e.code == REL_HWHEEL) {
    wheel.deltaAxis2 += e.value;
  } else if (e.code == REL_WHEEL_HI_RES) {
    wheel.pointDeltaAxis1 += e.value;
  } else if (e.code == REL_HWHEEL_HI_RES) {
    wheel.pointDeltaAxis2 += e.value;
  } else {
    return false;
  }
  return true;
}

bool isMultitouch(unsigned code) {
  return code >= ABS_MT_SLOT && code <= ABS_MT_TOOL_Y;
}

// libinput's figures for scrolling (evdev.c, evdev-mt-touchpad-edge-scroll.c, 1.22).
constexpr std::uint64_t kButtonScrollTimeoutUs = 200'000;  // DEFAULT_BUTTON_SCROLL_TIMEOUT
// The clone's events are stamped when written, a little after the device's: motion this close
// to the timeout may reach libinput before it, so it is not relied on to have scrolled.
constexpr std::uint64_t kButtonScrollMarginUs = 2'000;
constexpr double kEdgeSizeMm = 7.0;
constexpr double kEdgeThresholdMm = 3.0;               // DEFAULT_SCROLL_THRESHOLD
constexpr std::uint64_t kEdgeLockTimeoutUs = 300'000;  // DEFAULT_SCROLL_LOCK_TIMEOUT
constexpr double kMinHorizontalEdgeHeightMm = 40.0;
constexpr double kTapMoveMm = 1.3;    // DEFAULT_TAP_MOVE_THRESHOLD (evdev-mt-touchpad-tap.c)
constexpr double kTapSpreadMm = 1.4;  // past it, short of PINCH_DISAMBIGUATION_MOVE_THRESHOLD

std::int32_t rightEdgeOf(const EvdevDevice& d) {
  if (!d.isTouchpad()) return INT32_MAX;
  const TouchpadUnits u = TouchpadUnits::of(d);
  return u.xAt(u.widthMm - kEdgeSizeMm);
}

// Pads under 40 mm tall have no bottom zone, unless they are clickpads.
std::int32_t bottomEdgeOf(const EvdevDevice& d) {
  if (!d.isTouchpad()) return INT32_MAX;
  const TouchpadUnits u = TouchpadUnits::of(d);
  if (!d.properties.test(INPUT_PROP_BUTTONPAD) && u.heightMm < kMinHorizontalEdgeHeightMm) {
    return INT32_MAX;
  }
  return u.yAt(u.heightMm - kEdgeSizeMm);
}

std::uint64_t microseconds(const input_event& e) {
  return static_cast<std::uint64_t>(e.input_event_sec) * 1'000'000u +
         static_cast<std::uint64_t>(e.input_event_usec);
}

// How much of a frame a verdict takes away: 0 nothing, 1 the sideways part, 2 all of it.
int rank(TapVerdict v) {
  return v == TapVerdict::drop ? 2 : v == TapVerdict::stripSideways ? 1 : 0;
}
EvdevFrameFilter::Outcome outcomeOf(int rank) {
  using Outcome = EvdevFrameFilter::Outcome;
  return rank == 2 ? Outcome::drop : rank == 1 ? Outcome::strip : Outcome::pass;
}

// The relative codes that reach the clone under a frame's verdicts, one bit each.
constexpr std::uint32_t bit(unsigned code) {
  return std::uint32_t{1} << code;
}
std::uint32_t relativeGoing(TapVerdict wheelVerdict, TapVerdict motionVerdict) {
  constexpr std::uint32_t sideways = bit(REL_HWHEEL) | bit(REL_HWHEEL_HI_RES);
  constexpr std::uint32_t wheels = sideways | bit(REL_WHEEL) | bit(REL_WHEEL_HI_RES);
  std::uint32_t going = ~std::uint32_t{0};
  if (wheelVerdict == TapVerdict::drop) going &= ~wheels;
  if (wheelVerdict == TapVerdict::stripSideways) going &= ~sideways;
  if (motionVerdict != TapVerdict::pass) going &= ~bit(REL_X);
  if (motionVerdict == TapVerdict::drop) going &= ~bit(REL_Y);
  return going;
}
static_assert(REL_CNT <= 32);

// Whether a relative event reaches the clone, `going` being relativeGoing's. Zero moves nothing.
bool relativeGoes(const input_event& e, std::uint32_t going) {
  return e.value != 0 && (e.code >= REL_CNT || (going & bit(e.code)) != 0);
}

input_event makeEvent(const input_event& like, unsigned type, unsigned code, std::int32_t value) {
  input_event e = like;
  e.type = static_cast<std::uint16_t>(type);
  e.code = static_cast<std::uint16_t>(code);
  e.value = value;
  return e;
}

}  // namespace

ResolvedTapSettings resolveTapSettings(const EvdevDevice& view, const TapSettings& wanted) {
  ResolvedTapSettings r;
  // libinput taps by default only where the pad has no button to press.
  r.tap = wanted.tap.value_or(!view.has(EV_KEY, BTN_LEFT));
  r.drag = wanted.drag.value_or(true);
  r.dragLock = wanted.dragLock.value_or(false);
  return r;
}

EvdevFrameFilter::EvdevFrameFilter(const EvdevDevice& device, TapCallback decide,
                                   const EvdevStartState& start, std::optional<ScrollMethod> method,
                                   const DeviceQuirks& quirks,
                                   std::optional<ClickMethod> clickMethod)
    : device_(device),
      quirks_(quirks),
      view_(libinputView(device, quirks)),
      decide_(decide),
      touchpad_(device.isTouchpad()),
      slotted_(device.isSlotted()),
      // In the units libinput scrolls in, also where the pad reports no resolution.
      resolutionX_(TouchpadUnits::of(view_).resolutionX),
      resolutionY_(TouchpadUnits::of(view_).resolutionY),
      mmPerUnitX_(1.0 / resolutionX_),
      mmPerUnitY_(1.0 / resolutionY_),
      mtX_{device.abs[ABS_MT_POSITION_X].minimum, device.abs[ABS_MT_POSITION_X].maximum},
      mtY_{device.abs[ABS_MT_POSITION_Y].minimum, device.abs[ABS_MT_POSITION_Y].maximum},
      absRangeX_{device.abs[ABS_X].minimum, device.abs[ABS_X].maximum},
      absRangeY_{device.abs[ABS_Y].minimum, device.abs[ABS_Y].maximum},
      rightEdge_(rightEdgeOf(view_)),
      bottomEdge_(bottomEdgeOf(view_)),
      scrollButton_(scrollButton(view_)),
      nudgeAxis_(device.has(EV_REL, REL_Y) ? REL_Y : REL_X),
      method_(resolveScrollMethod(view_, method)),
      wanted_(method),
      tap_(resolveTapSettings(view_, {})),
      active_(view_, quirks_),
      gestures_(active_.numSlots()) {
  setClickMethod(clickMethod);
  slot_ = std::clamp<std::int32_t>(start.currentSlot, 0, kSlots - 1);
  forwardedSlot_ = slot_;
  keys_ = start.keysDown;
  for (std::size_t i = 0; i < kSlots; ++i) {
    const EvdevStartState::Slot& s = start.slots[i];
    Contact& c = contacts_[i];
    c.trackingId = s.trackingId;
    c.x = s.x;
    c.y = s.y;
    c.hasX = c.hasY = s.trackingId >= 0;
    if (s.trackingId >= 0) {
      c.age = nextAge_++;
      slotSpan_ = i + 1;
    }
  }
  // The clone starts with nothing down. Touches already on the pad when we take over are
  // the compositor's to finish on the real device's last state; forwarding their middle
  // would start them half-way, so the pad stays quiet until it is at rest.
  muted_ = !touchAtRest();
  fingers_ = fingerCount();
  // A scroll button held when we take over was pressed for the compositor, not for the clone.
  scrollHeld_ = false;
  applyScrollMethod();
}

void EvdevFrameFilter::setScrollMethod(std::optional<ScrollMethod> method) {
  wanted_ = method;
  methodPending_ = true;
  if (inCount_ == 0 && atRestForMethodChange()) applyScrollMethod();
}

void EvdevFrameFilter::setClickMethod(std::optional<ClickMethod> method) {
  clickMethod_ = resolveClickMethod(view_, quirks_, method);
  active_.setClickMethod(clickMethod_);
  // A finger resting in a clickpad's button area is there to click: libinput locks edge
  // scrolling in by time only where there are no button areas.
  edgeTimeout_ = clickMethod_ != ClickMethod::buttonAreas;
}

void EvdevFrameFilter::applyScrollMethod() {
  method_ = resolveScrollMethod(view_, wanted_);
  methodPending_ = false;
  active_.setScrollRightEdge(method_ == ScrollMethod::edge ? rightEdge_ : INT32_MAX);
  active_.setTwoFingerScroll(method_ == ScrollMethod::twoFinger);
  applyGestureSettings();
}

// libinput has pinch, swipe and hold only on pads that report more than one slot, and not on
// semi-mt ones.
void EvdevFrameFilter::applyGestureSettings() {
  TouchpadGestures::Settings s;
  s.enabled = slotted_ && active_.numSlots() > 1 && !view_.properties.test(INPUT_PROP_SEMI_MT);
  s.twoFingerScroll = method_ == ScrollMethod::twoFinger;
  s.tapEnabled = tap_.tap;
  gestures_.setSettings(s);
  taps_.setSettings(
      {.enabled = touchpad_ && tap_.tap, .drag = tap_.drag, .dragLock = tap_.dragLock});
}

// libinput changes a pad's method once no finger is down, a pointer's once no button is.
bool EvdevFrameFilter::atRestForMethodChange() const {
  if (!touchAtRest()) return false;
  for (unsigned code = BTN_MOUSE; code < BTN_JOYSTICK; ++code) {
    if (keys_.test(code)) return false;
  }
  return true;
}

bool EvdevFrameFilter::touchAtRest() const {
  for (std::size_t i = 0; i < slotSpan_; ++i) {
    const Contact& c = contacts_[i];
    if (c.trackingId >= 0) return false;
  }
  for (unsigned code : kFingerTools) {
    if (keys_.test(code)) return false;
  }
  return !keys_.test(BTN_TOUCH);
}

int EvdevFrameFilter::fingerCount() const {
  for (int i = 4; i >= 0; --i) {
    if (keys_.test(kFingerTools[i])) return i + 1;
  }
  return 0;
}

[[gnu::hot]] std::span<const input_event> EvdevFrameFilter::pushEnd(const input_event& event) {
  if (event.type == EV_SYN) [[unlikely]] {
    if (event.code == SYN_REPORT) return finishFrame(event);
    if (event.code == SYN_DROPPED) {
      // The kernel lost events. Whatever of this frame we hold is incomplete; the reader
      // hands over the synced state as the next frame.
      inCount_ = 0;
      overflow_ = false;
      resyncing_ = true;
      return {};
    }
  }
  if (inCount_ < kMaxFrameEvents) [[likely]] {
    in_[inCount_++] = event;
  } else {
    overflow_ = true;
  }
  return {};
}

[[gnu::hot]] std::span<const input_event> EvdevFrameFilter::finishFrame(const input_event& syn) {
  outCount_ = 0;
  report_ = FrameReport{};
  report_.resynced = resyncing_;
  if (overflow_) {
    // A frame longer than any real device sends: nothing of it is trustworthy.
    report_.overflowed = true;
    overflow_ = false;
    inCount_ = 0;
    return {};
  }
  if (std::span<const input_event> out; relativeFrame(syn, out)) return out;
  const std::uint64_t timeUs = microseconds(syn);
  lastTimeUs_ = timeUs;
  // libinput moves by a frame's motion before it looks at the frame's buttons.
  const bool scrollHeldBefore = scrollHeld_;
  const bool buttonWasDown = scrollButton_ != 0 && keys_.test(scrollButton_);

  const std::int32_t firstSlot = slot_;
  for (std::size_t i = 0; i < slotSpan_; ++i) {
    Contact& c = contacts_[i];
    c.dx = c.dy = 0;
    c.movedX = c.movedY = false;
  }
  relX_ = relY_ = 0;
  edgeRank_ = 0;
  ScrollFields wheel;
  const bool hasWheel = scanFrame(firstSlot, wheel);

  // The state handed over after SYN_DROPPED is judged like any frame: a step taken while
  // events were lost is still a scroll or a swipe step.
  TapVerdict wheelVerdict = TapVerdict::pass;
  if (hasWheel) wheelVerdict = decide_(kScrollWheelEvent, wheel);
  TapVerdict motionVerdict = TapVerdict::pass;
  if (scrollHeldBefore && (relX_ != 0 || relY_ != 0)) motionVerdict = buttonScroll(timeUs);

  report_.fingers = fingers_;
  const TapVerdict touchVerdict = touchpad_ ? padFrame(timeUs) : TapVerdict::pass;

  const int worst =
      std::max({rank(wheelVerdict), rank(touchVerdict), rank(motionVerdict), edgeRank_});
  report_.outcome = outcomeOf(worst);

  // The scroll button: a press begins a hold; a release of a hold that scrolled on the
  // device but never on the clone first makes the clone's hold a scroll too.
  const bool buttonDown = scrollButton_ != 0 && keys_.test(scrollButton_);
  if (method_ == ScrollMethod::button && buttonDown && !buttonWasDown) {
    scrollHeld_ = true;
    scrollPressUs_ = timeUs;
    rawScrolled_ = cloneScrolled_ = false;
  } else if (!buttonDown && scrollHeld_) {
    if (rawScrolled_ && !cloneScrolled_ && forwardedKeys_.test(scrollButton_)) emitNudge(syn);
    scrollHeld_ = false;
  }

  motionForwarded_ = false;
  const bool whole = passWhole(wheelVerdict, motionVerdict, syn);
  if (!whole) emitFrame(firstSlot, wheelVerdict, motionVerdict, syn);
  if (scrollHeldBefore && scrollHeld_ && motionForwarded_ &&
      timeUs >= scrollReadyUs() + kButtonScrollMarginUs) {
    cloneScrolled_ = true;
  }
  if (muted_ && touchAtRest()) {
    // The tap mirror saw none of the muted touches come and go: it starts afresh.
    muted_ = false;
    taps_.reset();
  }
  resyncing_ = false;
  inCount_ = 0;
  if (methodPending_ && atRestForMethodChange()) applyScrollMethod();
  return {whole ? in_.data() : out_.data(), outCount_};
}

// Most frames of a mouse or a pointing stick hold relative events only. On a device without
// touches, with no button scroll held or begun (a frame without keys begins none), all the
// rest of finishFrame comes down to adding up the wheel, asking about it and forwarding what
// goes: done here in one pass, with the same state left behind. False, with nothing changed
// since finishFrame began, for any other frame.
[[gnu::hot]] bool EvdevFrameFilter::relativeFrame(const input_event& syn,
                                                  std::span<const input_event>& out) {
  if (touchpad_ || slotSpan_ != 0 || scrollHeld_ || muted_ || resyncing_ || inCount_ == 0) {
    return false;
  }
  ScrollFields wheel;
  std::int32_t relX = 0, relY = 0;
  bool hasWheel = false;
  for (std::size_t i = 0; i < inCount_; ++i) {
    const input_event& e = in_[i];
    if (e.type != EV_REL) return false;
    if (e.code == REL_X) {
      relX += e.value;
    } else if (e.code == REL_Y) {
      relY += e.value;
    } else if (addWheel(e, wheel)) {
      hasWheel = true;
    }
  }
  report_.fingers = fingers_;
  lastTimeUs_ = microseconds(syn);
  ++frameNumber_;
  relX_ = relX;
  relY_ = relY;
  edgeRank_ = 0;
  const TapVerdict wheelVerdict = hasWheel ? decide_(kScrollWheelEvent, wheel) : TapVerdict::pass;
  report_.outcome = outcomeOf(rank(wheelVerdict));
  motionForwarded_ = false;
  const bool whole = passWhole(wheelVerdict, TapVerdict::pass, syn);
  if (!whole) emitFrame(slot_, wheelVerdict, TapVerdict::pass, syn);
  inCount_ = 0;
  if (methodPending_ && atRestForMethodChange()) applyScrollMethod();
  out = {whole ? in_.data() : out_.data(), outCount_};
  return true;
}

// Most frames of a mouse or a pointing stick are motion and vertical wheel steps that nothing
// is taken from. Such a frame goes out as it came, from where it was read, without the copy:
// on a device without touches, with nothing emitted before it, when every event is relative
// and goes, emitFrame would forward each as it is, in its order, then the SYN_REPORT, and
// change nothing else. Anything else is left to emitFrame.
[[gnu::hot]] bool EvdevFrameFilter::passWhole(TapVerdict wheelVerdict, TapVerdict motionVerdict,
                                              const input_event& syn) {
  if (touchpad_ || outCount_ != 0 || inCount_ == 0) return false;
  const std::uint32_t going = relativeGoing(wheelVerdict, motionVerdict);
  bool motion = false;
  for (std::size_t i = 0; i < inCount_; ++i) {
    const input_event& e = in_[i];
    if (e.type != EV_REL || !relativeGoes(e, going)) return false;
    motion = motion || e.code == REL_X || e.code == REL_Y;
  }
  in_[inCount_] = syn;  // in_ has room for it past the longest frame kept
  outCount_ = inCount_ + 1;
  motionForwarded_ = motion;
  return true;
}

// A pad's part of a frame: the fingers libinput counts, its taps, edge scrolling, the decision
// on the touches and what is taken off them. Apart from finishFrame, so that the code a mouse's
// frame runs stays small.
TapVerdict EvdevFrameFilter::padFrame(std::uint64_t timeUs) {
  TapVerdict touchVerdict = TapVerdict::pass;
  active_.setGestureNone(gestures_.state() == TouchpadGestures::State::GESTURE_STATE_NONE);
  countFingers(timeUs);
  int counted = active_.count();
  const bool ignoreMotion = !muted_ && followTaps(timeUs);
  if (method_ == ScrollMethod::edge && !muted_) {
    edgeScroll(timeUs, ignoreMotion);
    // A contact that scrolls by an edge takes part in nothing else.
    const std::size_t span = contactSpan();
    for (std::size_t i = 0; i < span; ++i) {
      Contact& c = contacts_[i];
      if (c.counted && (c.edgeState == EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE_NEW ||
                        c.edgeState == EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE)) {
        c.counted = false;
        active_.leaveOutOfGestures(i);
        --counted;
      }
    }
  }
  report_.counted = counted;
  if (!muted_) {
    touchVerdict = decideTouch(timeUs);
    // Only a frame dropped whole leaves the clone's libinput undecided, to be put back.
    const bool back = backPending_ && touchVerdict == TapVerdict::drop;
    if (touchVerdict == TapVerdict::stripSideways || touchVerdict == TapVerdict::drop) {
      takeOff(true, back);
      if (touchVerdict == TapVerdict::drop) takeOff(false, back);
      backPending_ = false;
    }
    keepTapsApart();
  }

  settleOffsets();
  return touchVerdict;
}

// When libinput starts scrolling a hold: after its timeout for the buttons that may also click,
// at once for buttons that only scroll.
std::uint64_t EvdevFrameFilter::scrollReadyUs() const {
  return scrollButton_ < BTN_MOUSE + 5 ? scrollPressUs_ + kButtonScrollTimeoutUs : scrollPressUs_;
}

// A motion frame while the scroll button is held: a scroll of dx, dy.
TapVerdict EvdevFrameFilter::buttonScroll(std::uint64_t timeUs) {
  if (timeUs >= scrollReadyUs()) rawScrolled_ = true;
  ScrollFields fields;
  fields.fixedPtDeltaAxis2 = static_cast<double>(relX_);
  fields.fixedPtDeltaAxis1 = static_cast<double>(relY_);
  const TapVerdict v = decide_(kScrollWheelEvent, fields);
  return v == TapVerdict::drop || v == TapVerdict::stripSideways ? v : TapVerdict::pass;
}

// One unit of motion and its return, each a frame of its own: libinput takes the hold for a
// scroll, and the two add up to nothing below its scroll threshold, so nothing scrolls.
void EvdevFrameFilter::emitNudge(const input_event& like) {
  emit(makeEvent(like, EV_REL, nudgeAxis_, 1));
  emit(makeEvent(like, EV_SYN, SYN_REPORT, 0));
  emit(makeEvent(like, EV_REL, nudgeAxis_, -1));
  emit(makeEvent(like, EV_SYN, SYN_REPORT, 0));
}

std::uint8_t EvdevFrameFilter::edgesAt(std::int64_t x, std::int64_t y) const {
  std::uint8_t edges = 0;
  if (x > rightEdge_) edges |= kEdgeRight;
  if (y > bottomEdge_) edges |= kEdgeBottom;
  return edges;
}

// libinput's edge scrolling, followed per contact on the clone's coordinates (what libinput
// reads): a contact that begins in an edge zone scrolls along that edge once it has moved
// 3 mm there (or, on pads without button areas, after 300 ms), as long as it stays in the
// zone. The bottom zone scrolls sideways; its motion is asked about and taken off the contact.
void EvdevFrameFilter::edgeScroll(std::uint64_t timeUs, bool ignoreMotion) {
  const std::size_t span = contactSpan();
  for (std::size_t i = 0; i < span; ++i) {
    Contact& c = contacts_[i];
    // Wide: a device may report anything, and the offsets add up.
    const std::int64_t x = std::int64_t{c.x} - c.offsetX, y = std::int64_t{c.y} - c.offsetY;
    if (c.trackingId < 0) {
      c.edgeState = EdgeState::EDGE_SCROLL_TOUCH_STATE_NONE;
      c.edge = 0;
      continue;
    }
    const bool began = c.beganInFrame == frameNumber_;
    if (began || c.edgeState == EdgeState::EDGE_SCROLL_TOUCH_STATE_NONE) {
      c.edge = edgesAt(x, y);
      c.edgeState = c.edge != 0 ? EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE_NEW
                                : EdgeState::EDGE_SCROLL_TOUCH_STATE_AREA;
      c.edgeInitialX = x;
      c.edgeInitialY = y;
      c.edgeSinceUs = timeUs;
      continue;
    }
    if (!c.touched) continue;
    switch (c.edgeState) {
      case EdgeState::EDGE_SCROLL_TOUCH_STATE_NONE:
      case EdgeState::EDGE_SCROLL_TOUCH_STATE_AREA:
        continue;
      case EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE_NEW:
        if (edgeTimeout_ && timeUs >= c.edgeSinceUs + kEdgeLockTimeoutUs) {
          c.edgeState = EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE;
        } else {
          c.edge &= edgesAt(x, y);
          if (c.edge == 0) {
            c.edgeState = EdgeState::EDGE_SCROLL_TOUCH_STATE_AREA;
            continue;
          }
        }
        break;
      case EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE:
        break;
    }
    if (c.edgeState == EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE &&
        c.edge == (kEdgeRight | kEdgeBottom)) {
      c.edge &= edgesAt(x, y);
      if (c.edge == 0) {
        c.edgeState = EdgeState::EDGE_SCROLL_TOUCH_STATE_AREA;
        continue;
      }
    }
    // While a tap may still come of the touches libinput scrolls no edge. Palms and thumbs
    // never scroll; a contact scrolls only along the edge it is still in, and one still in the
    // corner has no direction yet.
    if (ignoreMotion) continue;
    if (active_.palmState(i) != ActiveTouches::PalmState::PALM_NONE || active_.thumbIgnored(i)) {
      continue;
    }
    if ((edgesAt(x, y) & c.edge) == 0 || c.edge == (kEdgeRight | kEdgeBottom)) continue;
    const bool sideways = c.edge == kEdgeBottom;
    const std::int32_t delta = sideways ? c.dx : c.dy;
    if (delta == 0) continue;
    if (c.edgeState == EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE_NEW) {
      const double travel =
          sideways ? static_cast<double>(std::llabs(x - c.edgeInitialX)) / resolutionX_
                   : static_cast<double>(std::llabs(y - c.edgeInitialY)) / resolutionY_;
      if (travel < kEdgeThresholdMm) continue;
      c.edgeState = EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE;
    }
    ScrollFields fields;
    if (sideways) {
      fields.fixedPtDeltaAxis2 = delta / resolutionX_;
    } else {
      fields.fixedPtDeltaAxis1 = delta / resolutionY_;
    }
    const TapVerdict v = decide_(kScrollWheelEvent, fields);
    // The sideways part of an edge scroll is all of it: on either verdict it goes.
    if (sideways && (v == TapVerdict::stripSideways || v == TapVerdict::drop)) {
      c.offsetX = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(std::int64_t{c.offsetX} + delta, INT32_MIN, INT32_MAX));
      edgeRank_ = std::max(edgeRank_, rank(v));
    } else if (v == TapVerdict::stripSideways) {
      edgeRank_ = std::max(edgeRank_, rank(v));
    }
  }
}

// Updates the raw state from the frame, measures each contact's motion and adds up the
// wheel deltas, which map straight onto the scroll fields. True when the frame has any.
[[gnu::hot]] bool EvdevFrameFilter::scanFrame(std::int32_t firstSlot, ScrollFields& wheel) {
  std::int32_t slot = firstSlot;
  ++frameNumber_;
  bool hasWheel = false;
  for (std::size_t i = 0; i < slotSpan_; ++i)
    contacts_[i].touched = false;
  // A pad without slots has one contact, at ABS_X/ABS_Y, down while a finger tool is.
  // (Only a pad's: a mouse's frame leaves the contacts' memory alone.)
  Contact& single = contacts_[0];
  const bool singleWasDown = touchpad_ && !slotted_ && single.trackingId >= 0;
  for (std::size_t i = 0; i < inCount_; ++i) {
    const input_event& e = in_[i];
    if (e.type == EV_REL) {
      // Compared in turn, not switched on: a jump table would be one more page of memory that
      // each frame of a mouse reads.
      if (e.code == REL_X) {
        relX_ += e.value;
      } else if (e.code == REL_Y) {
        relY_ += e.value;
      } else if (addWheel(e, wheel)) {
        hasWheel = true;
      }
      continue;
    }
    if (e.type == EV_KEY && e.code < KEY_CNT) {
      if (e.value == 0 || e.value == 1) {
        keys_.set(e.code, e.value == 1);
        if (isTouchKey(e.code)) fingers_ = fingerCount();
      }
      continue;
    }
    if (e.type != EV_ABS) continue;
    if (e.code == ABS_X) absX_ = e.value;
    if (e.code == ABS_Y) absY_ = e.value;
    if (e.code == ABS_PRESSURE) absPressure_ = e.value;
    if (!slotted_) {
      if (!touchpad_ || (e.code != ABS_X && e.code != ABS_Y)) continue;
      const bool isX = e.code == ABS_X;
      if (singleWasDown) {
        (isX ? single.dx : single.dy) += e.value - (isX ? single.x : single.y);
        (isX ? single.movedX : single.movedY) = true;
        single.touched = true;
      }
      (isX ? single.x : single.y) = e.value;
      continue;
    }
    if (e.code == ABS_MT_SLOT) {
      slot = e.value;
      continue;
    }
    if (!isMultitouch(e.code) || slot < 0 || slot >= static_cast<std::int32_t>(kSlots)) continue;
    Contact& c = contacts_[static_cast<std::size_t>(slot)];
    c.touched = true;
    switch (e.code) {
      case ABS_MT_PRESSURE:
        c.pressure = e.value;
        break;
      case ABS_MT_TOUCH_MAJOR:
        c.major = e.value;
        break;
      case ABS_MT_TOUCH_MINOR:
        c.minor = e.value;
        break;
      case ABS_MT_TOOL_TYPE:
        c.toolType = e.value;
        break;
      case ABS_MT_TRACKING_ID:
        if (e.value >= 0 && e.value == c.trackingId) break;
        // A new id in an occupied slot ends the old contact and begins another.
        c.trackingId = e.value;
        c.offsetX = c.offsetY = 0;
        c.startKnown = c.backToStart = false;
        // The contact is where the slot's coordinates are, also when the frame leaves
        // them out: the kernel drops values equal to the slot's last ones.
        c.hasX = c.hasY = e.value >= 0;
        c.dx = c.dy = 0;
        c.movedX = c.movedY = false;
        if (e.value >= 0) {
          c.age = nextAge_++;
          slotSpan_ = std::max(slotSpan_, static_cast<std::size_t>(slot) + 1);
          c.beganInFrame = frameNumber_;
        }
        break;
      case ABS_MT_POSITION_X:
        if (c.trackingId >= 0 && c.hasX && c.beganInFrame != frameNumber_) {
          c.dx += e.value - c.x;
          c.movedX = true;
        }
        c.x = e.value;
        c.hasX = true;
        break;
      case ABS_MT_POSITION_Y:
        if (c.trackingId >= 0 && c.hasY && c.beganInFrame != frameNumber_) {
          c.dy += e.value - c.y;
          c.movedY = true;
        }
        c.y = e.value;
        c.hasY = true;
        break;
      default:
        break;
    }
  }
  slot_ = slot;
  if (touchpad_ && !slotted_) {
    const bool down = fingers_ > 0 || keys_.test(BTN_TOUCH);
    if (down && !singleWasDown) {
      single.trackingId = 0;
      single.hasX = single.hasY = true;
      single.offsetX = single.offsetY = 0;
      single.startKnown = single.backToStart = false;
      single.dx = single.dy = 0;
      single.movedX = single.movedY = false;
      single.touched = true;
      single.age = nextAge_++;
      single.beganInFrame = frameNumber_;
      slotSpan_ = std::max<std::size_t>(slotSpan_, 1);
    } else if (!down && singleWasDown) {
      single.trackingId = -1;
      single.touched = true;
    }
  }
  return hasWheel;
}

// Tells the libinput mirror what each slot holds after the frame and marks the contacts
// it counts.
void EvdevFrameFilter::countFingers(std::uint64_t timeUs) {
  const std::size_t span = contactSpan();
  for (std::size_t i = 0; i < span; ++i) {
    const Contact& c = contacts_[i];
    ActiveTouches::SlotInput& in = slotInputs_[i];
    in.contact = c.trackingId >= 0;
    in.began = in.contact && c.beganInFrame == frameNumber_;
    if (in.began) {
      Contact& begun = contacts_[i];
      begun.beginX = c.x;
      begun.beginY = c.y;
      begun.rawTapMoved = begun.cloneTapMoved = false;
    }
    in.dirty = c.touched || in.began;
    in.x = c.x;
    in.y = c.y;
    in.pressure = slotted_ ? c.pressure : absPressure_;
    in.major = c.major;
    in.minor = c.minor;
    in.toolPalm = c.toolType == MT_TOOL_PALM;
  }
  const bool button = keys_.test(BTN_LEFT) || keys_.test(BTN_RIGHT) || keys_.test(BTN_MIDDLE);
  active_.frame(slotInputs_.data(), span, fingers_, button, timeUs);
  for (std::size_t i = 0; i < span; ++i)
    contacts_[i].counted = active_.active(i);
}

// What libinput does with the counted touches in this frame, by its gesture state: only a
// swipe and a two-finger scroll are asked about. Pointer motion, a hold, a pinch and the
// frames before libinput has made up its mind pass whole.
TapVerdict EvdevFrameFilter::decideTouch(std::uint64_t timeUs) {
  // libinput's average delta: the moved contacts' motion over every counted contact, moved
  // or not (a still finger halves a moving one's scroll).
  std::int64_t sumDx = 0, sumDy = 0;
  int counted = 0;
  bool moved = false;
  for (std::size_t i = 0; i < contactSpan(); ++i) {
    const Contact& c = contacts_[i];
    if (!c.counted) continue;
    ++counted;
    sumDx += c.dx;
    sumDy += c.dy;
    moved = moved || c.movedX || c.movedY;
  }
  // A tap-and-drag moves the pointer with every finger down, as a held clickpad button does.
  using State = TouchpadGestures::State;
  const State before = gestures_.state();
  gestures_.frame(active_, active_.pointerOnly() || taps_.dragging(), moved, timeUs, tapView_);
  if (gestures_.trackingEpoch() != trackingEpoch_) {
    // libinput measures each tracked touch's travel from here, on the clone's coordinates.
    trackingEpoch_ = gestures_.trackingEpoch();
    for (std::size_t i = 0; i < contactSpan(); ++i) {
      Contact& c = contacts_[i];
      c.startKnown = c.counted;
      c.startX = std::int64_t{c.x} - c.offsetX;
      c.startY = std::int64_t{c.y} - c.offsetY;
    }
  }
  const State after = gestures_.state();
  // Decided from undecided: the first frame taken off puts the contacts back (takeOff). libinput
  // may decide in a frame that moves nothing (its 150 ms rule), so it waits for one that does.
  if ((before == State::GESTURE_STATE_NONE || before == State::GESTURE_STATE_UNKNOWN ||
       before == State::GESTURE_STATE_HOLD) &&
      (after == State::GESTURE_STATE_SCROLL || after == State::GESTURE_STATE_SWIPE)) {
    backPending_ = true;
  }
  if (after != State::GESTURE_STATE_SCROLL && after != State::GESTURE_STATE_SWIPE) {
    gestureVerdict_ = TapVerdict::pass;
    backPending_ = false;
  }
  if (!gestures_.posting()) return TapVerdict::pass;
  // A frame whose fingers moved but add up to nothing scrolls nothing; the contacts still
  // keep still on the clone as they do through the rest of a scroll or swipe taken off.
  switch (gestures_.state()) {
    case TouchpadGestures::State::GESTURE_STATE_SWIPE:
      if (sumDx == 0 && sumDy == 0) return gestureVerdict_;
      gestures_.markStarted();
      report_.scrollsOrSwipes = true;
      gestureVerdict_ = decide_(kSwipeEvent, ScrollFields{});
      if (gestureVerdict_ != TapVerdict::drop) backPending_ = false;  // the clone follows
      return gestureVerdict_;
    case TouchpadGestures::State::GESTURE_STATE_SCROLL: {
      if (method_ != ScrollMethod::twoFinger || counted == 0) return TapVerdict::pass;
      if (sumDx == 0 && sumDy == 0) return gestureVerdict_;
      ScrollFields fields;
      const double perContact = 1.0 / counted;
      double dx = static_cast<double>(sumDx) * perContact * mmPerUnitX_;
      double dy = static_cast<double>(sumDy) * perContact * mmPerUnitY_;
      // What libinput scrolls: its axis lock keeps a vertical scroll vertical.
      gestures_.scrollConstraints(dx, dy, timeUs);
      report_.scrollsOrSwipes = true;
      fields.fixedPtDeltaAxis2 = dx;
      fields.fixedPtDeltaAxis1 = dy;
      const TapVerdict v = decide_(kScrollWheelEvent, fields);
      gestureVerdict_ = rank(v) > 0 ? v : TapVerdict::pass;
      // Motion that reaches the clone lets its libinput decide the scroll too: it stays there.
      if (v != TapVerdict::drop) backPending_ = false;
      return v;
    }
    case TouchpadGestures::State::GESTURE_STATE_NONE:
    case TouchpadGestures::State::GESTURE_STATE_UNKNOWN:
    case TouchpadGestures::State::GESTURE_STATE_HOLD:
    case TouchpadGestures::State::GESTURE_STATE_HOLD_AND_MOTION:
    case TouchpadGestures::State::GESTURE_STATE_POINTER_MOTION:
    case TouchpadGestures::State::GESTURE_STATE_PINCH:
      return TapVerdict::pass;
  }
  return TapVerdict::pass;
}

bool EvdevFrameFilter::pastTapThreshold(std::int64_t dx, std::int64_t dy) const {
  const double x = static_cast<double>(dx) / resolutionX_,
               y = static_cast<double>(dy) / resolutionY_;
  return x * x + y * y > kTapMoveMm * kTapMoveMm;
}

// libinput's tap state machine on what the clone shows if nothing is taken off this frame. It
// returns libinput's ignore_motion: while a tap may still come of the touches libinput posts
// no motion, scroll or gesture, so the filter takes nothing off then either.
bool EvdevFrameFilter::followTaps(std::uint64_t timeUs) {
  tapView_ = {};
  const bool clickDown = keys_.test(BTN_LEFT);
  const bool clickPress =
      clickDown && !clickWasDown_ && view_.properties.test(INPUT_PROP_BUTTONPAD);
  clickWasDown_ = clickDown;
  if (!tap_.tap) return false;
  tapView_.ownHoldTimer =
      taps_.usesOwnHoldTimer();  // the state before the frame, as libinput asks it
  const std::size_t span = contactSpan();
  for (std::size_t i = 0; i < span; ++i) {
    const Contact& c = contacts_[i];
    tapPositions_[i] = {static_cast<double>(std::int64_t{c.x} - c.offsetX) / resolutionX_,
                        static_cast<double>(std::int64_t{c.y} - c.offsetY) / resolutionY_};
  }
  const bool ignore = taps_.frame(active_, tapPositions_.data(), clickPress, timeUs);
  tapView_.ignoreMotion = ignore;
  tapView_.holdsGestures = taps_.holdsGestures();
  tapView_.tapTimedOut = taps_.tapTimedOut();
  return ignore;
}

// libinput takes touches that lift soon without moving past 1.3 mm for a tap (two fingers a
// right click, three a middle one, a second touch after a tap a double tap, a touch during drag
// lock the drag's end), and motion past it ends that for all of them. A flick whose motion is
// all taken off would lift as still touches on the clone: a tap libinput never saw on the
// device. So when a touch passed the threshold on the device and none has on the clone, while
// the tap state machine still cares (or just saw the crossing that the take-off then undid),
// the clone's touches are moved past it where libinput makes nothing else of it:
// - two counted touches apart by 1.4 mm each, the same on both sides: their average delta, all
//   libinput scrolls or swipes by, stays zero, and 1.4 mm is short of the 1.5 mm libinput
//   needs to call a pinch;
// - a single touch scrolling by the bottom edge 1.4 mm across the edge, inside its zone: that
//   edge scrolls by x only, and a touch scrolling by an edge moves no pointer.
void EvdevFrameFilter::keepTapsApart() {
  if (!tap_.tap || !slotted_) return;
  if (!taps_.motion() && !taps_.motionMatters()) return;
  const std::size_t span = contactSpan();
  std::size_t a = kSlots, b = kSlots, edge = kSlots;
  bool rawMoved = false;
  for (std::size_t i = 0; i < span; ++i) {
    Contact& c = contacts_[i];
    if (c.trackingId < 0) continue;
    if (!c.rawTapMoved) c.rawTapMoved = pastTapThreshold(c.x - c.beginX, c.y - c.beginY);
    if (!c.cloneTapMoved) {
      c.cloneTapMoved = pastTapThreshold(std::int64_t{c.x} - c.offsetX - c.beginX,
                                         std::int64_t{c.y} - c.offsetY - c.beginY);
    }
    if (c.cloneTapMoved) return;
    rawMoved = rawMoved || c.rawTapMoved;
    if (c.edge == kEdgeBottom && c.offsetX != 0 &&
        (c.edgeState == EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE ||
         c.edgeState == EdgeState::EDGE_SCROLL_TOUCH_STATE_EDGE_NEW)) {
      edge = i;
    }
    if (!c.counted) continue;
    if (a == kSlots) {
      a = i;
    } else if (b == kSlots) {
      b = i;
    }
  }
  if (!rawMoved) return;
  if (b == kSlots) {
    if (edge != kSlots) liftOutOfTap(contacts_[edge]);
    return;
  }
  Contact& first = contacts_[a];
  Contact& second = contacts_[b];
  // Apart along x, the way they already drift (so one surely passes the threshold).
  const std::int64_t driftA = std::int64_t{first.x} - first.offsetX - first.beginX;
  const std::int64_t driftB = std::int64_t{second.x} - second.offsetX - second.beginX;
  const auto k = static_cast<std::int32_t>(kTapSpreadMm * resolutionX_ + 0.5);
  const std::int32_t sign = driftA >= driftB ? 1 : -1;
  first.offsetX -= sign * k;
  second.offsetX += sign * k;
  first.cloneTapMoved = second.cloneTapMoved = true;
  first.settle = second.settle = true;  // their new place goes out with this frame
  first.backToStart = second.backToStart = true;
}

// Puts a bottom-edge scrolling touch 1.4 mm above or below where it began on the clone, towards
// the pad's edge where there is room, so it stays in the zone.
bool EvdevFrameFilter::liftOutOfTap(Contact& c) {
  const auto k = static_cast<std::int64_t>(kTapSpreadMm * resolutionY_ + 0.5);
  const std::int64_t down = std::int64_t{c.beginY} + k;
  const std::int64_t target = down <= mtY_.maximum ? down : std::int64_t{c.beginY} - k;
  if (target <= bottomEdge_) return false;
  c.offsetY = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{c.y} - target, INT32_MIN, INT32_MAX));
  c.cloneTapMoved = true;
  c.settle = true;
  return true;
}

// When libinput's count of fingers down changes it forgets every touch's motion history: no
// touch moves the pointer or scrolls in that frame, and none is taken for a jump. The motion
// taken off so far is let go then, so the clone's contacts are where the fingers are and no
// later pointer motion stops short at the pad's edge.
void EvdevFrameFilter::settleOffsets() {
  const unsigned down = active_.fingersDown();
  if (down == fingersDown_) return;
  fingersDown_ = down;
  const std::size_t span = contactSpan();
  for (std::size_t i = 0; i < span; ++i) {
    Contact& c = contacts_[i];
    if (c.trackingId < 0 || (c.offsetX == 0 && c.offsetY == 0)) continue;
    c.offsetX = c.offsetY = 0;
    c.backToStart = false;
    c.settle = true;
  }
}

// Takes the frame's motion on one axis off each counted contact that moved on it, all of its
// own motion: the clone's contacts stand still on that axis, so libinput sees neither a scroll
// nor contacts that move apart (a pinch) where the fingers scrolled together. In the frame in
// which libinput decides the scroll or swipe, and after contacts were moved apart for the tap
// machine, they go back to where libinput began tracking them: on the clone libinput then
// stays undecided (a hold) rather than deciding, once the contacts have moved 1 mm and
// 150 ms have passed, a scroll it never starts, which would stay a scroll when a finger lifts.
void EvdevFrameFilter::takeOff(bool sidewaysAxis, bool decided) {
  for (std::size_t i = 0; i < slotSpan_; ++i) {
    Contact& c = contacts_[i];
    if (!c.counted) continue;
    const bool back = (decided || c.backToStart) && c.startKnown;
    if (!back && !(sidewaysAxis ? c.movedX : c.movedY)) continue;
    std::int32_t& offset = sidewaysAxis ? c.offsetX : c.offsetY;
    const std::int64_t wanted =
        back ? (sidewaysAxis ? std::int64_t{c.x} - c.startX : std::int64_t{c.y} - c.startY)
             : std::int64_t{offset} + (sidewaysAxis ? c.dx : c.dy);
    offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, INT32_MIN, INT32_MAX));
    if (back && slotted_) c.settle = true;    // the frame may not carry the axis
    if (sidewaysAxis) c.backToStart = false;  // contacts are moved apart along x only
  }
}

std::int32_t EvdevFrameFilter::clampAxis(unsigned code, std::int64_t value) const {
  const Range& r = code == ABS_MT_POSITION_X   ? mtX_
                   : code == ABS_MT_POSITION_Y ? mtY_
                   : code == ABS_X             ? absRangeX_
                   : code == ABS_Y             ? absRangeY_
                                   : Range{device_.abs[code].minimum, device_.abs[code].maximum};
  if (r.maximum <= r.minimum) return static_cast<std::int32_t>(value);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, r.minimum, r.maximum));
}

// What the clone gets for a raw value: the raw value itself while nothing is taken off (out
// of the axis range or not, as the device sent it), else the value less the offset, kept in
// the range.
std::int32_t EvdevFrameFilter::forwardedValue(unsigned code, std::int32_t raw,
                                              std::int32_t offset) const {
  if (offset == 0) return raw;
  return clampAxis(code, std::int64_t{raw} - offset);
}

// The contact that ABS_X/ABS_Y emulate: the one at the reported position, else the oldest.
int EvdevFrameFilter::mirroredSlot() const {
  int match = -1, oldest = -1;
  for (std::size_t i = 0; i < slotSpan_; ++i) {
    const Contact& c = contacts_[i];
    if (c.trackingId < 0) continue;
    if (oldest < 0 || c.age < contacts_[static_cast<std::size_t>(oldest)].age) {
      oldest = static_cast<int>(i);
    }
    if (c.x == absX_ && c.y == absY_ &&
        (match < 0 || c.age < contacts_[static_cast<std::size_t>(match)].age)) {
      match = static_cast<int>(i);
    }
  }
  return match >= 0 ? match : oldest;
}

void EvdevFrameFilter::emit(const input_event& event) {
  if (outCount_ < out_.size()) out_[outCount_++] = event;
}

void EvdevFrameFilter::emitForSlot(std::int32_t slot, const input_event& event) {
  if (slot != forwardedSlot_) {
    emit(makeEvent(event, EV_ABS, ABS_MT_SLOT, slot));
    forwardedSlot_ = slot;
  }
  emit(event);
}

// Forwards a key only when it changes what the clone has, so a release never reaches the
// clone for a press it did not see.
bool EvdevFrameFilter::emitKey(const input_event& e) {
  if (e.code >= KEY_CNT) return false;
  const bool down = forwardedKeys_.test(e.code);
  if (e.value == 2 ? !down : (e.value == 1) == down) return false;
  if (e.value != 2) forwardedKeys_.set(e.code, e.value == 1);
  emit(e);
  return true;
}

void EvdevFrameFilter::emitFrame(std::int32_t firstSlot, TapVerdict wheelVerdict,
                                 TapVerdict motionVerdict, const input_event& syn) {
  const std::size_t frameStart = outCount_;
  std::int32_t slot = firstSlot;
  int mirror = -2;  // found on first use: most frames carry no ABS_X/ABS_Y
  bool any = false;
  for (std::size_t i = 0; i < inCount_; ++i) {
    const input_event& e = in_[i];
    const std::size_t before = outCount_;
    switch (e.type) {
      case EV_KEY:
        if (muted_ && isTouchKey(e.code)) break;
        emitKey(e);
        break;
      case EV_REL:
        if (!relativeGoes(e, relativeGoing(wheelVerdict, motionVerdict))) break;
        emit(e);
        if (e.code == REL_X || e.code == REL_Y) motionForwarded_ = true;
        break;
      case EV_ABS: {
        if (muted_ && touchpad_) break;
        if (e.code == ABS_MT_SLOT) {
          slot = e.value;
          break;
        }
        if (!isMultitouch(e.code)) {
          input_event out = e;
          if (touchpad_ && (e.code == ABS_X || e.code == ABS_Y) && mirror == -2) {
            mirror = mirroredSlot();
          }
          if (touchpad_ && (e.code == ABS_X || e.code == ABS_Y) && mirror >= 0) {
            const Contact& m = contacts_[static_cast<std::size_t>(mirror)];
            const bool isX = e.code == ABS_X;
            const std::int32_t offset = isX ? m.offsetX : m.offsetY;
            out.value = forwardedValue(e.code, e.value, offset);
            std::int32_t& last = isX ? forwardedAbsX_ : forwardedAbsY_;
            bool& known = isX ? forwardedAbsXKnown_ : forwardedAbsYKnown_;
            if (known && last == out.value) break;
            last = out.value;
            known = true;
          }
          emit(out);
          break;
        }
        if (!slotted_) {
          // Protocol A: every contact's MT position loses what the pad's one contact lost,
          // for the libinput that reads them (1.28.901 and later, through mtdev).
          input_event out = e;
          if (touchpad_ && (e.code == ABS_MT_POSITION_X || e.code == ABS_MT_POSITION_Y)) {
            const Contact& c = contacts_[0];
            out.value = forwardedValue(e.code, e.value,
                                       e.code == ABS_MT_POSITION_X ? c.offsetX : c.offsetY);
          }
          emit(out);
          break;
        }
        if (slot < 0 || slot >= static_cast<std::int32_t>(kSlots)) {
          emitForSlot(slot, e);
          break;
        }
        Contact& c = contacts_[static_cast<std::size_t>(slot)];
        input_event out = e;
        if (e.code == ABS_MT_TRACKING_ID) {
          if (e.value < 0 && !c.forwardedActive) break;
          c.forwardedActive = e.value >= 0;
          if (e.value >= 0) {
            emitForSlot(slot, out);
            // The position the frame itself carries for the contact goes as it came, in its
            // place; only what it leaves out is added.
            bool carriesX = false, carriesY = false;
            for (std::size_t j = i + 1; j < inCount_; ++j) {
              const input_event& n = in_[j];
              if (n.type != EV_ABS) continue;
              if (n.code == ABS_MT_SLOT) break;
              carriesX = carriesX || n.code == ABS_MT_POSITION_X;
              carriesY = carriesY || n.code == ABS_MT_POSITION_Y;
            }
            emitPosition(slot, c, e, !carriesX, !carriesY);
            break;
          }
        } else if (e.code == ABS_MT_POSITION_X || e.code == ABS_MT_POSITION_Y) {
          const bool isX = e.code == ABS_MT_POSITION_X;
          const std::int32_t offset = isX ? c.offsetX : c.offsetY;
          out.value = forwardedValue(e.code, e.value, offset);
          std::int32_t& last = isX ? c.forwardedX : c.forwardedY;
          bool& known = isX ? c.forwardedXKnown : c.forwardedYKnown;
          if (known && last == out.value) break;
          last = out.value;
          known = true;
        }
        emitForSlot(slot, out);
        break;
      }
      default:
        emit(e);
        break;
    }
    if (outCount_ != before) any = true;
  }
  // Contacts whose offset was let go (or moved apart) go to their new place.
  for (std::size_t i = 0; i < contactSpan(); ++i) {
    Contact& c = contacts_[i];
    if (!c.settle) continue;
    c.settle = false;
    const std::size_t before = outCount_;
    if (slotted_) {
      if (c.forwardedActive) emitPosition(static_cast<std::int32_t>(i), c, syn, true, true);
    } else {
      emitSlotlessPosition(c, syn);
    }
    if (outCount_ != before) any = true;
  }
  if (any) {
    emit(syn);
  } else {
    outCount_ = frameStart;
  }
}

// A contact begins on the clone at the raw position, and one whose offset was let go moves
// there. The clone's slot may hold other coordinates (it never saw the raw ones, or saw them
// less an offset), and the frame may not carry any, so they go unless the clone has them.
void EvdevFrameFilter::emitPosition(std::int32_t slot, Contact& c, const input_event& like,
                                    bool withX, bool withY) {
  for (const bool isX : {true, false}) {
    if (!(isX ? withX : withY)) continue;
    const unsigned code = isX ? ABS_MT_POSITION_X : ABS_MT_POSITION_Y;
    if (!device_.has(EV_ABS, code)) continue;
    const std::int32_t value = forwardedValue(code, isX ? c.x : c.y, isX ? c.offsetX : c.offsetY);
    std::int32_t& last = isX ? c.forwardedX : c.forwardedY;
    bool& known = isX ? c.forwardedXKnown : c.forwardedYKnown;
    if (known && last == value) continue;
    last = value;
    known = true;
    emitForSlot(slot, makeEvent(like, EV_ABS, code, value));
  }
}

// A pad without slots: its one contact is at ABS_X/ABS_Y (and, on protocol-A pads, at the MT
// positions as well).
void EvdevFrameFilter::emitSlotlessPosition(const Contact& c, const input_event& like) {
  if (muted_) return;
  for (const bool isX : {true, false}) {
    const std::int32_t value = isX ? c.x : c.y;
    const unsigned code = isX ? ABS_X : ABS_Y;
    std::int32_t& last = isX ? forwardedAbsX_ : forwardedAbsY_;
    bool& known = isX ? forwardedAbsXKnown_ : forwardedAbsYKnown_;
    if (!device_.has(EV_ABS, code) || (known && last == value)) continue;
    last = value;
    known = true;
    emit(makeEvent(like, EV_ABS, code, value));
  }
}

std::span<const input_event> EvdevFrameFilter::neutral() {
  outCount_ = 0;
  input_event base{};
  base.input_event_sec = static_cast<decltype(base.input_event_sec)>(lastTimeUs_ / 1'000'000u);
  base.input_event_usec = static_cast<decltype(base.input_event_usec)>(lastTimeUs_ % 1'000'000u);
  // The release below ends the clone's hold: one that scrolled must not end as a click.
  if (scrollHeld_ && rawScrolled_ && !cloneScrolled_ && forwardedKeys_.test(scrollButton_)) {
    emitNudge(base);
  }
  scrollHeld_ = false;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Contact& c = contacts_[i];
    if (!c.forwardedActive) continue;
    emitForSlot(static_cast<std::int32_t>(i), makeEvent(base, EV_ABS, ABS_MT_TRACKING_ID, -1));
    c.forwardedActive = false;
  }
  for (std::size_t code = 0; code < KEY_CNT; ++code) {
    if (!forwardedKeys_.test(code)) continue;
    emit(makeEvent(base, EV_KEY, static_cast<unsigned>(code), 0));
    forwardedKeys_.reset(code);
  }
  if (outCount_ > 0) emit(makeEvent(base, EV_SYN, SYN_REPORT, 0));
  // Whatever is still on the pad ended for the clone; it must not come back half-way.
  muted_ = !touchAtRest();
  return {out_.data(), outCount_};
}

}  // namespace stillhand
