// Start at login: the XDG autostart entry ~/.config/autostart/stillhand.desktop, which
// starts this copy with --login. It is the one file the menu writes and removes, so two
// copies never start at login.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace stillhand::app {

// $XDG_CONFIG_HOME/autostart/stillhand.desktop, or ~/.config/… when that is unset or not
// absolute. Empty when neither is known.
std::filesystem::path autostartEntryPath(const char* xdgConfigHome, const char* home);

// The entry's text for an executable. Absent for a path a desktop entry can't hold (a line
// break, or not absolute).
std::optional<std::string> autostartEntryText(const std::string& executable);

// The executable an entry starts: its Exec line's program, unquoted. Absent when the file
// is missing or names none.
std::optional<std::string> autostartExecutable(const std::filesystem::path& entry);

// Whether the entry is there (and not hidden).
bool autostartEnabled(const std::filesystem::path& entry);

// Writes the entry for `executable` (replacing it atomically) or removes it. False with
// `error` naming the file and the reason.
bool writeAutostart(const std::filesystem::path& entry, const std::string& executable,
                    std::string& error);
bool removeAutostart(const std::filesystem::path& entry, std::string& error);

// At start: an entry whose program no longer exists (its bundle moved, or this copy was
// the one that moved) is pointed at `executable`. True when it was rewritten.
bool followMovedCopy(const std::filesystem::path& entry, const std::string& executable);

}  // namespace stillhand::app
