// Runs an evemu recording through the frame filter as if blocking were on, and measures
// the scroll travel that goes in and comes out.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <linux/input.h>

#include "blocker/EvdevDevice.h"
#include "blocker/EvdevFrameFilter.h"

namespace stillhand::replay {

// Follows a stream of frames the way libinput reads a touchpad and adds up the common
// motion of multi-finger frames (mean dx, dy of the contacts that moved, in mm).
class TravelMeter {
 public:
  explicit TravelMeter(const EvdevDevice& device);
  void add(const input_event& event);

  double sideways() const { return sideways_; }
  double upright() const { return upright_; }

 private:
  struct Slot {
    std::int32_t id = -1, x = 0, y = 0;
    bool hasX = false, hasY = false;
    std::int32_t dx = 0, dy = 0;
    bool moved = false;
  };
  void finishFrame();

  double resolutionX_, resolutionY_;
  std::array<Slot, EvdevFrameFilter::kSlots> slots_{};
  std::array<bool, EvdevFrameFilter::kSlots> began_{};
  std::int32_t slot_ = 0;
  int fingers_ = 0;
  std::array<bool, 5> tools_{};
  double sideways_ = 0, upright_ = 0;
};

struct Summary {
  std::uint64_t pass = 0, strip = 0, drop = 0;
  double sidewaysBefore = 0, uprightBefore = 0;
  double sidewaysAfter = 0, uprightAfter = 0;
  bool filtered = false;  // false when the device is not one the tap takes
};

struct Result {
  std::vector<input_event> forwarded;
  Summary summary;
};

// The device is filtered only if the tap would take it; otherwise it passes whole.
Result run(const EvdevDevice& device, const std::vector<input_event>& events);

}  // namespace stillhand::replay
