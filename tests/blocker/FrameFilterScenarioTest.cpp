// Runs every scenario file in tests/data/scenarios through the frame filter, with the swipe
// decision as if blocking were on, and prints a line-by-line diff when one disagrees.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "Scenario.h"
#include "blocker/EvdevFrameFilter.h"
#include "blocker/EvemuFormat.h"

namespace stillhand {
namespace {

namespace fs = std::filesystem;
// The scenarios, devices and quirks folders are all looked up under this path.
const fs::path kData = STILLHAND_TEST_DATA;

// A file that cannot be opened gives an empty string, not an error; the quirks lookup below relies
// on that to report a missing file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What follows the first n characters, without the spaces around it.
std::string trimmedAfter(const std::string& s, std::size_t n) {
  // For "on drag-off" and n = 2 this finds index 3, so the result is "drag-off". For plain "on"
  // the search starts at the end, finds nothing, and the result is empty.
  const std::size_t begin = s.find_first_not_of(' ', n);
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(' ') + 1 - begin);
}

std::vector<std::string> scenarioFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kData / "scenarios")) {
    if (entry.path().extension() == ".scenario") names.push_back(entry.path().filename());
  }
  // Directory iteration has no fixed order; sorting keeps the order of the tests the same from run
  // to run.
  std::sort(names.begin(), names.end());
  return names;
}

// Replays the start lines into the state the filter is told the device is already in. The slot
// lives outside the loop, so a line that names no slot goes on with the one chosen by an earlier
// line, as in the evdev protocol.
EvdevStartState startState(const std::vector<scenario::Line>& lines) {
  EvdevStartState state;
  std::size_t slot = 0;
  for (const scenario::Line& line : lines) {
    std::string error;
    auto events = scenario::events(line, error);
    // ASSERT macros need a void function, so a bad line is recorded as a failure and then treated
    // as having no events.
    if (!events) ADD_FAILURE() << error;
    for (const input_event& e : events.value_or(std::vector<input_event>{})) {
      if (e.type == EV_KEY) state.keysDown.set(e.code, e.value != 0);
      if (e.type != EV_ABS) continue;
      switch (e.code) {
        case ABS_MT_SLOT:
          // A negative slot number turns into a huge index here, which the at() calls below
          // refuse.
          slot = static_cast<std::size_t>(e.value);
          break;
        case ABS_MT_TRACKING_ID:
          state.slots.at(slot).trackingId = e.value;
          break;
        case ABS_MT_POSITION_X:
          state.slots.at(slot).x = e.value;
          break;
        case ABS_MT_POSITION_Y:
          state.slots.at(slot).y = e.value;
          break;
        default:
          break;
      }
    }
    state.currentSlot = static_cast<std::int32_t>(slot);
  }
  return state;
}

// The parameter is a file name with its extension but without its folder.
class FrameFilterScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(FrameFilterScenario, ForwardsWhatTheFileExpects) {
  std::string error;
  const auto parsed = scenario::parse(slurp(kData / "scenarios" / GetParam()), error);
  ASSERT_TRUE(parsed) << GetParam() << ": " << error;
  const scenario::Scenario& s = *parsed;

  std::ifstream deviceFile(kData / "devices" / (s.device + ".evemu"));
  evemu::ParseError parseError;
  const auto device = evemu::parse(deviceFile, s.device, parseError);
  ASSERT_TRUE(device) << parseError.toString();

