/*
 * Reads libinput's quirks files, finds the sections that fit a device and applies their settings
 * to a copy of its description. load sorts the files and hands each to parse, which checks the
 * whole text before adding its sections to sections_; one failing file empties the list. match
 * then walks the sections in load order and lets later ones replace what earlier ones set, so file
 * order decides the result. libinputView takes the resulting DeviceQuirks and changes event codes,
 * properties and resolutions in a fixed order. The parsers are strict because a bad value has to
 * fail its file.
 */
#include "blocker/libinput/LibinputQuirks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <variant>

#include <dirent.h>
#include <fnmatch.h>

namespace stillhand {
namespace {

// The table is searched by name in eventCodeByName; event types, codes and INPUT_PROP_ names are
// all looked up there.
struct CodeName {
  const char* name;
  unsigned value;
};
// Generated from the kernel's input-event-codes.h at configure time.
constexpr CodeName kCodeNames[] = {
#include "EventCodeNames.inc"
};

// The position in this list is the QuirkModel value: parseModel casts the index it finds. The
// order must therefore stay the same as the enum's, and a new model goes in at the same place in
// both.
constexpr std::array<std::string_view, kQuirkModelCount> kModelNames = {
    "ModelALPSSerialTouchpad",
    "ModelAppleTouchpad",
    "ModelAppleTouchpadOneButton",
    "ModelBouncingKeys",
    "ModelChromebook",
    "ModelClevoW740SU",
    "ModelDellCanvasTotem",
    "ModelHPPavilionDM4Touchpad",
    "ModelHPZBookStudioG3",
    "ModelInvertHorizontalScrolling",
    "ModelLenovoScrollPoint",
    "ModelLenovoT450Touchpad",
    "ModelLenovoX1Gen6Touchpad",
    "ModelLenovoX230",
    "ModelSynapticsSerialTouchpad",
    "ModelSystem76Bonobo",
    "ModelSystem76Galago",
    "ModelSystem76Kudu",
    "ModelTabletModeNoSuspend",
    "ModelTabletModeSwitchUnreliable",
    "ModelTouchpadVisibleMarker",
    "ModelTrackball",
    "ModelWacomTouchpad"};

// Each bit records that a section has that Match key. match walks the bits from 1 up to
// kMatchVersion, so that one must stay the highest or later bits would never be checked.
enum MatchBit : unsigned {
  kMatchName = 1U << 0,
  kMatchBus = 1U << 1,
  kMatchVendor = 1U << 2,
  kMatchProduct = 1U << 3,
  kMatchDmi = 1U << 4,
  kMatchUdevType = 1U << 5,
  kMatchDeviceTree = 1U << 6,
  kMatchVersion = 1U << 7,
};

// The buses MatchBus names, as the kernel numbers them.
struct BusName {
  std::string_view name;
  std::uint16_t bus;
};
// A MatchBus value that is not in this table fails the whole file.
constexpr BusName kBuses[] = {{"usb", BUS_USB},   {"bluetooth", BUS_BLUETOOTH},
                              {"ps2", BUS_I8042}, {"rmi", BUS_RMI},
                              {"i2c", BUS_I2C},   {"spi", BUS_SPI}};

struct UdevTypeName {
  std::string_view name;
  unsigned bit;
};
// The bits are those of QuirksDevice's udevTypes, where one device may carry several; a section
// names one.
constexpr UdevTypeName kUdevTypes[] = {
    {"touchpad", kUdevTouchpad},           {"mouse", kUdevMouse},
    {"pointingstick", kUdevPointingStick}, {"keyboard", kUdevKeyboard},
    {"joystick", kUdevJoystick},           {"tablet", kUdevTablet},
    {"tablet-pad", kUdevTabletPad}};

// strtoul as libinput's safe_atou_base uses it: the whole text, no sign.
bool parseUnsigned(std::string_view text, int base, unsigned& out) {
  // strtoul itself would accept a leading space or sign and wrap a negative number around, so
  // these are refused first.
  if (text.empty() || text.front() == '-' || text.front() == '+' || text.front() == ' ') {
    return false;
  }
  const std::string s(text);
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, base);
  // `end` must be at the terminating zero: "12ab" in base 10 stops at the 'a' and fails. The last
  // test matters where unsigned long is wider than 32 bits. `out` is left alone on failure.
  if (errno != 0 || end == s.c_str() || *end != '\0' || v > 0xffffffffUL) return false;
  out = static_cast<unsigned>(v);
  return true;
}

// "0x..." with a value that fits 16 bits: MatchVendor, MatchProduct, MatchVersion.
bool parseId(std::string_view text, std::uint16_t& out) {
  unsigned v = 0;
  // The prefix is required, so "1234" fails while "0x1234" is read, and "0x10000" fails for being
  // 65536.
  if (!text.starts_with("0x") || !parseUnsigned(text, 16, v) || v > 0xffff) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

// "W x H" as libinput reads it (sscanf "%dx%d"), both above zero.
bool parseDimensions(std::string_view text, QuirkDimensions& out) {
  const std::string s(text);
  int x = 0, y = 0;
  // "100x50" gives 100 and 50. The zero check matters to hintResolution, which divides by a size
  // hint.
  if (std::sscanf(s.c_str(), "%dx%d", &x, &y) != 2 || x <= 0 || y <= 0) return false;
  out = {static_cast<unsigned>(x), static_cast<unsigned>(y)};
  return true;
}

bool parseRange(std::string_view text, QuirkRange& out) {
  // "none" is stored as 0:0, which no written range can produce, since the second number must be
  // below the first.
  if (text == "none") {
    out = {0, 0};
    return true;
  }
  const std::string s(text);
  int first = 0, second = 0;
  // The upper threshold comes first: "30:25" is read, "25:30" and "25:25" are refused.
  if (std::sscanf(s.c_str(), "%d:%d", &first, &second) != 2 || second >= first) return false;
  out = {first, second};
  return true;
}

bool parseBool(std::string_view text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

// Splits at `sep`, skipping empty pieces, as libinput's strv_from_string does.
std::vector<std::string_view> split(std::string_view text, char sep) {
  // The pieces are views into `text`, which must outlive them. "a;;b" gives "a" and "b", and no
  // piece is ever empty, so callers may use front() on one without a check.
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(sep, at), text.size());
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The largest code of an event type, for "EV_ABS:0x18"-style entries.
std::optional<unsigned> typeMax(unsigned type) {
  switch (type) {
    case EV_SYN:
      return SYN_MAX;
    case EV_KEY:
      return KEY_MAX;
    case EV_REL:
      return REL_MAX;
    case EV_ABS:
      return ABS_MAX;
    case EV_MSC:
      return MSC_MAX;
    case EV_SW:
      return SW_MAX;
    case EV_LED:
      return LED_MAX;
    case EV_SND:
      return SND_MAX;
    case EV_REP:
      return REP_MAX;
    case EV_FF:
      return FF_MAX;
    default:
      // A type without a known largest code makes parseEventCode refuse the entry.
      return std::nullopt;
  }
}

// One entry of AttrEventCodeEnable/Disable: "EV_ABS", "ABS_MT_PRESSURE" or "EV_ABS:0x3a".
std::optional<QuirkEventCode> parseEventCode(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) {
    // A bare type name stands for all of its codes, marked by kWholeType in place of a code;
    // libinputView treats that mark separately when enabling and disabling.
    if (s.starts_with("EV_")) {
      const auto type = eventCodeByName(s);
      if (!type) return std::nullopt;
      return QuirkEventCode{*type, QuirkEventCode::kWholeType};
    }
    struct Prefix {
      std::string_view prefix;
      unsigned type;
    };
    // A bare code name does not carry its type, so the prefix supplies it. Buttons are key codes
    // to the kernel, hence BTN_ with EV_KEY. Names with other prefixes are refused and need the
    // "EV_...:code" form.
    constexpr Prefix kPrefixes[] = {
        {"KEY_", EV_KEY}, {"BTN_", EV_KEY}, {"ABS_", EV_ABS}, {"REL_", EV_REL}, {"SW_", EV_SW}};
    for (const Prefix& p : kPrefixes) {
      if (!s.starts_with(p.prefix)) continue;
      const auto code = eventCodeByName(s);
      if (!code) return std::nullopt;
      return QuirkEventCode{p.type, static_cast<int>(*code)};
    }
    return std::nullopt;
  }
  const std::string_view typeName = s.substr(0, colon);
  const std::string_view codeText = s.substr(colon + 1);
  // The type must be 1 to 12 characters of capitals and underscores, and must then also be a name
  // from the table.
  if (typeName.empty() || typeName.size() > 12 ||
      !std::all_of(typeName.begin(), typeName.end(),
                   [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; })) {
    return std::nullopt;
  }
  if (!typeName.starts_with("EV_")) return std::nullopt;
  const std::optional<unsigned> type = eventCodeByName(typeName);
  if (!type) return std::nullopt;
  const unsigned t = *type;
  unsigned code = 0;
  std::string_view digits = codeText;
  // from_chars does not read a "0x" prefix, so it is cut off here. The digits are hexadecimal
  // either way: "EV_ABS:0x3a" and "EV_ABS:3a" both give code 58.
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  // All of the text must be used up, so trailing characters after the digits refuse the entry.
  if (digits.empty() ||
      std::from_chars(digits.data(), digits.data() + digits.size(), code, 16).ptr !=
          digits.data() + digits.size()) {
    return std::nullopt;
  }
  const std::optional<unsigned> max = typeMax(t);
  if (!max || code > *max) return std::nullopt;
  return QuirkEventCode{t, static_cast<int>(code)};
}

std::optional<std::vector<QuirkEventCode>> parseEventCodes(std::string_view text) {
  const auto parts = split(text, ';');
  // One bad entry refuses the whole list, as does an empty list or one of more than 32 entries.
  if (parts.empty() || parts.size() > 32) return std::nullopt;
  std::vector<QuirkEventCode> codes;
  for (std::string_view p : parts) {
    const auto code = parseEventCode(p);
    if (!code) return std::nullopt;
    codes.push_back(*code);
  }
  return codes;
}

std::optional<std::vector<unsigned>> parseProperties(std::string_view text) {
  const auto parts = split(text, ';');
  if (parts.empty() || parts.size() > INPUT_PROP_CNT) return std::nullopt;
  std::vector<unsigned> props;
  for (std::string_view p : parts) {
    unsigned v = 0;
    // A number is tried first and is hexadecimal with or without "0x", so "10" means 16. Text that
    // is no number must be a full INPUT_PROP_ name; the prefix check keeps out other names that
    // the shared table would also find.
    if (parseUnsigned(p, 16, v)) {
      if (v > INPUT_PROP_MAX) return std::nullopt;
    } else {
      const auto named = p.starts_with("INPUT_PROP_") ? eventCodeByName(p) : std::nullopt;
      if (!named) return std::nullopt;
      v = *named;
    }
    props.push_back(v);
  }
  return props;
}

// An empty file still counts as read and leaves `out` empty; false means it could not be opened or
// reading broke off.
bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return !in.bad();
}

// glibc's versionsort (strverscmp), the order libinput reads its files in.
bool versionLess(const std::string& a, const std::string& b) {
  // Runs of digits compare as numbers, so "9-a.quirks" sorts before "10-b.quirks". A plain string
  // sort would swap them and with that change which file's settings win.
  return ::strverscmp(a.c_str(), b.c_str()) < 0;
}

}  // namespace

