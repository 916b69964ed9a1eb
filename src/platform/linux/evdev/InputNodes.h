// Finding the devices the tap takes: the event nodes under /dev/input, described from sysfs
// so that no device has to be opened (keyboards are never opened at all) to learn whether
// it is a candidate.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocker/EvdevDevice.h"

namespace stillhand::platform::evdev {

// Where the nodes live; tests point these at a temporary tree.
struct InputPaths {
  std::string devInput = "/dev/input";
  std::string sysClassInput = "/sys/class/input";
  std::string uinput = "/dev/uinput";
  std::string udevData = "/run/udev/data";  // udev's database, one file a device
  // What our clones' parent bus would give them, for our udev rule to import; the rule
  // names this folder too.
  std::string cloneRecords = "/run/stillhand/clones";
  // libinput's quirks: its data folder, then the machine's overrides.
  std::string quirksDir = "/usr/share/libinput";
  std::string quirksOverride = "/etc/libinput/local-overrides.quirks";
};

// A sysfs capability bitmap ("120013", "3 0 0 fffe"): hexadecimal words of 64 bits, the
// most significant first. Returns the words least significant first, or nothing when the
// text is not such a bitmap.
std::optional<std::vector<std::uint64_t>> parseBitmap(std::string_view text);

template <std::size_t N>
void copyBits(const std::vector<std::uint64_t>& words, std::bitset<N>& bits) {
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::size_t b = 0; b < 64; ++b) {
      const std::size_t bit = w * 64 + b;
      if (bit < N && ((words[w] >> b) & 1U) != 0) bits.set(bit);
    }
  }
}

struct NodeInfo {
  std::string node;  // "event3"
  std::string phys;
  EvdevDevice device;  // name, ids, properties and the codes of the types we look at
};

// "what: <errno text>", the way errors name their cause here.
std::string errnoText(const std::string& what, int err);

// Reads one node's description from sysfs. Nothing when it cannot be read (it may just have
// gone away); `error` then names the file and the errno text.
std::optional<NodeInfo> readNodeInfo(const InputPaths& paths, std::string_view node,
                                     std::string& error);

// One of the clones this process made (never one of another program's uinput devices).
bool isClone(const NodeInfo& info);
// A device the tap takes: a touchpad or a sideways wheel, and not one of our clones.
bool isTapCandidate(const NodeInfo& info);

// "event12" and the like: the nodes evdev makes.
bool isEventNode(std::string_view name);

// The "eventN" names under the device directory, in numeric order.
std::vector<std::string> eventNodes(const InputPaths& paths);

// The nodes of every candidate present now.
std::vector<std::string> candidateNodes(const InputPaths& paths);

}  // namespace stillhand::platform::evdev
