#include "blocker/libinput/ActiveTouches.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace stillhand {
namespace {

// libinput's compass: one bit per octant, north first, clockwise.
constexpr unsigned kN = 1, kNE = 2, kE = 4, kSE = 8, kS = 16, kSW = 32, kW = 64, kNW = 128;

// libinput's figures (evdev-mt-touchpad*.c, 1.22).
constexpr double kFallbackWidthMm = 69.0;  // assumed size of a pad without a resolution
constexpr double kFallbackHeightMm = 50.0;
constexpr double kThumbSpeedMmPerS = 20.0;  // THUMB_IGNORE_SPEED_THRESHOLD
constexpr double kScrollMmX = 35.0;         // fingers closer than this may scroll together
constexpr double kScrollMmY = 25.0;
constexpr std::uint64_t kThumbTimeoutUs = 100'000;  // THUMB_TIMEOUT
constexpr double kUnpinMm = 1.5;
constexpr double kButtonMoveMm = 5.0;
constexpr std::uint64_t kBottomTouchesTogetherUs = 80'000;
constexpr std::uint64_t kPalmTimeoutUs = 200'000;
constexpr std::int32_t kPalmPressure = 130;  // default palm pressure threshold
constexpr std::uint16_t kAppleVendor = 0x05ac;
constexpr std::size_t kTouchSizeMinSlots = 5;  // size detection needs this many slots

const AbsAxis& axisOf(const EvdevDevice& d, unsigned st, unsigned mt) {
  return d.has(EV_ABS, st) ? d.abs[st] : d.abs[mt];
}

// What libinput calls an external touchpad: on USB or Bluetooth. It gets no edge palm,
// pressure palm or tool palm detection.
bool external(const EvdevDevice& d, const DeviceQuirks& q) {
  return d.bustype == BUS_BLUETOOTH || (d.bustype == BUS_USB && d.vendor != kAppleVendor) ||
         q.model(QuirkModel::WacomTouchpad);
}

std::int64_t thumbThreshold(const EvdevDevice& d, unsigned code,
                            const std::optional<std::uint32_t>& quirk) {
  return d.has(EV_ABS, code) && quirk ? std::int64_t{*quirk} : INT64_MAX;
}

// Clamped: a device may describe any range, and a double out of int range must not be cast.
std::int32_t toUnits(double mm, double resolution, std::int32_t minimum) {
  const double v = std::clamp(mm * resolution + minimum, double{INT32_MIN}, double{INT32_MAX});
  return static_cast<std::int32_t>(v);
}

// The axis libinput reads a touch's pressure from.
unsigned pressureCode(const EvdevDevice& d) {
  return d.isSlotted() ? ABS_MT_PRESSURE : ABS_PRESSURE;
}

std::int32_t pressureAt(const AbsAxis& p, double share) {
  const double range = static_cast<double>(std::int64_t{p.maximum} - p.minimum);
  return static_cast<std::int32_t>(
      std::clamp(p.minimum + share * range, double{INT32_MIN}, double{INT32_MAX}));
}

}  // namespace

// The octants a motion of (x, y) mm points into, as libinput marks them: under 2 mm on both
// axes the three around its quadrant or axis; otherwise the octant and a neighbour when
// within a tenth of an octant of it.
unsigned compassDirection(double x, double y) {
  if (std::abs(x) < 2.0 && std::abs(y) < 2.0) {
    if (x > 0.0 && y > 0.0) return kS | kSE | kE;
    if (x > 0.0 && y < 0.0) return kN | kNE | kE;
    if (x < 0.0 && y > 0.0) return kS | kSW | kW;
    if (x < 0.0 && y < 0.0) return kN | kNW | kW;
    if (x > 0.0) return kNE | kE | kSE;
    if (x < 0.0) return kNW | kW | kSW;
    if (y > 0.0) return kSE | kS | kSW;
    if (y < 0.0) return kNE | kN | kNW;
    return 0xff;
  }
  constexpr double kPi = 3.14159265358979323846;
  // In octants from north, [0, 8).
  const double r = std::fmod(std::atan2(y, x) + 2.5 * kPi, 2 * kPi) * 4.0 / kPi;
  const int d1 = static_cast<int>(r + 0.9) % 8, d2 = static_cast<int>(r + 0.1) % 8;
  return (1u << d1) | (1u << d2);
}

