// Reading libinput debug-events lines, on lines libinput 1.22 printed in the guest.
#include <algorithm>

#include <gtest/gtest.h>

#include "LibinputLog.h"

namespace stillhand::libinputlog {
namespace {

// Checks the reading of debug-events text from single lines up to verdicts on whole runs, with
// literal lines in place of a device. The first tests take one line through parse and hand the
// event to scrollOf or normalized, or sum a list of lines with totals. The later ones turn a run
// into Figures and set two of them against each other with repeatDifferences, filterDifferences
// and outlineDiff. There the argument order matters, since the raw run comes first and the
// filtered one second. The tests share no state; each builds its own lines.
TEST(LibinputLogParse, TellsEventLinesFromMessages) {
  struct Row {
    const char* name;
    const char* line;
    // Also decides whether type and detail are read at all: where it is nullptr the loop moves on
    // before comparing them.
    const char* device;  // nullptr: not an event line
    const char* type;
    const char* detail;
  };
  // The leading "-" or blank is not part of the device name. Timed lines put a tab before the
  // detail; DEVICE_ADDED has no time, so its detail starts right after the padding and keeps its
  // inner runs of blanks. The message rows name a device too, so a device name alone does not make
  // an event line.
  const Row rows[] = {
      {"first event of a device",
       "-event1   POINTER_SCROLL_FINGER   +0.038s\tvert 0.00/0.0 horiz 14.02/0.0* (finger)",
       "event1", "POINTER_SCROLL_FINGER", "vert 0.00/0.0 horiz 14.02/0.0* (finger)"},
      {"later event",
       " event4   POINTER_SCROLL_WHEEL    +2.925s\tvert 15.00/120.0* horiz 0.00/0.0 (wheel)",
       "event4", "POINTER_SCROLL_WHEEL", "vert 15.00/120.0* horiz 0.00/0.0 (wheel)"},
      {"gesture", " event1   GESTURE_SWIPE_BEGIN     +1.548s\t3", "event1", "GESTURE_SWIPE_BEGIN",
       "3"},
      {"device added has no time",
       "-event2   DEVICE_ADDED            Stillhand Test Hi-Res Mouse       seat0 default group2  "
       "cap:p",
       "event2", "DEVICE_ADDED", "Stillhand Test Hi-Res Mouse       seat0 default group2  cap:p"},
      {"version banner", "libinput version: 1.22.1", nullptr, nullptr, nullptr},
      {"tagging message", "event1  - Stillhand Test Clickpad: is tagged by udev as: Touchpad",
       nullptr, nullptr, nullptr},
      {"verbose state line",
       "   4: event1  - gesture state GESTURE_STATE_UNKNOWN → GESTURE_EVENT_SCROLL", nullptr,
       nullptr, nullptr},
      {"blank", "", nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto e = parse(row.line);
    // Must be an ASSERT: if a message line were parsed as an event, the comparisons below would
    // read the row's null pointers.
    ASSERT_EQ(e.has_value(), row.device != nullptr);
    if (!e) continue;
    EXPECT_EQ(e->device, row.device);
    EXPECT_EQ(e->type, row.type);
    EXPECT_EQ(e->detail, row.detail);
  }
}

// Each axis is printed as value/120ths, and a star marks an axis the event carries. The star is
// what tells an end from a one-axis scroll: "vert 0.00/0.0" without it is just the idle axis,
// while both axes starred at zero mean stop.
TEST(LibinputLogScroll, ReadsBothAxesAndTheEndOfASequence) {
  struct Row {
    const char* name;
    const char* line;
    double vertical, horizontal, vertical120;
    bool stop;
  };
  // The wheel row has both figures set, -15.00 and -120.0, so a mix-up of value and 120ths or a
  // lost sign shows up.
  const Row rows[] = {
      {"sideways finger scroll",
       " event1   POINTER_SCROLL_FINGER   +0.05s\tvert 0.00/0.0 horiz 14.02/0.0* (finger)", 0,
       14.02, 0, false},
      {"end of a finger scroll",
       " event1   POINTER_SCROLL_FINGER   +0.43s\tvert 0.00/0.0* horiz 0.00/0.0* (finger)", 0, 0, 0,
       true},
      {"wheel up",
       "-event2   POINTER_SCROLL_WHEEL    +3.07s\tvert -15.00/-120.0* horiz 0.00/0.0 (wheel)", -15,
       0, -120, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto e = parse(row.line);
    // Stops the test here, because an empty optional would be dereferenced on the next line.
    ASSERT_TRUE(e);
    const auto s = scrollOf(*e);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->vertical, row.vertical);
    EXPECT_DOUBLE_EQ(s->horizontal, row.horizontal);
    EXPECT_DOUBLE_EQ(s->vertical120, row.vertical120);
    EXPECT_EQ(s->stop, row.stop);
  }
  // A well-formed event of another type gives no Scroll, rather than one full of zeros that could
  // pass for a real reading.
  EXPECT_FALSE(scrollOf(*parse(" event1   GESTURE_SWIPE_BEGIN     +1.548s\t3")));
}

// Two nodes carry the same device name and their lines are interleaved, so the sums come out right
// only if lines are chosen by node and the open scroll is followed for that node.
TEST(LibinputLogTotals, AddsUpPerDevice) {
  const std::vector<std::string> lines = {
      "-event1   DEVICE_ADDED            Stillhand Test Clickpad           seat0 default group1  "
      "cap:pg",
      "-event3   DEVICE_ADDED            Stillhand Test Clickpad           seat0 default group1  "
      "cap:pg",
      " event1   POINTER_SCROLL_FINGER   +0.1s\tvert 0.00/0.0 horiz 14.00/0.0* (finger)",
      " event1   POINTER_SCROLL_FINGER   +0.2s\tvert 0.00/0.0 horiz -6.00/0.0* (finger)",
      " event3   POINTER_SCROLL_FINGER   +0.3s\tvert 5.00/0.0* horiz 0.00/0.0 (finger)",
      " event1   POINTER_SCROLL_FINGER   +0.4s\tvert 0.00/0.0* horiz 0.00/0.0* (finger)",
      " event1   GESTURE_SWIPE_BEGIN     +1.5s\t3",
      " event1   GESTURE_SWIPE_UPDATE    +1.6s\t3  1.00/ 0.00 ( 1.00/ 0.00 unaccelerated)",
      " event1   GESTURE_SWIPE_END       +1.7s\t3",
      " event3   GESTURE_HOLD_BEGIN      +1.8s\t2",
      " event3   POINTER_BUTTON          +1.9s\tBTN_LEFT (272) pressed, seat count: 1",
  };
  const Totals one = totals(lines, "event1");
  EXPECT_DOUBLE_EQ(one.horizontal, 20.0);  // |14| + |-6|
  // The closing zero event counts as a scroll event too: two moves and one end.
  EXPECT_EQ(one.scrollEvents, 3);
  EXPECT_FALSE(one.scrollOpen);
  EXPECT_EQ(one.swipes, 1);
  // Begin, update and end count here, while swipes above goes up only at the begin.
  EXPECT_EQ(one.swipeEvents, 3);
  EXPECT_EQ(one.buttonsPressed, 0);

  const Totals three = totals(lines, "event3");
  EXPECT_DOUBLE_EQ(three.vertical, 5.0);
  EXPECT_TRUE(three.scrollOpen);  // no end came for it
  EXPECT_EQ(three.holds, 1);
  EXPECT_EQ(three.buttonsPressed, 1);
  EXPECT_EQ(three.lastSeatCount, 1);

  // Without a device the lines of both nodes go into one sum: one swipe from event1 and one hold
  // from event3.
  const Totals all = totals(lines);
  EXPECT_EQ(all.swipes + all.holds, 2);
  // 20.00 is event1's 14 + 6 and 5.00 is event3's vertical scroll; the gesture total is the sum of
  // the three kinds in the brackets.
  EXPECT_EQ(summary(all),
            "horizontal scroll 20.00, vertical scroll 5.00, gestures 2 (swipe 1, pinch 0, hold 1)");
  // Keyed by node, so two devices of the same name stay two entries. The name has blanks of its
  // own, yet must come back without the padding, seat, group and capabilities behind it.
  const auto added = devicesAdded(lines);
  ASSERT_EQ(added.size(), 2U);
  EXPECT_EQ(added.at("event3"), "Stillhand Test Clickpad");
}

// The two lines differ in the leading mark, the node and the time only, so they must normalize to
// the same text.
TEST(LibinputLogNormalized, DropsDeviceTimeAndPadding) {
  const auto a = parse(" event1   POINTER_MOTION          +2.174s\t  6.24/  3.12 (+20.00/+10.00)");
  const auto b = parse("-event3   POINTER_MOTION          +9.001s\t  6.24/  3.12 (+20.00/+10.00)");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(normalized(*a), normalized(*b));
  // Runs of blanks shrink to one but do not vanish: "  6.24/  3.12" becomes "6.24/ 3.12".
  EXPECT_EQ(normalized(*a), "POINTER_MOTION 6.24/ 3.12 (+20.00/+10.00)");
}

// The comparing check's rules, each broken once on a pair of runs.
TEST(LibinputLogCompare, FailsExactlyOnTheBrokenRule) {
  // The rows below drop lines by index: 2 is the motion, 3 the scroll, 4 the button, 5 the pinch.
  // A line put in between shifts them all, and later[2] further down as well.
  const std::vector<std::string> raw = {
      "libinput version: 1.22.1",
      "-event5   DEVICE_ADDED            Stillhand Test Clickpad  seat0 default group1  cap:pg",
      " event5   POINTER_MOTION          +0.100s\t  2.00/  0.00 ( +3.00/ +4.00)",
      " event5   POINTER_SCROLL_FINGER   +0.200s\tvert 5.00/0.0* horiz 1.00/0.0* (finger)",
      " event5   POINTER_BUTTON          +0.300s\tBTN_LEFT (272) pressed, seat count: 1",
      " event5   GESTURE_PINCH_UPDATE    +0.400s\t2  1.00/ 0.00 ( 1.00/ 0.00 unaccelerated) 1.05 @ "
      "0.00",
  };
  struct Row {
    const char* name;
    std::vector<std::string> filtered;
    const char* says;  // nullptr: passes
  };
  // The raw lines less some, plus others.
  auto without = [&](std::vector<std::size_t> drop, std::vector<std::string> extra = {}) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (std::find(drop.begin(), drop.end(), i) == drop.end()) out.push_back(raw[i]);
    // Extra lines go to the end whatever their time stamp says. The first row still passes that
    // way, so the rules compare sums and per-kind sequences, not the place of a scroll among other
    // events.
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  };
  const std::string scroll =
      " event6   POINTER_SCROLL_FINGER   +0.200s\tvert 5.00/0.0* horiz 0.00/0.0 (finger)";
  auto pinchAt = [](const char* scale) {
    return std::string(
               " event6   GESTURE_PINCH_UPDATE    +0.400s\t2  1.00/ 0.00 ( 1.00/ 0.00 "
               "unaccelerated) ") +
           scale + " @  0.00";
  };
  // Comes after the raw run's BTN_LEFT press, which makes it button event 2 in the message
  // expected below.
  const std::string tap =
      " event6   POINTER_BUTTON          +0.500s\tBTN_RIGHT (273) pressed, seat count: 1";
  const Row rows[] = {
      {"sideways gone, rest equal", without({3}, {scroll}), nullptr},
      {"horizontal scroll left", raw, "horizontal scroll left"},
      {"swipe update left",
       without(
           {3},
           {scroll,
            " event6   GESTURE_SWIPE_UPDATE    +0.5s\t3  1.00/ 0.00 ( 1.00/ 0.00 unaccelerated)"}),
       "swipe updates left"},
      {"vertical scroll lost", without({3}), "below 95%"},
      {"pointer motion lost", without({2, 3}, {scroll}), "pointer motion"},
      {"button lost", without({3, 4}, {scroll}), "button events differ"},
      {"pinch lost", without({3, 5}, {scroll}), "pinch updates differ"},
      // 1.05 raw: 1.11 is 5.7% off, 1.09 is 3.8% off.
      {"pinch scale 6% off", without({3, 5}, {scroll, pinchAt("1.11")}), "pinch 1 ends at scale"},
      {"pinch scale 4% off", without({3, 5}, {scroll, pinchAt("1.09")}), nullptr},
      {"a tap the raw run does not have", without({3}, {scroll, tap}),
       "button event 2 is 'BTN_RIGHT (273) pressed' where raw has '(none)'"},
      {"new kernel bug",
       without(
           {3},
           {scroll,
            "event6  - Stillhand Test Clickpad: kernel bug: Touch jump detected and discarded."}),
       "message"},
      {"timing complaint ignored",
       without({3}, {scroll,
                     "event6  - event processing lagging behind by 30ms, your system is too slow"}),
       nullptr},
  };
  const Figures before = figures(raw);
  // Motion is the length of the bracketed, unaccelerated delta: the root of 3² + 4² is 5. The
  // accelerated pair 2.00/0.00 would give 2.
  EXPECT_NEAR(before.motion, 5.0, 1e-9);
  EXPECT_TRUE(repeatDifferences(before, figures(raw)).empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> broken = filterDifferences(before, figures(row.filtered));
    if (!row.says) {
      // The message is built only when the check fails, so front() is not called on an empty list.
      EXPECT_TRUE(broken.empty()) << broken.front();
      continue;
    }
    // Exactly one broken rule: a second one would mean that a single fault is reported twice or
    // that the row breaks more than it claims.
    ASSERT_EQ(broken.size(), 1u) << (broken.empty() ? "" : broken.back());
    EXPECT_NE(broken[0].find(row.says), std::string::npos) << broken[0];
  }
  // Between two raw runs nothing may be missing, not even the one motion line.
  EXPECT_FALSE(repeatDifferences(before, figures(without({2}))).empty());
  // Acceleration reads the time between events; runs compare by unaccelerated motion.
  std::vector<std::string> later = raw;
  later[2] = " event5   POINTER_MOTION          +0.101s\t  2.01/  0.00 ( +3.00/ +4.00)";
  EXPECT_TRUE(repeatDifferences(before, figures(later)).empty());
  // Now the unaccelerated part differs, by 0.01. That is enough, since raw against raw has no
  // percentage to spare.
  later[2] = " event5   POINTER_MOTION          +0.101s\t  2.01/  0.00 ( +3.00/ +4.01)";
  EXPECT_FALSE(repeatDifferences(before, figures(later)).empty());
}

// The clone is another node than the raw device: libinput's messages compare without it, and
// with everything else. Lines as debug-events 1.22 prints them: without --verbose through
// libinput's own handler (the priority first), with it through its own.
TEST(LibinputLogCompare, MessagesCompareWithoutTheNode) {
  // Starts behind the node, so that each row can put its own priority and node in front.
  const std::string jump =
      "Stillhand Test Clickpad: kernel bug: Touch jump detected and discarded.";
  struct Row {
    const char* name;
    std::string raw, filtered;
    bool passes;
  };
  // Only the node may differ. The verbose row also changes the padding, as "event12 - " has one
  // blank where "event1  - " has two. Device name and priority remain part of the message, so a
  // change in either makes it a new one.
  const Row rows[] = {
      {"the same jump", "libinput error: event1  - " + jump, "libinput error: event2  - " + jump,
       true},
      {"the same jump, verbose", "event1  - " + jump, "event12 - " + jump, true},
      {"a jump on the clone only", "", "libinput error: event2  - " + jump, false},
      {"another device's jump", "libinput error: event1  - " + jump,
       "libinput error: event2  - Stillhand Test Mouse: kernel bug: Touch jump detected and "
       "discarded.",
       false},
      {"another priority", "libinput info: event1  - " + jump, "libinput error: event2  - " + jump,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both runs get the same motion line, so the message is the only thing that can differ between
    // them.
    const auto lines = [](const std::string& message) {
      std::vector<std::string> out = {
          " event1   POINTER_MOTION          +0.100s\t  2.00/  0.00 ( +3.00/ +4.00)"};
      if (!message.empty()) out.push_back(message);
      return out;
    };
    const std::vector<std::string> broken =
        filterDifferences(figures(lines(row.raw)), figures(lines(row.filtered)));
    if (row.passes) {
      EXPECT_TRUE(broken.empty()) << broken.front();
    } else {
      ASSERT_EQ(broken.size(), 1u);
      EXPECT_NE(broken[0].find("a message the raw run does not log"), std::string::npos)
          << broken[0];
    }
  }
}

// Where libinput scrolls no sideways and swipes not, the filter has nothing to take: the pointer
// moves exactly as far (within rounding), not just within 2%.
TEST(LibinputLogCompare, NothingToTakeMeansTheSameMotion) {
  // The horizontal value is 0.00 and there is no swipe, which is what puts these runs under the
  // strict motion rule.
  auto motion = [](const char* delta) {
    return std::vector<std::string>{
        " event5   POINTER_MOTION          +0.100s\t  2.00/  0.00 ( +3.00/ +4.00)",
        std::string(" event5   POINTER_MOTION          +0.110s\t  2.00/  0.00 ") + delta,
        " event5   POINTER_SCROLL_FINGER   +0.200s\tvert 5.00/0.0* horiz 0.00/0.0 (finger)",
    };
  };
  const Figures raw = figures(motion("(+300.00/+400.00)"));
  EXPECT_TRUE(filterDifferences(raw, figures(motion("(+300.00/+400.00)"))).empty());
  // The second delta grows from 500 to 502.5, so the run's travel goes from 505 to 507.5. The 2%
  // allowance would let that through.
  const auto broken = filterDifferences(raw, figures(motion("(+301.50/+402.00)")));  // 0.5%
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_NE(broken[0].find("where nothing was to be taken"), std::string::npos) << broken[0];
}

// Each pinch's final scale compares with its own: a later pinch that ends right does not
// cover an earlier one that ended short.
TEST(LibinputLogCompare, EachPinchEndsAtItsOwnScale) {
  // Only the first pinch varies; the second ends at 0.80 in both runs and would hide the
  // difference if just the last scale were compared.
  auto pinches = [](const char* first) {
    std::vector<std::string> lines;
    // Both pinches carry the same time stamps, so time cannot be what tells them apart.
    for (const char* scale : {first, "0.80"}) {
      lines.push_back(" event5   GESTURE_PINCH_BEGIN     +0.1s\t2");
      lines.push_back(
          std::string(" event5   GESTURE_PINCH_UPDATE    +0.2s\t2  1.00/ 0.00 ( 1.00/ 0.00 "
                      "unaccelerated) ") +
          scale + " @  0.00");
      lines.push_back(" event5   GESTURE_PINCH_END       +0.3s\t2");
    }
    return figures(lines);
  };
  const Figures raw = pinches("1.50");
  // One scale for each pinch, in the order they happened.
  EXPECT_EQ(raw.pinchScales, (std::vector<double>{1.50, 0.80}));
  const auto broken = filterDifferences(raw, pinches("1.30"));
  ASSERT_EQ(broken.size(), 1u);
  // 0.20 short of 1.50 is 13.3%; the difference is taken relative to the raw scale.
  EXPECT_EQ(broken[0], "pinch 1 ends at scale 1.30 against raw 1.50: 13.3% off, more than 5%");
}

// A failure shows what happened in both runs, runs of events summed, as a diff.
TEST(LibinputLogCompare, OutlineDiffShowsWhatDiffers) {
  // The three scroll lines fold into one outline line, x3 with horizontal 4 + 6 = 10. The end
  // event adds to the count but nothing to the sum.
  const std::vector<std::string> raw = {
      " event5   POINTER_SCROLL_FINGER   +0.1s\tvert 0.00/0.0 horiz 4.00/0.0* (finger)",
      " event5   POINTER_SCROLL_FINGER   +0.2s\tvert 0.00/0.0 horiz 6.00/0.0* (finger)",
      " event5   POINTER_SCROLL_FINGER   +0.3s\tvert 0.00/0.0* horiz 0.00/0.0* (finger)",
      " event5   POINTER_MOTION          +0.4s\t  2.00/  0.00 ( +3.00/ +4.00)",
  };
  // Button lines do not fold: press and release each keep a line, without the seat count.
  const std::vector<std::string> filtered = {
      " event6   POINTER_BUTTON          +0.1s\tBTN_RIGHT (273) pressed, seat count: 1",
      " event6   POINTER_BUTTON          +0.1s\tBTN_RIGHT (273) released, seat count: 0",
      " event6   POINTER_MOTION          +0.4s\t  2.00/  0.00 ( +3.00/ +4.00)",
  };
  // The motion is common to both runs and appears once, after the lines that only one run has. The
  // nodes differ, event5 against event6, and must not show up as a difference.
  EXPECT_EQ(outlineDiff(figures(raw), figures(filtered)),
            (std::vector<std::string>{"- POINTER_SCROLL_FINGER x3 vert 0.00 horiz 10.00",
                                      "+ POINTER_BUTTON BTN_RIGHT (273) pressed",
                                      "+ POINTER_BUTTON BTN_RIGHT (273) released",
                                      "  POINTER_MOTION x1 (+3.00/+4.00)"}));
}

}  // namespace
}  // namespace stillhand::libinputlog
