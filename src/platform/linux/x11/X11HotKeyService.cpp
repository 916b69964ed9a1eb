#include "platform/linux/x11/X11HotKeyService.h"

// xkb.h names a member `explicit`, which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <cstdlib>

#include "shortcut/KeyCodes.h"
#include "shortcut/Shortcut.h"

namespace stillhand::platform {
namespace {

// Grabs match the modifier state exactly, so each combination is grabbed once for every
// state of the two lock keys (Caps Lock is Lock, Num Lock is Mod2).
constexpr std::array<std::uint16_t, 4> kLockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                        XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

}  // namespace

std::optional<std::uint16_t> x11Modifiers(std::uint32_t modifiers) {
  constexpr std::uint32_t known = kCommandKey | kShiftKey | kOptionKey | kControlKey;
  if ((modifiers & ~known) != 0) return std::nullopt;
  std::uint16_t mask = 0;
  if (modifiers & kCommandKey) mask |= XCB_MOD_MASK_4;  // Super
  if (modifiers & kShiftKey) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kOptionKey) mask |= XCB_MOD_MASK_1;  // Alt
  if (modifiers & kControlKey) mask |= XCB_MOD_MASK_CONTROL;
  return mask;
}

X11HotKeyService::X11HotKeyService(const char* display) {
  int screenNumber = 0;
  connection_ = xcb_connect(display, &screenNumber);
  if (xcb_connection_has_error(connection_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i)
    xcb_screen_next(&it);
  if (it.rem == 0) return;
  root_ = it.data->root;

  // Held keys repeat as presses without releases in between, so a held shortcut is seen as
  // one press. Without XKB, repeats come as release-press pairs and each one counts.
  const auto xkb = xcb_xkb_use_extension_reply(
      connection_, xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
      nullptr);
  if (xkb != nullptr && xkb->supported) {
    constexpr std::uint32_t detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    free(xcb_xkb_per_client_flags_reply(
        connection_,
        xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD, detectable, detectable, 0, 0,
                                 0),
        nullptr));
  }
  free(xkb);

  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_),
                                                QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { readEvents(); });
}

X11HotKeyService::~X11HotKeyService() {
  notifier_.reset();
  xcb_disconnect(connection_);  // releases every grab of this client
}

bool X11HotKeyService::connected() const {
  return root_ != 0 && !xcb_connection_has_error(connection_);
}

void X11HotKeyService::installHandler(const HotKeyHandlers& handlers, void* userData) {
  callback_ = handlers.press;
  userData_ = userData;
}

void X11HotKeyService::removeHandler() {
  callback_ = nullptr;
  userData_ = nullptr;
}

HotKeyStatus X11HotKeyService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                              HotKeyRef& ref) {
  if (!connected()) return kHotKeyNoService;
  const auto evdev = evdevFromKeyCode(keyCode);
  const auto mask = x11Modifiers(modifiers);
  if (!evdev || !mask || *evdev + kX11KeycodeOffset > 255) return kHotKeyUnsupported;
  const Grab grab{static_cast<xcb_keycode_t>(*evdev + kX11KeycodeOffset), *mask};

  std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
  for (std::size_t i = 0; i < kLockVariants.size(); ++i) {
    cookies[i] = xcb_grab_key_checked(connection_, 1, root_, grab.modifiers | kLockVariants[i],
                                      grab.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  HotKeyStatus status = kHotKeyRegistered;
  for (const xcb_void_cookie_t cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      if (status == kHotKeyRegistered) status = error->error_code;  // BadAccess is 10
      free(error);
    }
  }
  if (status == kHotKeyRegistered && xcb_connection_has_error(connection_)) {
    status = kHotKeyNoService;
  }
  // Waiting for the checks may have queued events the socket notifier won't announce.
  QTimer::singleShot(0, notifier_.get(), [this] { readEvents(); });
  if (status != kHotKeyRegistered) {
    ungrab(grab);  // ungrabbing a variant we never got is harmless: X only drops our own
    return status;
  }
  ref = ++lastRef_;
  grabs_[ref] = grab;
  return kHotKeyRegistered;
}

void X11HotKeyService::unregisterHotKey(HotKeyRef ref) {
  const auto it = grabs_.find(ref);
  if (it == grabs_.end()) return;
  ungrab(it->second);
  down_.erase(it->second.keycode);
  grabs_.erase(it);
}

void X11HotKeyService::ungrab(const Grab& grab) {
  for (const std::uint16_t variant : kLockVariants) {
    xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers | variant);
  }
  xcb_flush(connection_);
}

void X11HotKeyService::sync() {
  if (!connected()) return;
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  readEvents();
}

void X11HotKeyService::readEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
      const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
      // Only our grabs send us keys; a key still held is auto-repeat, not a press.
      const bool fresh = down_.insert(press->detail).second;
      if (fresh && callback_ != nullptr) callback_(userData_);
    } else if (type == XCB_KEY_RELEASE) {
      down_.erase(reinterpret_cast<xcb_key_release_event_t*>(event)->detail);
    }
    free(event);
  }
}

}  // namespace stillhand::platform