TouchpadUnits TouchpadUnits::of(const EvdevDevice& device) {
  const AbsAxis& x = axisOf(device, ABS_X, ABS_MT_POSITION_X);
  const AbsAxis& y = axisOf(device, ABS_Y, ABS_MT_POSITION_Y);
  TouchpadUnits u;
  u.minX = x.minimum;
  u.minY = y.minimum;
  const std::int64_t rangeX = std::llabs(std::int64_t{x.maximum} - x.minimum);
  const std::int64_t rangeY = std::llabs(std::int64_t{y.maximum} - y.minimum);
  if (x.resolution > 0 && y.resolution > 0) {
    u.resolutionX = x.resolution;
    u.resolutionY = y.resolution;
  } else {
    // libinput assumes a small pad and divides its range in whole units per mm.
    const auto wide = static_cast<std::int64_t>(kFallbackWidthMm);
    const auto high = static_cast<std::int64_t>(kFallbackHeightMm);
    u.resolutionX = static_cast<double>(std::max<std::int64_t>(1, rangeX / wide));
    u.resolutionY = static_cast<double>(std::max<std::int64_t>(1, rangeY / high));
  }
  u.widthMm = static_cast<double>(std::int64_t{x.maximum} - x.minimum) / u.resolutionX;
  u.heightMm = static_cast<double>(std::int64_t{y.maximum} - y.minimum) / u.resolutionY;
  return u;
}

std::int32_t TouchpadUnits::xAt(double mm) const {
  return toUnits(mm, resolutionX, minX);
}

std::int32_t TouchpadUnits::yAt(double mm) const {
  return toUnits(mm, resolutionY, minY);
}

std::string_view toString(ClickMethod m) {
  switch (m) {
    case ClickMethod::none:
      return "none";
    case ClickMethod::buttonAreas:
      return "buttonareas";
    case ClickMethod::clickfinger:
      return "clickfinger";
  }
  return "none";
}

std::optional<ClickMethod> parseClickMethod(std::string_view name) {
  if (name == "none") return ClickMethod::none;
  if (name == "buttonareas" || name == "button-areas" || name == "areas") {
    return ClickMethod::buttonAreas;
  }
  if (name == "clickfinger" || name == "fingers") return ClickMethod::clickfinger;
  return std::nullopt;
}

ClickMethod defaultClickMethod(const EvdevDevice& d, const DeviceQuirks& q) {
  if (q.model(QuirkModel::Chromebook) || q.model(QuirkModel::System76Bonobo) ||
      q.model(QuirkModel::System76Galago) || q.model(QuirkModel::System76Kudu) ||
      q.model(QuirkModel::ClevoW740SU) || q.model(QuirkModel::AppleTouchpadOneButton)) {
    return ClickMethod::clickfinger;
  }
  if (!d.properties.test(INPUT_PROP_BUTTONPAD)) return ClickMethod::none;
  if (q.model(QuirkModel::AppleTouchpad)) return ClickMethod::clickfinger;
  return ClickMethod::buttonAreas;
}

ClickMethod resolveClickMethod(const EvdevDevice& d, const DeviceQuirks& q,
                               std::optional<ClickMethod> wanted) {
  if (!wanted) return defaultClickMethod(d, q);
  const bool clickpad = d.properties.test(INPUT_PROP_BUTTONPAD);
  bool offered = *wanted == ClickMethod::none;
  if (*wanted == ClickMethod::buttonAreas) offered = clickpad;
  if (*wanted == ClickMethod::clickfinger) {
    offered = (clickpad && d.isSlotted()) || q.model(QuirkModel::AppleTouchpadOneButton);
  }
  return offered ? *wanted : defaultClickMethod(d, q);
}

