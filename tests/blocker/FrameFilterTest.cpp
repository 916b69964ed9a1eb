// Properties of the frame filter that scenario files cannot show well: long random runs,
// limits, and the devices it must leave alone.
#include <array>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "TestInput.h"
#include "blocker/EvdevFrameFilter.h"
#include "blocker/EvemuFormat.h"
#include "blocker/libinput/ActiveTouches.h"

namespace stillhand {
namespace {

EvdevDevice loadDevice(const std::string& name) {
  std::ifstream in(std::string(STILLHAND_TEST_DATA) + "/devices/" + name + ".evemu");
  evemu::ParseError error;
  auto rec = evemu::parse(in, name, error);
  EXPECT_TRUE(rec) << error.toString();
  return rec ? rec->device : EvdevDevice{};
}

using testing::ev;

// Follows the clone's side of the stream: what each slot shows after every frame.
struct Clone {
  std::array<std::int32_t, 8> x{}, y{}, id{};
  std::int32_t slot = 0;
  Clone() { id.fill(-1); }
  void apply(std::span<const input_event> frame) {
    for (const input_event& e : frame) {
      if (e.type != EV_ABS) continue;
      if (e.code == ABS_MT_SLOT) slot = e.value;
      if (slot < 0 || slot >= static_cast<std::int32_t>(x.size())) continue;
      auto s = static_cast<std::size_t>(slot);
      if (e.code == ABS_MT_POSITION_X) x[s] = e.value;
      if (e.code == ABS_MT_POSITION_Y) y[s] = e.value;
      if (e.code == ABS_MT_TRACKING_ID) id[s] = e.value;
    }
  }
};

// The last scroll a filter asked about.
ScrollFields gAsked;
TapVerdict recordScroll(std::uint32_t type, const ScrollFields& fields) {
  if (type == kScrollWheelEvent) gAsked = fields;
  return swipeVerdict(type, fields);
}

// libinput scrolls by the moved contacts' motion divided by every counted contact, moved or
// not: with one finger still the scroll asked about is half the moving finger's motion.
TEST(FrameFilterScroll, AverageDeltaCountsTheStillFinger) {
  const EvdevDevice pad = loadDevice("clickpad");  // 30 units per mm
  auto filter = std::make_unique<EvdevFrameFilter>(pad, &recordScroll);
  auto frame = [&](std::initializer_list<input_event> events) {
    for (const input_event& e : events)
      filter->push(e);
    filter->push(ev(EV_SYN, SYN_REPORT, 0));
  };
  frame({ev(EV_ABS, ABS_MT_TRACKING_ID, 1), ev(EV_ABS, ABS_MT_POSITION_X, 1000),
         ev(EV_ABS, ABS_MT_POSITION_Y, 900), ev(EV_ABS, ABS_MT_SLOT, 1),
         ev(EV_ABS, ABS_MT_TRACKING_ID, 2), ev(EV_ABS, ABS_MT_POSITION_X, 1400),
         ev(EV_ABS, ABS_MT_POSITION_Y, 900), ev(EV_KEY, BTN_TOUCH, 1),
         ev(EV_KEY, BTN_TOOL_DOUBLETAP, 1)});
  // Both move 2 mm down together: libinput scrolls from here on.
  frame({ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_POSITION_Y, 960), ev(EV_ABS, ABS_MT_SLOT, 1),
         ev(EV_ABS, ABS_MT_POSITION_Y, 960)});
  ASSERT_TRUE(filter->lastFrame().scrollsOrSwipes);
  EXPECT_DOUBLE_EQ(gAsked.fixedPtDeltaAxis1, 2.0);
  // Only the first moves, 3 mm down.
  frame({ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_POSITION_Y, 1050)});
  ASSERT_TRUE(filter->lastFrame().scrollsOrSwipes);
  EXPECT_DOUBLE_EQ(gAsked.fixedPtDeltaAxis1, 1.5);
}

class FrameFilterTest : public ::testing::Test {
 protected:
  EvdevDevice clickpad = loadDevice("clickpad");
  std::unique_ptr<EvdevFrameFilter> filter =
      std::make_unique<EvdevFrameFilter>(clickpad, &swipeVerdict);
  Clone clone;

