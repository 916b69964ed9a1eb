// What keys produce in the active keyboard layout, for shortcut labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stillhand::platform {

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // The text the key produces in the active layout with no modifier held (UTF-8); absent
  // when the key produces none (a function key, a dead key without a base character).
  virtual std::optional<std::string> unshiftedText(std::uint16_t keyCode) = 0;
  // The desktop's upper-casing of a text, beyond plain ASCII letters as well.
  virtual std::string upperCased(std::string_view text) = 0;
};

KeyboardLayout& keyboardLayout();

}  // namespace stillhand::platform