TouchThresholds touchThresholds(const EvdevDevice& d, const DeviceQuirks& q) {
  TouchThresholds t;
  // Touch size first: libinput uses it where a quirk gives a range and the pad has the axis
  // and five slots or more.
  if (d.has(EV_ABS, ABS_MT_TOUCH_MAJOR) && q.touchSizeRange && d.isSlotted() &&
      std::int64_t{d.abs[ABS_MT_SLOT].maximum} + 1 >= std::int64_t{kTouchSizeMinSlots} &&
      !(q.touchSizeRange->upper == 0 && q.touchSizeRange->lower == 0)) {
    return {TouchDetection::size, q.touchSizeRange->upper, q.touchSizeRange->lower};
  }
  const unsigned code = pressureCode(d);
  if (!d.has(EV_ABS, code)) return t;
  const AbsAxis& p = d.abs[code];
  std::int32_t hi = 0, lo = 0;
  if (q.pressureRange) {
    if (q.pressureRange->upper == 0 && q.pressureRange->lower == 0) return t;
    hi = q.pressureRange->upper;
    lo = q.pressureRange->lower;
  } else {
    // libinput's default thresholds: about the synaptics driver's.
    hi = pressureAt(p, 0.12);
    lo = pressureAt(p, 0.10);
  }
  if (hi > p.maximum || hi < p.minimum || lo > p.maximum || lo < p.minimum) return t;
  return {TouchDetection::pressure, hi, lo};
}

ActiveTouches::ActiveTouches(const EvdevDevice& d, const DeviceQuirks& q, ClickMethod clickMethod)
    : units_(TouchpadUnits::of(d)),
      clickpad_(d.properties.test(INPUT_PROP_BUTTONPAD)),
      detectThumbs_(clickpad_ && units_.heightMm >= 50.0),
      upperThumbLine_(units_.yAt(units_.heightMm * 0.85)),
      lowerThumbLine_(units_.yAt(units_.heightMm * 0.92)),
      touch_(touchThresholds(d, q)),
      palmPressure_(!external(d, q) && d.has(EV_ABS, ABS_MT_PRESSURE)),
      palmPressureThreshold_(q.palmPressureThreshold ? std::int64_t{*q.palmPressureThreshold}
                                                     : kPalmPressure),
      palmSizeThreshold_(!external(d, q) && q.palmSizeThreshold ? *q.palmSizeThreshold : 0),
      thumbPressureThreshold_(thumbThreshold(d, ABS_MT_PRESSURE, q.thumbPressureThreshold)),
      thumbSizeThreshold_(thumbThreshold(d, ABS_MT_TOUCH_MAJOR, q.thumbSizeThreshold)),
      useMtTool_(!external(d, q) && d.has(EV_ABS, ABS_MT_TOOL_TYPE)),
      palmLeftEdge_(!external(d, q) && units_.widthMm >= 70.0
                        ? units_.xAt(std::min(8.0, units_.widthMm * 0.08))
                        : INT_MIN),
      palmRightEdge_(!external(d, q) && units_.widthMm >= 70.0
                         ? units_.xAt(units_.widthMm - std::min(8.0, units_.widthMm * 0.08))
                         : INT_MAX),
      palmUpperEdge_(!external(d, q) && units_.widthMm >= 70.0 && units_.heightMm > 55.0
                         ? units_.yAt(units_.heightMm * 0.05)
                         : INT_MIN),
      // The button areas: 10 mm or 15% of the height, whichever is smaller.
      buttonAreaTop_(clickpad_ ? units_.yAt(units_.heightMm * 0.15 > 10.0 ? units_.heightMm - 10.0
                                                                          : units_.heightMm * 0.85)
                               : INT_MAX),
      bottomAreaTop_(INT_MAX),
      numSlots_(d.isSlotted()
                    ? static_cast<std::size_t>(std::clamp(d.abs[ABS_MT_SLOT].maximum, 0, 31)) + 1
                    : 1) {
  setClickMethod(clickMethod);
}

void ActiveTouches::setClickMethod(ClickMethod method) {
  bottomAreaTop_ = method == ClickMethod::buttonAreas ? buttonAreaTop_ : INT_MAX;
}

double ActiveTouches::dxMm(Point a, Point b) const {
  return std::abs(static_cast<double>(a.x) - b.x) / units_.resolutionX;
}
double ActiveTouches::dyMm(Point a, Point b) const {
  return std::abs(static_cast<double>(a.y) - b.y) / units_.resolutionY;
}
double ActiveTouches::mmBetween(Point a, Point b) const {
  const double x = dxMm(a, b), y = dyMm(a, b);
  return std::sqrt(x * x + y * y);
}

