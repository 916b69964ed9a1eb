// The system-wide hot-key service: one press handler, and key combinations reserved for this
// program. Key codes and modifier masks are the program's own (see shortcut/KeyCodes.h); the
// service translates them for the desktop.
#pragma once

#include <cstdint>

namespace stillhand::platform {

// Zero: registered. Anything else: refused; the values below say why where it matters.
using HotKeyStatus = std::int32_t;
inline constexpr HotKeyStatus kHotKeyRegistered = 0;
// The desktop has no global-shortcut service at all, so picking another combination can't help.
inline constexpr HotKeyStatus kHotKeyNoService = -1;
// The key or a modifier has no equivalent on this desktop.
inline constexpr HotKeyStatus kHotKeyUnsupported = -2;
// The desktop turned the combination down (another program holds it, the user said no).
inline constexpr HotKeyStatus kHotKeyRefused = -3;
// The desktop took the request but bound nothing: the key is set in its own shortcut
// settings or dialog, not by picking another combination here.
inline constexpr HotKeyStatus kHotKeyNotGranted = -4;

// Not an answer yet: the desktop answers later, through the answer handler (the portal may
// first ask the user). Until then the registration counts as held.
inline constexpr HotKeyStatus kHotKeyPending = 1;

// The handle of one registration.
using HotKeyRef = std::uint64_t;

// Called on the main thread for every press of a registered combination. Returns a status
// the service ignores, kept for symmetry with the desktop's handlers.
using HotKeyCallback = std::int32_t (*)(void* userData);

// What the service calls, on the main thread, with the user data given at installation.
struct HotKeyHandlers {
  HotKeyCallback press = nullptr;
  // The final status (never pending) of a registration that was pending. A refusal has
  // already dropped it.
  void (*answer)(void* userData, HotKeyRef ref, HotKeyStatus status) = nullptr;
  // The desktop's shortcut service turned up (or came back) after we started: registering
  // again may now succeed.
  void (*serviceAppeared)(void* userData) = nullptr;
};

class HotKeyService {
 public:
  virtual ~HotKeyService() = default;
  // Installs the handlers; one set at a time, a second call replaces the first. The user
  // data is passed back as it is and is not owned.
  virtual void installHandler(const HotKeyHandlers& handlers, void* userData) = 0;
  // Removes the handlers; presses and answers then reach nobody.
  virtual void removeHandler() = 0;
  // Reserves the combination for this program. Never waits: on success fills `ref` and
  // returns kHotKeyRegistered; when the desktop answers later, fills `ref` and returns
  // kHotKeyPending; otherwise returns a refusal and nothing is reserved.
  virtual HotKeyStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                      HotKeyRef& ref) = 0;
  // Releases a registration made here, pending or not; a late answer to it is not reported.
  virtual void unregisterHotKey(HotKeyRef ref) = 0;
};

// The service this build links: X11 or the desktop portal in the app, a fake in tests.
HotKeyService& hotKeyService();

}  // namespace stillhand::platform
