// The few file steps of an installation, as values rather than exceptions.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace stillhand {

// Writes all of `text` to `fd`, going on after short writes and EINTR, then syncs it.
// Returns 0 or the errno of the failed step; the descriptor stays open.
int writeAllAndSync(int fd, std::string_view text) noexcept;

// Writes `text` to `file` through a temporary file in the same folder that is renamed into
// place, so the file is either whole or absent. Returns 0 or the errno of the failed step.
int writeFileAtomically(const std::filesystem::path& file, std::string_view text) noexcept;

// The first entry of `folder`, in listing order, whose name ends in ".app" (case-sensitive).
// A folder that cannot be listed counts as empty.
std::optional<std::filesystem::path> firstAppEntry(const std::filesystem::path& folder) noexcept;

}  // namespace stillhand