void ActiveTouches::frame(const SlotInput* slots, std::size_t count, int fingers, bool buttonDown,
                          std::uint64_t timeUs) {
  count = std::min(count, kSlots);
  const unsigned real = advanceStates(slots, count, timeUs);
  // More fingers than slots: libinput adds fake touches where the first one is.
  const unsigned tools = fingers > 0 ? static_cast<unsigned>(fingers) : 0;
  nfingersDown_ = tools > numSlots_ && real > 0 ? std::max(real, tools) : real;
  const bool motionReset = nfingersDown_ != oldNfingersDown_;

  bool haveNew = false;
  for (std::size_t i = 0; i < span_; ++i) {
    Touch& t = touches_[i];
    if (t.state == TouchState::TOUCH_NONE || t.state == TouchState::TOUCH_HOVERING) continue;
    if (motionReset) t.historyCount = 0;
    if (!t.dirty) {
      if (t.exceededCount > 0) --t.exceededCount;
      ++t.historyCount;
      t.lastPoint = t.point;
      t.lastTime = timeUs;
      continue;
    }
    thumbUpdateTouch(i, t);
    palmDetect(i, t, timeUs);
    if (t.fast) {
      if (t.exceededCount < 15) ++t.exceededCount;
    } else if (t.exceededCount > 0) {
      --t.exceededCount;
    }
    ++t.historyCount;
    if (t.state == TouchState::TOUCH_UPDATE && t.historyCount >= 4 && timeUs > t.lastTime) {
      // Faster than the thumb threshold, compared squared: no root on the hot path.
      const double x = dxMm(t.point, t.lastPoint), y = dyMm(t.point, t.lastPoint);
      const double limit =
          kThumbSpeedMmPerS * static_cast<double>(timeUs - t.lastTime) / 1'000'000.0;
      t.fast = x * x + y * y > limit * limit;
    }
    t.lastPoint = t.point;
    t.lastTime = timeUs;
    if (t.pinned && mmBetween(t.point, t.pinnedCenter) >= kUnpinMm) t.pinned = false;
    if (t.state == TouchState::TOUCH_BEGIN) haveNew = true;
  }
  if (detectThumbs_ && haveNew && nfingersDown_ >= 2) thumbUpdateMultifinger();

  for (std::size_t i = 0; i < span_; ++i)
    buttonHandle(touches_[i], timeUs);

  // A physical click pins every touch, so the clicking finger's wobble moves nothing.
  if (clickpad_ && buttonDown && !buttonWasDown_) {
    for (std::size_t i = 0; i < span_; ++i) {
      touches_[i].pinned = true;
      touches_[i].pinnedCenter = touches_[i].point;
    }
  }
  buttonWasDown_ = buttonDown;

  countActive();
  pointerOnly_ = clickpad_ && buttonDown && thumb_ == ThumbState::THUMB_STATE_FINGER;
  oldNfingersDown_ = nfingersDown_;
}

// Moves each touch on to its state after this frame; returns how many are down.
unsigned ActiveTouches::advanceStates(const SlotInput* slots, std::size_t count,
                                      std::uint64_t timeUs) {
  span_ = std::max(span_, count);
  unsigned down = 0;
  for (std::size_t i = 0; i < span_; ++i) {
    Touch& t = touches_[i];
    down += advance(t, i < count ? slots[i] : SlotInput{}, timeUs) ? 1 : 0;
  }
  return down;
}

