// Key texts from xkbcommon. On X11 the server's keymap and the active layout group are read
// at each lookup, so a layout switch is seen at once. Elsewhere (Wayland hands its keymap
// only to windows) the keymap comes from the XKB_DEFAULT_* settings, else US.
#pragma once

#include <xcb/xcb.h>

#include "platform/KeyboardLayout.h"

struct xkb_context;

namespace stillhand::platform {

class XkbKeyboardLayout final : public KeyboardLayout {
 public:
  // useX11: read the X server's keymap ($DISPLAY).
  explicit XkbKeyboardLayout(bool useX11);
  ~XkbKeyboardLayout() override;
  XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
  XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

  std::optional<std::string> unshiftedText(std::uint16_t keyCode) override;
  std::string upperCased(std::string_view text) override;

 private:
  xkb_context* context_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  int device_ = -1;
};

}  // namespace stillhand::platform
