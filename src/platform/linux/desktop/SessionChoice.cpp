#include "platform/linux/desktop/SessionChoice.h"

#include <string_view>

namespace stillhand::platform {

HotKeyBackend chooseHotKeyBackend(const char* sessionType, const char* waylandDisplay,
                                  const char* display) {
  const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
  const std::string_view type = set(sessionType) ? sessionType : "";
  if (type == "wayland") return HotKeyBackend::portal;
  if (type == "x11") return HotKeyBackend::x11;
  // No or another session type (tty, a nested session): what can be reached decides.
  if (set(waylandDisplay)) return HotKeyBackend::portal;
  if (set(display)) return HotKeyBackend::x11;
  return HotKeyBackend::none;
}

}  // namespace stillhand::platform