bool ActiveTouches::advance(Touch& t, const SlotInput& in, std::uint64_t timeUs) {
  const TouchState before = t.state;
  const bool wasDown = before == TouchState::TOUCH_BEGIN || before == TouchState::TOUCH_UPDATE;
  t.dirty = in.dirty;
  if (before == TouchState::TOUCH_END) t.state = TouchState::TOUCH_NONE;
  if (in.contact && in.began && wasDown) {
    // A new contact in a slot whose old one did not end in between: the old one ends now
    // and the new one begins next frame, which is how libinput sees a reused slot.
    t.state = TouchState::TOUCH_END;
    t.dirty = true;
    return false;
  }
  t.point = {in.x, in.y};
  t.pressure = in.pressure;
  t.toolPalm = in.toolPalm;
  if (!in.contact) {
    if (wasDown) {
      t.state = TouchState::TOUCH_END;
      t.dirty = true;
    } else {
      t.state = TouchState::TOUCH_NONE;
    }
    return false;
  }
  t.major = in.major;
  t.minor = in.minor;
  const bool pressure = touch_.detection == TouchDetection::pressure;
  const bool size = touch_.detection == TouchDetection::size;
  if (wasDown) {
    // Pressure ends a touch below its low mark; size when either axis is below it.
    if ((pressure && in.pressure < touch_.low) ||
        (size && in.dirty && (in.major < touch_.low || in.minor < touch_.low))) {
      t.state = TouchState::TOUCH_END;
      t.dirty = true;
      return false;
    }
    t.state = TouchState::TOUCH_UPDATE;
    return true;
  }
  // libinput begins a touch at the high mark itself (>=) by pressure; by size one axis must
  // be past the high mark and the other past the low one. Only a changed touch is looked at.
  const bool begins = pressure ? in.pressure >= touch_.high
                               : !size || ((in.major > touch_.high && in.minor > touch_.low) ||
                                           (in.major > touch_.low && in.minor > touch_.high));
  if (!begins || ((pressure || size) && !in.dirty && before == TouchState::TOUCH_HOVERING)) {
    t.state = TouchState::TOUCH_HOVERING;
    return false;
  }
  t.state = TouchState::TOUCH_BEGIN;
  t.dirty = true;
  t.initialTime = timeUs;
  t.palm = PalmState::PALM_NONE;
  t.palmTime = timeUs;
  t.pinned = false;
  t.historyCount = 0;
  t.fast = false;
  t.exceededCount = 0;
  t.lastPoint = t.point;
  t.lastTime = timeUs;
  return true;
}

// --- thumbs -------------------------------------------------------------------------------

void ActiveTouches::setThumb(ThumbState state, std::size_t index) {
  thumb_ = state;
  thumbIndex_ = index;
}

bool ActiveTouches::thumbInExclusionArea(const Touch& t) const {
  return t.point.y > lowerThumbLine_ && scrollRightEdge_ == INT32_MAX;
}

// The thumb quirks: pressed hard in the exclusion area, or long and narrow.
bool ActiveTouches::thumbByPressureOrSize(const Touch& t) const {
  if (t.pressure > thumbPressureThreshold_ && thumbInExclusionArea(t)) return true;
  return thumbSizeThreshold_ != INT64_MAX && t.major > thumbSizeThreshold_ &&
         static_cast<double>(t.minor) < static_cast<double>(thumbSizeThreshold_) * 0.6;
}

bool ActiveTouches::thumbNeedsJail(const Touch& t) const {
  // Under edge scrolling the bottom edge is for scrolling, not for thumbs.
  if (t.point.y < upperThumbLine_ || scrollRightEdge_ != INT32_MAX) return false;
  const bool byQuirk = thumbPressureThreshold_ != INT64_MAX || thumbSizeThreshold_ != INT64_MAX;
  if (!thumbInExclusionArea(t) && byQuirk && !thumbByPressureOrSize(t)) return false;
  return t.exceededCount < 10;
}

bool ActiveTouches::thumbIgnored(std::size_t index) const {
  if (!detectThumbs_ || thumbIndex_ != index) return false;
  switch (thumb_) {
    case ThumbState::THUMB_STATE_JAILED:
    case ThumbState::THUMB_STATE_PINCH:
    case ThumbState::THUMB_STATE_SUPPRESSED:
    case ThumbState::THUMB_STATE_REVIVED_JAILED:
    case ThumbState::THUMB_STATE_DEAD:
      return true;
    case ThumbState::THUMB_STATE_FINGER:
    case ThumbState::THUMB_STATE_REVIVED:
      return false;
  }
  return false;
}

bool ActiveTouches::thumbIgnoredForTap(std::size_t index) const {
  return detectThumbs_ && thumbIndex_ == index &&
         (thumb_ == ThumbState::THUMB_STATE_PINCH || thumb_ == ThumbState::THUMB_STATE_SUPPRESSED ||
          thumb_ == ThumbState::THUMB_STATE_DEAD);
}

// A thumb taken for a pinch still takes part in gestures.
bool ActiveTouches::thumbIgnoredForGesture(std::size_t index) const {
  return thumbIgnored(index) && thumb_ != ThumbState::THUMB_STATE_PINCH;
}

