// The evdev frame filter: the Linux form of the tap callback. It is handed one device's
// events, frame by frame (up to SYN_REPORT), asks the swipe decision about each scroll or
// swipe frame and returns what to forward to the device's uinput clone.
//
// Fingers are counted as libinput counts them (ActiveTouches): thumbs, palms, touches
// resting in the button area or pinned by a click are left out, and while a clickpad's
// button is held the pad moves the pointer. What counts as scroll is what libinput scrolls
// by: with two counted fingers, libinput's average delta (the moved contacts' dx, dy summed and
// divided by the number of counted contacts, moved or not). Motion that is taken off is remembered
// per contact as an offset (forwarded = raw - offset), so later frames continue from where the
// clone's contact is instead of jumping back. Each counted contact loses its own motion, so on the
// clone the fingers neither scroll nor move apart; the first frame dropped after libinput decides
// puts them back where it began tracking them, so on the clone it stays undecided (a hold) and
// after a lift does what it does without us. Pads without slots have one contact, ABS_X/ABS_Y,
// and count their fingers by BTN_TOOL_*.
//
// "scroll" and "swipe" are libinput's gesture states (TouchpadGestures); in its other states
// (none, unknown, hold, pointer motion, pinch) a pad frame passes whole.
//
//   frame   counted  method      decision asked          on drop            on stripSideways
//   wheel   -        any         22, wheel deltas        all wheel events   REL_HWHEEL(_HI_RES)
//   pad     scroll   two-finger  22, average delta, mm   each one's dx, dy  each one's dx
//   pad     swipe    any         31 (a swipe)            each one's dx, dy  -
//   pad     edge     edge        22, dx (bottom zone)    the contact's dx   the contact's dx
//                                or dy (right zone), mm
//   motion  held     button      22, REL_X and REL_Y     REL_X and REL_Y    REL_X
//   other   -        -           nothing; passes as it came
//
// The scroll method is libinput's for the device (ScrollMethod.h): edge scrolling is a single
// contact that began in libinput's right or bottom edge zone; button scrolling is relative
// motion while the scroll button is held. libinput turns a button-scroll hold into a click
// when no motion reached it after its button-scroll timeout; a hold whose motion was all
// taken off gets one unit of upright motion and its return just before the release, below
// libinput's scroll threshold, so that it ends as the scroll it was and pastes nothing.
//
// Pure: no syscalls, no allocation after construction, no logging.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <linux/input.h>

#include "blocker/EvdevDevice.h"
#include "blocker/Verdict.h"
#include "blocker/libinput/ActiveTouches.h"
#include "blocker/libinput/LibinputQuirks.h"
#include "blocker/libinput/ScrollMethod.h"
#include "blocker/libinput/TouchpadGestures.h"
#include "blocker/libinput/TouchpadTaps.h"

namespace stillhand {

// The device's touch state at the moment the filter takes over (what libevdev knows).
struct EvdevStartState {
  struct Slot {
    std::int32_t trackingId = -1;
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  static constexpr std::size_t kSlots = 32;
  std::array<Slot, kSlots> slots{};
  std::int32_t currentSlot = 0;
  std::bitset<KEY_CNT> keysDown;
};

// Tapping as libinput is told it: tap-to-click, tap-and-drag, drag lock. Where nothing
// says, libinput's defaults: tapping off (on for a pad without buttons), drag on, lock off.
struct TapSettings {
  std::optional<bool> tap, drag, dragLock;
  bool operator==(const TapSettings&) const = default;
};
struct ResolvedTapSettings {
  bool tap = false, drag = true, dragLock = false;
};
ResolvedTapSettings resolveTapSettings(const EvdevDevice& view, const TapSettings& wanted);

class EvdevFrameFilter {
 public:
  static constexpr std::size_t kMaxFrameEvents = 1024;
  static constexpr std::size_t kSlots = EvdevStartState::kSlots;

