// libinput's quirks format and matching, on small fixtures and on the files Debian's libinput
// installs.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "blocker/libinput/ActiveTouches.h"
#include "blocker/libinput/LibinputQuirks.h"

namespace stillhand {
namespace {

namespace fs = std::filesystem;

// Parses text as a file called test.quirks on a machine of which only the DMI string is given; the
// rest of QuirksMachine keeps its defaults, so there is no device tree to match. The check is an
// EXPECT because a function that returns a value cannot use ASSERT, so after a failed parse the
// caller still gets an object, one without sections.
LibinputQuirks parsed(std::string_view text, std::string machineDmi = "dmi:*") {
  LibinputQuirks q;
  QuirksMachine m;
  m.dmi = std::move(machineDmi);
  q.setMachine(m);
  std::string error;
  EXPECT_TRUE(q.parse("test.quirks", text, error)) << error;
  return q;
}

// The ids that the sections below are written against. Tests that need a near miss copy this
// device and change one field at a time.
QuirksDevice elantech() {
  return {"ETPS/2 Elantech Touchpad", BUS_I8042, 0x0002, 0x000e, 0x0000, kUdevTouchpad};
}

TEST(LibinputQuirks, FilesThatLibinputRefuses) {
  struct Case {
    const char* why;
    const char* text;
  };
  // The texts stay as small as the fault allows, so that a refusal can be put down to what the
  // case names and not to something else in the text.
  const Case cases[] = {
      {"no section", "MatchName=*\nAttrPressureRange=10:8\n"},
      {"a section without values", "[A]\nMatchName=*\n"},
      {"a section without matches", "[A]\nAttrPressureRange=10:8\n"},
      {"an empty section before another", "[A]\nMatchName=*\n[B]\nMatchName=*\nModelTrackball=1\n"},
      {"a match after a value", "[A]\nMatchName=*\nModelTrackball=1\nMatchBus=usb\n"},
      {"the same match twice", "[A]\nMatchName=*\nMatchName=x\nModelTrackball=1\n"},
      {"trailing whitespace", "[A]\nMatchName=* \nModelTrackball=1\n"},
      {"leading whitespace", "[A]\n MatchName=*\nModelTrackball=1\n"},
      {"an unknown key", "[A]\nMatchName=*\nAttrEventCode=-ABS_MT_PRESSURE\n"},
      {"an unknown model", "[A]\nMatchName=*\nModelNoSuchThing=1\n"},
      {"a model value other than 0 or 1", "[A]\nMatchName=*\nModelTrackball=yes\n"},
      {"a vendor without 0x", "[A]\nMatchVendor=05AC\nModelTrackball=1\n"},
      {"a vendor past 16 bits", "[A]\nMatchVendor=0x10000\nModelTrackball=1\n"},
      {"an unknown bus", "[A]\nMatchBus=serial\nModelTrackball=1\n"},
      {"a DMI pattern without dmi:", "[A]\nMatchDMIModalias=*svnLENOVO*\nModelTrackball=1\n"},
      {"a range whose low is not below its high", "[A]\nMatchName=*\nAttrPressureRange=8:10\n"},
      {"a quoted value", "[A]\nMatchName=\"x\"\nModelTrackball=1\n"},
      {"two equals signs", "[A]\nMatchName=a=b\nModelTrackball=1\n"},
      {"an unknown event code", "[A]\nMatchName=*\nAttrEventCodeDisable=ABS_NOPE\n"},
      {"a negative threshold", "[A]\nMatchName=*\nAttrPalmSizeThreshold=-1\n"},
      {"no closing bracket", "[A\nMatchName=*\nModelTrackball=1\n"},
      {"an empty file", "# nothing\n"},
  };
  for (const Case& c : cases) {
    // A new object for each case, so the section count below speaks for this parse alone.
    LibinputQuirks q;
    std::string error;
    EXPECT_FALSE(q.parse("bad.quirks", c.text, error)) << c.why;
    // A refused file leaves nothing behind, even when good lines came before the bad one, as in "a
    // match after a value".
    EXPECT_EQ(q.sectionCount(), 0U) << c.why;
    // The message starts with the name handed to parse(), which is how load() can tell the user
    // which of many files is at fault.
    EXPECT_TRUE(error.starts_with("bad.quirks:")) << c.why << ": " << error;
  }
}

TEST(LibinputQuirks, ReadsCommentsValuesAndLists) {
  // The keyboard integration and trackpoint lines have no check of their own below. They are here
  // because an unknown key would refuse the whole file, so the parse itself shows that these keys
  // are known.
  const LibinputQuirks q = parsed(R"(# a comment
[Elan]  # trailing comment
MatchName=*Elantech Touchpad*
MatchUdevType=touchpad
AttrPressureRange=10:8
AttrPalmPressureThreshold=200
AttrThumbSizeThreshold=700
AttrEventCodeDisable=ABS_MT_PRESSURE;ABS_PRESSURE;
AttrInputPropEnable=INPUT_PROP_BUTTONPAD;0x04
AttrEventCodeEnable=EV_ABS:0x18;BTN_RIGHT
AttrResolutionHint=31x31
ModelAppleTouchpad=1
AttrKeyboardIntegration=internal
AttrTrackpointMultiplier=1.25
)");
  const DeviceQuirks d = q.match(elantech());
  ASSERT_EQ(d.sections.size(), 1U);
  // A section is recorded with its file name, and the comment after the bracket is gone.
  EXPECT_EQ(d.sections[0], "[Elan] (test.quirks)");
  EXPECT_EQ(d.pressureRange, (QuirkRange{10, 8}));
  EXPECT_EQ(d.palmPressureThreshold, 200U);
  EXPECT_EQ(d.thumbSizeThreshold, 700U);
  EXPECT_EQ(d.resolutionHint, (QuirkDimensions{31, 31}));
  EXPECT_TRUE(d.model(QuirkModel::AppleTouchpad));
  // The semicolon that ends the list in the text adds no empty third entry.
  EXPECT_EQ(d.eventCodesDisabled,
            (std::vector<QuirkEventCode>{{EV_ABS, ABS_MT_PRESSURE}, {EV_ABS, ABS_PRESSURE}}));
  // Codes may be given by name or as type and number: EV_ABS:0x18 is ABS_PRESSURE. Properties work
  // the same way, 0x04 being INPUT_PROP_TOPBUTTONPAD.
  EXPECT_EQ(d.eventCodesEnabled,
            (std::vector<QuirkEventCode>{{EV_ABS, ABS_PRESSURE}, {EV_KEY, BTN_RIGHT}}));
  EXPECT_EQ(d.propertiesEnabled,
            (std::vector<unsigned>{INPUT_PROP_BUTTONPAD, INPUT_PROP_TOPBUTTONPAD}));
}

TEST(LibinputQuirks, MatchesEveryKeyAndLetsTheLastMatchWin) {
  // Sections apply in file order and each overrides only the values it names, so the order of the
  // sections in this text is part of the test. "Any touchpad", "By ids" and "This machine" match
  // the device; the other four each fail on one condition.
  const LibinputQuirks q = parsed(R"([Any touchpad]
MatchUdevType=touchpad
AttrPressureRange=30:20
ModelAppleTouchpad=1

[By ids]
MatchBus=ps2
MatchVendor=0x0002
MatchProduct=0x000E
MatchVersion=0x0000
AttrPressureRange=12:9

[Other bus]
MatchBus=usb
MatchVendor=0x0002
AttrPressureRange=99:98

[This machine]
MatchName=ETPS/2*
MatchDMIModalias=dmi:*svnACME:pnBook1:*
ModelAppleTouchpad=0
AttrPalmSizeThreshold=5

[Other machine]
MatchName=*
MatchDMIModalias=dmi:*svnOTHER:*
AttrPalmSizeThreshold=6

[A device tree]
MatchName=*
MatchDeviceTree=pine64,*
AttrPalmSizeThreshold=7

[A mouse]
MatchUdevType=mouse
AttrPalmSizeThreshold=8
)",
                                  "dmi:bvnX:svnACME:pnBook1:rvnY:");
  const DeviceQuirks d = q.match(elantech());
  EXPECT_EQ(d.sections.size(), 3U);
  // "Any touchpad" sets 30:20 first and "By ids" then replaces it. The product is written 0x000E
  // there and 0x000e in the device, as ids compare by number.
  EXPECT_EQ(d.pressureRange, (QuirkRange{12, 9}));
  EXPECT_FALSE(d.model(QuirkModel::AppleTouchpad));
  // A model set to 0 is not the same as one never named: model() is false in both cases, but
  // modelSet keeps the difference. Here the 0 from "This machine" has overridden the 1 from "Any
  // touchpad".
  EXPECT_TRUE(d.modelSet.test(static_cast<std::size_t>(QuirkModel::AppleTouchpad)));
  // The sections that would give 6, 7 or 8 come later in the text, so 5 also proves that none of
  // them matched.
  EXPECT_EQ(d.palmSizeThreshold, 5U);

