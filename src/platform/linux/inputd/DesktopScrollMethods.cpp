/*
 * Turns what KDE, GNOME and the X11 driver say about scrolling, click method and tapping into maps
 * from device name to setting. The parsers each reduce one raw form (kcminputrc text, property
 * bytes, settings values) to a shared set of words, with nullopt for input that gives no answer.
 * What they yield is gathered in a DesktopSettings, which scrollMethodsFor and deviceSettingsFor
 * then match against the reported devices by name and kind. An X11 answer for a device takes
 * precedence over the desktop's. Nothing is read from disk or a server here and no state is kept
 * between calls, so the caller fills DesktopSettings first.
 */
#include "platform/linux/inputd/DesktopScrollMethods.h"

#include <algorithm>
#include <charconv>

#include "inputd/Protocol.h"

namespace stillhand::platform::inputd {
namespace {

// Returns a view into the caller's text, so it lives only as long as that does. Dropping '\r' lets
// files with CRLF line ends parse the same.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// KConfig writes brackets, control characters and backslashes in group names escaped.
std::string unescapeKConfig(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 's':
        out += ' ';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x':
        // i stands on the 'x' here, so both digits must lie at i + 1 and i + 2. "\x5b" gives 5 *
        // 16 + 11 = 91, which is '['. With a bad or missing digit only the backslash is lost, and
        // what follows the 'x' is read as plain text.
        if (i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
          out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
          i += 2;
        } else {
          out += 'x';
        }
        break;
      default:
        // Covers the escaped backslash, which comes out as one; an unknown escape keeps its
        // character and loses the backslash.
        out += c;
        break;
    }
  }
  return out;
}

// "[Libinput][1267][12377][ELAN Touchpad][$i]" -> {"Libinput", "1267", "12377", "ELAN Touchpad"}
std::vector<std::string> groupPath(std::string_view line) {
  std::vector<std::string> parts;
  while (!line.empty() && line.front() == '[') {
    // Searching for the first ']' works because brackets inside a name are still escaped at this
    // point; unescaping before the split would cut such names short.
    const auto end = line.find(']');
    // An unclosed bracket voids the whole path. The empty result matches no group, so the keys
    // below that header are skipped.
    if (end == std::string_view::npos) return {};
    const std::string_view part = line.substr(1, end - 1);
    // Markers such as [$i] are dropped so that they don't change the number of parts, which
    // parseKcminputrc uses to tell groups apart. An empty part still counts.
    if (part.empty() || part.front() != '$') parts.push_back(unescapeKConfig(part));
    line.remove_prefix(end + 1);
  }
  return parts;
}

// KWin keeps the libinput constant of the method; it skips 0 when it loads the file (it asks
// whether the device supports method 0), and libinput refuses anything but single methods.
std::optional<std::string> kwinScrollMethod(std::string_view value) {
  value = trim(value);
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole value must be a number: "2" passes, while "2x", "-1" and an empty value give
  // nullopt. That differs from "default" below, since the caller ignores nullopt and keeps an
  // earlier value, but stores "default" over it.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  switch (number) {
    case 1:
      return "two-finger";
    case 2:
      return "edge";
    case 4:
      return "button";
    default:
      return "default";
  }
}

}  // namespace

// Walks the colon-separated list from the left and takes the first name it knows: "ubuntu:GNOME"
// passes over "ubuntu" and gives gnome. The comparison is case-sensitive.
Desktop desktopFrom(std::string_view xdgCurrentDesktop) {
  while (!xdgCurrentDesktop.empty()) {
    const auto colon = xdgCurrentDesktop.find(':');
    const std::string_view name = xdgCurrentDesktop.substr(0, colon);
    // Ubuntu, Budgie and Pop run on GNOME's settings and say so second.
    if (name == "GNOME" || name == "Unity") return Desktop::gnome;
    if (name == "KDE") return Desktop::kde;
    if (colon == std::string_view::npos) break;
    xdgCurrentDesktop.remove_prefix(colon + 1);
  }
  return Desktop::other;
}

