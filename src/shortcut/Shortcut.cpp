#include "shortcut/Shortcut.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace stillhand {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxUint32 = std::numeric_limits<std::uint32_t>::max();

// A JSON number that is a whole number from 0 to 2^32-1. JSON has one number type, so
// 37.0 counts as 37 while 37.5 does not.
std::optional<std::uint32_t> uint32Member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  switch (it->type()) {
    case json::value_t::number_unsigned: {
      const auto v = it->get<std::uint64_t>();
      if (v > kMaxUint32) return std::nullopt;
      return static_cast<std::uint32_t>(v);
    }
    case json::value_t::number_integer: {
      const auto v = it->get<std::int64_t>();
      if (v < 0 || static_cast<std::uint64_t>(v) > kMaxUint32) return std::nullopt;
      return static_cast<std::uint32_t>(v);
    }
    case json::value_t::number_float: {
      const auto v = it->get<double>();
      if (!std::isfinite(v) || v != std::floor(v) || v < 0.0 ||
          v > static_cast<double>(kMaxUint32)) {
        return std::nullopt;
      }
      return static_cast<std::uint32_t>(v);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

Shortcut defaultShortcut() {
  return Shortcut{37, kControlKey | kOptionKey | kCommandKey, "Ctrl+Alt+Super+L"};
}

std::optional<std::string> encodeShortcut(const Shortcut& shortcut) {
  // An ordered object keeps the members in the order written.
  nlohmann::ordered_json object;
  object["keyCode"] = shortcut.keyCode;
  object["modifiers"] = shortcut.modifiers;
  object["label"] = shortcut.label;
  try {
    return object.dump();
  } catch (const json::exception&) {
    return std::nullopt;  // a label that is not UTF-8
  }
}

std::optional<Shortcut> decodeShortcut(std::string_view bytes) {
  json parsed;
  try {
    parsed = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;  // also the parse failure ("discarded")
  const auto keyCode = uint32Member(parsed, "keyCode");
  const auto modifiers = uint32Member(parsed, "modifiers");
  const auto label = parsed.find("label");
  if (!keyCode || !modifiers || label == parsed.end() || !label->is_string()) return std::nullopt;
  return Shortcut{*keyCode, *modifiers, label->get<std::string>()};
}

}  // namespace stillhand
