/*
 * Describes every listed event node by merging what the caller already knows with what can be read
 * about the rest. A status found in `known` is copied unchanged; any other node goes through
 * readNodeInfo() and nodeKind(), and isTapCandidate() then picks its state.
 */
#include "platform/linux/evdev/NodeReport.h"

#include <algorithm>
#include <optional>

namespace stillhand::platform::evdev {

std::string nodeKind(const NodeInfo& info) {
  const EvdevDevice& d = info.device;
  // The first match wins, so the order matters. Clones come first because they could also match a
  // later test by their capabilities.
  if (isClone(info)) return "Stillhand clone";
  if (d.isCandidate()) return deviceKind(d);
  const bool positions = d.has(EV_ABS, ABS_X) || d.has(EV_ABS, ABS_MT_POSITION_X);
  // Tested before the direct property: a pen display that has both is a "tablet", not a
  // "touchscreen".
  if (positions && (d.has(EV_KEY, BTN_TOOL_PEN) || d.has(EV_KEY, BTN_STYLUS))) return "tablet";
  if (positions && d.properties.test(INPUT_PROP_DIRECT)) return "touchscreen";
  if (d.properties.test(INPUT_PROP_POINTING_STICK)) return "pointing stick";
  // A node with both relative axes and KEY_A is called a "mouse", since this precedes the keyboard
  // test.
  if (d.has(EV_REL, REL_X) && d.has(EV_REL, REL_Y)) return "mouse";
  if (d.has(EV_KEY, BTN_JOYSTICK) || d.has(EV_KEY, BTN_GAMEPAD)) return "joystick";
  if (d.has(EV_KEY, KEY_A) || d.has(EV_KEY, KEY_ENTER)) return "keyboard";
  if (d.types.test(EV_SW)) return "switch";
  if (d.types.test(EV_KEY)) return "keys";
  return "other input";
}

std::vector<DeviceStatus> reportNodes(const InputPaths& paths,
                                      const std::vector<DeviceStatus>& known,
                                      std::string_view otherCandidates,
                                      const ScrollMethodLookup* methods) {
  std::vector<DeviceStatus> out;
  for (const std::string& node : eventNodes(paths)) {
    const std::string path = paths.devInput + "/" + node;
    // Compares whole paths, so `known` must spell its nodes as devInput, a slash and the node
    // name. Entries whose node is no longer listed drop out of the report.
    const auto held = std::find_if(known.begin(), known.end(),
                                   [&](const DeviceStatus& s) { return s.node == path; });
    if (held != known.end()) {
      out.push_back(*held);
      continue;
    }
    DeviceStatus s;
    s.node = path;
    std::string error;
    const auto info = readNodeInfo(paths, node, error);
    if (!info) {
      // Gone between the listing and the read, most likely.
      s.kind = "unknown";
      s.state = "can't be described: " + error;
    } else {
      s.name = info->device.name;
      s.kind = nodeKind(*info);
      if (!isTapCandidate(*info)) {
        s.state = state::kNotCandidate;
      } else {
        s.state = otherCandidates;
        if (methods) {
          // A null `methods` leaves the method blank, while a pointer to an empty function still
          // resolves one, with no wanted method given.
          const auto wanted = *methods ? (*methods)(s.name) : std::nullopt;
          s.method = std::string(toString(resolveScrollMethod(info->device, wanted)));
        }
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace stillhand::platform::evdev
