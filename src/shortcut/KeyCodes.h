// The program's key codes and their physical keys on Linux.
//
// Shortcuts keep the key numbering of the platform Stillhand first shipped on (37 is L, 53
// is Escape) and its modifier bits, so a stored shortcut means the same key everywhere. The
// Linux layer translates at its edge: a fixed table between those codes and the kernel's
// KEY_* codes by position on a US-ANSI keyboard, and X11 keycode = kernel code + 8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace stillhand {

inline constexpr std::uint16_t kEscapeKeyCode = 53;
inline constexpr std::uint32_t kX11KeycodeOffset = 8;

struct KeyCodePair {
  std::uint16_t keyCode;  // the program's
  std::uint16_t evdev;    // linux/input-event-codes.h KEY_*
};

// Every pair, each code appearing once in either column.
std::span<const KeyCodePair> keyCodeTable();

std::optional<std::uint16_t> evdevFromKeyCode(std::uint32_t keyCode);
std::optional<std::uint16_t> keyCodeFromEvdev(std::uint32_t evdev);

}  // namespace stillhand
