// A fake hot-key service that behaves like a desktop's: combinations held by other programs
// are refused, a combination is held at most once, and a press reaches the handler only
// when its combination is registered.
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

  void installHandler(HotKeyCallback callback, void* userData) override;
  void removeHandler() override;
  HotKeyStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyRef& ref) override;
  void unregisterHotKey(HotKeyRef ref) override;

  // What a test controls.
  std::set<Combination> takenByOthers;  // refused with kHotKeyRefused
  bool noService = false;               // every registration gets kHotKeyNoService

  // The user presses a combination. True when it reached the handler.
  bool press(std::uint32_t keyCode, std::uint32_t modifiers);

  // What a test observes.
  std::vector<Combination> registered() const;
  bool handlerInstalled() const { return callback_ != nullptr; }
  int registerCalls = 0;
  int unknownUnregisters = 0;  // releases of refs never handed out or already released

 private:
  HotKeyCallback callback_ = nullptr;
  void* userData_ = nullptr;
  HotKeyRef lastRef_ = 0;
  std::map<HotKeyRef, Combination> live_;
};

FakeHotKeyService& fakeHotKeyService();

}  // namespace stillhand::platform::fake