void ActiveTouches::thumbSuppress(std::size_t index) {
  if (thumb_ == ThumbState::THUMB_STATE_FINGER || thumb_ == ThumbState::THUMB_STATE_JAILED ||
      thumb_ == ThumbState::THUMB_STATE_PINCH || thumbIndex_ != index) {
    setThumb(ThumbState::THUMB_STATE_SUPPRESSED, index);
    return;
  }
  setThumb(ThumbState::THUMB_STATE_DEAD, index);
}

void ActiveTouches::thumbPinch(std::size_t index) {
  if (thumb_ == ThumbState::THUMB_STATE_FINGER || thumb_ == ThumbState::THUMB_STATE_JAILED ||
      thumbIndex_ != index) {
    setThumb(ThumbState::THUMB_STATE_PINCH, index);
  } else if (thumb_ != ThumbState::THUMB_STATE_PINCH) {
    thumbSuppress(index);
  }
}

void ActiveTouches::thumbRevive(std::size_t index, const Touch& t) {
  if ((thumb_ != ThumbState::THUMB_STATE_SUPPRESSED && thumb_ != ThumbState::THUMB_STATE_PINCH) ||
      thumbIndex_ != index) {
    return;
  }
  setThumb(
      thumbNeedsJail(t) ? ThumbState::THUMB_STATE_REVIVED_JAILED : ThumbState::THUMB_STATE_REVIVED,
      index);
}

void ActiveTouches::thumbUpdateTouch(std::size_t index, Touch& t) {
  if (!detectThumbs_) return;
  // Once a touch is fast, pinches are not looked for until every touch lifts.
  if (t.exceededCount >= 10 && pinchEligible_ && gestureNone_) {
    pinchEligible_ = false;
    if (thumb_ == ThumbState::THUMB_STATE_PINCH)
      setThumb(ThumbState::THUMB_STATE_SUPPRESSED, thumbIndex_);
  }
  if (t.state == TouchState::TOUCH_END && index == thumbIndex_) {
    setThumb(ThumbState::THUMB_STATE_FINGER, SIZE_MAX);
    return;
  }
  // With more than one finger down the thumb is judged by context instead.
  if (nfingersDown_ > 1) return;
  thumbRevive(index, t);
  if (t.state == TouchState::TOUCH_BEGIN && thumbNeedsJail(t)) {
    setThumb(ThumbState::THUMB_STATE_JAILED, index);
    return;
  }
  if (thumb_ == ThumbState::THUMB_STATE_JAILED && !thumbNeedsJail(t)) {
    setThumb(ThumbState::THUMB_STATE_FINGER, index);
  }
  if (thumb_ == ThumbState::THUMB_STATE_REVIVED_JAILED && !thumbNeedsJail(t)) {
    setThumb(ThumbState::THUMB_STATE_REVIVED, index);
  }
}

// When a touch begins beside others: a thumb by the speed of the fingers already down, by
// the distance of the two lowest, or by when and where the touches landed.
void ActiveTouches::thumbUpdateMultifinger() {
  std::size_t first = SIZE_MAX, second = SIZE_MAX, newest = SIZE_MAX, oldest = SIZE_MAX;
  unsigned speedExceeded = 0;
  for (std::size_t i = 0; i < span_; ++i) {
    const Touch& t = touches_[i];
    if (t.state == TouchState::TOUCH_NONE || t.state == TouchState::TOUCH_HOVERING) continue;
    if (t.state == TouchState::TOUCH_BEGIN) newest = i;
    speedExceeded = std::max(speedExceeded, t.exceededCount);
    if (oldest == SIZE_MAX || t.initialTime < touches_[oldest].initialTime) oldest = i;
    if (first == SIZE_MAX) {
      first = i;
    } else if (t.point.y > touches_[first].point.y) {
      second = first;
      first = i;
    } else if (second == SIZE_MAX || t.point.y > touches_[second].point.y) {
      second = i;
    }
  }
  if (first == SIZE_MAX || second == SIZE_MAX) return;
  const double mmX = dxMm(touches_[first].point, touches_[second].point);
  const double mmY = dyMm(touches_[first].point, touches_[second].point);
  // A touch landing while a finger moves fast is a thumb, with any number of fingers down,
  // unless it is close enough to scroll with them under two-finger scrolling.
  if (newest != SIZE_MAX && thumb_ == ThumbState::THUMB_STATE_FINGER && nfingersDown_ >= 2 &&
      speedExceeded > 5 && (!twoFingerScroll_ || mmX > kScrollMmX || mmY > kScrollMmY)) {
    thumbSuppress(newest);
    return;
  }
  if (mmX < kScrollMmX && mmY < kScrollMmY) {
    setThumb(ThumbState::THUMB_STATE_FINGER, SIZE_MAX);
    return;
  }
  // Touches that landed together above the thumb line are fingers (taps, clicks).
  if (newest != SIZE_MAX &&
      touches_[newest].initialTime - touches_[oldest].initialTime < kThumbTimeoutUs &&
      touches_[first].point.y < lowerThumbLine_) {
    setThumb(ThumbState::THUMB_STATE_FINGER, SIZE_MAX);
    return;
  }
  if (mmY > kScrollMmY) {
    if (pinchEligible_) {
      thumbPinch(first);
    } else {
      thumbSuppress(first);
    }
  } else {
    setThumb(ThumbState::THUMB_STATE_FINGER, SIZE_MAX);
  }
}

