// The swipe blocker: owns the event tap while blocking is on.
#pragma once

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

  // The tap's callback: decides, and re-enables the shared blocker's tap when asked to.
  static TapVerdict swipeTapCallback(std::uint32_t type, const ScrollFields& fields);

 private:
  platform::EventTapService& service_;
  std::unique_ptr<platform::Tap> tap_;
};

}  // namespace stillhand
