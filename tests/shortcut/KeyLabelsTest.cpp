// Labels in the desktop's words: every modifier set in its fixed order, and every named key.
#include <gtest/gtest.h>

#include "platform/fake/FakeKeyboardLayout.h"
#include "shortcut/KeyLabels.h"

namespace stillhand {
namespace {

using namespace platform;

// Event flags go in and a different set of bits comes out. The single rows give 0x1000 for Ctrl,
// 0x800 for Alt, 0x200 for Shift and 0x100 for Super, and combinations add up: 0x1000 + 0x800 +
// 0x100 = 0x1900. The words keep the order Ctrl, Alt, Shift, Super however the flags are written.
TEST(KeyLabels, ModifierSetsInTheirFixedOrder) {
  fake::FakeKeyboardLayout layout;
  constexpr std::uint16_t kL = 37;
  struct Row {
    std::uint32_t flags;
    std::uint32_t mask;
    const char* label;
  };
  const Row rows[] = {
      {kEventFlagControl | kEventFlagOption | kEventFlagCommand, 0x1900, "Ctrl+Alt+Super+L"},
      {kEventFlagControl, 0x1000, "Ctrl+L"},
      {kEventFlagOption, 0x800, "Alt+L"},
      {kEventFlagShift, 0x200, "Shift+L"},
      {kEventFlagCommand, 0x100, "Super+L"},
      {kEventFlagControl | kEventFlagShift, 0x1200, "Ctrl+Shift+L"},
      {kEventFlagCommand | kEventFlagShift, 0x300, "Shift+Super+L"},
      {kEventFlagCommand | kEventFlagShift | kEventFlagOption | kEventFlagControl, 0x1B00,
       "Ctrl+Alt+Shift+Super+L"},
  };
  for (const Row& row : rows) {
    const auto shortcut = shortcutFromKeyDown(KeyDown{kL, row.flags}, layout);
    // Stops the test on an empty result, because the next lines dereference it.
    ASSERT_TRUE(shortcut) << row.label;
    EXPECT_EQ(shortcut->label, row.label);
    EXPECT_EQ(shortcut->modifiers, row.mask) << row.label;
  }
  EXPECT_FALSE(shortcutFromKeyDown(KeyDown{kL, 0}, layout)) << "no modifier, no shortcut";
}

TEST(KeyLabels, SpecialKeysByName) {
  fake::FakeKeyboardLayout layout;
  struct Row {
    std::uint16_t keyCode;
    std::uint32_t flags;
    const char* label;
  };
  // Each key carries at least one modifier, since a bare key gives no shortcut. The F5 row adds
  // Shift to show that a named key follows the modifier words in the same way as a letter.
  const Row rows[] = {
      {49, kEventFlagCommand, "Super+Space"},
      {36, kEventFlagOption, "Alt+Enter"},
      {48, kEventFlagControl, "Ctrl+Tab"},
      {51, kEventFlagControl, "Ctrl+Backspace"},
      {123, kEventFlagOption, "Alt+Left"},
      {124, kEventFlagOption, "Alt+Right"},
      {125, kEventFlagOption, "Alt+Down"},
      {126, kEventFlagOption, "Alt+Up"},
      {122, kEventFlagControl, "Ctrl+F1"},
      {120, kEventFlagControl, "Ctrl+F2"},
      {99, kEventFlagControl, "Ctrl+F3"},
      {118, kEventFlagControl, "Ctrl+F4"},
      {96, kEventFlagControl | kEventFlagShift, "Ctrl+Shift+F5"},
      {97, kEventFlagControl, "Ctrl+F6"},
      {98, kEventFlagControl, "Ctrl+F7"},
      {100, kEventFlagControl, "Ctrl+F8"},
      {101, kEventFlagControl, "Ctrl+F9"},
      {109, kEventFlagControl, "Ctrl+F10"},
      {103, kEventFlagControl, "Ctrl+F11"},
      {111, kEventFlagControl, "Ctrl+F12"},
  };
  for (const Row& row : rows) {
    // The name wins over whatever the layout would print for the key.
    layout.keys[row.keyCode] = "x";
    // If the layout's text were used, the first row would read "Super+X" instead of "Super+Space".
    const auto shortcut = shortcutFromKeyDown(KeyDown{row.keyCode, row.flags}, layout);
    ASSERT_TRUE(shortcut) << row.label;
    EXPECT_EQ(shortcut->label, row.label);
  }
}

// Three cases for a key without a fixed name: the layout has text, which is upper-cased; it has
// empty text, which leaves the modifiers alone; or it has no entry, which gives "?".
TEST(KeyLabels, OtherKeysByTheirTextUpperCased) {
  fake::FakeKeyboardLayout layout;
  constexpr std::uint16_t kQuote = 39, kHome = 115;
  layout.keys[kQuote] = "ä";
  // "ä" takes two bytes in UTF-8, so upper-casing has to work on characters and not on single
  // ASCII bytes.
  EXPECT_EQ(shortcutFromKeyDown(KeyDown{kQuote, kEventFlagCommand}, layout)->label, "Super+Ä");
  layout.keys[kQuote] = "";
  EXPECT_EQ(shortcutFromKeyDown(KeyDown{kQuote, kEventFlagCommand}, layout)->label, "Super")
      << "no text: the words alone, no dangling +";
  // Removes the entry altogether, which differs from the empty text above: a shortcut still comes
  // back, with "?" in place of the key.
  layout.keys.erase(kHome);
  EXPECT_EQ(shortcutFromKeyDown(KeyDown{kHome, kEventFlagControl}, layout)->label, "Ctrl+?");
}

}  // namespace
}  // namespace stillhand