  void frame(std::initializer_list<input_event> events) {
    for (const input_event& e : events)
      EXPECT_TRUE(filter->push(e).empty());
    clone.apply(filter->push(ev(EV_SYN, SYN_REPORT, 0)));
  }
};

// Random two-finger strokes, mostly sideways with uneven per-finger motion: once libinput
// scrolls, the clone's contacts are back where libinput began tracking them and stand still
// sideways, so the fingers neither scroll nor move apart (a pinch) on the clone.
TEST_F(FrameFilterTest, ContactsStandStillOverALongUnevenStroke) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> step(-9, 17), jitter(-3, 3);
  std::int32_t ax = 1200, bx = 1500, ay = 1000, by = 1000;
  frame({ev(EV_ABS, ABS_MT_TRACKING_ID, 1), ev(EV_ABS, ABS_MT_POSITION_X, ax),
         ev(EV_ABS, ABS_MT_POSITION_Y, ay), ev(EV_ABS, ABS_MT_SLOT, 1),
         ev(EV_ABS, ABS_MT_TRACKING_ID, 2), ev(EV_ABS, ABS_MT_POSITION_X, bx),
         ev(EV_ABS, ABS_MT_POSITION_Y, by), ev(EV_KEY, BTN_TOUCH, 1),
         ev(EV_KEY, BTN_TOOL_DOUBLETAP, 1)});
  int scrolled = 0;
  for (int i = 0; i < 2000; ++i) {
    // The fingers move together, each with its own wobble; they turn back at the pad's middle
    // region's edges.
    int d = step(rng);
    if (d == 0) d = 1;
    if (std::min(ax, bx) + d < 600 || std::max(ax, bx) + d > 2400) d = -d;
    ax += d + jitter(rng);
    bx += d + jitter(rng);
    frame({ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_POSITION_X, ax),
           ev(EV_ABS, ABS_MT_SLOT, 1), ev(EV_ABS, ABS_MT_POSITION_X, bx)});
    if (filter->lastFrame().scrollsOrSwipes) ++scrolled;
    if (scrolled == 0) continue;
    ASSERT_EQ(clone.x[0], 1200) << "frame " << i;
    ASSERT_EQ(clone.x[1], 1500) << "frame " << i;
  }
  EXPECT_GT(scrolled, 1900);
}

TEST_F(FrameFilterTest, FrameTooLongIsDiscardedWhole) {
  for (std::size_t i = 0; i < EvdevFrameFilter::kMaxFrameEvents + 5; ++i) {
    filter->push(ev(EV_MSC, MSC_TIMESTAMP, static_cast<std::int32_t>(i)));
  }
  EXPECT_TRUE(filter->push(ev(EV_SYN, SYN_REPORT, 0)).empty());
  EXPECT_TRUE(filter->lastFrame().overflowed);
  // The next frame is handled normally.
  filter->push(ev(EV_MSC, MSC_TIMESTAMP, 1));
  EXPECT_EQ(filter->push(ev(EV_SYN, SYN_REPORT, 0)).size(), 2u);
}