// Adds to `into` without clearing it, so a second text overrides the first key by key and leaves
// the rest standing. `group` and `device` carry over from a header to the key lines under it.
void parseKcminputrc(std::string_view text, KdeInputConfig& into) {
  // What the group of the current line is about.
  enum class Group { other, device, touchpadDefaults, pointerDefaults };
  Group group = Group::other;
  std::string device;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = trim(text.substr(0, newline));
    // The last line may lack a newline; taking all the remaining text then ends the loop.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      const auto path = groupPath(line);
      // Reset before matching, or keys under an unrecognised header would be credited to the
      // device before it.
      group = Group::other;
      if (path.size() == 3 && path[0] == "Libinput" && path[1] == "Defaults") {
        if (path[2] == "Touchpad") {
          group = Group::touchpadDefaults;
          // Having a value at all, even without a ScrollMethod key in the group, makes
          // scrollMethodsFor use this default for touchpads instead of the pointer one.
          if (!into.touchpadDefault) into.touchpadDefault = "";
        } else if (path[2] == "Pointer") {
          group = Group::pointerDefaults;
          if (!into.pointerDefault) into.pointerDefault = "";
        }
      } else if (path.size() == 4 && path[0] == "Libinput") {
        group = Group::device;
        // Only the name is kept, not the two ids before it, so devices of the same name share one
        // entry and the later group wins.
        device = path[3];
      }
      continue;
    }
    if (group == Group::other) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    // "Key[$i]" is the same key, locked; "Key[de]" is a translation, not ours.
    if (const auto bracket = key.find('['); bracket != std::string_view::npos) {
      if (bracket + 1 >= key.size() || key[bracket + 1] != '$') continue;
      key = trim(key.substr(0, bracket));
    }
    if (group == Group::device || group == Group::touchpadDefaults) {
      // KWin stores libinput's click-method bits (1 areas, 2 clickfinger) and booleans.
      const std::string_view value = trim(line.substr(equals + 1));
      std::map<std::string, std::string>& settings =
          group == Group::device ? into.settingsByName[device] : into.touchpadDefaultSettings;
      if (key == "ClickMethod") {
        // Other values write nothing, so a setting read earlier stays.
        if (value == "1") settings["click-method"] = "buttonareas";
        if (value == "2") settings["click-method"] = "clickfinger";
      }
      constexpr std::pair<std::string_view, const char*> kFlags[] = {
          {"TapToClick", "tap"}, {"TapAndDrag", "drag"}, {"TapDragLock", "drag-lock"}};
      for (const auto& [kwinKey, ours] : kFlags) {
        if (key == kwinKey && (value == "true" || value == "false")) {
          settings[ours] = value == "true" ? "on" : "off";
        }
      }
      // The lookup above creates an entry for a device even when the key is of no interest here;
      // an entry left empty is taken out again. `settings` refers into that entry and must not be
      // used after this.
      if (group == Group::device && settings.empty()) into.settingsByName.erase(device);
    }
    if (key != "ScrollMethod") continue;
    const auto method = kwinScrollMethod(line.substr(equals + 1));
    if (!method) continue;
    switch (group) {
      case Group::device:
        into.byName[device] = *method;
        break;
      case Group::touchpadDefaults:
        into.touchpadDefault = *method;
        break;
      case Group::pointerDefaults:
        into.pointerDefault = *method;
        break;
      case Group::other:
        break;
    }
  }
}

std::optional<std::string> methodFromX11Property(std::uint8_t format, std::uint32_t itemCount,
                                                 std::span<const std::uint8_t> items) {
  // itemCount is what the property claims and items.size() what is really there; both are checked
  // before three bytes are read.
  if (format != 8 || itemCount != 3 || items.size() < 3) return std::nullopt;
  constexpr const char* names[] = {"two-finger", "edge", "button"};
  const char* method = "none";
  int set = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (items[i] == 0) continue;
    method = names[i];
    ++set;
  }
  // One method at a time is the rule: {0, 1, 0} gives "edge", {0, 0, 0} gives "none", and {1, 1,
  // 0} counts as unreadable.
  if (set > 1) return std::nullopt;
  return method;
}

