// The fixed table between the program's key codes and the kernel's.
#include <set>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "shortcut/KeyCodes.h"
#include "shortcut/KeyLabels.h"

namespace stillhand {
namespace {

// insert().second is false for a value already in the set, so a code used by two pairs is caught
// on either side. Without that, one of the two pairs could not survive the lookup in both
// directions.
TEST(KeyCodes, TableGoesBothWaysWithEachCodeOnce) {
  std::set<std::uint16_t> ours, kernel;
  for (const KeyCodePair& pair : keyCodeTable()) {
    EXPECT_TRUE(ours.insert(pair.keyCode).second) << "program code twice: " << pair.keyCode;
    EXPECT_TRUE(kernel.insert(pair.evdev).second) << "kernel code twice: " << pair.evdev;
    EXPECT_EQ(evdevFromKeyCode(pair.keyCode), pair.evdev);
    EXPECT_EQ(keyCodeFromEvdev(pair.evdev), pair.keyCode);
  }
}

TEST(KeyCodes, KnownKeysSitWhereExpected) {
  struct Row {
    const char* name;
    std::uint16_t keyCode;
    std::uint16_t evdev;
  };
  // The row for A has program code 0, so zero is a real key and "no such key" has to be an empty
  // optional.
  for (const Row& row :
       {Row{"L", 37, KEY_L}, Row{"Escape", kEscapeKeyCode, KEY_ESC}, Row{"A", 0, KEY_A},
        Row{"Space", 49, KEY_SPACE}, Row{"Return", 36, KEY_ENTER},
        Row{"Backspace", 51, KEY_BACKSPACE}, Row{"F1", 122, KEY_F1}, Row{"F12", 111, KEY_F12},
        Row{"Up", 126, KEY_UP}, Row{"Command", 55, KEY_LEFTMETA}, Row{"Option", 58, KEY_LEFTALT}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(evdevFromKeyCode(row.keyCode), row.evdev);
  }
  EXPECT_EQ(evdevFromKeyCode(0x34), std::nullopt) << "a code no key has";
  // 70000 does not fit in 16 bits. Cut down to them it would become 4464, so the range has to be
  // respected before any narrowing.
  EXPECT_EQ(evdevFromKeyCode(70000), std::nullopt);
  EXPECT_EQ(keyCodeFromEvdev(KEY_SYSRQ), std::nullopt) << "a key the table leaves out";
}

// Checked one way only: a key with a name must have a kernel code, while a kernel code without a
// name is fine. A new name in keyName therefore needs a pair in the table too.
TEST(KeyCodes, EveryNamedKeyHasAPhysicalKey) {
  for (std::uint16_t code = 0; code < 256; ++code) {
    if (keyName(code)) {
      EXPECT_TRUE(evdevFromKeyCode(code)) << code;
    }
  }
}

}  // namespace
}  // namespace stillhand