  // No device tree on this machine: a section that asks for one does not match.
  QuirksDevice other = elantech();
  // Version 1 misses MatchVersion=0x0000, so "By ids" drops out as a whole and the range of "Any
  // touchpad" shows again.
  other.version = 1;
  EXPECT_EQ(q.match(other).pressureRange, (QuirkRange{30, 20}));
  // A bus MatchBus cannot name matches no MatchBus section.
  other.bustype = BUS_VIRTUAL;
  // Back to the matching version, so that the bus is the only reason left for "By ids" to fail.
  other.version = 0;
  EXPECT_EQ(q.match(other).pressureRange, (QuirkRange{30, 20}));
  other.udevTypes = kUdevMouse;
  // "This machine" still matches by name and DMI and gives 5, but the mouse section comes after it
  // and wins.
  EXPECT_EQ(q.match(other).palmSizeThreshold, 8U);
}

TEST(LibinputQuirks, OneBadFileLeavesNoQuirksAtAllAsInLibinput) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("quirks-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
  };
  // Version order: 2 before 10, and the override last.
  write("10-b.quirks", "[B]\nMatchName=*\nAttrPressureRange=20:10\n");
  // The names are chosen so that the order shows in the result: sorted as plain text, "10-b" would
  // come before "2-a" and the range would end as 40:30 instead of 20:10.
  write("2-a.quirks", "[A]\nMatchName=*\nAttrPressureRange=40:30\nAttrPalmSizeThreshold=3\n");
  // Read as quirks, this text would be refused and empty the result, so the checks below also show
  // that files with another extension are passed over.
  write("notes.txt", "not a quirks file");
  fs::create_directories(dir / "etc");
  std::ofstream(dir / "etc" / "override.quirks")
      << "[O]\nMatchName=ETPS*\nAttrPalmSizeThreshold=9\n";
  std::vector<std::string> log;
  auto logTo = [&](const std::string& line) { log.push_back(line); };
  LibinputQuirks q = LibinputQuirks::load(dir, dir / "etc" / "override.quirks", {}, logTo);
  DeviceQuirks d = q.match(elantech());
  EXPECT_EQ(d.pressureRange, (QuirkRange{20, 10}));
  // File 2-a gives 3 and the override, read last, replaces it with 9.
  EXPECT_EQ(d.palmSizeThreshold, 9U);
  EXPECT_TRUE(log.empty());

