// Telling candidates apart from sysfs, on sysfs trees written as the kernel writes them.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/linux/evdev/InputNodes.h"
#include "platform/linux/evdev/NodeReport.h"

namespace stillhand::platform::evdev {
namespace {

using testing::TempDir;

TEST(ParseBitmap, ReadsTheKernelsWordsMostSignificantFirst) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::uint64_t> words;  // least significant first; empty: rejected
  };
  const Row rows[] = {
      {"one word", "120013\n", {0x120013}},
      {"zero", "0\n", {0}},
      {"several words", "3 0 0 fffffffffffffffe\n", {0xfffffffffffffffe, 0, 0, 3}},
      {"no trailing newline", "5 1", {1, 5}},
      {"empty", "", {}},
      {"not hexadecimal", "12 zz\n", {}},
      {"too wide for a word", "1ffffffffffffffff\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto words = parseBitmap(row.text);
    if (row.words.empty()) {
      EXPECT_FALSE(words);
    } else {
      ASSERT_TRUE(words);
      EXPECT_EQ(*words, row.words);
    }
  }
  std::bitset<KEY_CNT> keys;
  copyBits(*parseBitmap("1 0 4"), keys);
  EXPECT_TRUE(keys.test(2));
  EXPECT_TRUE(keys.test(128));
  EXPECT_EQ(keys.count(), 2U);
}

// One node's sysfs files, as the kernel has them for such a device.
struct FakeNode {
  const char* node;
  const char* name;
  const char* phys;
  const char* ev;
  const char* key;
  const char* rel;
  const char* abs;
  const char* props;
};

void writeNode(const TempDir& root, const FakeNode& n) {
  const std::string dir = std::string("sys/") + n.node + "/device/";
  root.write(dir + "name", std::string(n.name) + "\n");
  root.write(dir + "phys", std::string(n.phys) + "\n");
  root.write(dir + "capabilities/ev", std::string(n.ev) + "\n");
  root.write(dir + "capabilities/key", std::string(n.key) + "\n");
  root.write(dir + "capabilities/rel", std::string(n.rel) + "\n");
  root.write(dir + "capabilities/abs", std::string(n.abs) + "\n");
  root.write(dir + "properties", std::string(n.props) + "\n");
  for (const char* id : {"bustype", "vendor", "product", "version"}) {
    root.write(dir + "id/" + id, "0018\n");
  }
  root.write(std::string("dev/") + n.node, "");
}

InputPaths pathsIn(const TempDir& root) {
  return {(root.path() / "dev").string(), (root.path() / "sys").string(),
          (root.path() / "uinput").string(), (root.path() / "udev").string(),
          (root.path() / "records").string()};
}

// Bitmaps as sysfs prints them for these devices. Clickpad keys: BTN_LEFT (word 4), and
// BTN_TOOL_FINGER, BTN_TOUCH and the double/triple/quad taps (word 5). Axes: X, Y, MT slot,
// MT position X and Y, tracking id.
constexpr const char* kPadKeys = "e420 10000 0 0 0 0";
constexpr const char* kPadAbs = "260800000000003";
constexpr const char* kMouseKeys = "70000 0 0 0 0";

TEST(Candidates, AreTouchpadsAndSidewaysWheels) {
  struct Row {
    FakeNode node;
    bool candidate;
  };
  const Row rows[] = {
      {{"event1", "Clickpad", "i2c-ELAN:00", "b", kPadKeys, "0", kPadAbs, "5"}, true},
      {{"event2", "Touchscreen", "", "b", kPadKeys, "0", kPadAbs, "2"}, false},  // direct
      {{"event3", "Keyboard", "usb-1/input0", "120013", "fffffffffffffffe", "0", "0", "0"}, false},
      {{"event4", "Plain mouse", "usb-2/input0", "17", kMouseKeys, "103", "0", "0"}, false},
      {{"event5", "Tilt mouse", "usb-3/input0", "17", kMouseKeys, "143", "0", "0"}, true},
      {{"event6", "Hi-res tilt", "usb-4/input0", "17", kMouseKeys, "1003", "0", "0"}, true},
      // Clones keep their source's phys; no phys marks one.
      {{"event7", "Clickpad", "stillhand/i2c-ELAN:00", "b", kPadKeys, "0", kPadAbs, "5"}, true},
      // No slots: X, Y and pressure only, fingers counted by the tool keys.
      {{"event8", "SynPS/2 Synaptics TouchPad", "isa0060/serio1/input0", "b", kPadKeys, "0",
        "1000003", "1"},
       true},
  };
  TempDir root;
  for (const Row& row : rows)
    writeNode(root, row.node);
  const InputPaths paths = pathsIn(root);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.node.name);
    std::string error;
    const auto info = readNodeInfo(paths, row.node.node, error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->device.name, row.node.name);
    EXPECT_EQ(isTapCandidate(*info), row.candidate);
  }
  EXPECT_EQ(candidateNodes(paths),
            (std::vector<std::string>{"event1", "event5", "event6", "event7", "event8"}));
}

