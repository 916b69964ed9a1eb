/*
 * Feeds recorded events through EvdevFrameFilter and measures the scroll travel on both sides of
 * it. run gives each event to one TravelMeter as it came and to a second as the filter lets it
 * out, so the two differ by what was taken off. A meter gathers changes event by event and adds
 * them up only when SYN_REPORT closes the frame; a last frame without one adds no travel.
 */
#include "Replay.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "blocker/Verdict.h"
#include "blocker/libinput/ActiveTouches.h"

namespace stillhand::replay {

TravelMeter::TravelMeter(const EvdevDevice& device, ScrollMethod method,
                         std::unique_ptr<EvdevFrameFilter> libinput)
    // In libinput's units, also where the pad reports no resolution.
    : libinput_(std::move(libinput)),
      resolutionX_(TouchpadUnits::of(device).resolutionX),
      resolutionY_(TouchpadUnits::of(device).resolutionY),
      scrollButton_(method == ScrollMethod::button ? scrollButton(device) : 0) {}

void TravelMeter::add(const input_event& e) {
  // The filter goes first, so that at SYN_REPORT its lastFrame already describes the frame that
  // finishFrame is about to count.
  if (libinput_) libinput_->push(e);
  if (e.type == EV_SYN && e.code == SYN_REPORT) {
    // libinput takes a frame's motion before its buttons.
    if (held_) {
      // held_ is the button's state before this frame and heldNext_ the state after it. A press
      // with REL_X 3 adds nothing, the next frame's 4 counts, and so does a 2 that comes with the
      // release: 6 in all.
      buttonSideways_ += std::abs(relX_);
      buttonUpright_ += std::abs(relY_);
    }
    held_ = heldNext_;
    relX_ = relY_ = 0;
    finishFrame();
    return;
  }
  if (e.type == EV_REL) {
    if (e.code == REL_X) relX_ += e.value;
    if (e.code == REL_Y) relY_ += e.value;
    return;
  }
  // Value 2 is key repeat and changes nothing. Without button scrolling scrollButton_ is 0, held_
  // never becomes true and the button sums stay 0.
  if (e.type == EV_KEY && scrollButton_ != 0 && e.code == scrollButton_ && e.value != 2) {
    heldNext_ = e.value == 1;
  }
  if (e.type == EV_KEY) {
    // A tool's place in this list is its finger count less one, which finishFrame relies on.
    static constexpr unsigned order[] = {BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP,
                                         BTN_TOOL_QUADTAP, BTN_TOOL_QUINTTAP};
    for (std::size_t i = 0; i < 5; ++i) {
      if (order[i] == e.code) tools_[i] = e.value != 0;
    }
    return;
  }
  if (e.type != EV_ABS) return;
  if (e.code == ABS_MT_SLOT) {
    // The kernel names a slot only when it changes, so the choice lasts across frames.
    slot_ = e.value;
    return;
  }
  if (slot_ < 0 || slot_ >= static_cast<std::int32_t>(slots_.size())) return;
  const auto i = static_cast<std::size_t>(slot_);
  Slot& s = slots_[i];
  switch (e.code) {
    case ABS_MT_TRACKING_ID:
      // A repeated id keeps the contact. A new id or a lift (-1) clears the slot, so the jump from
      // an old finger's place to a new one's is not taken for motion.
      if (e.value >= 0 && e.value == s.id) break;
      s = Slot{};
      s.id = e.value;
      began_[i] = e.value >= 0;
      break;
    case ABS_MT_POSITION_X:
      // Positions in the frame where a contact begins only set the starting point. With x at 100
      // on touch, then 130 and 120 in later frames, the changes are 30 and -10.
      if (s.id >= 0 && s.hasX && !began_[i]) {
        s.dx += e.value - s.x;
        s.moved = true;
      }
      s.x = e.value;
      s.hasX = true;
      break;
    case ABS_MT_POSITION_Y:
      if (s.id >= 0 && s.hasY && !began_[i]) {
        s.dy += e.value - s.y;
        s.moved = true;
      }
      s.y = e.value;
      s.hasY = true;
      break;
    default:
      break;
  }
}

void TravelMeter::finishFrame() {
  int fingers = 0;
  for (std::size_t i = 0; i < tools_.size(); ++i) {
    if (tools_[i]) fingers = static_cast<int>(i) + 1;
  }
  double sumDx = 0, sumDy = 0;
  int moved = 0;
  for (Slot& s : slots_) {
    // Averages over the contacts that moved, signs kept: 40 and 20 units give 30, which is 3 mm at
    // 10 units per mm, while 30 and -30 cancel out. The absolute value is taken per frame, so
    // moving there and back adds up.
    if (s.moved) {
      sumDx += s.dx;
      sumDy += s.dy;
      ++moved;
    }
    s.dx = s.dy = 0;
    s.moved = false;
  }
  began_.fill(false);
  const bool libinputMoves = !libinput_ || libinput_->lastFrame().scrollsOrSwipes;
  if (fingers >= 2 && moved > 0 && libinputMoves) {
    sideways_ += std::fabs(sumDx / moved) / resolutionX_;
    upright_ += std::fabs(sumDy / moved) / resolutionY_;
  }
}

Result run(const EvdevDevice& device, const std::vector<input_event>& events,
           const LibinputOptions& options, const DeviceQuirks& quirks) {
  Result result;
  result.summary.filtered = device.isCandidate();
  // The filter holds fixed buffers for a whole frame; keep them off the stack.
  auto filter = std::make_unique<EvdevFrameFilter>(
      device, &swipeVerdict, EvdevStartState{}, options.scrollMethod, quirks, options.clickMethod);
  filter->setTapSettings(options.tap);
  // Read back from the filter, not from options, because a method the device does not offer falls
  // back to a default.
  result.summary.method = filter->scrollMethod();
  result.summary.clickMethod = filter->clickMethod();
  result.summary.tap = filter->tapSettings();
  result.summary.quirks = quirks.sections;
  const EvdevDevice& view = filter->libinputDevice();
  // What libinput makes of each stream, by a filter that takes nothing off.
  const auto libinputOf = [&] {
    auto f = std::make_unique<EvdevFrameFilter>(
        device, [](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; },
        EvdevStartState{}, options.scrollMethod, quirks, options.clickMethod);
    f->setTapSettings(options.tap);
    return f;
  };
  const bool touchpad = device.isTouchpad();
  // Each meter needs a filter of its own, since the two streams differ and a filter keeps state
  // from frame to frame.
  TravelMeter before(view, result.summary.method, touchpad ? libinputOf() : nullptr);
  TravelMeter after(view, result.summary.method, touchpad ? libinputOf() : nullptr);
  result.forwarded.reserve(events.size());
  for (const input_event& e : events) {
    before.add(e);
    // An unfiltered device's events reach both meters unchanged, so travel before and after comes
    // out equal.
    if (!result.summary.filtered) {
      result.forwarded.push_back(e);
      after.add(e);
      continue;
    }
    // The span does not own its events, so they are copied out before the next push.
    const std::span<const input_event> out = filter->push(e);
    // Verdicts are counted at the end of each incoming frame, not from what comes out, so dropped
    // frames are counted too.
    if (e.type == EV_SYN && e.code == SYN_REPORT) {
      switch (filter->lastFrame().outcome) {
        case EvdevFrameFilter::Outcome::pass:
          ++result.summary.pass;
          break;
        case EvdevFrameFilter::Outcome::strip:
          ++result.summary.strip;
          break;
        case EvdevFrameFilter::Outcome::drop:
          ++result.summary.drop;
          break;
      }
    }
    for (const input_event& o : out) {
      result.forwarded.push_back(o);
      after.add(o);
    }
  }
  if (!result.summary.filtered) {
    for (const input_event& e : events) {
      if (e.type == EV_SYN && e.code == SYN_REPORT) ++result.summary.pass;
    }
  }
  result.summary.sidewaysBefore = before.sideways();
  result.summary.uprightBefore = before.upright();
  result.summary.sidewaysAfter = after.sideways();
  result.summary.uprightAfter = after.upright();
  result.summary.buttonSidewaysBefore = before.buttonSideways();
  result.summary.buttonUprightBefore = before.buttonUpright();
  result.summary.buttonSidewaysAfter = after.buttonSideways();
  result.summary.buttonUprightAfter = after.buttonUpright();
  return result;
}

}  // namespace stillhand::replay
