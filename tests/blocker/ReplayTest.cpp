// The recorded gestures in tests/data/recordings, run through the filter as if blocking
// were on: what reaches the compositor.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "LibinputRecord.h"
#include "Replay.h"
#include "blocker/EvemuFormat.h"

namespace stillhand::replay {
namespace {

// A failed parse is reported with EXPECT, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with an empty recording.
evemu::Recording load(const std::string& name) {
  std::ifstream in(std::string(STILLHAND_TEST_DATA) + "/recordings/" + name + ".evemu");
  evemu::ParseError error;
  auto rec = evemu::parse(in, name, error);
  EXPECT_TRUE(rec) << error.toString();
  return rec ? std::move(*rec) : evemu::Recording{};
}

// input_event has no operator==, so the fields are compared one by one. The timestamp counts too:
// an event forwarded with the right value but another time is not the same.
bool sameEvent(const input_event& a, const input_event& b) {
  return a.input_event_sec == b.input_event_sec && a.input_event_usec == b.input_event_usec &&
         a.type == b.type && a.code == b.code && a.value == b.value;
}

TEST(Replay, TwoFingerSidewaysDragForwardsNoSidewaysTravel) {
  const auto rec = load("two-finger-horizontal-drag");
  const Summary s = run(rec.device, rec.events).summary;
  // A floor on the travel that went in: without it, a recording that holds no sideways motion
  // would meet the zero checks below and prove nothing.
  EXPECT_GT(s.sidewaysBefore, 25.0);
  EXPECT_EQ(s.sidewaysAfter, 0.0);
  EXPECT_EQ(s.uprightAfter, 0.0) << "frames that move more sideways are dropped whole";
  EXPECT_GT(s.drop, 50u);
}

TEST(Replay, TwoFingerUprightDragKeepsItsTravel) {
  const auto rec = load("two-finger-vertical-drag");
  const Summary s = run(rec.device, rec.events).summary;
  EXPECT_GT(s.uprightBefore, 20.0);
  // One percent of the upright travel may go missing: of 30.0 going in, at least 29.7 must come
  // out.
  EXPECT_GE(s.uprightAfter, 0.99 * s.uprightBefore);
  EXPECT_EQ(s.sidewaysAfter, 0.0);
  // Together with the zero drop count, this says the sideways part was taken out of frames that
  // were themselves kept; dropping them would lose upright travel as well.
  EXPECT_GT(s.strip, 50u);
  EXPECT_EQ(s.drop, 0u);
}

TEST(Replay, ThreeFingerSwipeForwardsNoMotion) {
  const auto rec = load("three-finger-swipe");
  const Summary s = run(rec.device, rec.events).summary;
  EXPECT_GT(s.sidewaysBefore, 20.0);
  EXPECT_EQ(s.sidewaysAfter, 0.0);
  EXPECT_EQ(s.uprightAfter, 0.0);
}

TEST(Replay, OneFingerMotionAndTapsPassUntouched) {
  const auto rec = load("one-finger-motion-and-tap");
  const Result r = run(rec.device, rec.events);
  // Must stop the test on a mismatch, since the loop indexes the forwarded events by positions in
  // the recording.
  ASSERT_EQ(r.forwarded.size(), rec.events.size());
  for (std::size_t i = 0; i < rec.events.size(); ++i) {
    // ASSERT ends the test at the first difference; one changed event could otherwise be followed
    // by a failure for each one after it.
    ASSERT_TRUE(sameEvent(r.forwarded[i], rec.events[i])) << "event " << i;
  }
  EXPECT_EQ(r.summary.strip + r.summary.drop, 0u);
}

TEST(Replay, SidewaysWheelGoesAndUprightWheelStaysExact) {
  const auto rec = load("wheel-mouse");
  const Result r = run(rec.device, rec.events);
  // Keeps the matching events in their order, so two filtered lists can be compared index by index
  // even when other events between them were removed.
  auto only = [](const std::vector<input_event>& events, auto keep) {
    std::vector<input_event> out;
    for (const input_event& e : events) {
      if (keep(e)) out.push_back(e);
    }
    return out;
  };
  // A wheel turn can arrive as a whole-notch code and a high-resolution code. Both belong to the
  // axis, here and in the sideways filter, so neither form can slip past the checks.
  auto upright = [](const input_event& e) {
    return e.type == EV_REL && (e.code == REL_WHEEL || e.code == REL_WHEEL_HI_RES);
  };
  auto sideways = [](const input_event& e) {
    return e.type == EV_REL && (e.code == REL_HWHEEL || e.code == REL_HWHEEL_HI_RES);
  };
  // Everything outside the two wheel axes, except EV_SYN: the test makes no demand on how many
  // frame ends come out once sideways events are gone.
  auto rest = [&](const input_event& e) {
    return !upright(e) && !sideways(e) && !(e.type == EV_SYN);
  };
  // The recording has to contain sideways wheel events, or the next check would hold for any
  // filter.
  EXPECT_FALSE(only(rec.events, sideways).empty());
  EXPECT_TRUE(only(r.forwarded, sideways).empty());
  const auto upIn = only(rec.events, upright), upOut = only(r.forwarded, upright);
  ASSERT_EQ(upIn.size(), upOut.size());
  for (std::size_t i = 0; i < upIn.size(); ++i)
    EXPECT_TRUE(sameEvent(upIn[i], upOut[i]));
  const auto restIn = only(rec.events, rest), restOut = only(r.forwarded, rest);
  ASSERT_EQ(restIn.size(), restOut.size()) << "motion, buttons and scan codes all stay";
  for (std::size_t i = 0; i < restIn.size(); ++i)
    EXPECT_TRUE(sameEvent(restIn[i], restOut[i]));
}

// `libinput record` YAML reads into the same device and events as evemu's text does.
TEST(LibinputRecord, ReadsTheDeviceAndItsEvents) {
  std::ifstream in(std::string(STILLHAND_TEST_DATA) +
                   "/recordings/libinput-record-two-finger-sideways.yml");
  evemu::ParseError error;
  const auto rec = parseLibinputRecord(in, "rec.yml", error);
  ASSERT_TRUE(rec) << error.toString();
  EXPECT_EQ(rec->device.name, "Stillhand Test Clickpad");
  EXPECT_EQ(rec->device.vendor, 0x06cb);
  EXPECT_TRUE(rec->device.properties.test(INPUT_PROP_BUTTONPAD));
  EXPECT_EQ(rec->device.abs[ABS_MT_POSITION_X].resolution, 30);
  EXPECT_TRUE(rec->device.isTouchpad());
  // Guards the index 13 used below, so it has to be an ASSERT.
  ASSERT_EQ(rec->events.size(), 31u);
  EXPECT_EQ(rec->events[13].input_event_usec, 8000);
  EXPECT_EQ(rec->events[13].value, 1015);
  const Summary s = run(rec->device, rec->events).summary;
  EXPECT_EQ(s.sidewaysAfter, 0.0);
}

TEST(LibinputRecord, RejectsWhatLibinputDoesNotWriteWithTheLine) {
  struct Row {
    const char* name;
    const char* text;
    // The line, counted from 1, in the whole text given to the parser, including the shared head
    // where it is prepended.
    std::size_t line;
    const char* says;
  };
  const char* head = "version: 1\ndevices:\n- node: /dev/input/event5\n  evdev:\n";
  const Row rows[] = {
      {"no devices", "version: 1\nndevices: 0\n", 1, "'devices'"},
      {"broken yaml", "version: 1\ndevices: [ {\n", 3, "YAML"},
      {"short id", "    name: \"x\"\n    id: [1, 2]\n    codes: {1: [330]}\n", 6, "'id'"},
      {"code out of range", "    name: \"x\"\n    id: [1, 2, 3, 4]\n    codes: {1: [9999]}\n", 7,
       "event code"},
      {"short event",
       "    name: \"x\"\n    id: [1, 2, 3, 4]\n    codes: {1: [330]}\n  events:\n  - evdev:\n"
       "    - [0, 0, 1, 330]\n",
       10, "[sec, usec, type, code, value]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A row that starts with "version" is a complete document and is used as it is; the others
    // continue the device entry that the head leaves open.
    const std::string text =
        std::string(row.text).rfind("version", 0) == 0 ? row.text : head + std::string(row.text);
    std::istringstream in(text);
    evemu::ParseError error;
    EXPECT_FALSE(parseLibinputRecord(in, "rec.yml", error));
    EXPECT_EQ(error.file, "rec.yml");
    EXPECT_EQ(error.line, row.line) << error.toString();
    EXPECT_NE(error.message.find(row.says), std::string::npos) << error.toString();
  }
}

}  // namespace
}  // namespace stillhand::replay