  // How a finished frame was treated, for reports and summaries.
  enum class Outcome : std::uint8_t { pass, strip, drop };
  struct FrameReport {
    Outcome outcome = Outcome::pass;
    int fingers = 0;          // finger count from the BTN_TOOL_* keys after the frame
    int counted = 0;          // the fingers libinput counts for scrolling and gestures
    bool resynced = false;    // the frame was the device state handed over after SYN_DROPPED
    bool overflowed = false;  // the frame was too long and was discarded
    // libinput scrolls with two fingers or swipes in this frame (its gesture state), whatever
    // the decision made of it.
    bool scrollsOrSwipes = false;
  };

  // Without a method, libinput's default for the device. `quirks` is what libinput's quirks
  // say of the device (LibinputQuirks::match); the filter counts fingers on the device as
  // libinput sees it with them (libinputView), and forwards the device's events as they are.
  EvdevFrameFilter(const EvdevDevice& device, TapCallback decide, const EvdevStartState& start = {},
                   std::optional<ScrollMethod> method = {}, const DeviceQuirks& quirks = {},
                   std::optional<ClickMethod> clickMethod = {});

  // As libinput changes a device's method: at once while nothing is down on it, otherwise at
  // the first frame boundary after which nothing is. A method the device does not offer
  // leaves libinput's default.
  void setScrollMethod(std::optional<ScrollMethod> method);
  ScrollMethod scrollMethod() const { return method_; }

  // As libinput changes a pad's click method: at once; a touch already in the button area
  // counts from its next event. A method the device does not offer leaves the default.
  void setClickMethod(std::optional<ClickMethod> method);
  ClickMethod clickMethod() const { return clickMethod_; }
  // What tapping does with touches is followed by libinput's tap state machine.
  void setTapSettings(const TapSettings& wanted) {
    tap_ = resolveTapSettings(view_, wanted);
    applyGestureSettings();
  }
  const ResolvedTapSettings& tapSettings() const { return tap_; }
  // The device as libinput sees it with its quirks.
  const EvdevDevice& libinputDevice() const { return view_; }

  // Feeds one event. When it completes a frame, returns the events to forward (possibly
  // none); otherwise an empty span. The span stays valid until the next call.
  [[gnu::always_inline]] std::span<const input_event> push(const input_event& event) {
    // Within a frame, an event is only kept: no call for it.
    if (event.type != EV_SYN && inCount_ < kMaxFrameEvents) [[likely]] {
      in_[inCount_++] = event;
      return {};
    }
    return pushEnd(event);
  }

  // The frame that brings the clone back to rest: every forwarded contact ended, every
  // forwarded key released. Empty when nothing is down. Afterwards the filter forwards
  // nothing new until the device itself is at rest again.
  std::span<const input_event> neutral();

  const FrameReport& lastFrame() const { return report_; }
  bool awaitingResync() const { return resyncing_; }

 private:
  // libinput's names (evdev-mt-touchpad-edge-scroll.c).
  enum class EdgeState : std::uint8_t {
    EDGE_SCROLL_TOUCH_STATE_NONE,
    EDGE_SCROLL_TOUCH_STATE_EDGE_NEW,
    EDGE_SCROLL_TOUCH_STATE_EDGE,
    EDGE_SCROLL_TOUCH_STATE_AREA
  };
  static constexpr std::uint8_t kEdgeRight = 1, kEdgeBottom = 2;