// One Model*/Attr* line. Values of the keys the filter does not use are checked and kept
// only as a name, so that a bad one fails the file as it does in libinput.
struct LibinputQuirks::Property {
  // `other` marks a property that was checked but has no effect; match passes over it.
  enum class Key : std::uint8_t {
    model,
    pressureRange,
    touchSizeRange,
    palmPressure,
    palmSize,
    thumbPressure,
    thumbSize,
    sizeHint,
    resolutionHint,
    eventCodeEnable,
    eventCodeDisable,
    propEnable,
    propDisable,
    other
  };
  // The key decides which field below holds the value: `on` and `model` for a model, `range`,
  // `number` or `dimensions` for thresholds and hints, `codes` or `props` for lists. The remaining
  // fields keep their defaults.
  Key key = Key::other;
  QuirkModel model = QuirkModel::count;
  bool on = false;
  QuirkRange range;
  std::uint32_t number = 0;
  QuirkDimensions dimensions;
  std::vector<QuirkEventCode> codes;
  std::vector<unsigned> props;
};

struct LibinputQuirks::Section {
  std::string name;
  // The MatchBit values of the keys this section gave. A match field means something only when its
  // bit is set, so a vendor of 0 without its bit is not compared.
  unsigned bits = 0;
  std::string matchName;
  std::uint16_t bus = 0, vendor = 0, product = 0, version = 0;
  std::string dmi;
  unsigned udevType = 0;
  std::string deviceTree;
  std::vector<Property> properties;
};

