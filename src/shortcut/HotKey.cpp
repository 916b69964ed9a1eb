#include "shortcut/HotKey.h"

namespace stillhand {

HotKey::HotKey(platform::HotKeyService& service) : service_(service) {
  service_.installHandler(&HotKey::hotKeyCallback, this);
}

HotKey::~HotKey() {
  unregister();
  service_.removeHandler();
}

platform::HotKeyStatus HotKey::registerKey(std::uint32_t keyCode, std::uint32_t modifiers) {
  unregister();
  platform::HotKeyRef ref = 0;
  const platform::HotKeyStatus status = service_.registerHotKey(keyCode, modifiers, ref);
  if (status == platform::kHotKeyRegistered) ref_ = ref;
  return status;
}

void HotKey::unregister() {
  if (!ref_) return;
  service_.unregisterHotKey(*ref_);
  ref_.reset();
}

std::int32_t HotKey::hotKeyCallback(void* userData) {
  if (userData == nullptr) return 0;
  auto* hotKey = static_cast<HotKey*>(userData);
  // A copy: the callback may replace onPress while it runs.
  if (const std::function<void()> press = hotKey->onPress) press();
  return 0;
}

}  // namespace stillhand
