// Turning a key press into a shortcut: the modifier conversion, the names of keys that print
// nothing useful, and the label.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/KeyMonitor.h"
#include "platform/KeyboardLayout.h"
#include "shortcut/Shortcut.h"

namespace stillhand {

struct ModifierRow {
  std::uint32_t eventFlag;  // platform::kEventFlag*
  std::uint32_t maskBit;    // Shortcut::modifiers bit
  std::string_view word;    // as Linux keyboards and desktops name it
};

// In label order: Control, Option (Alt), Shift, Command (Super). Only these four count; every
// other flag of a key event (Caps Lock, the keypad, Fn) is ignored.
inline constexpr std::array<ModifierRow, 4> kModifierRows{{
    {platform::kEventFlagControl, kControlKey, "Ctrl"},
    {platform::kEventFlagOption, kOptionKey, "Alt"},
    {platform::kEventFlagShift, kShiftKey, "Shift"},
    {platform::kEventFlagCommand, kCommandKey, "Super"},
}};

// Joins the parts of a label.
inline constexpr std::string_view kLabelSeparator = "+";

// The label name of keys whose characters would not read well (Space, Enter, Tab,
// Backspace, the arrows, F1–F12).
std::optional<std::string_view> keyName(std::uint16_t keyCode);

// The shortcut a key press stands for: its key, the mask of the held modifiers and a label
// of their words followed by the key's name, or else the key's unshifted text in the active
// layout, upper-cased ("?" when the key has none), joined with "+" ("Ctrl+Alt+Super+L").
// A key with empty text adds nothing. Absent when none of the four modifiers is held.
// Escape is the caller's business.
std::optional<Shortcut> shortcutFromKeyDown(const platform::KeyDown& key,
                                            platform::KeyboardLayout& layout);

}  // namespace stillhand