// These are defaulted here and not in the class because the vector of sections needs Section and
// Property to be complete types when it is destroyed or moved.
LibinputQuirks::LibinputQuirks() = default;
LibinputQuirks::~LibinputQuirks() = default;
LibinputQuirks::LibinputQuirks(LibinputQuirks&&) noexcept = default;
LibinputQuirks& LibinputQuirks::operator=(LibinputQuirks&&) noexcept = default;

std::size_t LibinputQuirks::sectionCount() const {
  return sections_.size();
}

std::optional<unsigned> eventCodeByName(std::string_view name) {
  // The name must be exact, including case, and the first entry with it wins.
  for (const CodeName& c : kCodeNames) {
    if (name == c.name) return c.value;
  }
  return std::nullopt;
}

// A file that can't be read leaves its field at the default, so a machine without DMI data or a
// device tree still gets a usable object.
QuirksMachine QuirksMachine::fromSystem() {
  QuirksMachine m;
  std::string text;
  if (readFile("/sys/class/dmi/id/modalias", text)) {
    // The line end has to go, or a DMI pattern without a trailing wildcard would fail to match.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
      text.pop_back();
    if (!text.empty()) m.dmi = text;
  }
  if (readFile("/sys/firmware/devicetree/base/compatible", text)) {
    // Several NUL-terminated strings; libinput matches the first.
    m.deviceTree = std::string(text.c_str());
    // Kept apart from the text so that match can refuse every MatchDeviceTree section on a machine
    // without a tree, even one with the pattern "*".
    m.hasDeviceTree = true;
  }
  return m;
}