  // A missing override file is fine.
  q = LibinputQuirks::load(dir, dir / "missing.quirks", {}, logTo);
  // The value is 3 again although etc/override.quirks still exists, so load() does not look into
  // subfolders of its own accord.
  EXPECT_EQ(q.match(elantech()).palmSizeThreshold, 3U);

  // Its number puts it between the two good files, so the empty result below means that the
  // sections already read from 2-a are dropped as well.
  write("5-broken.quirks", "[Broken]\nMatchName=*\n");
  q = LibinputQuirks::load(dir, dir / "etc" / "override.quirks", {}, logTo);
  EXPECT_EQ(q.sectionCount(), 0U);
  EXPECT_TRUE(q.match(elantech()).empty());
  // An ASSERT, because the next line reads the first entry, which an empty log does not have.
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.front().find("5-broken.quirks"), std::string::npos) << log.front();

  // No folder: libinput's built-in defaults.
  log.clear();
  q = LibinputQuirks::load(dir / "none", "", {}, logTo);
  EXPECT_EQ(q.sectionCount(), 0U);
  // A missing folder is reported once, whereas a missing override file above is not reported at
  // all.
  EXPECT_EQ(log.size(), 1U);
  fs::remove_all(dir);
}

// The files of the libinput this machine has: all parse, and the pads of the issue get
// what libinput gives them.
TEST(LibinputQuirks, DebiansFilesGiveWhatLibinputGives) {
  // The expected values below come from the installed libinput files and not from a fixture, so
  // the test has nothing to check on a machine without them.
  if (!fs::exists("/usr/share/libinput")) GTEST_SKIP() << "no libinput quirks installed";
  std::vector<std::string> log;
  const LibinputQuirks q = LibinputQuirks::load(
      "/usr/share/libinput", "", {}, [&](const std::string& line) { log.push_back(line); });
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty log.
  EXPECT_TRUE(log.empty()) << log.front();
  // A loose lower bound: it catches a load that quietly read next to nothing, without tying the
  // test to one libinput version.
  EXPECT_GT(q.sectionCount(), 100U);

  const DeviceQuirks mt2 =
      q.match({"Apple Inc. Magic Trackpad 2", BUS_BLUETOOTH, 0x004c, 0x0265, 1, kUdevTouchpad});
  EXPECT_TRUE(mt2.model(QuirkModel::AppleTouchpad));
  EXPECT_EQ(mt2.touchSizeRange, (QuirkRange{20, 10}));
  EXPECT_EQ(mt2.palmSizeThreshold, 900U);
  EXPECT_EQ(mt2.thumbSizeThreshold, 800U);

  const DeviceQuirks elan = q.match(elantech());
  EXPECT_EQ(elan.pressureRange, (QuirkRange{10, 8}));
  EXPECT_EQ(elan.resolutionHint, (QuirkDimensions{31, 31}));

  const DeviceQuirks yoga =
      q.match({"SYNA2B52:00 06CB:CE37 Touchpad", BUS_I2C, 0x06cb, 0xce37, 0x0100, kUdevTouchpad});
  EXPECT_EQ(yoga.eventCodesDisabled,
            (std::vector<QuirkEventCode>{{EV_ABS, ABS_MT_PRESSURE}, {EV_ABS, ABS_PRESSURE}}));
}

