// A bundle's icons in the user's hicolor theme. The packages install the padlocks and the app
// icon under names of our own in /usr/share/icons/hicolor; a Stillhand.app copies the same
// files into $XDG_DATA_HOME/icons/hicolor at start, so that a notification or a shortcut
// dialog that names them finds them whatever the desktop's theme.
#pragma once

#include <filesystem>
#include <string>

namespace stillhand::app {

// $XDG_DATA_HOME/icons/hicolor, or ~/.local/share/icons/hicolor when that is unset or not
// absolute. Empty when neither is known.
std::filesystem::path userHicolorPath(const char* xdgDataHome, const char* home);

// Copies the bundle's icons (BUNDLE/icons/*.svg) into `hicolor` under their theme names,
// each only where what is there differs. False with `error` naming the file and the reason.
bool installBundleIcons(const std::filesystem::path& bundle, const std::filesystem::path& hicolor,
                        std::string& error);

// Writes `text` to a file beside `file`, then renames it over `file`: readers see the old
// file or the new one, never half of it. False with `error` naming the file and the reason.
bool replaceFile(const std::filesystem::path& file, const std::string& text, std::string& error);

}  // namespace stillhand::app
