// libinput's device quirks, read and matched as libinput 1.22 reads and matches them, so the
// filter knows what libinput knows of a device: how it tells a touch from a hover, its palm
// and thumb thresholds, its model flags, and the codes and properties a quirk adds or removes.
//
// The format (libinput's .quirks files): "[Section]" lines, each followed by one or more
// Match* lines and then one or more Model*/Attr* lines; "#" starts a comment. A section
// applies to a device when every one of its Match* keys matches; the files are read in
// version order, then the override file, and a later match wins for each key.
//
// Like libinput, one file it cannot parse makes it load no quirks at all (it logs and runs
// with its defaults); the first fault is reported through the log callback.
//
// Plain C++ and libc (fnmatch): no udev, no libevdev. The platform layer fills in the
// device's udev type and the machine's DMI modalias.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocker/EvdevDevice.h"

namespace stillhand {

// libinput 1.22's Model* keys, in its order.
enum class QuirkModel : std::uint8_t {
  ALPSSerialTouchpad,
  AppleTouchpad,
  AppleTouchpadOneButton,
  BouncingKeys,
  Chromebook,
  ClevoW740SU,
  DellCanvasTotem,
  HPPavilionDM4Touchpad,
  HPZBookStudioG3,
  InvertHorizontalScrolling,
  LenovoScrollPoint,
  LenovoT450Touchpad,
  LenovoX1Gen6Touchpad,
  LenovoX230,
  SynapticsSerialTouchpad,
  System76Bonobo,
  System76Galago,
  System76Kudu,
  TabletModeNoSuspend,
  TabletModeSwitchUnreliable,
  TouchpadVisibleMarker,
  Trackball,
  WacomTouchpad,
  count
};
constexpr std::size_t kQuirkModelCount = static_cast<std::size_t>(QuirkModel::count);

// The udev types MatchUdevType names, as bits (libinput's values).
enum UdevTypeBits : unsigned {
  kUdevMouse = 1U << 1,
  kUdevPointingStick = 1U << 2,
  kUdevTouchpad = 1U << 3,
  kUdevTablet = 1U << 4,
  kUdevTabletPad = 1U << 5,
  kUdevJoystick = 1U << 6,
  kUdevKeyboard = 1U << 7,
};

// "upper:lower"; "none" reads as 0:0, which switches the detection off.
struct QuirkRange {
  int upper = 0, lower = 0;
  bool operator==(const QuirkRange&) const = default;
};
struct QuirkDimensions {
  unsigned x = 0, y = 0;
  bool operator==(const QuirkDimensions&) const = default;
};
// An event code, or a whole event type when `code` is kWholeType.
struct QuirkEventCode {
  static constexpr int kWholeType = -1;
  unsigned type = 0;
  int code = kWholeType;
  bool operator==(const QuirkEventCode&) const = default;
};

// What the matching sections say of one device: for each key, the last match's value.
struct DeviceQuirks {
  std::bitset<kQuirkModelCount> modelSet;  // some section names the flag
  std::bitset<kQuirkModelCount> modelOn;   // and its last value is 1
  std::optional<QuirkRange> pressureRange, touchSizeRange;
  std::optional<std::uint32_t> palmPressureThreshold, palmSizeThreshold;
  std::optional<std::uint32_t> thumbPressureThreshold, thumbSizeThreshold;
  std::optional<QuirkDimensions> sizeHint, resolutionHint;
  // libinput 1.22 takes each of these lists whole from the last section that has it.
  std::vector<QuirkEventCode> eventCodesEnabled, eventCodesDisabled;
  std::vector<unsigned> propertiesEnabled, propertiesDisabled;
  std::vector<std::string> sections;  // "Name (file)", in match order

  bool model(QuirkModel m) const { return modelOn.test(static_cast<std::size_t>(m)); }
  bool empty() const { return sections.empty(); }
};

// What libinput matches a device on.
struct QuirksDevice {
  std::string name;
  std::uint16_t bustype = 0, vendor = 0, product = 0, version = 0;
  unsigned udevTypes = 0;  // UdevTypeBits from the node's ID_INPUT_* properties
};

// The machine: its DMI modalias ("dmi:bvn...", "dmi:*" when unknown) and the first device
// tree "compatible" string (empty when there is none).
struct QuirksMachine {
  std::string dmi = "dmi:*";
  std::string deviceTree;
  bool hasDeviceTree = false;

  // Read from /sys as libinput reads them.
  static QuirksMachine fromSystem();
};

// The udev types udev's input_id would give a device of these capabilities; for recordings,
// which carry no udev properties.
unsigned guessUdevTypes(const EvdevDevice& device);

class LibinputQuirks {
 public:
  using Log = std::function<void(const std::string&)>;

  // libinput's own places on a Debian system.
  static constexpr std::string_view kDataDir = "/usr/share/libinput";
  static constexpr std::string_view kOverrideFile = "/etc/libinput/local-overrides.quirks";

  // Every "*.quirks" file of `dataDir` in version order, then `overrideFile` (a missing one
  // is fine). A folder without quirks files, or any file that can't be read or parsed,
  // leaves no quirks at all, as in libinput; `log` gets the reason.
  static LibinputQuirks load(const std::string& dataDir, const std::string& overrideFile,
                             QuirksMachine machine, const Log& log);

  // Adds one file's sections. False (and nothing added) with "file:line: why" in `error`.
  bool parse(std::string_view fileName, std::string_view text, std::string& error);

  DeviceQuirks match(const QuirksDevice& device) const;

  void setMachine(QuirksMachine machine) { machine_ = std::move(machine); }
  std::size_t sectionCount() const;

 private:
  struct Property;
  struct Section;
  std::vector<Section> sections_;
  QuirksMachine machine_;

 public:
  LibinputQuirks();
  ~LibinputQuirks();
  LibinputQuirks(LibinputQuirks&&) noexcept;
  LibinputQuirks& operator=(LibinputQuirks&&) noexcept;
};

// The device as libinput sees it once its quirks are applied: codes and properties added or
// removed, the resolution hinted where the device gives none, a pressure axis that measures
// force (a resolution set on it) dropped, as libinput 1.22 does before it looks at a touchpad.
EvdevDevice libinputView(const EvdevDevice& device, const DeviceQuirks& quirks);

// Looks up a kernel event-code name ("ABS_MT_PRESSURE", "BTN_LEFT", "EV_ABS",
// "INPUT_PROP_BUTTONPAD"); nothing for an unknown one.
std::optional<unsigned> eventCodeByName(std::string_view name);

}  // namespace stillhand