// --- palms --------------------------------------------------------------------------------

bool ActiveTouches::palmInEdge(Point p) const {
  return p.x < palmLeftEdge_ || p.x > palmRightEdge_ || p.y < palmUpperEdge_;
}

bool ActiveTouches::palmMultifinger(std::size_t index) const {
  if (nfingersDown_ < 2) return false;
  for (std::size_t j = 0; j < span_; ++j) {
    if (j != index && touchActive(j) && touches_[j].palm == PalmState::PALM_NONE) return true;
  }
  return false;
}

void ActiveTouches::palmDetect(std::size_t index, Touch& t, std::uint64_t timeUs) {
  auto pressure = [&] {
    if (!palmPressure_) return false;
    if (t.palm != PalmState::PALM_NONE && t.palm != PalmState::PALM_PRESSURE) return false;
    if (t.pressure > palmPressureThreshold_) t.palm = PalmState::PALM_PRESSURE;
    return t.palm == PalmState::PALM_PRESSURE;
  };
  if (pressure()) return;
  if (useMtTool_ && (t.palm == PalmState::PALM_NONE || t.palm == PalmState::PALM_TOOL_PALM)) {
    if (t.palm == PalmState::PALM_NONE && t.toolPalm) {
      t.palm = PalmState::PALM_TOOL_PALM;
    } else if (t.palm == PalmState::PALM_TOOL_PALM && !t.toolPalm) {
      t.palm = PalmState::PALM_NONE;
    }
    if (t.palm == PalmState::PALM_TOOL_PALM) return;
  }
  // A touch once large enough for a palm stays one until it lifts.
  if (palmSizeThreshold_ != 0 &&
      (t.palm == PalmState::PALM_NONE || t.palm == PalmState::PALM_TOUCH_SIZE) &&
      (t.major > palmSizeThreshold_ || t.minor > palmSizeThreshold_)) {
    t.palm = PalmState::PALM_TOUCH_SIZE;
    return;
  }
  if (t.palm == PalmState::PALM_EDGE) {
    if (palmMultifinger(index)) {
      t.palm = PalmState::PALM_NONE;
    } else if (timeUs < t.palmTime + kPalmTimeoutUs && !palmInEdge(t.point)) {
      // Out of the edge zone soon enough, in a direction a finger takes: away from the side
      // (not up or down) or down from the top, by libinput's compass.
      const unsigned allowed = t.palmFirst.x < palmLeftEdge_ || t.palmFirst.x > palmRightEdge_
                                   ? unsigned{kNE | kE | kSE | kSW | kW | kNW}
                               : t.palmFirst.y < palmUpperEdge_ ? unsigned{kS | kSE | kSW}
                                                                : 0u;
      const unsigned dirs =
          compassDirection((static_cast<double>(t.point.x) - t.palmFirst.x) / units_.resolutionX,
                           (static_cast<double>(t.point.y) - t.palmFirst.y) / units_.resolutionY);
      if ((dirs & allowed) != 0 && (dirs & ~allowed) == 0) {
        t.palm = PalmState::PALM_NONE;
      }
    }
    return;
  }
  // A palm starts in the edge zone; moving into it later is fine. The button area is
  // excluded: fingers rest there to click.
  if (t.state != TouchState::TOUCH_BEGIN || !palmInEdge(t.point)) return;
  if (palmMultifinger(index)) return;
  if (clickpad_ && t.point.y >= bottomAreaTop_) return;
  // Under edge scrolling the right edge zone is for scrolling.
  if (t.point.x > scrollRightEdge_) return;
  t.palm = PalmState::PALM_EDGE;
  t.palmTime = timeUs;
  t.palmFirst = t.point;
  pressure();
}

