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

// The handle of one registration.
using HotKeyRef = std::uint64_t;

// Called on the main thread for every press of a registered combination. Returns a status
// the service ignores, kept for symmetry with the desktop's handlers.
using HotKeyCallback = std::int32_t (*)(void* userData);

class HotKeyService {
 public:
  virtual ~HotKeyService() = default;
  // Installs the press handler; one at a time, a second call replaces the first. The user
  // data is passed back as it is and is not owned.
  virtual void installHandler(HotKeyCallback callback, void* userData) = 0;
  // Removes the press handler; presses then reach nobody.
  virtual void removeHandler() = 0;
  // Reserves the combination for this program. On success fills `ref` and returns
  // kHotKeyRegistered; otherwise returns non-zero and nothing is reserved.
  virtual HotKeyStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                      HotKeyRef& ref) = 0;
  // Releases a registration made here.
  virtual void unregisterHotKey(HotKeyRef ref) = 0;
};

// The service this build links: X11 or the desktop portal in the app, a fake in tests.
HotKeyService& hotKeyService();

}  // namespace stillhand::platform