// A clickpad with five slots that reports both pressure and contact size. Its axes run from 0 to
// 255 with no resolution, which lets the tests below derive thresholds and resolutions from that
// one range.
EvdevDevice pressurePad() {
  EvdevDevice d;
  d.name = "pad";
  d.properties.set(INPUT_PROP_BUTTONPAD);
  for (unsigned code :
       {ABS_X, ABS_Y, ABS_MT_SLOT, ABS_MT_POSITION_X, ABS_MT_POSITION_Y, ABS_MT_TRACKING_ID,
        ABS_MT_PRESSURE, ABS_PRESSURE, ABS_MT_TOUCH_MAJOR, ABS_MT_TOUCH_MINOR}) {
    d.enable(EV_ABS, code);
    d.abs[code].maximum = 255;
  }
  // Must follow the loop, which has just set the slot axis to 255 like the others. Slots count
  // from 0, so a maximum of 4 means five slots.
  d.abs[ABS_MT_SLOT].maximum = 4;
  for (unsigned code : {BTN_LEFT, BTN_TOOL_FINGER, BTN_TOUCH})
    d.enable(EV_KEY, code);
  return d;
}

// Which of pressure, size or neither libinput tells touches by, and its marks.
TEST(LibinputQuirks, TouchDetectionAsLibinputChoosesIt) {
  struct Case {
    const char* what;
    // An empty optional means that the quirk is not given and the defaults apply. That differs
    // from a range of 0:0, which switches the detection off.
    std::optional<QuirkRange> pressure, size;
    int slots;
    bool pressureAxis;
    bool forceAxis;  // a resolution on the pressure axis
    TouchThresholds want;
  };
  // The default marks are shares of the axis range, rounded down: 12% of 255 is 30.6, giving 30,
  // and 10% is 25.5, giving 25. A quirk range of 300:8 lies past 255 and leaves no detection at
  // all; it does not fall back to the defaults. Size with only four slots does fall back to
  // pressure.
  const Case cases[] = {
      {"defaults: 12% and 10% of the axis",
       {},
       {},
       5,
       true,
       false,
       {TouchDetection::pressure, 30, 25}},
      {"the quirk's range",
       QuirkRange{10, 8},
       {},
       5,
       true,
       false,
       {TouchDetection::pressure, 10, 8}},
      {"a range switched off", QuirkRange{0, 0}, {}, 5, true, false, {}},
      {"a range past the axis", QuirkRange{300, 8}, {}, 5, true, false, {}},
      {"size wins over pressure",
       QuirkRange{10, 8},
       QuirkRange{20, 10},
       5,
       true,
       false,
       {TouchDetection::size, 20, 10}},
      {"size needs five slots",
       {},
       QuirkRange{20, 10},
       4,
       true,
       false,
       {TouchDetection::pressure, 30, 25}},
      {"no pressure axis", {}, {}, 5, false, false, {}},
      {"a force axis is no contact size", {}, {}, 5, true, true, {}},
  };
  for (const Case& c : cases) {
    EvdevDevice d = pressurePad();
    d.abs[ABS_MT_SLOT].maximum = c.slots - 1;
    // Only the multitouch axis goes. ABS_PRESSURE stays enabled, so the case also shows that it
    // does not count on a pad with slots.
    if (!c.pressureAxis) d.codes[EV_ABS].reset(ABS_MT_PRESSURE);
    if (c.forceAxis) d.abs[ABS_MT_PRESSURE].resolution = 1;
    DeviceQuirks q;
    q.pressureRange = c.pressure;
    q.touchSizeRange = c.size;
    // Thresholds are taken from the device as libinput sees it, after the quirks, because a quirk
    // may remove the very axis they are measured on.
    const TouchThresholds t = touchThresholds(libinputView(d, q), q);
    EXPECT_EQ(t.detection, c.want.detection) << c.what;
    EXPECT_EQ(t.high, c.want.high) << c.what;
    EXPECT_EQ(t.low, c.want.low) << c.what;
  }
}

