/*
 * Answers key lookups from the keys map, which the constructor fills with the US table and a test
 * may alter. Upper-casing is separate and does not consult the map.
 */
#include "platform/fake/FakeKeyboardLayout.h"

#include <array>
#include <utility>

namespace stillhand::platform::fake {

FakeKeyboardLayout::FakeKeyboardLayout() {
  // US layout, by the program's key codes.
  static constexpr std::pair<std::uint16_t, const char*> us[] = {
      {0, "a"},   {1, "s"},   {2, "d"},    {3, "f"},  {4, "h"},  {5, "g"},  {6, "z"},  {7, "x"},
      {8, "c"},   {9, "v"},   {11, "b"},   {12, "q"}, {13, "w"}, {14, "e"}, {15, "r"}, {16, "y"},
      {17, "t"},  {18, "1"},  {19, "2"},   {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="},
      {25, "9"},  {26, "7"},  {27, "-"},   {28, "8"}, {29, "0"}, {30, "]"}, {31, "o"}, {32, "u"},
      {33, "["},  {34, "i"},  {35, "p"},   {37, "l"}, {38, "j"}, {39, "'"}, {40, "k"}, {41, ";"},
      {42, "\\"}, {43, ","},  {44, "/"},   {45, "n"}, {46, "m"}, {47, "."}, {50, "`"}, {49, " "},
      {36, "\r"}, {48, "\t"}, {51, "\x7f"}};
  for (const auto& [code, text] : us)
    keys[code] = text;
}

// A code outside the table, such as 10 in the default layout, gives nullopt rather than an empty
// text.
std::optional<std::string> FakeKeyboardLayout::unshiftedText(std::uint16_t keyCode) {
  const auto it = keys.find(keyCode);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

// Walks the text by bytes, trying the multi-byte letters first, since an ASCII step would split
// them. "ßa" matches "ß", adds "SS" and skips its whole length, then "a" becomes "A", giving
// "SSA"; the result can thus have more letters than the input. Bytes that match nothing are copied
// unchanged.
std::string FakeKeyboardLayout::upperCased(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> latin = {
      {{"ä", "Ä"}, {"é", "É"}, {"ß", "SS"}}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    for (const auto& [lower, upper] : latin) {
      if (text.substr(i).starts_with(lower)) {
        out += upper;
        i += lower.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    const char c = text[i++];
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

FakeKeyboardLayout& fakeKeyboardLayout() {
  static FakeKeyboardLayout layout;
  return layout;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
KeyboardLayout& keyboardLayout() {
  return fake::fakeKeyboardLayout();
}
}  // namespace stillhand::platform
