/*
 * Passes typed keys through the installed handlers in the order they were added, stopping at the
 * first that returns false. Adding and removing are journaled, even when refused or unknown.
 */
#include "platform/fake/FakeKeyMonitor.h"

#include <vector>

#include "platform/fake/FakeJournal.h"

namespace stillhand::platform::fake {

std::optional<MonitorToken> FakeKeyMonitor::addKeyDownMonitor(KeyDownHandler handler) {
  journal().push_back("monitor.add");
  if (refuse) return std::nullopt;
  handlers_[++lastToken_] = std::move(handler);
  return lastToken_;
}

void FakeKeyMonitor::removeMonitor(MonitorToken token) {
  journal().push_back("monitor.remove");
  if (handlers_.erase(token) == 0) ++unknownRemovals;
}

bool FakeKeyMonitor::type(const KeyDown& key) {
  // Copies: a handler may remove its own monitor while it runs.
  std::vector<std::pair<MonitorToken, KeyDownHandler>> current(handlers_.begin(), handlers_.end());
  for (auto& [token, handler] : current) {
    // The copy still holds handlers that an earlier one removed during this key, so they are
    // skipped here. Handlers added meanwhile first see the next key.
    if (!handlers_.contains(token)) continue;
    if (!handler(key)) return false;
  }
  return true;
}

FakeKeyMonitor& fakeKeyMonitor() {
  static FakeKeyMonitor monitor;
  return monitor;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
KeyMonitor& keyMonitor() {
  return fake::fakeKeyMonitor();
}
}  // namespace stillhand::platform
