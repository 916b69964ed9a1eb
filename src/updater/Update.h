// One release as the update feed describes it, and the feed's strict decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace stillhand {

struct Update {
  Update() = default;
  Update(std::string version_, std::string zip_, std::optional<std::string> notes_ = std::nullopt,
         std::optional<std::string> signature_ = std::nullopt)
      : version(std::move(version_)),
        zip(std::move(zip_)),
        notes(std::move(notes_)),
        signature(std::move(signature_)) {}

  std::string version;  // dotted, compared by isNewer; not validated
  std::string zip;      // the archive's address; parsed only when an installation starts
  std::optional<std::string> notes;
  // Base64 Ed25519 signature over the archive's bytes. Nothing installs without one.
  std::optional<std::string> signature;

  friend bool operator==(const Update&, const Update&) = default;
};

// A feed document is a JSON object with the string members "version" and "zip"; "notes" and
// "signature" are strings, null or missing (null counts as missing); every other member is
// ignored. Keys are exact and case-sensitive. Any break of these rules gives nothing, never
// a partly filled record.
std::optional<Update> decodeFeed(std::string_view bytes) noexcept;

}  // namespace stillhand
