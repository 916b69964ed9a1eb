// Runs an evemu recording through the frame filter as if blocking were on, and measures
// the scroll travel that goes in and comes out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <linux/input.h>

#include "blocker/EvdevDevice.h"
#include "blocker/EvdevFrameFilter.h"
#include "blocker/libinput/LibinputOptions.h"
#include "blocker/libinput/LibinputQuirks.h"
#include "blocker/libinput/ScrollMethod.h"

namespace stillhand::replay {

// Follows a stream of frames the way libinput reads a touchpad and adds up the common
// motion of multi-finger frames (mean dx, dy of the contacts that moved, in mm).
// Under button scrolling it also adds up the relative motion of frames that come while the
// scroll button is held (device units).
class TravelMeter {
 public:
  // `libinput` follows the stream as libinput does (a filter that takes nothing off): travel
  // counts only in frames that libinput scrolls or swipes by.
  TravelMeter(const EvdevDevice& device, ScrollMethod method,
              std::unique_ptr<EvdevFrameFilter> libinput = {});
  void add(const input_event& event);

  double sideways() const { return sideways_; }
  double upright() const { return upright_; }
  double buttonSideways() const { return buttonSideways_; }
  double buttonUpright() const { return buttonUpright_; }

 private:
  struct Slot {
    std::int32_t id = -1, x = 0, y = 0;
    bool hasX = false, hasY = false;
    std::int32_t dx = 0, dy = 0;
    bool moved = false;
  };
  void finishFrame();

  std::unique_ptr<EvdevFrameFilter> libinput_;

  double resolutionX_, resolutionY_;
  std::array<Slot, EvdevFrameFilter::kSlots> slots_{};
  std::array<bool, EvdevFrameFilter::kSlots> began_{};
  std::int32_t slot_ = 0;
  std::array<bool, 5> tools_{};
  double sideways_ = 0, upright_ = 0;
  const unsigned scrollButton_;  // 0 unless the method is button scrolling
  bool held_ = false, heldNext_ = false;
  std::int32_t relX_ = 0, relY_ = 0;
  double buttonSideways_ = 0, buttonUpright_ = 0;
};

struct Summary {
  std::uint64_t pass = 0, strip = 0, drop = 0;
  double sidewaysBefore = 0, uprightBefore = 0;
  double sidewaysAfter = 0, uprightAfter = 0;
  // Button scrolling: motion while the scroll button is held, in device units.
  double buttonSidewaysBefore = 0, buttonUprightBefore = 0;
  double buttonSidewaysAfter = 0, buttonUprightAfter = 0;
  ScrollMethod method = ScrollMethod::none;  // the method in effect
  ClickMethod clickMethod = ClickMethod::none;
  ResolvedTapSettings tap;
  std::vector<std::string> quirks;  // the quirks sections that match the device
  bool filtered = false;            // false when the device is not one the tap takes
};

struct Result {
  std::vector<input_event> forwarded;
  Summary summary;
};

// The device is filtered only if the tap would take it; otherwise it passes whole. Without a
// method (or with one the device does not offer), libinput's default for the device.
Result run(const EvdevDevice& device, const std::vector<input_event>& events,
           const LibinputOptions& options = {}, const DeviceQuirks& quirks = {});

}  // namespace stillhand::replay
