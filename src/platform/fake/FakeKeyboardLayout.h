// A fake keyboard layout: a table from key codes to what the keys produce, US by default,
// which a test may swap for another layout.
#pragma once

#include <map>

#include "platform/KeyboardLayout.h"

namespace stillhand::platform::fake {

class FakeKeyboardLayout final : public KeyboardLayout {
 public:
  FakeKeyboardLayout();
  std::optional<std::string> unshiftedText(std::uint16_t keyCode) override;
  // ASCII letters plus the few Latin letters the tests use ("ä", "é", "ß").
  std::string upperCased(std::string_view text) override;

  std::map<std::uint16_t, std::string> keys;  // the active layout; what a test may change
};

FakeKeyboardLayout& fakeKeyboardLayout();

}  // namespace stillhand::platform::fake