  struct Contact {
    std::int32_t trackingId = -1;  // raw, as the device reports it
    std::int32_t x = 0, y = 0;     // raw position
    std::int32_t pressure = 0;
    std::int32_t major = 0, minor = 0;
    std::int32_t toolType = 0;
    bool hasX = false, hasY = false;
    std::int32_t offsetX = 0, offsetY = 0;
    // Where the clone had the contact when libinput began tracking the touches for a gesture.
    std::int64_t startX = 0, startY = 0;
    bool startKnown = false;
    bool backToStart = false;        // moved apart for the tap machine; back at the next take-off
    std::uint64_t age = 0;           // begin order, for the pointer emulation's oldest contact
    std::uint64_t beganInFrame = 0;  // the frame it began in
    // What the clone has in this slot.
    bool forwardedActive = false;
    bool forwardedXKnown = false, forwardedYKnown = false;
    std::int32_t forwardedX = 0, forwardedY = 0;
    // This frame.
    std::int32_t dx = 0, dy = 0;
    bool movedX = false, movedY = false;
    bool touched = false;  // any of its axes changed
    bool counted = false;  // takes part in scrolling and gestures (libinput's view)
    bool settle = false;   // its offset was let go this frame; the clone goes to the raw spot
    // Taps: where it began, and whether libinput saw it move past its tap threshold on the
    // device and on the clone.
    std::int32_t beginX = 0, beginY = 0;
    bool rawTapMoved = false, cloneTapMoved = false;
    // Edge scrolling, as libinput follows it on the clone's position.
    EdgeState edgeState = EdgeState::EDGE_SCROLL_TOUCH_STATE_NONE;
    std::uint8_t edge = 0;  // kEdgeRight, kEdgeBottom
    std::int64_t edgeInitialX = 0, edgeInitialY = 0;
    std::uint64_t edgeSinceUs = 0;
  };

  // A SYN, or an event past the longest frame kept.
  std::span<const input_event> pushEnd(const input_event& event);
  std::span<const input_event> finishFrame(const input_event& syn);
  [[gnu::always_inline]] inline bool relativeFrame(const input_event& syn,
                                                   std::span<const input_event>& out);
  // Both run once a frame, on every frame: part of finishFrame's code.
  [[gnu::always_inline]] inline bool passWhole(TapVerdict wheelVerdict, TapVerdict motionVerdict,
                                               const input_event& syn);
  [[gnu::noinline]] TapVerdict padFrame(std::uint64_t timeUs);
  // The contacts to look at: the slots that have held one, or a slotless pad's only one.
  std::size_t contactSpan() const { return slotted_ ? slotSpan_ : 1; }
  [[gnu::always_inline]] inline bool scanFrame(std::int32_t firstSlot, ScrollFields& wheel);
  void countFingers(std::uint64_t timeUs);
  bool followTaps(std::uint64_t timeUs);
  TapVerdict decideTouch(std::uint64_t timeUs);
  void settleOffsets();
  void keepTapsApart();
  bool liftOutOfTap(Contact& c);
  bool pastTapThreshold(std::int64_t dx, std::int64_t dy) const;
  void emitSlotlessPosition(const Contact& c, const input_event& like);
  void takeOff(bool sidewaysAxis, bool decided);
  void edgeScroll(std::uint64_t timeUs, bool ignoreMotion);
  std::uint8_t edgesAt(std::int64_t x, std::int64_t y) const;
  TapVerdict buttonScroll(std::uint64_t timeUs);
  std::uint64_t scrollReadyUs() const;
  void emitNudge(const input_event& like);
  bool atRestForMethodChange() const;
  void applyScrollMethod();
  void applyGestureSettings();
  void emitFrame(std::int32_t firstSlot, TapVerdict wheelVerdict, TapVerdict motionVerdict,
                 const input_event& syn);
  void emit(const input_event& event);
  void emitForSlot(std::int32_t slot, const input_event& event);
  void emitPosition(std::int32_t slot, Contact& c, const input_event& like, bool withX, bool withY);
  std::int32_t forwardedValue(unsigned code, std::int32_t raw, std::int32_t offset) const;
  bool emitKey(const input_event& event);
  bool touchAtRest() const;
  int fingerCount() const;
  std::int32_t clampAxis(unsigned code, std::int64_t value) const;
  int mirroredSlot() const;

