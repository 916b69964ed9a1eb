// The one ordering of versions, and the version this copy runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace stillhand {

// True when `candidate` is newer than `than`. Both are split at every "." (empty pieces
// dropped); each piece is a signed decimal (one optional sign, ASCII digits, fits in 64
// bits) or else counts as 0; a missing position counts as 0; the first position that
// differs decides. Equal versions are not newer. Never fails.
bool isNewer(std::string_view candidate, std::string_view than) noexcept;

// One piece's value by the rule above. Exposed for tests.
std::int64_t versionPieceValue(std::string_view piece) noexcept;

// The version compiled in from the project version.
std::string_view runningVersion() noexcept;

}  // namespace stillhand
