/*
 * Holds one registration with the platform service and turns the service's plain function
 * callbacks into calls of the std::function members of the object passed as userData. ref_ is the
 * shared state: registerKey fills it, unregister empties it, and answerCallback compares an
 * incoming answer with it before passing that answer on.
 */
#include "shortcut/HotKey.h"

namespace stillhand {

HotKey::HotKey(platform::HotKeyService& service) : service_(service) {
  service_.installHandler({.press = &HotKey::hotKeyCallback,
                           .answer = &HotKey::answerCallback,
                           .serviceAppeared = &HotKey::serviceAppearedCallback},
                          this);
}

HotKey::~HotKey() {
  unregister();
  service_.removeHandler();
}

platform::HotKeyStatus HotKey::registerKey(std::uint32_t keyCode, std::uint32_t modifiers) {
  unregister();
  platform::HotKeyRef ref = 0;
  const platform::HotKeyStatus status = service_.registerHotKey(keyCode, modifiers, ref);
  // A pending registration keeps its ref too, so that the later answer can be matched and
  // unregister can withdraw it.
  if (status == platform::kHotKeyRegistered || status == platform::kHotKeyPending) ref_ = ref;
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

void HotKey::answerCallback(void* userData, platform::HotKeyRef ref,
                            platform::HotKeyStatus status) {
  if (userData == nullptr) return;
  auto* hotKey = static_cast<HotKey*>(userData);
  // Only the registration we hold now: an older one was replaced or dropped.
  if (!hotKey->ref_ || *hotKey->ref_ != ref || status == platform::kHotKeyPending) return;
  // Cleared before onAnswer runs, so registered() is already false there and a handler that calls
  // registerKey again starts from an empty ref_.
  if (status != platform::kHotKeyRegistered) hotKey->ref_.reset();
  if (const auto answer = hotKey->onAnswer) answer(status);
}

void HotKey::serviceAppearedCallback(void* userData) {
  if (userData == nullptr) return;
  auto* hotKey = static_cast<HotKey*>(userData);
  if (const auto appeared = hotKey->onServiceAppeared) appeared();
}

}  // namespace stillhand
