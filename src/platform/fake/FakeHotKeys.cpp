#include "platform/fake/FakeHotKeys.h"

#include <algorithm>
#include <string>

#include "platform/fake/FakeJournal.h"

namespace stillhand::platform::fake {

void FakeHotKeyService::installHandler(HotKeyCallback callback, void* userData) {
  journal().push_back("hotkey.install");
  callback_ = callback;
  userData_ = userData;
}

void FakeHotKeyService::removeHandler() {
  journal().push_back("hotkey.remove");
  callback_ = nullptr;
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
  ref = ++lastRef_;
  live_[ref] = combination;
  return kHotKeyRegistered;
}

void FakeHotKeyService::unregisterHotKey(HotKeyRef ref) {
  journal().push_back("hotkey.unregister");
  if (live_.erase(ref) == 0) ++unknownUnregisters;
}

bool FakeHotKeyService::press(std::uint32_t keyCode, std::uint32_t modifiers) {
  const Combination combination{keyCode, modifiers};
  const bool held =
      std::ranges::any_of(live_, [&](const auto& e) { return e.second == combination; });
  if (!held || !callback_) return false;
  callback_(userData_);
  return true;
}

std::vector<FakeHotKeyService::Combination> FakeHotKeyService::registered() const {
  std::vector<Combination> out;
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
