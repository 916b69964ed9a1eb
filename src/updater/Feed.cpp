#include <nlohmann/json.hpp>

#include "updater/Update.h"

namespace stillhand {
namespace {

using Json = nlohmann::json;

// A required text member: present and a JSON string.
bool readText(const Json& doc, const char* key, std::string& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// An optional text member: missing or null gives nothing; any type but string fails.
bool readOptionalText(const Json& doc, const char* key, std::optional<std::string>& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<Update> decodeFeed(std::string_view bytes) noexcept {
  try {
    const Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    Update update;
    if (!readText(doc, "version", update.version)) return std::nullopt;
    if (!readText(doc, "zip", update.zip)) return std::nullopt;
    if (!readOptionalText(doc, "notes", update.notes)) return std::nullopt;
    if (!readOptionalText(doc, "signature", update.signature)) return std::nullopt;
    return update;
  } catch (...) {
    // Out of memory on a huge document: no record, like any other bad body.
    return std::nullopt;
  }
}

}  // namespace stillhand