  const EvdevDevice& device_;
  const DeviceQuirks quirks_;
  const EvdevDevice view_;  // what libinput sees: the device with its quirks applied
  // From here to the first events of in_ is what every frame reads and writes (under 1 KB):
  // starting on a 1 KB boundary it never straddles two pages of memory, each of which a frame
  // pays for beyond its instructions.
  alignas(1024) TapCallback decide_;
  const bool touchpad_;
  const bool slotted_;
  const double resolutionX_, resolutionY_;
  const double mmPerUnitX_, mmPerUnitY_;
  struct Range {
    std::int32_t minimum, maximum;
  };
  const Range mtX_, mtY_, absRangeX_, absRangeY_;
  const std::int32_t rightEdge_, bottomEdge_;  // libinput's edge zones begin past these
  bool edgeTimeout_ = false;                   // pads without button areas lock in after 300 ms
  const unsigned scrollButton_;
  const unsigned nudgeAxis_;  // REL_Y, or REL_X on a device without it

  ScrollMethod method_;
  std::optional<ScrollMethod> wanted_;
  ClickMethod clickMethod_ = ClickMethod::none;
  ResolvedTapSettings tap_;
  bool methodPending_ = false;
  // Button scrolling: the scroll button held on the device, and what libinput made of it.
  bool scrollHeld_ = false;
  std::uint64_t scrollPressUs_ = 0;
  bool rawScrolled_ = false;          // raw motion came after libinput's button-scroll timeout
  bool cloneScrolled_ = false;        // and motion reached the clone after it too
  std::int64_t relX_ = 0, relY_ = 0;  // the frame's REL_X, REL_Y
  bool motionForwarded_ = false;      // REL_X or REL_Y reached the clone in this frame
  int edgeRank_ = 0;  // what edge scrolling did to this frame: 0 pass, 1 strip, 2 drop
  std::uint64_t lastTimeUs_ = 0;

  // Kept with the above, before the buffers: a frame's own state.
  std::size_t slotSpan_ = 0;        // slots below this have held a contact; loops stop here
  std::int32_t slot_ = 0;           // raw current slot
  std::int32_t forwardedSlot_ = 0;  // the clone's current slot
  std::bitset<KEY_CNT> keys_;       // raw key state
  std::bitset<KEY_CNT> forwardedKeys_;
  std::int32_t absX_ = 0, absY_ = 0;
  std::int32_t absPressure_ = 0;
  std::int32_t forwardedAbsX_ = 0, forwardedAbsY_ = 0;
  bool forwardedAbsXKnown_ = false, forwardedAbsYKnown_ = false;
  std::uint64_t nextAge_ = 1;
  std::uint64_t frameNumber_ = 0;
  int fingers_ = 0;         // from the finger-tool keys, kept as they change
  bool muted_ = false;      // touches that began before we took over, or after neutral()
  bool resyncing_ = false;  // the next frame is the state handed over after SYN_DROPPED
  bool overflow_ = false;
  std::size_t inCount_ = 0;
  std::size_t outCount_ = 0;
  FrameReport report_;

  // One more than a frame holds: a frame passed whole goes out from here, its SYN_REPORT last.
  std::array<input_event, kMaxFrameEvents + 1> in_{};
  std::array<input_event, kMaxFrameEvents + 2 * kSlots + 16> out_{};

  std::array<Contact, kSlots> contacts_{};
  ActiveTouches active_;
  TouchpadGestures gestures_;
  // libinput's tap state machine, on the clone's positions as they are before anything is
  // taken off the frame.
  TouchpadTaps taps_;
  std::array<TouchpadTaps::Position, kSlots> tapPositions_{};
  TouchpadGestures::TapView tapView_;
  bool clickWasDown_ = false;
  unsigned fingersDown_ = 0;         // libinput's count after the last frame
  std::uint32_t trackingEpoch_ = 0;  // the gesture tracking the contacts' start belongs to
  bool backPending_ = false;         // libinput decided a scroll or swipe; nothing taken off yet
  TapVerdict gestureVerdict_ = TapVerdict::pass;  // the scroll's or swipe's latest verdict
  std::array<ActiveTouches::SlotInput, kSlots> slotInputs_{};
};

}  // namespace stillhand
