// The shortcut's stored form and its strict decoding.
#include <gtest/gtest.h>

#include "shortcut/Shortcut.h"

namespace stillhand {
namespace {

// The text is compared exactly, so both the member order and the absence of spaces are fixed. The
// default's 6400 is 0x1900, written in decimal.
TEST(ShortcutJson, EncodesCompactlyInMemberOrder) {
  EXPECT_EQ(encodeShortcut(defaultShortcut()),
            R"({"keyCode":37,"modifiers":6400,"label":"Ctrl+Alt+Super+L"})");
  // The largest 32-bit value has to come out unsigned, not as -1, and the quote inside the label
  // is escaped.
  EXPECT_EQ(encodeShortcut(Shortcut{4294967295u, 0, "a\"b"}),
            R"({"keyCode":4294967295,"modifiers":0,"label":"a\"b"})");
  // The bytes ff and fe occur nowhere in valid UTF-8. Encoding then yields no value at all, not a
  // shortened or altered label.
  EXPECT_EQ(encodeShortcut(Shortcut{1, 2, std::string("\xff\xfe", 2)}), std::nullopt)
      << "a label that is not UTF-8 can't be encoded";
}

TEST(ShortcutJson, DecodesOnlyWhatTheRulesAllow) {
  struct Row {
    const char* name;
    // A std::string and not a C string, because the last row holds a NUL. Its explicit length of
    // 15 counts 14 visible characters and the NUL, which would otherwise end the text early.
    std::string json;
    std::optional<Shortcut> expected;
  };
  // The label is in symbols, while the default's is in words. Decoding hands back the stored label
  // as it is and does not rebuild it from the key code and modifiers.
  const Shortcut l{37, 6400, "⌃⌥⌘L"};
  // Numbers are judged by value, not by spelling: 37.0, 6.4e3 and -0 are whole and in range, so
  // they pass. 37.5 is not whole, and 4294967296 is one past the 32-bit limit. They are refused,
  // not rounded or wrapped.
  const Row rows[] = {
      {"default", R"({"keyCode":37,"modifiers":6400,"label":"⌃⌥⌘L"})", l},
      {"any member order", R"({"label":"⌃⌥⌘L","keyCode":37,"modifiers":6400})", l},
      {"extra members ignored", R"({"keyCode":37,"modifiers":6400,"label":"⌃⌥⌘L","v":[1]})", l},
      {"whitespace", " {\n \"keyCode\" : 37 , \"modifiers\":6400,\"label\":\"⌃⌥⌘L\"}\n", l},
      {"escaped label", R"({"keyCode":37,"modifiers":6400,"label":"\u2303\u2325\u2318L"})", l},
      {"bounds", R"({"keyCode":0,"modifiers":4294967295,"label":""})",
       Shortcut{0, 4294967295u, ""}},
      {"whole number written as a fraction", R"({"keyCode":37.0,"modifiers":6.4e3,"label":"x"})",
       Shortcut{37, 6400, "x"}},
      {"minus zero", R"({"keyCode":-0,"modifiers":0,"label":"x"})", Shortcut{0, 0, "x"}},
      {"keyCode missing", R"({"modifiers":6400,"label":"x"})", std::nullopt},
      {"modifiers missing", R"({"keyCode":37,"label":"x"})", std::nullopt},
      {"label missing", R"({"keyCode":37,"modifiers":6400})", std::nullopt},
      {"keyCode null", R"({"keyCode":null,"modifiers":6400,"label":"x"})", std::nullopt},
      {"keyCode as text", R"({"keyCode":"37","modifiers":6400,"label":"x"})", std::nullopt},
      {"keyCode true", R"({"keyCode":true,"modifiers":6400,"label":"x"})", std::nullopt},
      {"keyCode negative", R"({"keyCode":-1,"modifiers":6400,"label":"x"})", std::nullopt},
      {"modifiers above 2^32-1", R"({"keyCode":37,"modifiers":4294967296,"label":"x"})",
       std::nullopt},
      {"huge number", R"({"keyCode":1e300,"modifiers":0,"label":"x"})", std::nullopt},
      {"beyond 64 bits", R"({"keyCode":18446744073709551616,"modifiers":0,"label":"x"})",
       std::nullopt},
      {"fraction", R"({"keyCode":37.5,"modifiers":6400,"label":"x"})", std::nullopt},
      {"label a number", R"({"keyCode":37,"modifiers":6400,"label":5})", std::nullopt},
      {"label null", R"({"keyCode":37,"modifiers":6400,"label":null})", std::nullopt},
      {"array", R"([37,6400,"x"])", std::nullopt},
      {"string", R"("⌃⌥⌘L")", std::nullopt},
      {"empty", "", std::nullopt},
      {"truncated", R"({"keyCode":37,"modifiers":6400,"label":"x")", std::nullopt},
      {"trailing garbage", R"({"keyCode":37,"modifiers":6400,"label":"x"}x)", std::nullopt},
      {"two objects", R"({"keyCode":1,"modifiers":0,"label":"x"}{})", std::nullopt},
      {"invalid UTF-8 in label", "{\"keyCode\":37,\"modifiers\":6400,\"label\":\"\xff\"}",
       std::nullopt},
      {"NUL inside", std::string("{\"keyCode\":37,\0", 15), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Compares whole optionals, so one bad member must reject the entire shortcut; a partly filled
    // one would fail here.
    EXPECT_EQ(decodeShortcut(row.json), row.expected);
  }
}

// Round trip at the edges: all zeros with an empty label, then both numbers at their maximum with
// a label of characters that need escaping (backslash, newline, tab, quote) and one beyond ASCII.
TEST(ShortcutJson, EncodedFormDecodesToTheSameShortcut) {
  for (const Shortcut& s :
       {defaultShortcut(), Shortcut{0, 0, ""}, Shortcut{4294967295u, 4294967295u, "\\\n\t\"é"}}) {
    const auto bytes = encodeShortcut(s);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decodeShortcut(*bytes), s) << *bytes;
  }
}

}  // namespace
}  // namespace stillhand