TEST(LibinputQuirks, ViewAppliesCodesPropertiesAndHints) {
  EvdevDevice d = pressurePad();
  DeviceQuirks q;
  q.eventCodesDisabled = {{EV_ABS, ABS_MT_PRESSURE}, {EV_ABS, ABS_PRESSURE}};
  q.eventCodesEnabled = {{EV_KEY, BTN_RIGHT}};
  q.propertiesDisabled = {INPUT_PROP_BUTTONPAD};
  q.propertiesEnabled = {INPUT_PROP_TOPBUTTONPAD};
  // The two numbers differ so that a mix-up of x and y would show.
  q.resolutionHint = QuirkDimensions{31, 30};
  const EvdevDevice v = libinputView(d, q);
  EXPECT_FALSE(v.has(EV_ABS, ABS_MT_PRESSURE));
  EXPECT_TRUE(v.has(EV_KEY, BTN_RIGHT));
  EXPECT_FALSE(v.properties.test(INPUT_PROP_BUTTONPAD));
  EXPECT_TRUE(v.properties.test(INPUT_PROP_TOPBUTTONPAD));
  // The hint reaches the multitouch axes as well as the single-touch ones.
  EXPECT_EQ(v.abs[ABS_MT_POSITION_X].resolution, 31);
  EXPECT_EQ(v.abs[ABS_Y].resolution, 30);
  // A resolution the device gives is kept.
  d.abs[ABS_X].resolution = d.abs[ABS_Y].resolution = 12;
  EXPECT_EQ(libinputView(d, q).abs[ABS_X].resolution, 12);
  // A size hint alone: the range over the size in mm (255 units over 85 x 51 mm).
  DeviceQuirks sized;
  sized.sizeHint = QuirkDimensions{85, 51};
  const EvdevDevice s = libinputView(pressurePad(), sized);
  // 255 / 85 = 3 and 255 / 51 = 5 come out even, so the test says nothing about rounding.
  EXPECT_EQ(s.abs[ABS_X].resolution, 3);
  EXPECT_EQ(s.abs[ABS_MT_POSITION_Y].resolution, 5);
}

TEST(LibinputQuirks, ClickMethodDefaultsAndRefusals) {
  const EvdevDevice pad = pressurePad();
  DeviceQuirks none, apple, chromebook;
  // The model is switched on directly in modelOn, without parsing a file.
  apple.modelOn.set(static_cast<std::size_t>(QuirkModel::AppleTouchpad));
  chromebook.modelOn.set(static_cast<std::size_t>(QuirkModel::Chromebook));
  EXPECT_EQ(defaultClickMethod(pad, none), ClickMethod::buttonAreas);
  EXPECT_EQ(defaultClickMethod(pad, apple), ClickMethod::clickfinger);
  EvdevDevice plain = pad;
  plain.properties.reset(INPUT_PROP_BUTTONPAD);
  EXPECT_EQ(defaultClickMethod(plain, none), ClickMethod::none);
  // The Apple model only changes the default of a clickpad, while the Chromebook model below gives
  // clickfinger even without the clickpad property.
  EXPECT_EQ(defaultClickMethod(plain, apple), ClickMethod::none);
  EXPECT_EQ(defaultClickMethod(plain, chromebook), ClickMethod::clickfinger);
  // A pad without a clickpad offers neither areas nor clickfinger.
  EXPECT_EQ(resolveClickMethod(plain, none, ClickMethod::clickfinger), ClickMethod::none);
  // A method the pad offers beats its default in both directions: clickfinger where areas are the
  // default, and areas where the Apple model makes clickfinger the default.
  EXPECT_EQ(resolveClickMethod(pad, none, ClickMethod::clickfinger), ClickMethod::clickfinger);
  EXPECT_EQ(resolveClickMethod(pad, apple, ClickMethod::buttonAreas), ClickMethod::buttonAreas);
  EXPECT_EQ(parseClickMethod("fingers"), ClickMethod::clickfinger);
  EXPECT_EQ(parseClickMethod("areas"), ClickMethod::buttonAreas);
  // "default" gives no value, which callers pass on as no choice made.
  EXPECT_EQ(parseClickMethod("default"), std::nullopt);
}

}  // namespace
}  // namespace stillhand
