/*
 * Looks up the text a key gives with no modifier held, using a keymap built afresh for each
 * lookup. The constructor decides the source: a valid device_ means the X server's keymap, while
 * -1 means the one from default names. Without an xkb context there are no key texts.
 */
#include "platform/linux/desktop/XkbKeyboardLayout.h"

#include <QString>
#include <memory>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "shortcut/KeyCodes.h"

namespace stillhand::platform {
namespace {

using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;
using State = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

}  // namespace

XkbKeyboardLayout::XkbKeyboardLayout(bool useX11) {
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!useX11 || context_ == nullptr) return;
  // xcb_connect returns an object even when it fails, so errors are asked for separately and the
  // destructor disconnects in either case.
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_) ||
      !xkb_x11_setup_xkb_extension(
          connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    // device_ is still -1 here, which sends lookups to the default names.
    return;
  }
  device_ = xkb_x11_get_core_keyboard_device_id(connection_);
}

XkbKeyboardLayout::~XkbKeyboardLayout() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  xkb_context_unref(context_);
}

std::optional<std::string> XkbKeyboardLayout::unshiftedText(std::uint16_t keyCode) {
  const auto evdev = evdevFromKeyCode(keyCode);
  if (!evdev || context_ == nullptr) return std::nullopt;
  // XKB numbers keys 8 above the kernel: KEY_A is 30 there and 38 here.
  const xkb_keycode_t key = *evdev + kX11KeycodeOffset;

  Keymap keymap(nullptr, &xkb_keymap_unref);
  State state(nullptr, &xkb_state_unref);
  if (device_ >= 0) {
    keymap.reset(xkb_x11_keymap_new_from_device(context_, connection_, device_,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (keymap) state.reset(xkb_x11_state_new_from_device(keymap.get(), connection_, device_));
  } else {
    keymap.reset(xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (keymap) state.reset(xkb_state_new(keymap.get()));
  }
  if (!keymap || !state) return std::nullopt;

  // The active layout's first level: the key with no modifier held.
  const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), key);
  if (layout == XKB_LAYOUT_INVALID) return std::nullopt;
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, 0, &syms) < 1) {
    return std::nullopt;
  }
  char text[16];
  const int size = xkb_keysym_to_utf8(syms[0], text, sizeof text);
  // For "a" the size is 2 and the string gets 1 byte; 0 or a negative size means no text.
  if (size <= 1) return std::nullopt;  // the size counts the terminating NUL
  return std::string(text, static_cast<std::size_t>(size - 1));
}

// Goes through QString to map whole Unicode characters rather than bytes. The result can be
// longer: "ß" becomes "SS".
std::string XkbKeyboardLayout::upperCased(std::string_view text) {
  const QString upper =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper();
  return upper.toStdString();
}

}  // namespace stillhand::platform
