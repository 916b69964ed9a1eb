// The version rule against a second, plainer reading of the same rule, and the properties
// any ordering needs: no version is newer than itself, and of two versions at most one is
// newer than the other. The input holds the two texts split at the first NUL byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/Version.h"

namespace {

// Each piece by the rule, with 128-bit arithmetic instead of from_chars.
std::vector<std::int64_t> pieces(std::string_view text) {
  std::vector<std::int64_t> out;
  std::string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    std::size_t i = 0;
    bool negative = false;
    if (piece[0] == '+' || piece[0] == '-') {
      negative = piece[0] == '-';
      i = 1;
    }
    __int128 value = 0;
    bool ok = i < piece.size();
    for (; ok && i < piece.size(); ++i) {
      if (piece[i] < '0' || piece[i] > '9') {
        ok = false;
      } else {
        value = value * 10 + (piece[i] - '0');
        if (value > (static_cast<__int128>(INT64_MAX) + 1)) ok = false;
      }
    }
    if (negative) value = -value;
    if (!ok || value > INT64_MAX || value < INT64_MIN) value = 0;
    out.push_back(static_cast<std::int64_t>(value));
    piece.clear();
  };
  for (const char c : text) {
    if (c == '.') {
      flush();
    } else {
      piece += c;
    }
  }
  flush();
  return out;
}

bool newerByReference(std::string_view a, std::string_view b) {
  const auto pa = pieces(a);
  const auto pb = pieces(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::int64_t va = i < pa.size() ? pa[i] : 0;
    const std::int64_t vb = i < pb.size() ? pb[i] : 0;
    if (va != vb) return va > vb;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view a = input.substr(0, split);
  const std::string_view b =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const bool ab = stillhand::isNewer(a, b);
  const bool ba = stillhand::isNewer(b, a);
  if (stillhand::isNewer(a, a) || (ab && ba)) std::abort();
  if (ab != newerByReference(a, b) || ba != newerByReference(b, a)) std::abort();
  return 0;
}