// Works from the device's capabilities alone. The result is a set of bits, so a keyboard with a
// pointer can be both, and it is 0 when nothing fits.
unsigned guessUdevTypes(const EvdevDevice& d) {
  unsigned types = 0;
  if (d.isTouchpad()) types |= kUdevTouchpad;
  // A pointing stick counts as a mouse too, so sections for either type reach it.
  if (d.properties.test(INPUT_PROP_POINTING_STICK)) types |= kUdevPointingStick | kUdevMouse;
  // Touchpads are left out here, so that relative axes and a left button alone do not make one a
  // mouse.
  if (!d.isTouchpad() && d.has(EV_REL, REL_X) && d.has(EV_REL, REL_Y) && d.has(EV_KEY, BTN_LEFT))
    types |= kUdevMouse;
  if (d.has(EV_KEY, KEY_A) || d.has(EV_KEY, KEY_ENTER)) types |= kUdevKeyboard;
  return types;
}

// Goes through the text line by line and collects sections in `added`. They reach sections_ only
// after the last check, so a false return leaves the object as it was, with file name, line number
// and reason in `error`.
bool LibinputQuirks::parse(std::string_view fileName, std::string_view text, std::string& error) {
  // What may come next: `section` wants a header, `match` the first Match line, `matchOrValue`
  // more of these or the first setting, `valueOrSection` more settings or a new header. A Match
  // line after a setting is therefore an error.
  enum class State : std::uint8_t { section, match, matchOrValue, valueOrSection };
  State state = State::section;
  std::vector<Section> added;
  // Both describe the newest section and are reset with each header.
  bool hasMatch = false, hasProperty = false;
  int lineno = 0;
  auto fail = [&](std::string_view why, std::string_view line) {
    error = std::string(fileName) + ":" + std::to_string(lineno) + ": " + std::string(why);
    if (!line.empty()) error += " '" + std::string(line) + "'";
    return false;
  };
  // With no '/' in the name, rfind gives npos, and adding 1 wraps it to 0, which keeps the whole
  // name.
  const std::string_view base = fileName.substr(fileName.rfind('/') + 1);

  auto parseMatch = [&](Section& s, std::string_view key, std::string_view value) {
    // Sets the key's bit and fails if it was already set, so a key may appear once per section. A
    // repeated key fails the file and does not replace the first value.
    auto once = [&](unsigned bit) {
      if ((s.bits & bit) != 0) return false;
      s.bits |= bit;
      return true;
    };
    if (key == "MatchName") {
      if (!once(kMatchName)) return false;
      s.matchName = value;
    } else if (key == "MatchBus") {
      if (!once(kMatchBus)) return false;
      const auto* b = std::find_if(std::begin(kBuses), std::end(kBuses),
                                   [&](const BusName& n) { return n.name == value; });
      if (b == std::end(kBuses)) return false;
      s.bus = b->bus;
    } else if (key == "MatchVendor") {
      if (!once(kMatchVendor) || !parseId(value, s.vendor)) return false;
    } else if (key == "MatchProduct") {
      if (!once(kMatchProduct) || !parseId(value, s.product)) return false;
    } else if (key == "MatchVersion") {
      if (!once(kMatchVersion) || !parseId(value, s.version)) return false;
    } else if (key == "MatchDMIModalias") {
      // A pattern has to begin with "dmi:" itself; one that starts with a wildcard is refused.
      if (!once(kMatchDmi) || !value.starts_with("dmi:")) return false;
      s.dmi = value;
    } else if (key == "MatchUdevType") {
      if (!once(kMatchUdevType)) return false;
      const auto* t = std::find_if(std::begin(kUdevTypes), std::end(kUdevTypes),
                                   [&](const UdevTypeName& n) { return n.name == value; });
      if (t == std::end(kUdevTypes)) return false;
      s.udevType = t->bit;
    } else if (key == "MatchDeviceTree") {
      if (!once(kMatchDeviceTree)) return false;
      s.deviceTree = value;
    } else {
      return false;
    }
    hasMatch = true;
    return true;
  };

  auto parseModel = [&](Section& s, std::string_view key, std::string_view value) {
    Property p;
    p.key = Property::Key::model;
    // A value of 0 is kept as a property of its own, so that a later section can switch off a
    // model that an earlier one switched on.
    if (!parseBool(value, p.on)) return false;
    const auto* at = std::find(kModelNames.begin(), kModelNames.end(), key);
    if (at == kModelNames.end()) return false;
    p.model = static_cast<QuirkModel>(at - kModelNames.begin());
    s.properties.push_back(std::move(p));
    hasProperty = true;
    return true;
  };

  auto parseAttr = [&](Section& s, std::string_view key, std::string_view value) {
    using Key = Property::Key;
    Property p;
    // Stays false for a key that none of the branches below knows, which then fails the file.
    bool ok = false;
    bool b = false;
    unsigned u = 0;
    // Thresholds are plain decimal numbers; "0x20" is refused because base 10 stops at the 'x'.
    auto number = [&](Key k) {
      p.key = k;
      ok = parseUnsigned(value, 10, u);
      p.number = u;
    };
    // For settings with a fixed set of words. The property keeps the key `other`, so only the
    // spelling is checked.
    auto oneOf = [&](std::initializer_list<std::string_view> allowed) {
      ok = std::find(allowed.begin(), allowed.end(), value) != allowed.end();
    };
    if (key == "AttrSizeHint" || key == "AttrResolutionHint") {
      p.key = key == "AttrSizeHint" ? Key::sizeHint : Key::resolutionHint;
      ok = parseDimensions(value, p.dimensions);
    } else if (key == "AttrTouchSizeRange" || key == "AttrPressureRange") {
      p.key = key == "AttrTouchSizeRange" ? Key::touchSizeRange : Key::pressureRange;
      ok = parseRange(value, p.range);
    } else if (key == "AttrPalmSizeThreshold") {
      number(Key::palmSize);
    } else if (key == "AttrPalmPressureThreshold") {
      number(Key::palmPressure);
    } else if (key == "AttrThumbPressureThreshold") {
      number(Key::thumbPressure);
    } else if (key == "AttrThumbSizeThreshold") {
      number(Key::thumbSize);
    } else if (key == "AttrLidSwitchReliability") {
      oneOf({"reliable", "write_open", "unreliable"});
    } else if (key == "AttrKeyboardIntegration" || key == "AttrPointingStickIntegration") {
      oneOf({"internal", "external"});
    } else if (key == "AttrTPKComboLayout") {
      oneOf({"below"});
    } else if (key == "AttrMscTimestamp") {
      oneOf({"watch"});
    } else if (key == "AttrTrackpointMultiplier") {
      // strtod needs a terminated string, which a view does not promise. The number is checked for
      // being complete and in range, then dropped.
      const std::string s2(value);
      char* end = nullptr;
      errno = 0;
      std::strtod(s2.c_str(), &end);
      ok = errno == 0 && end != s2.c_str() && *end == '\0';
    } else if (key == "AttrUseVelocityAveraging" || key == "AttrTabletSmoothing") {
      ok = parseBool(value, b);
    } else if (key == "AttrEventCodeEnable" || key == "AttrEventCodeDisable") {
      p.key = key == "AttrEventCodeEnable" ? Key::eventCodeEnable : Key::eventCodeDisable;
      auto codes = parseEventCodes(value);
      ok = codes.has_value();
      if (ok) p.codes = std::move(*codes);
    } else if (key == "AttrInputPropEnable" || key == "AttrInputPropDisable") {
      p.key = key == "AttrInputPropEnable" ? Key::propEnable : Key::propDisable;
      auto props = parseProperties(value);
      ok = props.has_value();
      if (ok) p.props = std::move(*props);
    }
    if (!ok) return false;
    s.properties.push_back(std::move(p));
    // Settings that are only checked count as well, so a section holding nothing else is not
    // empty.
    hasProperty = true;
    return true;
  };

  std::size_t at = 0;
  while (at < text.size()) {
    // libinput reads lines of at most 511 characters; longer ones are not in its files.
    const std::size_t nl = text.find('\n', at);
    // A last line without a newline is read too; `at` then becomes the size and ends the loop.
    std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    ++lineno;
    // Blanks are trimmed only where a comment was cut off: "ModelTrackball=1 # x" becomes
    // "ModelTrackball=1". The same line with a trailing blank and no comment fails below. An
    // indented comment shrinks to nothing and is skipped.
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) {
      line = line.substr(0, hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    }
    if (line.empty()) continue;
    if (line.back() == ' ' || line.back() == '\t') return fail("trailing whitespace", line);
    const char first = line.front();
    if (first == ' ' || first == '\t') return fail("preceding whitespace", line);
    if (first == '[') {
      if (line.back() != ']') return fail("closing ] missing", line);
      // A header is fine at the start or after a setting. Straight after another header or a Match
      // line it would leave a section without settings.
      if (state != State::section && state != State::valueOrSection) {
        return fail("expected a value before the next section", line);
      }
      if (!added.empty() && (!hasMatch || !hasProperty)) {
        return fail("the previous section was empty", added.back().name);
      }
      Section s;
      // The name carries the file's base name, as in "[Foo] (50-x.quirks)", so that equal section
      // names from different files can be told apart in DeviceQuirks.
      s.name = std::string(line) + " (" + std::string(base) + ")";
      added.push_back(std::move(s));
      hasMatch = hasProperty = false;
      state = State::match;
      continue;
    }
    if (first < 'A' || first > 'Z') return fail("unexpected line", line);
    const bool isMatch = line.starts_with("Match");
    // The state moves on from the line's first word alone. Whether the key and value are good is
    // checked afterwards, and a failure there ends the parse anyway.
    switch (state) {
      case State::section:
        return fail("expected [Section]", line);
      case State::match:
        if (!isMatch) return fail("expected MatchFoo=bar", line);
        state = State::matchOrValue;
        break;
      case State::matchOrValue:
        if (!isMatch) state = State::valueOrSection;
        break;
      case State::valueOrSection:
        if (isMatch) return fail("expected a value or [Section]", line);
        break;
    }
    const auto parts = split(line, '=');
    // There must be two nonempty pieces: "ModelTrackball=" gives one and "A=b=c" three, and both
    // fail. Quoted values are refused too.
    if (parts.size() != 2 || parts[1].front() == '"' || parts[1].front() == '\'') {
      return fail("failed to parse", line);
    }
    Section& s = added.back();
    const std::string_view key = parts[0], value = parts[1];
    bool ok = false;
    if (key.starts_with("Match")) {
      ok = parseMatch(s, key, value);
    } else if (key.starts_with("Model")) {
      ok = parseModel(s, key, value);
    } else if (key.starts_with("Attr")) {
      ok = parseAttr(s, key, value);
    }
    if (!ok) return fail("failed to parse", line);
  }
  // A text of comments and blank lines alone fails as well, which makes load drop all quirks.
  if (added.empty()) return fail("an empty file", {});
  // The last section has no header after it to trigger the check in the loop, so it is made here.
  if (!hasMatch || !hasProperty) return fail("the last section was empty", added.back().name);
  for (Section& s : added)
    sections_.push_back(std::move(s));
  return true;
}

