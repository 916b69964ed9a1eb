#include "blocker/SwipeBlocker.h"

namespace stillhand {

SwipeBlocker& SwipeBlocker::shared() {
  // Never destroyed: nothing stops the blocker at exit, and taps outlive static teardown.
  static SwipeBlocker* const instance = new SwipeBlocker(platform::eventTapService());
  return *instance;
}

bool SwipeBlocker::start() {
  if (tap_) return true;
  std::unique_ptr<platform::Tap> tap = service_.createTap(&SwipeBlocker::swipeTapCallback);
  if (!tap) return false;
  lost_ = false;
  // The tap is ours and calls only while it lives.
  tap->setOnLost([this] {
    lost_ = true;
    if (onLost_) onLost_();
  });
  tap->enable(true);
  tap_ = std::move(tap);
  return true;
}

void SwipeBlocker::stop() {
  if (tap_) tap_->enable(false);
  tap_.reset();
  lost_ = false;
}

TapVerdict SwipeBlocker::swipeTapCallback(std::uint32_t type, const ScrollFields& fields) {
  const TapVerdict verdict = swipeVerdict(type, fields);
  if (verdict == TapVerdict::reenableTap) {
    SwipeBlocker& blocker = shared();
    if (blocker.tap_) blocker.tap_->enable(true);
  }
  return verdict;
}

}  // namespace stillhand