TEST(Candidates, NodesComeInNumericOrderAndOthersAreIgnored) {
  TempDir root;
  for (const char* name : {"event10", "event2", "mouse0", "js0", "event", "eventX", "by-id"}) {
    root.write(std::string("dev/") + name, "");
  }
  EXPECT_EQ(eventNodes(pathsIn(root)), (std::vector<std::string>{"event2", "event10"}));
}

TEST(Candidates, ANodeWithoutSysfsIsNoCandidateAndSaysWhy) {
  TempDir root;
  root.write("dev/event9", "");
  std::string error;
  EXPECT_FALSE(readNodeInfo(pathsIn(root), "event9", error));
  EXPECT_NE(error.find("event9/device/name"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_TRUE(candidateNodes(pathsIn(root)).empty());
}

// The device report lists every node: what the tap says of those it deals with, sysfs of
// the rest, in the order of their numbers.
TEST(NodeReport, ListsEveryNodeWithItsKindAndWhyItIsNotTaken) {
  TempDir root;
  const FakeNode nodes[] = {
      {"event10", "Clickpad", "i2c-ELAN:00", "b", kPadKeys, "0", kPadAbs, "5"},
      {"event2", "AT Translated Set 2 keyboard", "isa0060/serio0/input0", "120013",
       "fffffffffffffffe", "0", "0", "0"},
      {"event3", "Plain mouse", "usb-2/input0", "17", kMouseKeys, "103", "0", "0"},
      // A receiver's consumer-control node: media keys and AC Pan, no pointer motion.
      {"event4", "Receiver Consumer Control", "usb-5/input2", "1f", "1 0 0 0", "1040", "0", "0"},
      {"event5", "Touchscreen", "", "b", kPadKeys, "0", kPadAbs, "2"},
      // Clones are known by the register of the clones this process made, not by phys.
      {"event6", "Clickpad", "stillhand/i2c-ELAN:00", "b", kPadKeys, "0", kPadAbs, "5"},
      {"event7", "Lid Switch", "PNP0C0D/button/input0", "21", "0", "0", "0", "0"},
  };
  for (const FakeNode& n : nodes)
    writeNode(root, n);
  root.write("dev/event9", "");  // gone from sysfs already
  const InputPaths paths = pathsIn(root);
  const std::string dev = paths.devInput + "/";
  const std::vector<DeviceStatus> known = {
      {dev + "event10", "Clickpad", "touchpad", "taken", "/dev/input/event12", "two-finger"},
      {dev + "event4", "Receiver Consumer Control", "sideways wheel",
       "can't be opened: Permission denied", "", ""},
  };
  struct Row {
    const char* node;
    const char* kind;
    std::string state;
  };
  const Row rows[] = {
      {"event2", "keyboard", "not a candidate"},
      {"event3", "mouse", "not a candidate"},
      {"event4", "sideways wheel", "can't be opened: Permission denied"},
      {"event5", "touchscreen", "not a candidate"},
      {"event6", "touchpad", std::string(state::kBlockingOff)},
      {"event7", "switch", "not a candidate"},
      {"event9", "unknown", "can't be described: "},
      {"event10", "touchpad", "taken"},
  };
  const auto report = reportNodes(paths, known, state::kBlockingOff);
  ASSERT_EQ(report.size(), std::size(rows));
  for (std::size_t i = 0; i < report.size(); ++i) {
    SCOPED_TRACE(rows[i].node);
    EXPECT_EQ(report[i].node, dev + rows[i].node);
    EXPECT_EQ(report[i].kind, rows[i].kind);
    EXPECT_EQ(report[i].state.rfind(rows[i].state, 0), 0U) << report[i].state;
  }
  EXPECT_EQ(report.back().clone, "/dev/input/event12");

  // Candidates the tap does not speak of get the state the caller gives.
  const auto off = reportNodes(paths, {}, state::kBlockingOff);
  EXPECT_EQ(off[2].kind, "sideways wheel");
  EXPECT_EQ(off[2].state, state::kBlockingOff);
  EXPECT_EQ(off.back().state, state::kBlockingOff);
}

// Asked for them, candidates described from sysfs name the scroll method they would have;
// nodes that are no candidate name none.
TEST(NodeReport, CandidatesFromSysfsNameTheirMethodWhenAsked) {
  TempDir root;
  writeNode(root, {"event2", "AT Translated Set 2 keyboard", "isa0060/serio0/input0", "120013",
                   "fffffffffffffffe", "0", "0", "0"});
  writeNode(root, {"event10", "Clickpad", "i2c-ELAN:00", "b", kPadKeys, "0", kPadAbs, "5"});
  const InputPaths paths = pathsIn(root);
  const ScrollMethodLookup methods = [](const std::string& name) -> std::optional<ScrollMethod> {
    if (name == "Clickpad") return ScrollMethod::none;
    return std::nullopt;
  };
  const auto asked = reportNodes(paths, {}, state::kBlockingOff, &methods);
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0].method, "");
  EXPECT_EQ(asked[1].method, "none");
  const auto notAsked = reportNodes(paths, {}, state::kBlockingOff);
  ASSERT_EQ(notAsked.size(), 2U);
  EXPECT_EQ(notAsked[1].method, "");
}

}  // namespace
}  // namespace stillhand::platform::evdev