  // Left empty when the file names no method. The word "default" also parses to nothing, so
  // writing it in a scenario fails the check below; leave the method out instead.
  std::optional<ScrollMethod> method;
  if (!s.method.empty()) {
    method = parseScrollMethod(s.method);
    ASSERT_TRUE(method) << GetParam() << ": unknown method " << s.method;
  }
  std::optional<ClickMethod> click;
  if (!s.click.empty()) {
    click = parseClickMethod(s.click);
    ASSERT_TRUE(click) << GetParam() << ": unknown click method " << s.click;
  }
  DeviceQuirks quirks;
  if (!s.quirks.empty()) {
    LibinputQuirks db;
    const std::string text = slurp(kData / "quirks" / s.quirks);
    ASSERT_FALSE(text.empty()) << GetParam() << ": no quirks file " << s.quirks;
    ASSERT_TRUE(db.parse(s.quirks, text, error)) << error;
    const EvdevDevice& d = device->device;
    quirks = db.match({d.name, d.bustype, d.vendor, d.product, d.version, guessUdevTypes(d)});
    // Without this check a scenario whose quirks match nothing would run as if it had none, and
    // could pass without testing them.
    ASSERT_FALSE(quirks.empty()) << GetParam() << ": " << s.quirks << " does not match " << d.name;
  }
  auto filter = std::make_unique<EvdevFrameFilter>(device->device, &swipeVerdict,
                                                   startState(s.start), method, quirks, click);
  if (!s.tap.empty()) {
    // "on", "off", or "on" with libinput's words for the rest: "on drag-off", "on drag-lock".
    const bool on = s.tap.rfind("on", 0) == 0;
    // A word such as "only" also starts with "on", but its rest, "ly", is refused by the check
    // below.
    const std::string rest = on ? trimmedAfter(s.tap, 2) : "";
    ASSERT_TRUE(s.tap == "off" ||
                (on && (rest.empty() || rest == "drag-off" || rest == "drag-lock")))
        << GetParam() << ": tap " << s.tap;
    TapSettings tap;
    tap.tap = on;
    if (rest == "drag-off") tap.drag = false;
    if (rest == "drag-lock") tap.dragLock = true;
    filter->setTapSettings(tap);
  }
  // Starts one step early so that the first line falls at 0 ms plus its own wait: waits of 0, 30
  // and 0 give 0, 40 and 50 ms.
  long clockMs = -10;
  std::ostringstream diff;
  int mismatches = 0;
  for (std::size_t i = 0; i < s.input.size(); ++i) {
    const scenario::Line& in = s.input[i];
    clockMs += 10 + scenario::waitMs(in);
    std::vector<input_event> forwarded;
    // Copies the events at once, so nothing here depends on how long the filter's span stays
    // valid.
    auto collect = [&](std::span<const input_event> out) {
      forwarded.insert(forwarded.end(), out.begin(), out.end());
    };
    if (in.text == "neutral") {
      collect(filter->neutral());
    } else if (in.text == "dropped") {
      // SYN_DROPPED is how the kernel tells a reader that it lost events. It is pushed alone, with
      // no SYN_REPORT after it.
      input_event drop{};
      drop.type = EV_SYN;
      drop.code = SYN_DROPPED;
      collect(filter->push(drop));
    } else {
      auto events = scenario::events(in, error);
      ASSERT_TRUE(events) << GetParam() << ": " << error;
      for (const input_event& e : *events)
        collect(filter->push(e));
      // A pad reports at about 100 Hz; libinput's thumb and palm rules read the time.
      input_event syn{};
      // The time is split into seconds and microseconds: 1230 ms becomes 1 s and 230000 us.
      const long ms = clockMs;
      syn.input_event_sec = ms / 1000;
      syn.input_event_usec = (ms % 1000) * 1000;
      collect(filter->push(syn));
    }
    const std::string got = scenario::format(forwarded);
    // Expected lines pair with input lines by index, so both lists must have the same length.
    const std::string& want = s.expected[i].text;
    const bool same = got == want;
    if (!same) ++mismatches;
    // Matching lines go into the diff too, so a failure shows the whole run around the lines
    // marked "!".
    diff << (same ? "  " : "! ") << "line " << in.number << ": " << in.text << "\n"
         << (same ? "      " : "    want ") << want << "\n";
    if (!same) diff << "    got  " << got << "\n";
  }
  EXPECT_EQ(mismatches, 0) << GetParam() << " (device " << s.device << ")\n" << diff.str();
}

INSTANTIATE_TEST_SUITE_P(Files, FrameFilterScenario, ::testing::ValuesIn(scenarioFiles()),
                         [](const auto& param) {
                           std::string name = fs::path(param.param).stem();
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must be unique: "a-b" and "a_b" would clash.
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

}  // namespace
}  // namespace stillhand