// The result always holds `machine`, but its sections are either those of all the files or none.
// `log` may be empty, so each use tests it first.
LibinputQuirks LibinputQuirks::load(const std::string& dataDir, const std::string& overrideFile,
                                    QuirksMachine machine, const Log& log) {
  LibinputQuirks q;
  q.machine_ = std::move(machine);
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(dataDir.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      // libinput wants something before the suffix.
      if (name.size() > 7 && name.ends_with(".quirks")) files.push_back(name);
    }
    ::closedir(dir);
  }
  // Returning here means that the override file is not read when the data directory has no quirks
  // files or can't be opened.
  if (files.empty()) {
    if (log) log(dataDir + ": no quirks files; libinput runs without quirks");
    return q;
  }
  // readdir gives names in no particular order, while match lets later sections win, so the sort
  // is part of the result.
  std::sort(files.begin(), files.end(), versionLess);
  auto add = [&](const std::string& path, bool mayBeMissing) {
    std::string text, error;
    std::ifstream probe(path);
    if (!probe) {
      // Only a file that does not exist is forgiven, and only where the caller allows it. One that
      // exists but can't be opened is a failure.
      if (mayBeMissing && errno == ENOENT) return true;
      if (log) log(path + ": can't be read (" + std::strerror(errno) + ")");
      return false;
    }
    if (!readFile(path, text)) {
      if (log) log(path + ": can't be read");
      return false;
    }
    if (!q.parse(path, text, error)) {
      if (log) log(error);
      return false;
    }
    return true;
  };
  for (const std::string& f : files) {
    if (!add(dataDir + "/" + f, false)) {
      // Drops the sections of the files that had already been read, so that no partial set is left
      // to match.
      q.sections_.clear();
      if (log) log("libinput loads no quirks when one file fails; neither does the filter");
      return q;
    }
  }
  // Read last so that its settings win over the data files'. A bad override file costs the data
  // files' sections too.
  if (!overrideFile.empty() && !add(overrideFile, true)) {
    q.sections_.clear();
    if (log) log("libinput loads no quirks when one file fails; neither does the filter");
  }
  return q;
}

