/*
 * Simulates hot-key registration in memory. A registration goes straight to live_, or waits in
 * pending_ until answer() settles it; press() then searches live_ and calls the installed handler.
 * Calls that install, remove, register or unregister are journaled on entry, so refused ones show
 * up too.
 */
#include "platform/fake/FakeHotKeys.h"

#include <algorithm>
#include <string>

#include "platform/fake/FakeJournal.h"

namespace stillhand::platform::fake {

void FakeHotKeyService::installHandler(const HotKeyHandlers& handlers, void* userData) {
  journal().push_back("hotkey.install");
  handlers_ = handlers;
  userData_ = userData;
}

// Registrations survive this: live_ and pending_ are untouched, but press() returns false until a
// handler is installed again.
void FakeHotKeyService::removeHandler() {
  journal().push_back("hotkey.remove");
  handlers_ = {};
  userData_ = nullptr;
}

HotKeyStatus FakeHotKeyService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                               HotKeyRef& ref) {
  ++registerCalls;
  journal().push_back("hotkey.register " + std::to_string(keyCode) + " " +
                      std::to_string(modifiers));
  if (noService) return kHotKeyNoService;
  const Combination combination{keyCode, modifiers};
  if (takenByOthers.contains(combination)) return kHotKeyRefused;
  const bool held =
      std::ranges::any_of(live_, [&](const auto& e) { return e.second == combination; });
  if (held) return kHotKeyRefused;  // a combination is reserved once, even for its own holder
  // Refs count up from 1, so 0 is never handed out; a refused call leaves the caller's ref
  // untouched.
  ref = ++lastRef_;
  if (answerLater) {
    pending_.emplace_back(ref, combination);
    return kHotKeyPending;
  }
  live_[ref] = combination;
  return kHotKeyRegistered;
}

void FakeHotKeyService::unregisterHotKey(HotKeyRef ref) {
  journal().push_back("hotkey.unregister");
  // A pending registration is withdrawn here, so answer() will not report it later.
  const auto waiting = std::ranges::find(pending_, ref, &std::pair<HotKeyRef, Combination>::first);
  if (waiting != pending_.end()) {
    pending_.erase(waiting);
    return;
  }
  if (live_.erase(ref) == 0) ++unknownUnregisters;
}

bool FakeHotKeyService::answer(HotKeyStatus status) {
  if (pending_.empty()) return false;
  const auto [ref, combination] = pending_.front();
  // Taken off the queue and settled before the handler runs, so the handler sees the new state and
  // may register or unregister itself.
  pending_.erase(pending_.begin());
  if (status == kHotKeyRegistered) live_[ref] = combination;
  if (handlers_.answer) handlers_.answer(userData_, ref, status);
  return true;
}

void FakeHotKeyService::appear() {
  // Cleared first, so the handler can register again from inside the call.
  noService = false;
  if (handlers_.serviceAppeared) handlers_.serviceAppeared(userData_);
}

bool FakeHotKeyService::press(std::uint32_t keyCode, std::uint32_t modifiers) {
  const Combination combination{keyCode, modifiers};
  const bool held =
      std::ranges::any_of(live_, [&](const auto& e) { return e.second == combination; });
  if (!held || !handlers_.press) return false;
  handlers_.press(userData_);
  return true;
}

std::vector<FakeHotKeyService::Combination> FakeHotKeyService::registered() const {
  std::vector<Combination> out;
  // Ordered by ref, which is the order the refs were handed out.
  for (const auto& [ref, combination] : live_)
    out.push_back(combination);
  return out;
}

FakeHotKeyService& fakeHotKeyService() {
  static FakeHotKeyService service;
  return service;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
HotKeyService& hotKeyService() {
  return fake::fakeHotKeyService();
}
}  // namespace stillhand::platform
