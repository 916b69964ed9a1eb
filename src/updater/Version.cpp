/*
 * Orders versions by walking both strings piece by piece in step and comparing the numbers at each
 * position. Pieces are views into the caller's text, so nothing is allocated. Unreadable pieces
 * and missing ones both count as 0, which lets the walk go on to the end of the longer version:
 * "1.10" beats "1.9" at the second position, while "1.2" and "1.2.0" run out equal.
 */
#include "updater/Version.h"

#include <charconv>

#include "updater/BuildSettings.h"

namespace stillhand {
namespace {

// Walks the non-empty pieces between dots, without copying.
class Pieces {
 public:
  explicit Pieces(std::string_view text) : rest_(text) {}
  bool next(std::string_view& piece) {
    while (!rest_.empty() && rest_.front() == '.')
      rest_.remove_prefix(1);
    if (rest_.empty()) return false;
    const auto dot = rest_.find('.');
    piece = rest_.substr(0, dot);
    // The dot stays in front of the rest; the next call's loop drops it, along with any repeats.
    rest_.remove_prefix(dot == std::string_view::npos ? rest_.size() : dot);
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace

std::int64_t versionPieceValue(std::string_view piece) noexcept {
  std::string_view digits = piece;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (const char c : digits) {
    // One bad character voids the whole piece: "3rc1" is 0, not 3.
    if (c < '0' || c > '9') return 0;
  }
  // from_chars takes a "-" but no "+", so parse the digits with the minus kept.
  const std::string_view number = negative ? piece : digits;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits too large for 64 bits end here as an error and count as 0.
  if (error != std::errc{} || end != number.data() + number.size()) return 0;
  return value;
}

bool isNewer(std::string_view candidate, std::string_view than) noexcept {
  Pieces a(candidate);
  Pieces b(than);
  for (;;) {
    std::string_view pa;
    std::string_view pb;
    const bool hasA = a.next(pa);
    const bool hasB = b.next(pb);
    if (!hasA && !hasB) return false;
    const std::int64_t va = hasA ? versionPieceValue(pa) : 0;
    const std::int64_t vb = hasB ? versionPieceValue(pb) : 0;
    if (va != vb) return va > vb;
  }
}

std::string_view runningVersion() noexcept {
  const std::string_view version = build::kVersion;
  return version.empty() ? "0" : version;
}

}  // namespace stillhand