// A section applies only if each key it gave fits the device or the machine. Sections that apply
// are laid over each other in load order: if one sets a palm pressure of 100 and a later one 150,
// the result is 150, and settings that the later one doesn't name stay.
DeviceQuirks LibinputQuirks::match(const QuirksDevice& device) const {
  DeviceQuirks out;
  const bool knownBus = std::any_of(std::begin(kBuses), std::end(kBuses),
                                    [&](const BusName& b) { return b.bus == device.bustype; });
  for (const Section& s : sections_) {
    bool all = true;
    // Goes through bits 1, 2, 4 up to 128 and stops at the first key that does not fit. Keys the
    // section did not give are skipped and so don't restrict it.
    for (unsigned bit = 1; bit <= kMatchVersion && all; bit <<= 1) {
      if ((s.bits & bit) == 0) continue;
      switch (bit) {
        case kMatchName:
          // The pattern is a shell wildcard that must cover the whole name. With no flags given,
          // '*' also matches '/', and case matters.
          all = ::fnmatch(s.matchName.c_str(), device.name.c_str(), 0) == 0;
          break;
        case kMatchBus:
          all = knownBus && s.bus == device.bustype;
          break;
        case kMatchVendor:
          all = s.vendor == device.vendor;
          break;
        case kMatchProduct:
          all = s.product == device.product;
          break;
        case kMatchVersion:
          all = s.version == device.version;
          break;
        case kMatchDmi:
          // On a machine without a DMI string this compares with whatever text machine_ holds by
          // default.
          all = ::fnmatch(s.dmi.c_str(), machine_.dmi.c_str(), 0) == 0;
          break;
        case kMatchDeviceTree:
          all = machine_.hasDeviceTree &&
                ::fnmatch(s.deviceTree.c_str(), machine_.deviceTree.c_str(), 0) == 0;
          break;
        case kMatchUdevType:
          // One shared bit is enough, so a pointing stick that is also marked as a mouse fits
          // sections for either.
          all = (s.udevType & device.udevTypes) != 0;
          break;
        default:
          all = false;
          break;
      }
    }
    if (!all) continue;
    // The names are kept in the order applied, which shows where a setting may have come from.
    out.sections.push_back(s.name);
    for (const Property& p : s.properties) {
      using Key = Property::Key;
      switch (p.key) {
        case Key::model: {
          const auto i = static_cast<std::size_t>(p.model);
          // Two sets are kept because "=0" differs from not being named: modelSet says that some
          // section named the model, modelOn holds the last value given.
          out.modelSet.set(i);
          out.modelOn.set(i, p.on);
          break;
        }
        case Key::pressureRange:
          out.pressureRange = p.range;
          break;
        case Key::touchSizeRange:
          out.touchSizeRange = p.range;
          break;
        case Key::palmPressure:
          out.palmPressureThreshold = p.number;
          break;
        case Key::palmSize:
          out.palmSizeThreshold = p.number;
          break;
        case Key::thumbPressure:
          out.thumbPressureThreshold = p.number;
          break;
        case Key::thumbSize:
          out.thumbSizeThreshold = p.number;
          break;
        case Key::sizeHint:
          out.sizeHint = p.dimensions;
          break;
        case Key::resolutionHint:
          out.resolutionHint = p.dimensions;
          break;
        case Key::eventCodeEnable:
          // The list is replaced as a whole, not added to, so when two sections both enable codes
          // only the later one's list remains. The same goes for disabled codes and for both
          // property lists.
          out.eventCodesEnabled = p.codes;
          break;
        case Key::eventCodeDisable:
          out.eventCodesDisabled = p.codes;
          break;
        case Key::propEnable:
          out.propertiesEnabled = p.props;
          break;
        case Key::propDisable:
          out.propertiesDisabled = p.props;
          break;
        case Key::other:
          break;
      }
    }
  }
  return out;
}

