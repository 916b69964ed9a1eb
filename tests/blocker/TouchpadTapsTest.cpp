// libinput's tap state machine, mirrored: what a sequence of tap events becomes, from idle.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocker/libinput/TouchpadTaps.h"

namespace stillhand {
namespace {

using S = TouchpadTaps::State;
using E = TouchpadTaps::Event;

struct Step {
  E event;
  // Milliseconds since the sequence began; the state machine takes microseconds, so the tests
  // multiply by 1000 when they use it.
  std::uint64_t timeMs;
};

struct Case {
  const char* name;
  TouchpadTaps::Settings settings;
  std::vector<Step> steps;
  S state;
  // A one-finger tap is 0b10 and a three-finger tap 0b1000; bit 0 stays clear.
  unsigned pressed;  // the tap buttons held afterwards (bit n: an n-finger tap)
  // A running total, unlike the field above: "double_tap" ends with 2 presses but one button held,
  // and "tap_without_drag" with 1 press and none held.
  unsigned presses;  // tap button presses sent
  // An absolute time, not a delay. "touch_waits_for_tap_timeout" touches at 10 ms and expects 190,
  // which is 180 ms later.
  std::uint64_t timerMs;  // 0: no timer
};

constexpr TouchpadTaps::Settings kTap{.enabled = true, .drag = true, .dragLock = false};
constexpr TouchpadTaps::Settings kNoDrag{.enabled = true, .drag = false, .dragLock = false};
// With the lock, lifting the finger does not end a drag at once: released at 400 ms, the button
// stays down until a timer at 700 ms.
constexpr TouchpadTaps::Settings kLock{.enabled = true, .drag = true, .dragLock = true};

constexpr E T = E::TAP_EVENT_TOUCH, R = E::TAP_EVENT_RELEASE, M = E::TAP_EVENT_MOTION,
            O = E::TAP_EVENT_TIMEOUT, B = E::TAP_EVENT_BUTTON, P = E::TAP_EVENT_PALM;

// A tap-and-drag under way: tapped at 0/40 ms, touched again at 100 ms and moved at 120 ms.
std::vector<Step> dragging(std::vector<Step> more) {
  // The touch at 100 ms sets a timer for 280 ms, and the move at 120 ms starts the drag without
  // changing it. Times in `more` must therefore be later than 120.
  std::vector<Step> steps{{T, 0}, {R, 40}, {T, 100}, {M, 120}};
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// The wait after a tap grows with the fingers: a last release at 70 ms gives 270 for two fingers
// and 290 for three. It runs from the release, not from what follows: in
// "second_became_palm_first_tapped" the finger lifts at 40 ms and the palm comes at 60, yet the
// timer is 40 + 180 = 220.
const Case kCases[] = {
    // One finger: a tap waits for a drag (160 + 20 ms) before its button goes up.
    {"tap", kTap, {{T, 0}, {R, 50}}, S::TAP_STATE_1FGTAP_TAPPED, 0b10, 1, 230},
    {"tap_then_drag_timeout", kTap, {{T, 0}, {R, 50}, {O, 230}}, S::TAP_STATE_IDLE, 0, 1, 0},
    {"tap_without_drag", kNoDrag, {{T, 0}, {R, 50}}, S::TAP_STATE_IDLE, 0, 1, 0},
    {"touch_waits_for_tap_timeout", kTap, {{T, 10}}, S::TAP_STATE_TOUCH, 0, 0, 190},
    {"moved_is_no_tap", kTap, {{T, 0}, {M, 20}, {R, 50}}, S::TAP_STATE_IDLE, 0, 0, 0},
    {"held_is_no_tap", kTap, {{T, 0}, {O, 180}, {R, 300}}, S::TAP_STATE_IDLE, 0, 0, 0},
    {"clickpad_button_ends_it", kTap, {{T, 0}, {B, 20}}, S::TAP_STATE_DEAD, 0, 0, 0},
    // Two and three fingers: right and middle taps; a fourth finger is none.
    {"two_finger_tap", kTap, {{T, 0}, {T, 10}, {R, 60}, {R, 70}}, S::TAP_STATE_2FGTAP_TAPPED,
     0b100, 1, 270},
    {"two_finger_moved", kTap, {{T, 0}, {T, 10}, {M, 30}, {R, 60}, {R, 70}}, S::TAP_STATE_IDLE,
     0, 0, 0},
    {"two_finger_hold", kTap, {{T, 0}, {T, 10}, {O, 190}}, S::TAP_STATE_TOUCH_2_HOLD, 0, 0, 0},
    {"one_of_two_lifted_touches_again", kTap, {{T, 0}, {T, 10}, {R, 40}, {T, 60}},
     S::TAP_STATE_TOUCH_2_HOLD, 0, 0, 0},
    {"second_became_palm_first_tapped", kTap, {{T, 0}, {T, 10}, {R, 40}, {P, 60}},
     S::TAP_STATE_1FGTAP_TAPPED, 0b10, 1, 220},
    {"three_finger_tap", kTap, {{T, 0}, {T, 5}, {T, 10}, {R, 60}, {R, 65}, {R, 70}},
     S::TAP_STATE_3FGTAP_TAPPED, 0b1000, 1, 290},
    {"three_lifted_one_touches_again", kTap, {{T, 0}, {T, 5}, {T, 10}, {R, 60}, {T, 80}},
     S::TAP_STATE_TOUCH_3, 0, 1, 260},
    {"four_fingers_no_tap", kTap, {{T, 0}, {T, 5}, {T, 10}, {T, 15}}, S::TAP_STATE_DEAD, 0, 0, 0},
    // Tap-and-drag, double tap, drag lock.
    {"double_tap", kTap, {{T, 0}, {R, 40}, {T, 100}, {R, 140}}, S::TAP_STATE_1FGTAP_TAPPED, 0b10,
     2, 320},
    {"tap_and_drag", kTap, dragging({}), S::TAP_STATE_1FGTAP_DRAGGING, 0b10, 1, 280},
    {"drag_by_holding", kTap, {{T, 0}, {R, 40}, {T, 100}, {O, 280}},
     S::TAP_STATE_1FGTAP_DRAGGING, 0b10, 1, 0},
    {"drag_ends_on_release", kTap, dragging({{R, 400}}), S::TAP_STATE_IDLE, 0, 1, 0},
    {"drag_with_a_second_finger", kTap, dragging({{T, 200}}), S::TAP_STATE_1FGTAP_DRAGGING_2,
     0b10, 1, 280},
    {"second_finger_lifts_drag_goes_on", kTap, dragging({{T, 200}, {R, 300}}),
     S::TAP_STATE_1FGTAP_DRAGGING, 0b10, 1, 280},
    {"third_finger_ends_drag", kTap, dragging({{T, 200}, {T, 210}}), S::TAP_STATE_DEAD, 0, 1, 0},
    {"drag_lock_holds", kLock, dragging({{R, 400}}), S::TAP_STATE_1FGTAP_DRAGGING_WAIT, 0b10, 1,
     700},
    {"drag_lock_times_out", kLock, dragging({{R, 400}, {O, 700}}), S::TAP_STATE_IDLE, 0, 1, 0},
    {"drag_lock_tapped_off", kLock, dragging({{R, 400}, {T, 500}, {R, 540}}), S::TAP_STATE_IDLE,
     0, 1, 0},
    {"drag_lock_dragged_on", kLock, dragging({{R, 400}, {T, 500}, {M, 520}}),
     S::TAP_STATE_1FGTAP_DRAGGING, 0b10, 1, 680},
    {"two_finger_tap_and_drag", kTap, {{T, 0}, {T, 5}, {R, 40}, {R, 45}, {T, 100}, {M, 120}},
     S::TAP_STATE_2FGTAP_DRAGGING, 0b100, 1, 280},
    {"button_during_drag", kTap, dragging({{B, 200}}), S::TAP_STATE_DEAD, 0, 1, 0},
};

// A timeout step is the timer going off; the case says when, the timer must agree.
void run(TouchpadTaps& taps, const Case& c) {
  for (const Step& s : c.steps) {
    if (s.event == O) {
      // Checked before firing, since firing can clear the timer. A failed ASSERT leaves only this
      // function; the calling test still runs its own checks on the state reached so far.
      ASSERT_EQ(taps.timerUs(), s.timeMs * 1000) << c.name;
      taps.fireTimer();
    } else {
      taps.handleEvent(s.event, s.timeMs * 1000);
    }
  }
}

class TapTransitions : public testing::TestWithParam<Case> {};

TEST_P(TapTransitions, EndsWhereLibinputDoes) {
  const Case& c = GetParam();
  TouchpadTaps taps;
  // Settings go in before the first event, as they decide what a release does: with dragging off,
  // the button goes up at once instead of waiting.
  taps.setSettings(c.settings);
  run(taps, c);
  // Cast to int so that a failure prints readable state numbers; gtest has no text for a scoped
  // enum.
  EXPECT_EQ(static_cast<int>(taps.state()), static_cast<int>(c.state));
  EXPECT_EQ(taps.buttonsPressed(), c.pressed);
  EXPECT_EQ(taps.presses(), c.presses);
  EXPECT_EQ(taps.timerUs(), c.timerMs * 1000);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Sequences, TapTransitions, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// libinput drags (moves the pointer with every finger, no gestures) in exactly these states.
TEST(TapStates, DraggingIsLibinputsList) {
  const S dragStates[] = {
      S::TAP_STATE_1FGTAP_DRAGGING,        S::TAP_STATE_2FGTAP_DRAGGING,
      S::TAP_STATE_3FGTAP_DRAGGING,        S::TAP_STATE_1FGTAP_DRAGGING_2,
      S::TAP_STATE_2FGTAP_DRAGGING_2,      S::TAP_STATE_3FGTAP_DRAGGING_2,
      S::TAP_STATE_1FGTAP_DRAGGING_WAIT,   S::TAP_STATE_2FGTAP_DRAGGING_WAIT,
      S::TAP_STATE_3FGTAP_DRAGGING_WAIT,   S::TAP_STATE_1FGTAP_DRAGGING_OR_TAP,
      S::TAP_STATE_2FGTAP_DRAGGING_OR_TAP, S::TAP_STATE_3FGTAP_DRAGGING_OR_TAP};
  // Only the state in which each case ends is compared, so a listed state is put to the test once
  // some case finishes in it.
  for (const Case& c : kCases) {
    TouchpadTaps taps;
    taps.setSettings(c.settings);
    run(taps, c);
    bool listed = false;
    for (S d : dragStates) listed = listed || taps.state() == d;
    // Checks both directions: a listed state must report dragging and any other must not. "tap"
    // ends with its button held in a state that is not listed, so a held button alone is no drag.
    EXPECT_EQ(taps.dragging(), listed) << c.name;
  }
}

}  // namespace
}  // namespace stillhand
