/*
 * Builds a shortcut from one key press by walking kModifierRows once, so the mask and the label
 * take their modifiers from the same rows in the same order; keyName or the keyboard layout then
 * supplies the last part.
 */
#include "shortcut/KeyLabels.h"

#include <string>
#include <utility>

namespace stillhand {

std::optional<std::string_view> keyName(std::uint16_t keyCode) {
  static constexpr std::pair<std::uint16_t, std::string_view> names[] = {
      {49, "Space"},  {36, "Enter"}, {48, "Tab"},  {51, "Backspace"}, {123, "Left"},
      {124, "Right"}, {125, "Down"}, {126, "Up"},  {122, "F1"},       {120, "F2"},
      {99, "F3"},     {118, "F4"},   {96, "F5"},   {97, "F6"},        {98, "F7"},
      {100, "F8"},    {101, "F9"},   {109, "F10"}, {103, "F11"},      {111, "F12"},
  };
  for (const auto& [code, name] : names) {
    if (code == keyCode) return name;
  }
  return std::nullopt;
}

std::optional<Shortcut> shortcutFromKeyDown(const platform::KeyDown& key,
                                            platform::KeyboardLayout& layout) {
  std::uint32_t mask = 0;
  std::string label;
  const auto append = [&label](std::string_view part) {
    if (part.empty()) return;
    if (!label.empty()) label += kLabelSeparator;
    label += part;
  };
  // Control and Shift held with Space give the mask 0x1000 | 0x200 = 0x1200 and the label
  // "Ctrl+Shift+Space".
  for (const ModifierRow& row : kModifierRows) {
    if ((key.modifierFlags & row.eventFlag) == 0) continue;
    mask |= row.maskBit;
    append(row.word);
  }
  // Other flags leave the mask at zero, so Caps Lock with L is refused like L alone.
  if (mask == 0) return std::nullopt;
  if (const auto name = keyName(key.keyCode)) {
    append(*name);
  } else {
    append(layout.upperCased(layout.unshiftedText(key.keyCode).value_or("?")));
  }
  return Shortcut{key.keyCode, mask, std::move(label)};
}

}  // namespace stillhand