std::optional<std::string> clickMethodFromX11Property(std::uint8_t format, std::uint32_t itemCount,
                                                      std::span<const std::uint8_t> items) {
  if (format != 8 || itemCount != 2 || items.size() < 2) return std::nullopt;
  if (items[0] != 0 && items[1] != 0) return std::nullopt;  // the driver sets one at most
  if (items[0] != 0) return "buttonareas";
  if (items[1] != 0) return "clickfinger";
  return "none";
}

std::optional<std::string> flagFromX11Property(std::uint8_t format, std::uint32_t itemCount,
                                               std::span<const std::uint8_t> items) {
  // A byte above 1 is not a boolean, so it gives no answer rather than "on".
  if (format != 8 || itemCount != 1 || items.empty() || items[0] > 1) return std::nullopt;
  return items[0] == 1 ? "on" : "off";
}

std::map<std::string, std::string> x11MethodsByName(std::vector<X11Device> devices) {
  // Sorting by id settles shared names: with id 9 on "two-finger" and id 12 on "edge", the name
  // ends up with "edge". A device without a method doesn't displace an earlier one's.
  std::sort(devices.begin(), devices.end(),
            [](const X11Device& a, const X11Device& b) { return a.id < b.id; });
  std::map<std::string, std::string> out;
  for (const X11Device& d : devices) {
    if (d.method) out[d.name] = *d.method;
  }
  return out;
}

std::map<std::string, std::map<std::string, std::string>> x11SettingsByName(
    std::vector<X11Device> devices) {
  std::sort(devices.begin(), devices.end(),
            [](const X11Device& a, const X11Device& b) { return a.id < b.id; });
  std::map<std::string, std::map<std::string, std::string>> out;
  for (X11Device& d : devices) {
    // As with the methods, the highest id with settings wins, and its map replaces the earlier one
    // whole. Moving is fine because `devices` is this function's own copy.
    if (!d.settings.empty()) out[d.name] = std::move(d.settings);
  }
  return out;
}

std::optional<std::string> gnomeTouchpadMethod(std::optional<bool> twoFinger,
                                               std::optional<bool> edge) {
  // Nullopt means neither key is known, and the device is left out; "none" means at least one is
  // known and neither is on.
  if (!twoFinger && !edge) return std::nullopt;
  // Mutter prefers two-finger where both are on: libinput takes one method.
  if (twoFinger.value_or(false)) return "two-finger";
  if (edge.value_or(false)) return "edge";
  return "none";
}

std::optional<std::string> gnomePointingStickMethod(std::string_view value) {
  if (value == "default") return "default";
  if (value == "none") return "none";
  if (value == "on-button-down") return "button";
  return std::nullopt;
}

