// A fake local key monitor: a test types keys, and they go through the installed monitor
// the way the panel's key events would.
#pragma once

#include <map>

#include "platform/KeyMonitor.h"

namespace stillhand::platform::fake {

class FakeKeyMonitor final : public KeyMonitor {
 public:
  std::optional<MonitorToken> addKeyDownMonitor(KeyDownHandler handler) override;
  void removeMonitor(MonitorToken token) override;

  // What a test controls.
  bool refuse = false;  // addKeyDownMonitor returns no token while set

  // A key press addressed to the program. True when it is dispatched on (no monitor, or the
  // monitors let it through), false when a monitor dropped it.
  bool type(const KeyDown& key);

  // What a test observes.
  std::size_t installed() const { return handlers_.size(); }
  int unknownRemovals = 0;

 private:
  MonitorToken lastToken_ = 0;
  std::map<MonitorToken, KeyDownHandler> handlers_;
};

FakeKeyMonitor& fakeKeyMonitor();

}  // namespace stillhand::platform::fake
