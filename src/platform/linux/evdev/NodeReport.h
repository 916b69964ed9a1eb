// What the tap says of every input node, taken or not: the lines of the service's device
// report and of `stillhand --devices`. A bug report needs the nodes left alone as much as
// the ones taken, and why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/evdev/EvdevTap.h"
#include "platform/linux/evdev/InputNodes.h"

namespace stillhand::platform::evdev {

// The states a node can be in, as the report words them.
namespace state {
inline constexpr std::string_view kTaken = "taken";
inline constexpr std::string_view kResynchronising = "taken, resynchronising";
inline constexpr std::string_view kWaitingForFingers = "waiting for the fingers to lift";
inline constexpr std::string_view kWaitingForButtons =
    "waiting for its keys and buttons to be let go";
inline constexpr std::string_view kNotTakenYet = "not taken yet";
inline constexpr std::string_view kBlockingOff = "not taken: blocking is off";
inline constexpr std::string_view kNotCandidate = "not a candidate";
// Another program holds its grab. The node stays open, so the first input it sends once
// that grab is gone shows that it is free again.
inline constexpr std::string_view kBusy =
    "busy: grabbed by another program (tried again when it next sends input)";
// Followed by ": " and the error; tried again when udev changes its owner or mode, when it
// is plugged in again, and at the next switch-on.
inline constexpr std::string_view kCannotOpen = "can't be opened";
// A device of a seat nobody who holds blocking sits at.
inline std::string otherSeat(const std::string& seat) {
  return "not taken: it belongs to " + seat + ", where nobody holds blocking";
}
inline constexpr std::string_view kRetryOpen =
    " (tried again when its permissions change, and at the next switch-on)";
}  // namespace state

// What a node is, in words: "touchpad", "sideways wheel", "pointing stick" for candidates;
// "keyboard", "mouse", "touchscreen", "tablet", "joystick", "switch", "Stillhand clone" or
// "other input" for the rest.
std::string nodeKind(const NodeInfo& info);

// One line per event node present now, in numeric order. `known` holds what the tap says
// of the nodes it deals with; every other node is described from sysfs, a candidate with
// `otherCandidates` as its state, the rest as not a candidate. With `methods`, such a
// candidate also names the scroll method it would have, resolved as the tap resolves it.
std::vector<DeviceStatus> reportNodes(const InputPaths& paths,
                                      const std::vector<DeviceStatus>& known,
                                      std::string_view otherCandidates,
                                      const ScrollMethodLookup* methods = nullptr);

}  // namespace stillhand::platform::evdev