namespace {

DeviceSettings desktopDeviceSettingsFor(const std::vector<DeviceReport>& devices,
                                        const DesktopSettings& s) {
  DeviceSettings out;
  if (s.desktop == Desktop::kde) {
    for (const DeviceReport& d : devices) {
      if (d.kind != "touchpad" || d.name.size() > kMaxDeviceNameLength) continue;
      std::map<std::string, std::string> values = s.kde.touchpadDefaultSettings;
      if (const auto own = s.kde.settingsByName.find(d.name); own != s.kde.settingsByName.end()) {
        // The device's own keys override the defaults one by one: defaults of tap on and drag on,
        // with an own tap off, give tap off and drag on.
        for (const auto& [k, v] : own->second)
          values[k] = v;
      }
      if (values.empty()) continue;
      // Values here depend on the name alone, so a repeated name loses nothing by stopping at the
      // limit; further new names are left out.
      if (out.size() == kMaxScrollMethods) break;
      out[d.name] = std::move(values);
    }
    return out;
  }
  if (s.desktop != Desktop::gnome || s.gnomeTouchpadKeys.empty()) return out;
  std::map<std::string, std::string> values;
  // One set of values serves every touchpad, as these keys are not per device. A value not listed,
  // such as "default", adds no entry.
  for (const auto& [key, value] : s.gnomeTouchpadKeys) {
    if (key == "click-method") {
      if (value == "none") values["click-method"] = "none";
      if (value == "areas") values["click-method"] = "buttonareas";
      if (value == "fingers") values["click-method"] = "clickfinger";
    } else if (key == "tap-to-click" || key == "tap-and-drag" || key == "tap-and-drag-lock") {
      const char* name = key == "tap-to-click"   ? "tap"
                         : key == "tap-and-drag" ? "drag"
                                                 : "drag-lock";
      if (value == "true" || value == "false") values[name] = value == "true" ? "on" : "off";
    }
  }
  if (values.empty()) return out;
  for (const DeviceReport& d : devices) {
    if (d.kind != "touchpad" || d.name.size() > kMaxDeviceNameLength) continue;
    if (out.size() == kMaxScrollMethods) break;
    out[d.name] = values;
  }
  return out;
}

}  // namespace

// Starts from the desktop's answer and replaces a touchpad's whole map where X11 has one: tap and
// drag from the desktop with only tap from X11 leaves only tap. At the limit a name already
// present can still be replaced, since that doesn't grow the map.
DeviceSettings deviceSettingsFor(const std::vector<DeviceReport>& devices,
                                 const DesktopSettings& s) {
  DeviceSettings out = desktopDeviceSettingsFor(devices, s);
  for (const DeviceReport& d : devices) {
    const auto x11 = s.x11Settings.find(d.name);
    if (x11 == s.x11Settings.end() || d.kind != "touchpad") continue;
    if (d.name.size() > kMaxDeviceNameLength) continue;
    // The driver's properties are what libinput was told; a key the device lacks is one
    // libinput does not offer it, so the desktop's value for it is not handed over either.
    if (out.size() == kMaxScrollMethods && !out.contains(d.name)) continue;
    out[d.name] = x11->second;
  }
  return out;
}

// Picks one source per device: X11, then the desktop's setting for it. The choice is final, so an
// X11 or own KDE entry of "default" leaves the device out instead of falling back to the next
// source.
ScrollMethods scrollMethodsFor(const std::vector<DeviceReport>& devices, const DesktopSettings& s) {
  ScrollMethods out;
  for (const DeviceReport& d : devices) {
    std::optional<std::string> method;
    if (auto it = s.x11.find(d.name); it != s.x11.end()) {
      method = it->second;
    } else if (s.desktop == Desktop::gnome) {
      if (d.kind == "touchpad") method = s.gnomeTouchpad;
      if (d.kind == "pointing stick") method = s.gnomePointingStick;
    } else if (s.desktop == Desktop::kde) {
      if (auto own = s.kde.byName.find(d.name); own != s.kde.byName.end()) {
        method = own->second;
      } else if (d.kind == "touchpad" && s.kde.touchpadDefault) {
        method = s.kde.touchpadDefault;
      } else {
        method = s.kde.pointerDefault;  // KWin counts every device here as a pointer
      }
    }
    // Left out, the service keeps libinput's default; so is anything it would refuse, which
    // would refuse the whole hold.
    if (!method || *method == "default" || !isScrollMethod(*method)) continue;
    if (d.name.size() > kMaxDeviceNameLength) continue;
    // A full map still accepts a name it holds. Where two reports share a name, the later one with
    // a usable method decides.
    if (out.size() == kMaxScrollMethods && !out.contains(d.name)) continue;
    out[d.name] = *method;
  }
  return out;
}

}  // namespace stillhand::platform::inputd