// --- the software-button area -------------------------------------------------------------

bool ActiveTouches::inBottomArea(Point p) const {
  return p.y >= bottomAreaTop_;
}

void ActiveTouches::releaseOtherBottomTouches(std::uint64_t startTime) {
  for (std::size_t i = 0; i < span_; ++i) {
    Touch& o = touches_[i];
    if (o.button != ButtonState::BUTTON_STATE_BOTTOM || o.buttonHasMoved) continue;
    const std::uint64_t d = startTime > o.buttonInitialTime ? startTime - o.buttonInitialTime
                                                            : o.buttonInitialTime - startTime;
    if (d <= kBottomTouchesTogetherUs) o.buttonHasMoved = true;
  }
}

void ActiveTouches::buttonHandle(Touch& t, std::uint64_t timeUs) {
  if (t.state == TouchState::TOUCH_NONE || t.state == TouchState::TOUCH_HOVERING) return;
  if (t.state == TouchState::TOUCH_BEGIN) {
    t.buttonInitial = t.point;
    t.buttonInitialTime = timeUs;
    t.buttonHasMoved = false;
  }
  if (t.state == TouchState::TOUCH_END) {
    t.button = ButtonState::BUTTON_STATE_NONE;
    return;
  }
  if (!t.dirty) return;
  if (inBottomArea(t.point)) {
    if (t.button == ButtonState::BUTTON_STATE_BOTTOM && !t.buttonHasMoved &&
        mmBetween(t.point, t.buttonInitial) > kButtonMoveMm) {
      t.buttonHasMoved = true;
      releaseOtherBottomTouches(t.buttonInitialTime);
    }
    if (t.button == ButtonState::BUTTON_STATE_NONE) t.button = ButtonState::BUTTON_STATE_BOTTOM;
    return;
  }
  switch (t.button) {
    case ButtonState::BUTTON_STATE_NONE:
      t.button = ButtonState::BUTTON_STATE_AREA;
      break;
    case ButtonState::BUTTON_STATE_BOTTOM:
      // Leaving the button area makes it a finger; touches that landed with it are part
      // of the same gesture.
      t.button = ButtonState::BUTTON_STATE_AREA;
      releaseOtherBottomTouches(t.buttonInitialTime);
      break;
    case ButtonState::BUTTON_STATE_AREA:
      break;
  }
}

// --- which touches count ------------------------------------------------------------------

// Down, no palm, not pinned by a click and out of (or moved in) the button area: all that
// makes a touch count but the thumb, which the two uses below judge differently.
bool ActiveTouches::usable(const Touch& t) {
  return (t.state == TouchState::TOUCH_BEGIN || t.state == TouchState::TOUCH_UPDATE) &&
         t.palm == PalmState::PALM_NONE && !t.pinned &&
         (t.button == ButtonState::BUTTON_STATE_AREA || t.buttonHasMoved);
}

bool ActiveTouches::touchActive(std::size_t i) const {
  return usable(touches_[i]) && !thumbIgnored(i);
}

bool ActiveTouches::activeForGesture(std::size_t i) const {
  return usable(touches_[i]) && !thumbIgnoredForGesture(i);
}

// Which touches take part in gestures after the frame, libinput's fake ones (more fingers than
// slots) counted with them: they stand where the real ones are.
void ActiveTouches::countActive() {
  unsigned n = 0;
  for (std::size_t i = 0; i < span_; ++i) {
    const bool on = activeForGesture(i);
    touches_[i].active = on;
    n += on ? 1 : 0;
  }
  const unsigned fake =
      nfingersDown_ > numSlots_ && n > 0 ? nfingersDown_ - static_cast<unsigned>(numSlots_) : 0;
  count_ = static_cast<int>(n + fake);
  if (count_ == 0 && nfingersDown_ == 0) pinchEligible_ = true;
}

void ActiveTouches::resetThumb() {
  setThumb(ThumbState::THUMB_STATE_FINGER, SIZE_MAX);
  pinchEligible_ = true;
}

}  // namespace stillhand