// A mouse's frames of motion and wheel steps go out as they came, the longest kept too. A scroll
// hold whose motion went out so (nothing was taken) scrolled the clone's hold in libinput
// itself: its release needs no nudge.
TEST(FrameFilterDevices, MotionFramesNothingIsTakenFromPassWhole) {
  const EvdevDevice stick = loadDevice("pointing-stick");
  EvdevFrameFilter filter(stick,
                          [](std::uint32_t, const ScrollFields&) { return TapVerdict::pass; });
  const auto at = [](input_event e, int ms) {
    e.input_event_sec = ms / 1000;
    e.input_event_usec = (ms % 1000) * 1000;
    return e;
  };
  const auto frame = [&](std::initializer_list<input_event> events, int ms) {
    for (const input_event& e : events)
      EXPECT_TRUE(filter.push(at(e, ms)).empty());
    const std::span<const input_event> out = filter.push(at(ev(EV_SYN, SYN_REPORT, 0), ms));
    return std::vector<input_event>(out.begin(), out.end());
  };

  constexpr std::size_t kLongest = EvdevFrameFilter::kMaxFrameEvents;
  for (std::size_t i = 0; i < kLongest; ++i)
    filter.push(ev(EV_REL, i % 2 ? REL_Y : REL_X, static_cast<std::int32_t>(i + 1)));
  const std::span<const input_event> longest = filter.push(ev(EV_SYN, SYN_REPORT, 0));
  ASSERT_EQ(longest.size(), kLongest + 1);
  for (std::size_t i = 0; i < kLongest; ++i)
    ASSERT_EQ(longest[i].value, static_cast<std::int32_t>(i + 1)) << i;
  EXPECT_EQ(longest.back().type, EV_SYN);
  EXPECT_EQ(longest.back().code, SYN_REPORT);

  EXPECT_EQ(frame({ev(EV_KEY, BTN_MIDDLE, 1)}, 1000).size(), 2u);
  const auto moved = frame({ev(EV_REL, REL_X, 2), ev(EV_REL, REL_Y, 4)}, 1300);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[1].value, 4);
  EXPECT_EQ(frame({ev(EV_KEY, BTN_MIDDLE, 0)}, 1400).size(), 2u) << "no nudge before it";
}

// A mouse's frames of relative events: what the filter asks about each and what goes out,
// low and high resolution wheels, with motion and without.
TEST(FrameFilterDevices, MouseFramesAskAboutTheirWheelAndForwardWhatGoes) {
  using Outcome = EvdevFrameFilter::Outcome;
  struct Case {
    const char* what;
    std::vector<input_event> in;
    std::array<std::int64_t, 4> asked;  // deltaAxis1, deltaAxis2, pointDeltaAxis1, pointDeltaAxis2
    Outcome outcome;
    std::vector<input_event> out;  // before the SYN_REPORT
  };
  const Case cases[] = {
      {"an upright notch",
       {ev(EV_REL, REL_WHEEL, 1), ev(EV_REL, REL_WHEEL_HI_RES, 120)},
       {1, 0, 120, 0},
       Outcome::strip,
       {ev(EV_REL, REL_WHEEL, 1), ev(EV_REL, REL_WHEEL_HI_RES, 120)}},
      {"a sideways notch without high resolution",
       {ev(EV_REL, REL_HWHEEL, 1)},
       {0, 1, 0, 0},
       Outcome::drop,
       {}},
      {"motion with a step more sideways than upright",
       {ev(EV_REL, REL_X, 3), ev(EV_REL, REL_HWHEEL, 2), ev(EV_REL, REL_WHEEL, 1)},
       {1, 2, 0, 0},
       Outcome::drop,
       {ev(EV_REL, REL_X, 3)}},
      {"a step more upright than sideways, high resolution",
       {ev(EV_REL, REL_HWHEEL_HI_RES, -60), ev(EV_REL, REL_WHEEL_HI_RES, 120)},
       {0, 0, 120, -60},
       Outcome::strip,
       {ev(EV_REL, REL_WHEEL_HI_RES, 120)}},
      {"motion alone, one axis still",
       {ev(EV_REL, REL_X, 0), ev(EV_REL, REL_Y, 5)},
       {0, 0, 0, 0},
       Outcome::pass,
       {ev(EV_REL, REL_Y, 5)}},
  };
  EvdevFrameFilter filter(testing::wheelMouse("Stillhand Test Wheel Mouse"), &recordScroll);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gAsked = {};
    for (const input_event& e : c.in)
      EXPECT_TRUE(filter.push(e).empty());
    const std::span<const input_event> out = filter.push(ev(EV_SYN, SYN_REPORT, 0));
    EXPECT_EQ((std::array{gAsked.deltaAxis1, gAsked.deltaAxis2, gAsked.pointDeltaAxis1,
                          gAsked.pointDeltaAxis2}),
              c.asked);
    EXPECT_EQ(filter.lastFrame().outcome, c.outcome);
    std::vector<std::array<int, 3>> got, want;
    for (const input_event& e : out)
      got.push_back({e.type, e.code, e.value});
    for (const input_event& e : c.out)
      want.push_back({e.type, e.code, e.value});
    if (!want.empty()) want.push_back({EV_SYN, SYN_REPORT, 0});
    EXPECT_EQ(got, want);
  }
}

