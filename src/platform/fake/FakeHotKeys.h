// A fake hot-key service that behaves like a desktop's: combinations held by other programs
// are refused, a combination is held at most once, and a press reaches the handler only
// when its combination is registered. It can also answer later, as the portal does.
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/HotKeys.h"

namespace stillhand::platform::fake {

class FakeHotKeyService final : public HotKeyService {
 public:
  using Combination = std::pair<std::uint32_t, std::uint32_t>;  // key code, modifiers

  void installHandler(const HotKeyHandlers& handlers, void* userData) override;
  void removeHandler() override;
  HotKeyStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyRef& ref) override;
  void unregisterHotKey(HotKeyRef ref) override;

  // What a test controls.
  std::set<Combination> takenByOthers;  // refused with kHotKeyRefused
  bool noService = false;               // every registration gets kHotKeyNoService
  bool answerLater = false;             // registrations are pending until answer() is called

  // The desktop answers the oldest pending registration: held when `status` is zero, else
  // dropped. False when none was pending.
  bool answer(HotKeyStatus status);
  // The shortcut service turns up: noService ends and the handler hears of it.
  void appear();

  // The user presses a combination. True when it reached the handler.
  bool press(std::uint32_t keyCode, std::uint32_t modifiers);

  // What a test observes.
  std::vector<Combination> registered() const;
  bool handlerInstalled() const { return handlers_.press != nullptr; }
  std::size_t pendingCount() const { return pending_.size(); }
  int registerCalls = 0;
  int unknownUnregisters = 0;  // releases of refs never handed out or already released

 private:
  HotKeyHandlers handlers_;
  void* userData_ = nullptr;
  std::vector<std::pair<HotKeyRef, Combination>> pending_;
  HotKeyRef lastRef_ = 0;
  std::map<HotKeyRef, Combination> live_;
};

FakeHotKeyService& fakeHotKeyService();

}  // namespace stillhand::platform::fake
