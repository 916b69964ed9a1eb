// The swipe blocker: owns the event tap while blocking is on.
#pragma once

#include <functional>
#include <memory>

#include "blocker/Verdict.h"
#include "platform/EventTap.h"

namespace stillhand {

class SwipeBlocker {
 public:
  // The one blocker, made on first use over the linked event-tap service.
  static SwipeBlocker& shared();

  explicit SwipeBlocker(platform::EventTapService& service) : service_(service) {}
  SwipeBlocker(const SwipeBlocker&) = delete;
  SwipeBlocker& operator=(const SwipeBlocker&) = delete;

  // True when the blocker runs after the call; false when no tap can be made.
  bool start();
  // Leaves the blocker stopped in every case.
  void stop();
  bool running() const { return tap_ != nullptr; }
  // `lost` runs, from inside the tap, when the running tap stops blocking by itself and
  // can't take its devices back (see Tap::setOnLost); stop() may not be called from it.
  void setOnLost(std::function<void()> lost) { onLost_ = std::move(lost); }
  // Whether the running tap was lost; false while none runs.
  bool lost() const { return lost_; }

  // The tap's callback: decides, and re-enables the shared blocker's tap when asked to.
  static TapVerdict swipeTapCallback(std::uint32_t type, const ScrollFields& fields);

 private:
  platform::EventTapService& service_;
  std::unique_ptr<platform::Tap> tap_;
  std::function<void()> onLost_;
  bool lost_ = false;
};

}  // namespace stillhand
