// The one system-wide hot key: at most one key combination reserved at a time, and a press
// callback run on the main thread for every press of it.
//
// Some desktops answer a registration later (the portal may ask the user first). Such a
// registration is held as pending, and its answer arrives through onAnswer; an answer to a
// registration that has since been replaced or dropped is never passed on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/HotKeys.h"

namespace stillhand {

class HotKey {
 public:
  // Installs the handlers with the service at once.
  explicit HotKey(platform::HotKeyService& service);
  // Unregisters and removes the handlers, which refer to this object without owning it.
  ~HotKey();
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

  // Called on every press; may be absent. Assigning a new one releases the old one.
  std::function<void()> onPress;
  // The final status of the current registration, when registerKey returned kHotKeyPending.
  std::function<void(platform::HotKeyStatus)> onAnswer;
  // The desktop's shortcut service turned up after we started.
  std::function<void()> onServiceAppeared;

  // Drops the current registration, then asks for this one. Zero when registered,
  // kHotKeyPending when the answer comes later; after a refusal nothing is registered, the
  // previous combination included.
  platform::HotKeyStatus registerKey(std::uint32_t keyCode, std::uint32_t modifiers);
  void unregister();
  // Registered or pending.
  bool registered() const { return ref_.has_value(); }

  // The handlers given to the service; `userData` is the HotKey. The press always reports
  // success.
  static std::int32_t hotKeyCallback(void* userData);
  static void answerCallback(void* userData, platform::HotKeyRef ref,
                             platform::HotKeyStatus status);
  static void serviceAppearedCallback(void* userData);

 private:
  platform::HotKeyService& service_;
  std::optional<platform::HotKeyRef> ref_;
};

}  // namespace stillhand
