/*
 * Checks address text character by character, without changing it or storing its parts.
 * isHttpsAddress runs parsesAsAbsoluteAddress first, and its later slicing relies on the colon
 * that check found right after the scheme.
 */
#include "updater/Address.h"

#include <cctype>

namespace stillhand {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved, reserved (general and sub-delimiters); "%" is checked on its own.
bool isAddressChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return i < text.size() && text[i] == ':' ? i : 0;
}

}  // namespace

bool parsesAsAbsoluteAddress(std::string_view text) noexcept {
  const std::size_t scheme = schemeLength(text);
  if (scheme == 0) return false;
  for (std::size_t i = scheme + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must exist before they are read: in "a:%4" the "%" is at 2, and 2 + 2 equals
      // the size 4, so the text is refused.
      if (i + 2 >= text.size()) return false;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!isAddressChar(c)) {
      return false;
    }
  }
  return true;
}

bool isHttpsAddress(std::string_view text) noexcept {
  if (!parsesAsAbsoluteAddress(text)) return false;
  const std::size_t scheme = schemeLength(text);
  if (scheme != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != "https"[i]) return false;
  }
  std::string_view rest = text.substr(scheme + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Without "@", rfind gives npos and npos + 1 wraps to 0, which keeps the whole authority.
  // "u@h:80" leaves "h:80", while "u@:80" leaves ":80", which has no host.
  const std::string_view host = authority.substr(authority.rfind('@') + 1);
  return !host.empty() && host.front() != ':';
}

}  // namespace stillhand