namespace {

// What libinput's evdev_fix_abs_resolution does for a pair of axes without a resolution.
void hintResolution(EvdevDevice& d, unsigned xCode, unsigned yCode, const DeviceQuirks& q) {
  AbsAxis& x = d.abs[xCode];
  AbsAxis& y = d.abs[yCode];
  // Both axes of the pair must exist, so a device with only one of them is left alone.
  if (!d.has(EV_ABS, xCode) || !d.has(EV_ABS, yCode)) return;
  // One axis with a resolution is enough to keep the hints out; a half-known pair is not filled
  // in.
  if (x.resolution != 0 || y.resolution != 0) return;
  // A resolution hint is taken as it is and goes before a size hint.
  if (q.resolutionHint) {
    x.resolution = static_cast<std::int32_t>(q.resolutionHint->x);
    y.resolution = static_cast<std::int32_t>(q.resolutionHint->y);
  } else if (q.sizeHint) {
    // The axis range divided by the size in mm, rounded down: 1000 to 5000 over 100 mm gives 40
    // units per mm. The subtraction is done in 64 bits because the full range may not fit in 32.
    x.resolution = static_cast<std::int32_t>((std::int64_t{x.maximum} - x.minimum) /
                                             std::int64_t{q.sizeHint->x});
    y.resolution = static_cast<std::int32_t>((std::int64_t{y.maximum} - y.minimum) /
                                             std::int64_t{q.sizeHint->y});
  }
}

}  // namespace

