// The one system-wide hot key: at most one key combination reserved at a time, and a press
// callback run on the main thread for every press of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/HotKeys.h"

namespace stillhand {

class HotKey {
 public:
  // Installs the press handler with the service at once.
  explicit HotKey(platform::HotKeyService& service);
  // Unregisters and removes the handler, which refers to this object without owning it.
  ~HotKey();
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

  // Called on every press; may be absent. Assigning a new one releases the old one.
  std::function<void()> onPress;

  // Drops the current registration, then asks for this one. Zero when registered; after a
  // refusal nothing is registered, the previous combination included.
  platform::HotKeyStatus registerKey(std::uint32_t keyCode, std::uint32_t modifiers);
  void unregister();
  bool registered() const { return ref_.has_value(); }

  // The handler given to the service; `userData` is the HotKey. Always reports success.
  static std::int32_t hotKeyCallback(void* userData);

 private:
  platform::HotKeyService& service_;
  std::optional<platform::HotKeyRef> ref_;
};

}  // namespace stillhand