TEST_F(FrameFilterTest, OutOfRangeSlotsPassWithoutCorruptingState) {
  frame({ev(EV_ABS, ABS_MT_SLOT, 99), ev(EV_ABS, ABS_MT_TRACKING_ID, 4),
         ev(EV_ABS, ABS_MT_POSITION_X, 10), ev(EV_ABS, ABS_MT_SLOT, -3),
         ev(EV_ABS, ABS_MT_POSITION_X, 11)});
  EXPECT_EQ(filter->lastFrame().outcome, EvdevFrameFilter::Outcome::pass);
  frame({ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, 5),
         ev(EV_ABS, ABS_MT_POSITION_X, 100)});
  EXPECT_EQ(clone.id[0], 5);
  EXPECT_EQ(clone.x[0], 100);
}

TEST_F(FrameFilterTest, NeutralOnAnIdleDeviceSendsNothing) {
  EXPECT_TRUE(filter->neutral().empty());
  frame({ev(EV_KEY, BTN_LEFT, 1)});
  frame({ev(EV_KEY, BTN_LEFT, 0)});
  EXPECT_TRUE(filter->neutral().empty()) << "nothing is down any more";
}

TEST(FrameFilterDevices, OnlyTouchpadsAndSidewaysWheelsAreTaken) {
  struct Row {
    const char* name;
    std::function<void(EvdevDevice&)> build;
    bool candidate;
  };
  auto pad = [](EvdevDevice& d) {
    d.enable(EV_ABS, ABS_MT_POSITION_X);
    d.enable(EV_ABS, ABS_MT_POSITION_Y);
    d.enable(EV_KEY, BTN_TOOL_FINGER);
  };
  const Row rows[] = {
      {"touchpad", pad, true},
      {"touchscreen", [&](EvdevDevice& d) { pad(d), d.properties.set(INPUT_PROP_DIRECT); }, false},
      {"multitouch without finger tool",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_MT_POSITION_X);
         d.enable(EV_ABS, ABS_MT_POSITION_Y);
       },
       false},
      {"single-touch pad",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_X);
         d.enable(EV_ABS, ABS_Y);
         d.enable(EV_KEY, BTN_TOOL_FINGER);
         d.enable(EV_KEY, BTN_TOOL_DOUBLETAP);
       },
       true},
      {"pen tablet",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_X);
         d.enable(EV_ABS, ABS_Y);
         d.enable(EV_KEY, BTN_TOOL_PEN);
         d.enable(EV_KEY, BTN_TOOL_FINGER);
       },
       false},
      {"joystick",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_X);
         d.enable(EV_ABS, ABS_Y);
         d.enable(EV_KEY, BTN_TRIGGER);
       },
       false},
      {"tilt-wheel mouse", [](EvdevDevice& d) { d.enable(EV_REL, REL_HWHEEL); }, true},
      {"hi-res sideways only", [](EvdevDevice& d) { d.enable(EV_REL, REL_HWHEEL_HI_RES); }, true},
      {"plain wheel mouse",
       [](EvdevDevice& d) {
         d.enable(EV_REL, REL_WHEEL);
         d.enable(EV_REL, REL_WHEEL_HI_RES);
       },
       false},
      {"keyboard", [](EvdevDevice& d) { d.enable(EV_KEY, KEY_A); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EvdevDevice d;
    row.build(d);
    EXPECT_EQ(d.isCandidate(), row.candidate);
  }
}

// Where a pad reports no resolution libinput assumes a 69 x 50 mm pad, in whole units per mm.
TEST(FrameFilterDevices, ResolutionZeroUsesLibinputsAssumedSize) {
  EvdevDevice d;
  d.enable(EV_ABS, ABS_X);
  d.enable(EV_ABS, ABS_Y);
  d.abs[ABS_X] = {0, 1472, 5472, 0, 0, 0};
  d.abs[ABS_Y] = {0, 1408, 4448, 0, 0, 0};
  TouchpadUnits u = TouchpadUnits::of(d);
  EXPECT_EQ(u.resolutionX, 57.0);  // 4000 / 69
  EXPECT_EQ(u.resolutionY, 60.0);  // 3040 / 50
  d.abs[ABS_X].resolution = 40;
  d.abs[ABS_Y].resolution = 50;
  u = TouchpadUnits::of(d);
  EXPECT_EQ(u.resolutionX, 40.0);
  EXPECT_EQ(u.heightMm, 3040.0 / 50.0);
}

}  // namespace
}  // namespace stillhand