EvdevDevice libinputView(const EvdevDevice& device, const DeviceQuirks& q) {
  // All changes go to this copy and the caller's device stays as it was. The order matters: codes
  // and properties are enabled before others are disabled, so one named in both lists ends up
  // disabled, and resolutions are filled in after that.
  EvdevDevice d = device;
  // A touchpad that says it has four slots and sends two.
  if (q.model(QuirkModel::HPZBookStudioG3) && d.has(EV_ABS, ABS_MT_SLOT)) {
    // Slots count from 0, so a maximum of 1 means two of them.
    d.abs[ABS_MT_SLOT].maximum = 1;
  }
  for (const QuirkEventCode& c : q.eventCodesEnabled) {
    if (c.type >= EV_CNT) continue;
    d.types.set(c.type);
    // Enabling a whole type sets the type's bit but adds no codes, whereas disabling one below
    // clears its codes too.
    if (c.code == QuirkEventCode::kWholeType) continue;
    if (static_cast<unsigned>(c.code) >= KEY_CNT) continue;
    // Only an axis the device did not have gets this fresh record; one already present keeps its
    // real range and resolution.
    if (c.type == EV_ABS && !d.codes[EV_ABS].test(static_cast<unsigned>(c.code))) {
      d.abs[static_cast<unsigned>(c.code)] = AbsAxis{0, 0, 1, 0, 0, 0};
    }
    d.codes[c.type].set(static_cast<unsigned>(c.code));
  }
  for (const QuirkEventCode& c : q.eventCodesDisabled) {
    if (c.type >= EV_CNT) continue;
    if (c.code == QuirkEventCode::kWholeType) {
      // The codes go along with the type, so nothing of it is left for a test on a single code to
      // find.
      d.types.reset(c.type);
      d.codes[c.type].reset();
    } else if (static_cast<unsigned>(c.code) < KEY_CNT) {
      d.codes[c.type].reset(static_cast<unsigned>(c.code));
    }
  }
  for (unsigned p : q.propertiesEnabled) {
    if (p < INPUT_PROP_CNT) d.properties.set(p);
  }
  for (unsigned p : q.propertiesDisabled) {
    if (p < INPUT_PROP_CNT) d.properties.reset(p);
  }
  // The single-touch and the multitouch position axes are handled as separate pairs, so one may
  // need the hint while the other reports its own resolution.
  hintResolution(d, ABS_X, ABS_Y, q);
  hintResolution(d, ABS_MT_POSITION_X, ABS_MT_POSITION_Y, q);
  // A pressure axis with a resolution measures force, not contact size: libinput leaves it
  // out of touchpads altogether.
  if (d.isTouchpad() && d.has(EV_ABS, ABS_MT_PRESSURE) && d.abs[ABS_MT_PRESSURE].resolution != 0) {
    // The single-touch pressure code goes together with the per-slot one, so that pressure does
    // not remain by the other route.
    d.codes[EV_ABS].reset(ABS_MT_PRESSURE);
    d.codes[EV_ABS].reset(ABS_PRESSURE);
  }
  return d;
}

}  // namespace stillhand
