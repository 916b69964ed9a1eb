// The global shortcut: a key, the modifiers that must be held with it, and the text the
// panel shows for it. Key codes and modifier bits are the program's own, fixed numbers (see
// KeyCodes.h), so a stored shortcut means the same key on every desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stillhand {

// Modifier bits of Shortcut::modifiers.
inline constexpr std::uint32_t kCommandKey = 0x100;
inline constexpr std::uint32_t kShiftKey = 0x200;
inline constexpr std::uint32_t kOptionKey = 0x800;
inline constexpr std::uint32_t kControlKey = 0x1000;

struct Shortcut {
  std::uint32_t keyCode = 0;
  std::uint32_t modifiers = 0;
  std::string label;  // UTF-8; shown as stored, never rebuilt from the numbers

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Control-Option-Command-L.
Shortcut defaultShortcut();

// The stored form: one compact JSON object {"keyCode":…,"modifiers":…,"label":…}. Absent
// when the label can't be written as JSON (it is not UTF-8).
std::optional<std::string> encodeShortcut(const Shortcut& shortcut);

// Strict: an object holding all three members, both numbers integers from 0 to 2^32-1 and
// the label a string. Anything else, or text that is not JSON at all, is absent. Other
// members are ignored.
std::optional<Shortcut> decodeShortcut(std::string_view bytes);

}  // namespace stillhand