namespace stillhand {
namespace {

// libinput's default scroll method, and which devices it makes candidates.
TEST(FrameFilterDevices, ScrollMethodsAsLibinputSetsThem) {
  auto pointer = [](EvdevDevice& d) {
    d.enable(EV_REL, REL_X);
    d.enable(EV_REL, REL_Y);
    d.enable(EV_KEY, BTN_LEFT);
    d.enable(EV_KEY, BTN_RIGHT);
  };
  struct Row {
    const char* name;
    void (*build)(EvdevDevice&);
    bool candidate;
    ScrollMethod method;
  };
  static void (*const kPointer)(EvdevDevice&) = +pointer;
  const Row rows[] = {
      {"pointing stick",
       [](EvdevDevice& d) {
         kPointer(d);
         d.enable(EV_KEY, BTN_MIDDLE);
         d.properties.set(INPUT_PROP_POINTING_STICK);
       },
       true, ScrollMethod::button},
      {"trackball with a middle button and no wheel",
       [](EvdevDevice& d) {
         kPointer(d);
         d.enable(EV_KEY, BTN_MIDDLE);
       },
       true, ScrollMethod::button},
      {"wheel mouse",
       [](EvdevDevice& d) {
         kPointer(d);
         d.enable(EV_KEY, BTN_MIDDLE);
         d.enable(EV_REL, REL_WHEEL);
       },
       false, ScrollMethod::none},
      {"two-button mouse without a wheel", [](EvdevDevice& d) { kPointer(d); }, false,
       ScrollMethod::none},
      {"single-touch pad",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_X);
         d.enable(EV_ABS, ABS_Y);
         d.enable(EV_KEY, BTN_TOOL_FINGER);
       },
       true, ScrollMethod::edge},
      {"single-touch pad that counts two fingers",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_X);
         d.enable(EV_ABS, ABS_Y);
         d.enable(EV_KEY, BTN_TOOL_FINGER);
         d.enable(EV_KEY, BTN_TOOL_DOUBLETAP);
       },
       true, ScrollMethod::twoFinger},
      {"pad with one slot",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_MT_SLOT);
         d.enable(EV_ABS, ABS_MT_POSITION_X);
         d.enable(EV_ABS, ABS_MT_POSITION_Y);
         d.enable(EV_KEY, BTN_TOOL_FINGER);
       },
       true, ScrollMethod::edge},
      {"pad with two slots",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_MT_SLOT);
         d.abs[ABS_MT_SLOT].maximum = 1;
         d.enable(EV_ABS, ABS_MT_POSITION_X);
         d.enable(EV_ABS, ABS_MT_POSITION_Y);
         d.enable(EV_KEY, BTN_TOOL_FINGER);
       },
       true, ScrollMethod::twoFinger},
      // Slot ranges as a broken device or a crafted recording may state them.
      {"pad whose slot maximum is the largest int",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_MT_SLOT);
         d.abs[ABS_MT_SLOT].maximum = std::numeric_limits<std::int32_t>::max();
         d.enable(EV_ABS, ABS_MT_POSITION_X);
         d.enable(EV_ABS, ABS_MT_POSITION_Y);
         d.enable(EV_KEY, BTN_TOOL_FINGER);
       },
       true, ScrollMethod::twoFinger},
      {"pad whose slot maximum is negative",
       [](EvdevDevice& d) {
         d.enable(EV_ABS, ABS_MT_SLOT);
         d.abs[ABS_MT_SLOT].maximum = -5;
         d.enable(EV_ABS, ABS_MT_POSITION_X);
         d.enable(EV_ABS, ABS_MT_POSITION_Y);
         d.enable(EV_KEY, BTN_TOOL_FINGER);
       },
       true, ScrollMethod::edge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EvdevDevice d;
    row.build(d);
    EXPECT_EQ(d.isCandidate(), row.candidate);
    EXPECT_EQ(defaultScrollMethod(d), row.method);
    EXPECT_EQ(resolveScrollMethod(d, std::nullopt), row.method);
  }
}

// A method the device does not offer is refused, as libinput refuses it: the default stays.
TEST(FrameFilterDevices, MethodsADeviceDoesNotOfferLeaveTheDefault) {
  const EvdevDevice stick = loadDevice("pointing-stick");
  const EvdevDevice pad = loadDevice("two-slot-touchpad");
  EXPECT_EQ(resolveScrollMethod(stick, ScrollMethod::edge), ScrollMethod::button);
  EXPECT_EQ(resolveScrollMethod(stick, ScrollMethod::none), ScrollMethod::none);
  EXPECT_EQ(resolveScrollMethod(pad, ScrollMethod::button), ScrollMethod::twoFinger);
  EXPECT_EQ(resolveScrollMethod(pad, ScrollMethod::edge), ScrollMethod::edge);
  EXPECT_EQ(parseScrollMethod("twofinger"), ScrollMethod::twoFinger);
  EXPECT_EQ(parseScrollMethod("two-finger"), ScrollMethod::twoFinger);
  EXPECT_EQ(parseScrollMethod("default"), std::nullopt);
  EXPECT_EQ(scrollButton(stick), unsigned{BTN_MIDDLE});
}

// A new method takes effect as libinput lets it: not under a finger that is down, from the
// next touch on.
TEST(FrameFilterDevices, MethodChangesWaitUntilNothingIsDown) {
  const EvdevDevice pad = loadDevice("two-slot-touchpad");
  auto filter = std::make_unique<EvdevFrameFilter>(pad, &swipeVerdict);
  std::uint64_t ms = 0;
  // One finger along the bottom edge, 1 mm a frame; returns the x the clone shows.
  auto stroke = [&](EvdevFrameFilter& f) {
    std::int32_t shown = -1;
    for (int i = 0; i <= 8; ++i) {
      std::vector<input_event> events;
      if (i == 0) {
        events = {ev(EV_ABS, ABS_MT_TRACKING_ID, 7), ev(EV_ABS, ABS_MT_POSITION_X, 800),
                  ev(EV_ABS, ABS_MT_POSITION_Y, 1930), ev(EV_KEY, BTN_TOUCH, 1),
                  ev(EV_KEY, BTN_TOOL_FINGER, 1)};
      } else if (i < 8) {
        events = {ev(EV_ABS, ABS_MT_POSITION_X, 800 + 30 * i)};
      } else {
        events = {ev(EV_ABS, ABS_MT_TRACKING_ID, -1), ev(EV_KEY, BTN_TOUCH, 0),
                  ev(EV_KEY, BTN_TOOL_FINGER, 0)};
      }
      for (const input_event& e : events)
        f.push(e);
      input_event syn = ev(EV_SYN, SYN_REPORT, 0);
      ms += 10;
      syn.input_event_sec = static_cast<decltype(syn.input_event_sec)>(ms / 1000);
      syn.input_event_usec = static_cast<decltype(syn.input_event_usec)>(ms % 1000 * 1000);
      for (const input_event& e : f.push(syn)) {
        if (e.type == EV_ABS && e.code == ABS_MT_POSITION_X) shown = e.value;
      }
      if (i == 3) f.setScrollMethod(ScrollMethod::edge);  // mid-stroke: not yet
    }
    return shown;
  };
  EXPECT_EQ(filter->scrollMethod(), ScrollMethod::twoFinger);
  EXPECT_EQ(stroke(*filter), 800 + 30 * 7);  // one finger under two-finger: unchanged
  EXPECT_EQ(filter->scrollMethod(), ScrollMethod::edge);
  EXPECT_EQ(stroke(*filter), 800 + 30 * 2);  // the bottom edge scrolls from 3 mm on: taken off
  filter->setScrollMethod(std::nullopt);     // at rest: at once
  EXPECT_EQ(filter->scrollMethod(), ScrollMethod::twoFinger);
}

}  // namespace
}  // namespace stillhand
